// Runs the real brelk-code `models` sub-command against a scripted model API, directly and as a
// child agent that reaches the API only through its parent's local model proxy.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/providers/child_agent_env.hpp"
#include "brelk/providers/proxy.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using namespace brelk::providers;

// The folder that BRELK_TOV_AGENT_DATA points at. A new one for each object keeps the saved state
// of one run away from the next.
struct DataDir : brelk::test_support::TempDir {
    DataDir() : brelk::test_support::TempDir("brelk-e2e-models") {}
};

// Starts the binary with an empty standard input and waits up to 60 seconds. A process that could
// not be run throws, which gtest reports as a failed test. An exit code other than zero comes back
// in the result, because several tests expect one.
brelk::platform::CompletedProcess run_code(const std::vector<std::string>& args,
                                           std::vector<std::string> env) {
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = args;
    options.environment = std::move(env);
    auto done = brelk::platform::run_process(std::move(options), "", std::chrono::seconds(60));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return *done;
}

TEST(ModelsCommand, PrintsTheListingAndEachStatusWithItsExitCode) {
    struct Case {
        ScriptedResponse reply;
        std::string json;
        int code;
    };
    // The status separates failures that share exit code 1: a 501 reply means the API has no
    // listing, a 502 counts as unreachable, and a 200 reply that is not JSON means there is no API
    // at that address. In the first case m2 gives no context_window, so "contexts" holds m1 alone.
    // The failure cases print no "contexts" at all.
    const std::vector<Case> cases = {
        {ScriptedResponse::body(200, R"({"data":[{"id":"m1","context_window":8192},{"id":"m2"}]})"),
         R"({"status":"ok","models":["m1","m2"],"contexts":{"m1":8192}})", 0},
        {ScriptedResponse::body(401, "{}"), R"({"status":"key-rejected","models":[]})", 1},
        {ScriptedResponse::body(501, "{}"), R"({"status":"no-list","models":[]})", 1},
        {ScriptedResponse::body(200, "<html>"), R"({"status":"no-api","models":[]})", 1},
        {ScriptedResponse::body(502, "{}"), R"({"status":"unreachable","models":[]})", 1},
    };
    // The request count below must be 1 for each case, so the server is made anew inside the loop.
    for (const auto& c : cases) {
        ScriptedServer server;
        server.push(c.reply);
        DataDir data;
        // A custom base URL takes an effort, so the plain items would get every standard level;
        // "huggingface" reports capabilities itself, so none are added.
        const auto got =
            run_code({"models", "--provider", "huggingface", "--base-url", server.url("/v1"),
                      "--api-key-env", "TEST_KEY"},
                     {"BRELK_TOV_AGENT_DATA=" + data.path().string(), "TEST_KEY=sk-e2e"});
        // The whole output is compared, so the order of the JSON fields and the single newline at
        // the end count too. Failures are also reported on standard output, with standard error
        // left empty.
        EXPECT_EQ(got.out, c.json + "\n");
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.exit_code, c.code) << c.json;
        const auto requests = server.requests();
        // One request even after the 501 and 502 replies: the command must not retry.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/v1/models");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-e2e");
    }
}

// Exit code 2 marks wrong input, while a listing that failed gives 1. Just the start of the
// message is compared, so the list of providers after it can change without breaking the test.
TEST(ModelsCommand, InputErrorsExitWith2) {
    DataDir data;
    const auto got = run_code({"models", "--provider", "nope"},
                              {"BRELK_TOV_AGENT_DATA=" + data.path().string()});
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with("Unknown provider. Choose ollama-cloud, ")) << got.err;
}

TEST(ModelsCommand, ChildAgentListsThroughTheParentsProxyWithoutItsKey) {
    ScriptedServer upstream;
    upstream.push(ScriptedResponse::body(200, R"({"data":[{"id":"parent-model"}]})"));
    boost::asio::thread_pool pool(2);

    // on_usage runs on the proxy's pool threads while the test body reads the records on its own
    // thread, so both sides take the mutex.
    std::vector<usage::UsageRecord> reported;
    std::mutex mutex;
    proxy::ProxyServices services;
    services.parent_connection.endpoint = upstream.url("/v1/chat/completions");
    services.parent_connection.provider_id = "huggingface";
    services.parent_selection.provider = "huggingface";
    services.parent_selection.base_url = upstream.url("/v1");
    services.parent_selection.api_key_env = "PARENT_KEY";
    // The parent's key is handed out by this lookup alone, and any name but PARENT_KEY gives
    // nullopt. Finding the key in a child's entries would therefore mean that the parent passed it
    // on.
    services.environment = {http_client::build_client(std::chrono::seconds(30)),
                            [](std::string_view name) -> std::optional<std::string> {
                                if (name == "PARENT_KEY") return std::string("sk-parent-secret");
                                return std::nullopt;
                            },
                            nullptr,
                            {}};
    services.on_usage = [&](usage::UsageRecord r) {
        const std::lock_guard lock(mutex);
        reported.push_back(std::move(r));
    };
    // The proxy needs the pool's threads because run_code blocks the test thread until the child
    // ends. On the test thread nothing would answer the child.
    auto handle = proxy::start(pool.get_executor(), std::move(services));
    ASSERT_TRUE(handle);

    provider::ChildAgentContext context;
    context.proxy_url = handle->url();
    context.token = handle->token();
    context.provider = "huggingface";
    context.model = "parent-model";
    DataDir data;
    provider::EnvMap env = {{"BRELK_TOV_AGENT_DATA", data.path().string()}};
    // Writes the proxy's URL and token, the provider and the model into env as variables. The runs
    // below pass just "models" as argument, so these entries alone must lead the child to the
    // proxy.
    provider::apply_child_agent_env(context, env);
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    for (const auto& entry : entries) EXPECT_EQ(entry.find("sk-parent-secret"), std::string::npos);

    // The upstream has one scripted reply, so the second round can succeed only if the proxy still
    // holds the first listing.
    for (int round = 0; round < 2; ++round) {
        const auto got = run_code({"models"}, entries);
        EXPECT_EQ(got.out, "{\"status\":\"ok\",\"models\":[\"parent-model\"]}\n");
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.exit_code, 0);
    }
    // One upstream listing, made with the parent's key; the second child was served from the cache.
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-parent-secret");

    // A child's usage report reaches the parent.
    usage::UsageReporter reporter(handle->url() + "/usage", handle->token(),
                                  http_client::build_client(std::chrono::seconds(30)));
    usage::UsageRecord record;
    record.model = "parent-model";
    record.turn = 2;
    record.subagent = true;
    boost::asio::io_context io;
    // The coroutine is detached, so its result is not looked at here. io.run() returns when the
    // coroutine has finished, and record outlives it, as both are locals of this test.
    boost::asio::co_spawn(io, reporter.record(record, {}), boost::asio::detached);
    io.run();
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].model, "parent-model");
        EXPECT_EQ(reported[0].turn, 2);
        EXPECT_TRUE(reported[0].subagent);
    }
    // join() waits for the pool's outstanding work, so the proxy has to be stopped first.
    handle->stop();
    pool.join();
}

}  // namespace
