#include <gtest/gtest.h>

#include <deque>

#include "brelk/acp/rpc_wire.hpp"
#include "brelk/acp/utf8_line_reader.hpp"
#include "run_coro.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

namespace asio = boost::asio;
using common::CancellationToken;
using rpc_wire::Json;
using rpc_wire::RpcError;
using testing::run_coro;
using utf8_line_reader::LineResult;
using utf8_line_reader::Utf8LineReader;

// Hands out scripted blocks, then end of input.
class ScriptedSource : public utf8_line_reader::ByteSource {
  public:
    explicit ScriptedSource(std::deque<std::string> blocks) : blocks_(std::move(blocks)) {}
    asio::awaitable<Result<std::string>> read_block(CancellationToken) override {
        if (blocks_.empty()) co_return std::string();
        auto b = std::move(blocks_.front());
        blocks_.pop_front();
        co_return b;
    }

  private:
    std::deque<std::string> blocks_;
};

std::vector<std::string> all_lines(std::deque<std::string> blocks) {
    ScriptedSource source(std::move(blocks));
    Utf8LineReader reader(source, CancellationToken());
    std::vector<std::string> out;
    for (;;) {
        auto line = run_coro(reader.next_line());
        EXPECT_TRUE(line.has_value());
        if (!line || !*line) return out;
        out.push_back(std::move(**line));
    }
}

TEST(LineReader, CutsLinesAndStripsOneCarriageReturn) {
    struct Case {
        std::deque<std::string> blocks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"a\r\nb\n"}, {"a", "b"}},
        {{"a\r\r\n"}, {"a\r"}},
        {{"\n\n"}, {"", ""}},
        {{"x\ny"}, {"x", "y"}},  // no final line feed
        {{"x\n"}, {"x"}},        // ends right after a line feed
        {{"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},
        {{"tail\r"}, {"tail"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_lines(c.blocks), c.lines);
}

TEST(LineReader, ReturnsAFiveMegabyteLineArrivingInManyReads) {
    std::string big(5 * 1024 * 1024, 'q');
    std::deque<std::string> blocks;
    for (std::size_t i = 0; i < big.size(); i += 32768) blocks.push_back(big.substr(i, 32768));
    blocks.push_back("\nnext\n");
    const auto lines = all_lines(blocks);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], big);
    EXPECT_EQ(lines[1], "next");
}

TEST(LineReader, ReportsCancellationWhileWaitingOnARealPipe) {
    auto [r, w] = testing::make_pipe();
    {
        utf8_line_reader::FdByteSource source(r);
        const CancellationToken cancel;
        Utf8LineReader reader(source, cancel);
        asio::io_context io;
        std::optional<LineResult> got;
        asio::co_spawn(io, reader.next_line(),
                       [&](std::exception_ptr, LineResult l) { got = std::move(l); });
        // The reader is waiting for input that never comes: cancel it from another thread.
        std::thread canceller([&] { cancel.cancel(); });
        io.run();
        canceller.join();
        ASSERT_TRUE(got.has_value());
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(got->error().message, "cancelled");
    }
    ::close(r);
    ::close(w);
}

// Keeps every written line.
class CaptureWriter : public rpc_wire::LineWriter {
  public:
    asio::awaitable<Status> write_line(std::string bytes, CancellationToken shutdown) override {
        if (!shutdown.is_cancelled()) lines.push_back(std::move(bytes));
        co_return Status{};
    }
    std::vector<std::string> lines;
};

TEST(RpcWire, ErrorIdsAreWrittenAsGiven) {
    auto writer = std::make_shared<CaptureWriter>();
    const rpc_wire::RpcOutput output(writer, CancellationToken());
    run_coro(rpc_wire::send_error(output, std::nullopt, RpcError::invalid_json()));
    run_coro(rpc_wire::send_error(output, Json(7), RpcError::invalid_request()));
    run_coro(rpc_wire::send_error(output, Json("7"), RpcError::invalid_parameter("sessionId")));
    run_coro(rpc_wire::send_error(output, Json(1), RpcError::unsupported_protocol_version(1)));
    run_coro(rpc_wire::send_error(output, Json(2), RpcError::session_not_found("abc")));
    const std::vector<std::string> expected = {
        "{\"error\":{\"code\":-32700,\"message\":\"Invalid "
        "JSON.\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n",
        "{\"error\":{\"code\":-32600,\"message\":\"Invalid "
        "request.\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n",
        "{\"error\":{\"code\":-32602,\"message\":\"Invalid parameter: "
        "sessionId.\"},\"id\":\"7\",\"jsonrpc\":\"2.0\"}\n",
        "{\"error\":{\"code\":-32022,\"data\":{\"requested\":1,\"supported\":[2]},\"message\":"
        "\"Unsupported protocol "
        "version.\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n",
        "{\"error\":{\"code\":-32002,\"data\":{\"sessionId\":\"abc\"},\"message\":\"Session not "
        "found.\"},\"id\":2,"
        "\"jsonrpc\":\"2.0\"}\n",
    };
    EXPECT_EQ(writer->lines, expected);
}

TEST(RpcWire, InvalidUtf8IsReplacedNotDropped) {
    auto writer = std::make_shared<CaptureWriter>();
    const rpc_wire::RpcOutput output(writer, CancellationToken());
    Json params = Json::object();
    params["text"] = std::string(
        "a\xff"
        "b");
    run_coro(rpc_wire::send_notification(output, "session/update", params));
    ASSERT_EQ(writer->lines.size(), 1u);
    EXPECT_EQ(
        writer->lines[0],
        "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"text\":\"a\xEF\xBF\xBD"
        "b\"}}\n");
}

TEST(RpcWire, NothingIsWrittenAfterShutdown) {
    auto [r, w] = testing::make_pipe();
    {
        auto writer = std::make_shared<rpc_wire::FdLineWriter>(w);
        const CancellationToken shutdown;
        const rpc_wire::RpcOutput output(writer, shutdown);
        run_coro(rpc_wire::send_result(output, Json(1), Json::object()));
        shutdown.cancel();
        run_coro(rpc_wire::send_result(output, Json(2), Json::object()));
    }
    ::close(w);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(r);
    EXPECT_EQ(all, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(RpcWire, ShutdownAbandonsAWriteThatCannotProceed) {
    // Nobody reads the pipe: the write blocks until the shutdown signal releases it.
    auto [r, w] = testing::make_pipe();
    {
        auto writer = std::make_shared<rpc_wire::FdLineWriter>(w);
        const CancellationToken shutdown;
        const rpc_wire::RpcOutput output(writer, shutdown);
        Json big = Json::object();
        big["text"] = std::string(1 << 20, 'x');
        asio::io_context io;
        bool done = false;
        asio::co_spawn(io, rpc_wire::send_result(output, Json(1), big),
                       [&](std::exception_ptr) { done = true; });
        std::thread firer([&] { shutdown.cancel(); });
        io.run();
        firer.join();
        EXPECT_TRUE(done);
    }
    ::close(w);
    ::close(r);
}

TEST(RpcWire, ResponsesResolvePendingEntries) {
    auto writer = std::make_shared<CaptureWriter>();
    const rpc_wire::RpcOutput output(writer, CancellationToken());
    auto abc = output.add_pending("abc");
    auto err = output.add_pending("err");
    auto num = output.add_pending("num");
    Json result = Json::object();
    result["outcome"] = "selected";
    rpc_wire::resolve_response(output, "abc", result);
    rpc_wire::resolve_response(output, "err", std::nullopt);
    rpc_wire::resolve_response(output, "unknown", result);  // dropped
    auto got = abc.try_receive();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, result);
    auto got_err = err.try_receive();
    ASSERT_TRUE(got_err.has_value());
    EXPECT_FALSE(got_err->has_value());
    EXPECT_FALSE(num.try_receive().has_value());
    EXPECT_TRUE(output.remove_pending("num"));
    // The sender gave up: the waiting side learns that no answer will come.
    const auto gone = run_coro(num.receive());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, ErrorKind::Closed);
    EXPECT_EQ(output.pending_count(), 0u);
}

}  // namespace
}  // namespace brelk::acp
