/*
 * Tests the client end of an ACP link against a scripted child process. A FakeAgent is told in
 * JSON how to answer, what to write and when to exit; connect starts it, and the test then drives
 * the link's coroutines to their end through an IoThread. What the client wrote is checked in the
 * agent's log, what the agent sent on its own in an Inbox, and starts and exits in the process
 * log. Most checks on these logs come after shutdown, when the child has ended and its record is
 * complete.
 */
#include "brelk/tov_sessions/acp_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/test_support/processes.hpp"
#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using namespace std::chrono_literals;
using acp::AcpResult;
using acp::Connection;
using acp::RpcError;
using testing::FakeAgent;
using testing::Inbox;
using testing::IoThread;
using testing::Json;

// Short limits for the tests that run into them: a blocked write or a child that will not exit
// costs 300 ms each.
const acp::ConnectionTimings kFast{.write_limit = 300ms, .exit_grace = 300ms};

// Sends a request and blocks the test thread until its reply, its time-out or the end of the link.
// Tests that must act while a request is still waiting use send_request instead, which returns
// once the line is written.
AcpResult<Json> request(IoThread& io, const std::shared_ptr<Connection>& link, std::string method,
                        acp::Duration timeout = 10s, Json params = Json::object()) {
    return io.run(link->request(std::move(method), std::move(params), timeout));
}

void shutdown(IoThread& io, const std::shared_ptr<Connection>& link) { io.run(link->shutdown()); }

// The counter belongs to the link, not to a method: initialize takes 1, session/list 2 and
// session/nothing 3. The first two lines are compared as whole text, so key order and spacing are
// part of what is checked.
TEST(AcpConnection, RequestIdsCountFromOneWhateverTheMethod) {
    IoThread io;
    FakeAgent agent(
        Json{{"methods", {{"session/list", {{"result", {{"sessions", Json::array()}}}}}}}});
    auto link = agent.connect(io);
    ASSERT_TRUE(link);
    ASSERT_TRUE(io.run(acp::initialize(*link)).has_value());
    const auto listed = request(io, link, "session/list", 10s, {{"cwd", "/p"}});
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(*listed, Json({{"sessions", Json::array()}}));
    const auto unknown = request(io, link, "session/nothing");
    ASSERT_FALSE(unknown.has_value());
    // The last field is true where the agent sent an error object, as here; the reader cases below
    // expect false for an error the client makes up for a reply with no result.
    EXPECT_EQ(unknown.error(), (RpcError{"Method not found.", -32601, true}));
    shutdown(io, link);

    const auto lines = agent.log().lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"info":{"name":"brelk-tov","version":"1"},"protocolVersion":2}})");
    EXPECT_EQ(lines[1],
              R"({"id":2,"jsonrpc":"2.0","method":"session/list","params":{"cwd":"/p"}})");
    EXPECT_EQ(Json::parse(lines[2])["id"], 3);
    EXPECT_EQ(link->pending_count(), 0u);
}

// The fake answers after 300 ms but the request waits only 50 ms, so the time-out comes first. It
// must end that one request and leave the link usable for the next.
TEST(AcpConnection, LateReplyAfterTimeOutIsDroppedAndTheErrorNamesTheMethod) {
    IoThread io;
    FakeAgent agent(
        Json{{"methods",
              {{"session/list", {{"delayMs", 300}, {"result", {{"late", true}}}}},
               {"session/commands", {{"result", {{"availableCommands", Json::array()}}}}}}}});
    auto link = agent.connect(io);
    const auto slow = request(io, link, "session/list", 50ms);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error(), RpcError::local("ACP request 'session/list' timed out"));
    // The time-out has to take the waiter out of the table; otherwise it would stay there, and the
    // late reply would still find an entry for id 1.
    EXPECT_EQ(link->pending_count(), 0u);
    // The late reply to request 1 arrives first and is dropped; request 2 gets its own.
    const auto next = request(io, link, "session/commands");
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(*next, Json({{"availableCommands", Json::array()}}));
    shutdown(io, link);
}

// Shutdown closes the child's input and waits for its exit, so the process is already gone when
// the call returns. The second shutdown must return without recording another exit.
TEST(AcpConnection, AfterShutdownWritesFailAndShutdownRunsOnce) {
    IoThread io;
    FakeAgent agent(Json{{"exitCode", 7}});
    auto link = agent.connect(io);
    const auto pid = static_cast<pid_t>(link->pid());
    shutdown(io, link);
    EXPECT_TRUE(link->is_closed());
    EXPECT_TRUE(test_support::process_gone(pid));
    const auto notified = io.run(link->notify("session/cancel", {{"sessionId", "s"}}));
    ASSERT_FALSE(notified.has_value());
    // The two errors differ on purpose of the check: a notification fails at the closed input,
    // while a request fails because the link no longer accepts waiters.
    EXPECT_EQ(notified.error(), RpcError::local("ACP stdin closed"));
    const auto sent = request(io, link, "session/list");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message, "ACP client disconnected");
    shutdown(io, link);

    const auto exits = agent.process_log()->exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].pid, link->pid());
    EXPECT_EQ(exits[0].code, 7);  // ended by itself when its input closed, not killed
    EXPECT_EQ(agent.process_log()->started(), std::vector<std::uint32_t>{link->pid()});
    EXPECT_TRUE(agent.log().eof);
}

// The child sees its input end but stays, so after the 300 ms grace it is killed. A death by
// signal is recorded as 128 plus the signal number, here 128 + 9 = 137.
TEST(AcpConnection, AnAgentThatIgnoresTheEndOfInputIsKilledAfterTheGrace) {
    IoThread io;
    FakeAgent agent(Json{{"onStdinClose", "stay"}, {"stderr", "still here\n"}});
    auto link = agent.connect(io, {}, kFast);
    const auto pid = static_cast<pid_t>(link->pid());
    shutdown(io, link);
    EXPECT_TRUE(test_support::process_gone(pid));
    const auto exits = agent.process_log()->exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].code, 128 + SIGKILL);
    EXPECT_EQ(exits[0].tail, "still here\n");
    // The fake noted the end of input before it was killed, which shows that closing the input
    // came first and the signal second.
    EXPECT_TRUE(agent.log().eof);
}

// The fake never reads, so a message of 1 << 20 = 1,048,576 characters fills the pipe and stalls
// until the 300 ms write limit. Part of the line may be in the pipe by then, and another message
// would run into it, so the whole link has to end and not just this request.
TEST(AcpConnection, AReaderThatStopsReadingMakesAWriteTimeOutAndEndsTheLink) {
    IoThread io;
    FakeAgent agent(Json{{"readInput", false}});
    auto link = agent.connect(io, {}, kFast);
    const auto pid = static_cast<pid_t>(link->pid());
    // More than a pipe holds: the write cannot finish.
    const auto sent =
        io.run(link->send_request("session/notice", {{"text", std::string(1 << 20, 'x')}}));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), RpcError::local("ACP write timed out"));
    // The request's waiter is removed when its write fails; no reply can come for it.
    EXPECT_EQ(link->pending_count(), 0u);
    EXPECT_TRUE(link->is_closed());
    const auto next = io.run(link->notify("session/cancel", {{"sessionId", "s"}}));
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), RpcError::local("ACP stdin closed"));
    // The background shutdown kills the child after its grace.
    EXPECT_TRUE(test_support::wait_gone(pid));
    // The link has already begun its own shutdown, so this call also checks that an explicit one
    // after it still returns.
    shutdown(io, link);
}

// A request that is written but never answered must not leave its caller hanging: shutdown has to
// hand it an error. The child also ignores the end of input, so this covers the path that ends in
// a kill.
TEST(AcpConnection, AWaitingRequestFailsAtShutdown) {
    IoThread io;
    FakeAgent agent(
        Json{{"methods", {{"session/list", {{"noAnswer", true}}}}}, {"onStdinClose", "stay"}});
    auto link = agent.connect(io, {}, kFast);
    auto waiting = io.run(link->send_request("session/list", Json::object()));
    ASSERT_TRUE(waiting.has_value());
    // Waiting for the line makes sure the request has reached the agent, so the error below comes
    // from the shutdown and not from a failed write.
    ASSERT_TRUE(agent.wait_for_lines(1));
    // The fake still reads, so the big line gets through: no failure here.
    const auto big = io.run(link->notify("session/notice", {{"text", std::string(200000, 'y')}}));
    EXPECT_TRUE(big.has_value()) << big.error().message;
    EXPECT_FALSE(link->is_closed());
    shutdown(io, link);
    const auto reply = io.run(waiting->reply.receive());
    // Two layers are checked: the outer value says that something was delivered to the waiter, the
    // inner one is the ACP outcome, which must be an error.
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->has_value());
    EXPECT_EQ(reply->error(), RpcError::local("ACP client disconnected"));
    EXPECT_EQ(agent.log().lines.size(), 2u);
}

// The agent chose the string "17" as its id. Sending back the number 17 would be a different
// JSON-RPC id, and the agent could not match the answer to its question.
TEST(AcpConnection, PermissionReplyEchoesTheAgentsIdAsAString) {
    IoThread io;
    FakeAgent agent(Json{{"start",
                          {{{"jsonrpc", "2.0"},
                            {"id", "17"},
                            {"method", "session/request_permission"},
                            {"params", {{"sessionId", "s"}}}}}}});
    Inbox inbox;
    auto link = agent.connect(io, inbox.sink());
    const auto asked = inbox.wait_for(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["id"], "17");
    ASSERT_TRUE(io.run(link->reply_permission("17", "allow-always")).has_value());
    ASSERT_TRUE(agent.wait_for_lines(1));
    EXPECT_EQ(
        agent.log().lines[0],
        R"({"id":"17","jsonrpc":"2.0","result":{"outcome":{"optionId":"allow-always","outcome":"selected"}}})");
    shutdown(io, link);
}

// Each message carries its position, 0 to 49, so a lost, repeated or swapped one shows up as a
// wrong n at that index.
TEST(AcpConnection, NotificationsReachTheSinkInOrder) {
    IoThread io;
    Json start = Json::array();
    for (int i = 0; i < 50; ++i)
        start.push_back({{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"n", i}}}});
    FakeAgent agent(Json{{"start", start}});
    Inbox inbox;
    auto link = agent.connect(io, inbox.sink());
    const auto got = inbox.wait_for(50);
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)]["params"]["n"], i);
    shutdown(io, link);
}

// The line that is not JSON ends the link from the reader's side. Waiting for closed_signal first
// makes the order certain; without it the request could be sent before the bad line is read.
TEST(AcpConnection, ARequestAfterTheLinkEndedFailsAtOnce) {
    IoThread io;
    FakeAgent agent(Json{{"readInput", false}, {"start", {{{"raw", "not json\n"}}}}});
    auto link = agent.connect(io, {}, kFast);
    ASSERT_TRUE(io.run(common::wait_fired(link->closed_signal(), 20s)).has_value());
    const auto sent = io.run(link->send_request("session/list", Json::object()));
    ASSERT_FALSE(sent.has_value());
    // The error must be the disconnect and not a write time-out: the link is checked before
    // anything is written to a child that does not read.
    EXPECT_EQ(sent.error(), RpcError::local("ACP client disconnected"));
    EXPECT_EQ(link->pending_count(), 0u);
    shutdown(io, link);
    EXPECT_TRUE(agent.log().lines.empty());  // nothing was written for it
}

// The recorded entry pairs the child's pid with the binding passed in, so a log reader can tell
// which process served which session.
TEST(AcpConnection, LogBoundNamesTheChild) {
    IoThread io;
    FakeAgent agent;
    auto link = agent.connect(io);
    link->log_bound({"0123456789abcdef0123456789abcdef", "Debug", std::nullopt, 4, true});
    const auto bound = agent.process_log()->bound();
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].first, link->pid());
    EXPECT_EQ(bound[0].second.generation, 4);
    shutdown(io, link);
}

// --- The reader ---------------------------------------------------------------------

struct ReaderCase {
    std::string name;
    Json lines;  // written by the fake in answer to request 1 ("session/list")
    AcpResult<Json> expected;
};

// Carries bytes that are not valid UTF-8 to the fake, whose script is JSON and cannot hold them as
// text.
std::string base64(std::string_view bytes) { return common::text::base64_encode(bytes); }

TEST(AcpConnection, ReaderCases) {
    const RpcError disconnected = RpcError::local("ACP client disconnected");
    // The cases fall into three groups. A usable reply to id 1 ends the request, with -32603
    // filled in for a missing code and "ACP error" for a missing message. Blank lines and replies
    // with an unknown id are skipped, and the string "1" does not match the number 1. A line that
    // is not a JSON-RPC 2.0 object in valid UTF-8 ends the link, so the request fails as
    // disconnected.
    const std::vector<ReaderCase> cases = {
        {"error without message, CR CR LF",
         {{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601}}\r\r\n"}}},
         std::unexpected(RpcError{"ACP error", -32601, true})},
        {"error without code",
         {{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"message\":\"boom\"}}\n"}}},
         std::unexpected(RpcError{"boom", -32603, true})},
        {"neither result nor error",
         {{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1}\n"}}},
         std::unexpected(RpcError{"Missing ACP result.", 0, false})},
        {"null result",
         {{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}\n"}}},
         Json(nullptr)},
        {"blank lines are skipped",
         {{{"raw", "\r\n\n\r\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5}\n"}}},
         Json(5)},
        {"a reply nobody waits for is dropped",
         {{{"raw",
            "{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":1}\n{\"jsonrpc\":\"2.0\",\"id\":\"1\","
            "\"result\":2}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":3}\n"}}},
         Json(3)},
        {"method with an id goes to the sink",
         {{{"raw",
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"result\":9}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":4}\n"}}},
         Json(4)},
        {"a last line without LF before the end of output",
         {{{"raw", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":6}"}}},
         Json(6)},
        {"jsonrpc 1.0",
         {{{"raw", "{\"jsonrpc\":\"1.0\",\"id\":1,\"result\":1}\n"}}},
         std::unexpected(disconnected)},
        {"no jsonrpc", {{{"raw", "{\"id\":1,\"result\":1}\n"}}}, std::unexpected(disconnected)},
        {"not JSON", {{{"raw", "hello\n"}}}, std::unexpected(disconnected)},
        {"not an object", {{{"raw", "[1]\n"}}}, std::unexpected(disconnected)},
        {"invalid UTF-8",
         {{{"rawBase64", base64("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\xff\"}\n")}}},
         std::unexpected(disconnected)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own link, so its request has id 1, the id written into the raw lines.
        IoThread io;
        Json step = {{"noAnswer", true}, {"after", c.lines}};
        // A line without LF is complete only when the output ends, so the fake must exit here;
        // otherwise the request would wait for its time-out. The case is found by its name, so
        // renaming it means changing this test too.
        if (c.name.starts_with("a last line")) step["exit"] = 0;
        FakeAgent agent(Json{{"methods", {{"session/list", step}}}});
        Inbox inbox;
        auto link = agent.connect(io, inbox.sink());
        const auto reply = request(io, link, "session/list");
        EXPECT_EQ(reply, c.expected);
        shutdown(io, link);
        // The message has the id of the waiting request, but its method makes it a message for the
        // sink. Its result 9 must not be taken as the reply, which is 4.
        if (c.name == "method with an id goes to the sink") {
            ASSERT_EQ(inbox.messages().size(), 1u);
            EXPECT_EQ(inbox.messages()[0]["method"], "x");
        }
    }
}

// A reply of 300,000 characters arrives in several reads and must be joined up to its LF. The
// second request shows that the reader is at the start of a line again afterwards.
TEST(AcpConnection, ALongReplyLineIsReadWhole) {
    IoThread io;
    const std::string big(300000, 'z');
    FakeAgent agent(Json{
        {"methods",
         {{"session/list", {{"result", {{"text", big}}}}}, {"session/delete", Json::object()}}}});
    auto link = agent.connect(io);
    const auto reply = request(io, link, "session/list");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["text"], big);
    EXPECT_EQ(request(io, link, "session/delete"), Json::object());
    shutdown(io, link);
}

// Of 5,000 bytes the first 904 are dropped, which leaves 4,095 times 'a' and the final 'Z'. The
// 'Z' proves that the end is kept and not the beginning.
TEST(AcpConnection, ErrorTailKeepsTheLast4096Bytes) {
    IoThread io;
    std::string output(4999, 'a');
    output += 'Z';
    FakeAgent agent(Json{{"stderr", output}});
    auto link = agent.connect(io);
    // The tail is read after shutdown, when the child's error output has come to its end.
    shutdown(io, link);
    const std::string tail = link->stderr_tail();
    EXPECT_EQ(tail.size(), 4096u);
    EXPECT_EQ(tail.back(), 'Z');
    EXPECT_EQ(agent.process_log()->exits().at(0).tail, tail);
}

TEST(AcpConnection, ErrorTailCutsOnACharacterBoundary) {
    IoThread io;
    // 1 + 2,500 two-byte letters, in one piece of at most 1,024 bytes each: a letter
    // split by a piece becomes replacement characters, and the cut keeps whole ones.
    std::string output = "a";
    for (int i = 0; i < 2500; ++i) output += "\xC3\xA9";
    FakeAgent agent(Json{{"stderr", output}});
    auto link = agent.connect(io);
    shutdown(io, link);
    const std::string tail = link->stderr_tail();
    EXPECT_LE(tail.size(), 4096u);
    // A UTF-8 character has at most four bytes, so moving the cut to the next boundary drops at
    // most three more: 4,096 - 3 = 4,093.
    EXPECT_GE(tail.size(), 4093u);
    EXPECT_TRUE(common::text::is_valid_utf8(tail));
    EXPECT_TRUE(tail.ends_with("\xC3\xA9"));
}

// The first call takes the waiter out and gives it its error; the second finds none left and must
// not deliver again. The link counts as closed although the child is still running, so the
// shutdown at the end is still needed.
TEST(AcpConnection, FailPendingTwiceFailsEachWaiterOnce) {
    IoThread io;
    FakeAgent agent(Json{{"methods", {{"session/list", {{"noAnswer", true}}}}}});
    auto link = agent.connect(io);
    auto sent = io.run(link->send_request("session/list", Json::object()));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(link->pending_count(), 1u);
    link->fail_pending();
    link->fail_pending();
    EXPECT_TRUE(link->is_closed());
    auto reply = io.run(sent->reply.receive());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, std::unexpected(RpcError::local("ACP client disconnected")));
    shutdown(io, link);
}

}  // namespace
}  // namespace brelk::sessions
