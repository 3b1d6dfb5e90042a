#include "brelk/providers/usage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using namespace brelk::providers::usage;

namespace {

using brelk::test_support::read_text;

using brelk::test_support::mode_of;
using brelk::test_support::TempDir;

UsageRecord sample() {
    UsageRecord r;
    r.turn = 1;
    r.provider = "openai";
    r.model = "m1";
    r.input_tokens = 1200;
    r.output_tokens = 300;
    r.cost = 0.0125;
    r.elapsed_ms = 5320;
    return r;
}

bool run_record(UsageSink& sink, UsageRecord r, brelk::common::CancellationToken stop = {}) {
    return run_async([&]() -> boost::asio::awaitable<bool> {
        co_await sink.record(std::move(r), stop);
        co_return true;
    }());
}

}  // namespace

TEST(UsageRecordJson, LinesAndOptionalMembers) {
    EXPECT_EQ(
        usage_line(sample()),
        R"({"cachedInputTokens":null,"cost":0.0125,"costEstimated":false,"elapsedMs":5320,"inputTokens":1200,"model":"m1","outputTokens":300,"provider":"openai","subagent":false,"tokensComplete":true,"turn":1})"
        "\n");
    auto r = sample();
    r.input_tokens.reset();
    r.cost = std::nan("");
    r.effort = "   ";
    r.subagent_session_id = "s1";
    const auto j = usage_record_json(r);
    EXPECT_TRUE(j["inputTokens"].is_null());
    EXPECT_FALSE(j["tokensComplete"].get<bool>());
    EXPECT_TRUE(j["cost"].is_null());
    EXPECT_FALSE(j.contains("effort"));
    EXPECT_EQ(j["subagentSessionId"], "s1");
    r.effort = " high ";
    EXPECT_EQ(usage_record_json(r)["effort"], " high ");
}

TEST(UsageLog, AppendsLinesCreatesFoldersAndHonoursCancellation) {
    TempDir dir;
    const auto log_path = dir.path() / "a" / "b" / "usage.jsonl";
    const auto sink = usage_sink(
        std::nullopt,
        [&](std::string_view n) -> std::optional<std::string> {
            if (n == "BRELK_CODE_USAGE_LOG") return "  " + log_path.string() + " ";
            return std::nullopt;
        },
        http_client::build_client(std::nullopt));
    ASSERT_TRUE(sink);
    const mode_t old_mask = ::umask(0);
    run_record(*sink, sample());
    ::umask(old_mask);
    // The log and the folders made for it are private whatever the umask.
    EXPECT_EQ(mode_of(log_path), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    auto second = sample();
    second.turn = 2;
    run_record(*sink, second);
    brelk::common::CancellationToken cancelled;
    cancelled.cancel();
    run_record(*sink, sample(), cancelled);
    const auto text = read_text(log_path);
    EXPECT_EQ(text, usage_line(sample()) + usage_line(second));
    EXPECT_EQ(usage_sink(
                  std::nullopt, [](std::string_view) -> std::optional<std::string> { return "  "; },
                  nullptr),
              nullptr);
}

TEST(UsageReporter, PostsToTheParentProxyWithoutTrailingSlash) {
    brelk::test_support::ScriptedServer server;
    server.push(brelk::test_support::ScriptedResponse::body(200, "{}"));
    TempDir dir;
    const auto sink = usage_sink(
        ParentProxy{server.url("/proxy/"), "tok-1"},
        [&](std::string_view n) -> std::optional<std::string> {
            if (n == "BRELK_CODE_USAGE_LOG") return (dir.path() / "u.jsonl").string();
            return std::nullopt;
        },
        http_client::build_client(std::nullopt));
    ASSERT_NE(dynamic_cast<FanOut*>(sink.get()), nullptr);
    run_record(*sink, sample());
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/proxy/usage");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(reqs[0].body + "\n", usage_line(sample()));
    EXPECT_EQ(read_text(dir.path() / "u.jsonl"), usage_line(sample()));
}
