// The model and UI-automation kinds reached through the node runner, as a flow reaches them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "brelk/providers/http_client.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

// Used twice: as the bearer token the server should receive, and as the text that must not come
// through in error messages.
constexpr const char* kKey = "sk-dispatch-4321";

// Gives the tests a runtime context with a real HTTP client and a credential source that knows one
// name, plus a scripted server that answers with the responses pushed beforehand, in order.
class ModelThroughRunner : public ::testing::Test {
  protected:
    ModelThroughRunner() {
        auto shared = std::make_shared<FlowRuntimeContext>();
        shared->http_client = providers::http_client::build_client(std::nullopt);
        shared->credentials.primary =
            [](std::string_view name) -> Result<std::optional<std::string>> {
            // An unknown name is a successful lookup with no value, not an error, so that other
            // sources can still be tried. One test depends on this to get its credential from the
            // environment.
            if (name == "model-key") return std::optional<std::string>(kKey);
            return std::optional<std::string>();
        };
        context = shared;
    }

    // Builds a complete request for the happy path; a test passes only what differs.
    NodeOutcome llm(ParameterMap more, std::string type = "ai.llm") {
        ParameterMap parameters = {{"provider", "openai"},
                                   {"model", "m"},
                                   {"userPrompt", "Q"},
                                   {"credentialRef", "model-key"},
                                   {"baseUrl", server.url("/v1///")}};
        // Overrides have to replace the defaults. A plain insert would keep the existing entry and
        // ignore, for example, a different provider.
        for (auto& [name, value] : more) parameters.insert_or_assign(name, value);
        return test::run(std::move(type), std::move(parameters), {}, std::nullopt, context);
    }

    ScriptedServer server;
    RunContext context;
};

TEST_F(ModelThroughRunner, OpenAiAndOllama) {
    server.push(ScriptedResponse::body(200, R"({"choices":[{"message":{"content":"hello"}}]})"));
    const auto openai = llm({});
    EXPECT_EQ(openai.values(), (PortValues{{"text", "hello"}}));
    // The base URL was given as "/v1///", so this also shows that trailing slashes are removed
    // before the path is appended.
    EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");
    EXPECT_EQ(server.requests().at(0).header("authorization"), std::string("Bearer ") + kKey);

    server.push(ScriptedResponse::body(200, R"({"message":{"content":" {\"a\":1} "}})"));
    // The provider name is accepted with surrounding spaces and a capital letter, and an empty
    // credentialRef is allowed for this provider.
    const auto ollama =
        llm({{"provider", " Ollama "}, {"credentialRef", ""}, {"baseUrl", server.url("/")}});
    // The text keeps the spaces around the reply, while the json port holds the trimmed string
    // {"a":1}.
    EXPECT_EQ(ollama.values(), (PortValues{{"text", " {\"a\":1} "}, {"json", "{\"a\":1}"}}));
    const auto request = server.requests().at(1);
    EXPECT_EQ(request.target, "/api/chat");
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_FALSE(request.header("x-api-key").has_value());
}

// Each case provokes a different kind of failure and pins its message; where a credential could
// appear in the text, it has to be replaced.
TEST_F(ModelThroughRunner, FailuresAreMasked) {
    server.push(ScriptedResponse::body(500, std::string("denied for ") + kKey));
    EXPECT_EQ(test::error_of(llm({})),
              "provider returned status 500\n--- body (tail) ---\ndenied for ***");

    server.push(
        ScriptedResponse::body(200, R"({"choices":[{"message":{"content":"just prose"}}]})"));
    EXPECT_EQ(test::error_of(llm({{"jsonSchema", R"({"type":"object"})"}})),
              "llm response was not valid JSON despite jsonSchema");

    ::setenv("BRELK_CREDENTIAL_DISPATCH_HOST", "127.0.0.1", 1);
    // The credential dispatch-host comes from the environment variable set above, whose name is
    // the reference in capitals with an underscore for the dash. Its value equals the host being
    // called, so a connection error that names the host would reveal it unless masked.
    const auto transport = test::error_of(
        llm({{"baseUrl", "http://127.0.0.1:1/v1"}, {"credentialRef", "dispatch-host"}}));
    ::unsetenv("BRELK_CREDENTIAL_DISPATCH_HOST");
    EXPECT_TRUE(transport.starts_with("llm transport failed: ")) << transport;
    EXPECT_EQ(transport.find("127.0.0.1"), std::string::npos) << transport;

    // The same empty reference that was accepted for Ollama is refused for OpenAI.
    EXPECT_EQ(test::error_of(llm({{"credentialRef", ""}})),
              "credentialRef is required for provider 'openai'");
}

// Replaces the automation program with a shell script that saves its standard input as
// request.json and prints a fixed minimal reply, so a test can inspect both directions.
class AutomationThroughRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto program = dir / "automation";
        test_support::write_text(program, "#!/bin/sh\ncat > '" + (dir / "request.json").string() +
                                              "'\necho '{\"status\":0,\"schemaVersion\":2}'\n");
        ::chmod(program.c_str(), 0755);
        ::setenv("BRELK_UIAUTOMATION_PLUGIN", program.c_str(), 1);
    }
    // Later tests in the process must not find the variable still pointing to a script in this
    // test's temporary directory.
    void TearDown() override { ::unsetenv("BRELK_UIAUTOMATION_PLUGIN"); }

    test_support::TempDir dir{"automation-dispatch"};
};

TEST_F(AutomationThroughRunner, ReplyWithoutSummaryOrValues) {
    const auto outcome = test::run(
        "ui.automate", {{"script", "steps:\n  - attach: app\n"}, {"timeoutSeconds", "3000000000"}},
        {{"in", " 1234 "}});
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    // The reply has neither a summary nor values, so out falls back to "ok" and value to null.
    EXPECT_EQ(outcome.values(), (PortValues{{"out", "ok"}, {"value", nullptr}}));
    const auto request = json::parse(test_support::read_text(dir / "request.json"));
    // The input text " 1234 " is trimmed and sent as a number.
    EXPECT_EQ(request.at("targetPid"), 1234);
    // 3000000000 seconds would be 3000000000000 ms, which is beyond a signed 32-bit integer, so
    // the timeout is capped at the largest such value.
    EXPECT_EQ(request.at("timeoutMs"), 2147483647);
    EXPECT_EQ(request.at("elementTimeoutMs"), 10000);
    EXPECT_EQ(request.at("interKeyDelayMs"), 0);

    EXPECT_EQ(test::error_of(test::run("ui.automate", {{"script", "steps:\n  - attach: app\n"},
                                                       {"timeoutSeconds", "0"}})),
              "timeoutSeconds must be a positive integer (seconds)");
    // One above the signed 32-bit maximum. Unlike the timeout, this value is rejected instead of
    // capped, even though the message only speaks of non-negative integers.
    EXPECT_EQ(test::error_of(test::run("ui.automate", {{"script", "steps:\n  - attach: app\n"},
                                                       {"interKeyDelayMs", "2147483648"}})),
              "interKeyDelayMs must be a non-negative integer");
}

}  // namespace
}  // namespace brelk::flow
