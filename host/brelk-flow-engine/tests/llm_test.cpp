/*
 * Tests the model-calling node for the OpenAI, Anthropic, Ollama and custom request formats. Most
 * tests queue a reply on a scripted local server, build a NodeRun with node(), run it with call(),
 * then compare the exact request body and headers, the output ports and the usage events. Others
 * call read_settings, read_usage, answer_text and status_error directly, with no network. Request
 * bodies are compared as whole strings, so a new, missing or renamed field fails the test.
 */
#include "brelk/flow_engine/llm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/platform/hash.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::run_coroutine;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

// Returned for the credential "model-key"; expected in the auth header and never in an error.
constexpr const char* kLlmKey = "sk-test-key-123";

// Holds the server, the runtime context and the usage events of one test. Events gather in call
// order, so an index into events_ counts the calls that reported usage.
class ModelCall : public ::testing::Test {
  protected:
    void SetUp() override {
        context_.http_client = providers::http_client::build_client(std::nullopt);
        context_.credentials.primary =
            [](std::string_view name) -> Result<std::optional<std::string>> {
            if (name == "model-key") return std::optional<std::string>(kLlmKey);
            // An unknown name is a successful lookup with no value, which gives "credential 'nope'
            // not found" and not a lookup failure.
            return std::optional<std::string>();
        };
        auto settings = std::make_shared<ProcessSettings>();
        // The sink captures the fixture by pointer, so it may be called only while the test object
        // lives. call() runs the coroutine to its end, which keeps the events within the test.
        settings->usage_sink = [this](const UsageEvent& event) { events_.push_back(event); };
        context_.process_settings = settings;
    }

    // The node's parameters with the catalogue's defaults.
    NodeRun node(bool custom,
                 std::map<std::string, std::optional<std::string>, std::less<>> overrides) {
        NodeRun run;
        run.working_folder = "/work/project";
        run.parameters = {{"baseUrl", std::nullopt},    {"model", std::nullopt},
                          {"userPrompt", std::nullopt}, {"systemPrompt", std::nullopt},
                          {"temperature", "1"},         {"maxTokens", std::nullopt},
                          {"jsonSchema", std::nullopt}, {"credentialRef", std::nullopt},
                          {"timeoutSeconds", "120"}};
        // The custom node has a headers parameter but no provider and no allowTextFallback, so the
        // two parameter sets differ.
        if (custom) {
            run.parameters["headers"] = std::nullopt;
        } else {
            run.parameters["provider"] = "openai";
            run.parameters["allowTextFallback"] = "false";
        }
        // Overrides are applied last so that they replace the defaults; an override may also add a
        // name the defaults lack.
        for (auto& [name, value] : overrides) run.parameters[name] = value;
        return run;
    }

    // custom must match the flag given to node(), since that flag decided which parameters the run
    // has.
    NodeOutcome call(NodeRun run, bool custom = false) {
        return run_coroutine(llm::call_model(std::move(run), context_, custom));
    }

    // Picks the named headers in the order they were sent. Names are compared exactly, and the
    // recorder holds them in lower case, so pass lower-case names. Listing a header that must not
    // be sent proves its absence, because it would appear in the result.
    static std::vector<std::pair<std::string, std::string>> sent_headers(
        const test_support::RecordedRequest& request, const std::vector<std::string>& names) {
        std::vector<std::pair<std::string, std::string>> picked;
        for (const auto& header : request.headers) {
            if (std::ranges::find(names, header.first) != names.end()) picked.push_back(header);
        }
        return picked;
    }

    ScriptedServer server_;
    FlowRuntimeContext context_;
    std::vector<UsageEvent> events_;
};

TEST_F(ModelCall, OpenAiBodyHeadersAnswerAndUsage) {
    // The answer text is itself JSON with spaces around it, and the usage block has cached tokens
    // and a cost.
    server_.push(ScriptedResponse::body(
        200, R"({"choices":[{"message":{"content":"  {\"a\": 1}  "}}],)"
             R"("usage":{"prompt_tokens":11,"completion_tokens":5,)"
             R"("prompt_tokens_details":{"cached_tokens":4},"cost":0.25}})"));
    // The extra slashes after the base URL and the spaces around the model name must both be gone
    // from the request.
    NodeRun run = node(false, {{"baseUrl", server_.url("/v1///")},
                               {"model", " gpt-test "},
                               {"systemPrompt", "Be brief."},
                               {"temperature", "0.5"},
                               {"maxTokens", "64"},
                               {"credentialRef", "model-key"}});
    // The prompt arrives through the wired input here, with the parameter left unset.
    run.inputs["userPrompt"] = "Hello";
    const auto outcome = call(std::move(run));
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    // The text port keeps the answer untouched, while the json port holds the trimmed text. It is
    // filled even without a jsonSchema, because the answer parses.
    EXPECT_EQ(outcome.values().at("text"), "  {\"a\": 1}  ");
    EXPECT_EQ(outcome.values().at("json"), "{\"a\": 1}");

    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    // Keys are in alphabetical order because nlohmann::json sorts them. The openai provider sends
    // the token limit as max_completion_tokens, and the cache key is the SHA-256 of the system
    // prompt, so equal system prompts share a key.
    EXPECT_EQ(request.body,
              R"({"max_completion_tokens":64,"messages":[{"content":"Be brief.","role":"system"},)"
              R"({"content":"Hello","role":"user"}],"model":"gpt-test","prompt_cache_key":")" +
                  platform::sha256_hex("Be brief.") + R"(","temperature":0.5})");
    EXPECT_EQ(
        sent_headers(request, {"content-type", "authorization", "x-api-key", "anthropic-version"}),
        (std::vector<std::pair<std::string, std::string>>{
            {"content-type", "application/json"},
            {"authorization", std::string("Bearer ") + kLlmKey}}));
    ASSERT_EQ(events_.size(), 1u);
    const auto& event = events_[0];
    EXPECT_EQ(event.source, "flow");
    EXPECT_EQ(event.provider, "openai");
    EXPECT_EQ(event.model, "gpt-test");
    EXPECT_EQ(event.project_path, "/work/project");
    EXPECT_EQ(event.turn, 1);
    // The 4 cached tokens are already part of the 11 prompt tokens and are not added again.
    EXPECT_EQ(event.input_tokens, 11);
    EXPECT_EQ(event.cached_input_tokens, 4);
    EXPECT_EQ(event.output_tokens, 5);
    EXPECT_EQ(event.cost, 0.25);
    EXPECT_TRUE(event.tokens_complete);
    EXPECT_FALSE(event.effort.has_value());
    // The elapsed time varies from run to run, so only its sign is checked.
    EXPECT_GE(event.elapsed_ms, 0);
}

TEST_F(ModelCall, OpenAiWithoutSystemPromptAndWithSchema) {
    server_.push(
        ScriptedResponse::body(200, R"({"choices":[{"message":{"content":"plain words"}}]})"));
    // An empty system prompt counts as none: the body has neither a system message nor a
    // prompt_cache_key.
    const auto outcome = call(node(false, {{"baseUrl", server_.url("/v1")},
                                           {"model", "m"},
                                           {"userPrompt", "Q"},
                                           {"systemPrompt", ""},
                                           {"credentialRef", "model-key"},
                                           {"jsonSchema", R"({"type":"object"})"}}));
    // With a schema set, an answer that does not parse fails the node instead of passing on as
    // text.
    EXPECT_EQ(outcome.error, "llm response was not valid JSON despite jsonSchema");
    EXPECT_EQ(
        server_.requests().at(0).body,
        R"({"messages":[{"content":"Q","role":"user"}],"model":"m","response_format":{"json_schema":)"
        R"({"name":"response","schema":{"type":"object"},"strict":true},"type":"json_schema"},"temperature":1})");
    ASSERT_EQ(events_.size(), 1u);  // the answer text was found
    // The reply had no usage block, so the event reports zeros and marks the token counts as
    // incomplete.
    EXPECT_FALSE(events_[0].tokens_complete);
    EXPECT_EQ(events_[0].input_tokens, 0);
}

TEST_F(ModelCall, AnthropicBodyHeadersAndJoinedText) {
    // The tool_use block between the two text blocks must be skipped, and the texts joined without
    // a separator.
    server_.push(ScriptedResponse::body(
        200,
        R"({"content":[{"type":"text","text":"Hello, "},{"type":"tool_use","name":"x"},{"type":"text","text":"world"}],)"
        R"("usage":{"input_tokens":3,"cache_read_input_tokens":10,"cache_creation_input_tokens":2,"output_tokens":7}})"));
    // The provider name is trimmed and matched in any case. Temperature 9 is out of range but
    // causes no error, as it is not read for this provider. allowTextFallback lets the schema
    // through even though the provider has no structured output.
    const auto outcome = call(node(false, {{"provider", " Anthropic "},
                                           {"baseUrl", server_.url("/v1/")},
                                           {"model", "claude-x"},
                                           {"userPrompt", "Hi"},
                                           {"systemPrompt", "Sys"},
                                           {"temperature", "9"},
                                           {"credentialRef", "model-key"},
                                           {"jsonSchema", "{}"},
                                           {"allowTextFallback", "TRUE"}}));
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(outcome.values().at("text"), "Hello, world");
    // The joined text is not JSON, so the port is missing; the fallback makes that acceptable
    // despite the schema.
    EXPECT_FALSE(outcome.values().contains("json"));
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.target, "/v1/messages");
    // With maxTokens unset the body carries 4096. The schema and temperature are left out, and the
    // system prompt is a block marked for caching, not a message.
    EXPECT_EQ(
        request.body,
        R"({"max_tokens":4096,"messages":[{"content":"Hi","role":"user"}],"model":"claude-x",)"
        R"("system":[{"cache_control":{"type":"ephemeral"},"text":"Sys","type":"text"}]})");
    // The key goes in x-api-key, and no authorization header is sent.
    EXPECT_EQ(
        sent_headers(request, {"content-type", "authorization", "x-api-key", "anthropic-version"}),
        (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                          {"x-api-key", kLlmKey},
                                                          {"anthropic-version", "2026-10-21"}}));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].provider, "anthropic");
    // Here the cache counts come apart from the input count, so the total is 3 + 10 + 2 = 15, of
    // which the 10 tokens read from the cache are reported as cached.
    EXPECT_EQ(events_[0].input_tokens, 15);
    EXPECT_EQ(events_[0].cached_input_tokens, 10);
    EXPECT_EQ(events_[0].output_tokens, 7);
}

TEST_F(ModelCall, OllamaAndCustom) {
    server_.push(ScriptedResponse::body(
        200, R"({"message":{"content":"42"},"prompt_eval_count":8,"eval_count":2})"));
    // The credential name is unknown to the lookup, yet the call succeeds, because ollama does not
    // use a credential. An empty temperature means unset.
    NodeRun ollama = node(false, {{"provider", "ollama"},
                                  {"baseUrl", server_.url("")},
                                  {"model", "llama"},
                                  {"userPrompt", "n?"},
                                  {"temperature", ""},
                                  {"credentialRef", "ignored-ref"}});
    const auto first = call(std::move(ollama));
    ASSERT_FALSE(first.failed_flag) << first.error.value_or("");
    // A bare number is valid JSON, so the json port is filled.
    EXPECT_EQ(first.values().at("json"), "42");
    auto request = server_.requests().at(0);
    EXPECT_EQ(request.target, "/api/chat");
    // With neither temperature nor maxTokens set, the options object is left out altogether.
    EXPECT_EQ(request.body,
              R"({"messages":[{"content":"n?","role":"user"}],"model":"llama","stream":false})");
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_EQ(events_.at(0).provider, "ollama");
    EXPECT_EQ(events_.at(0).input_tokens, 8);

    server_.push(ScriptedResponse::body(200, R"({"message":{"content":"x"}})"));
    // The outcome is dropped because only the sent body matters here. The call still adds a usage
    // event, which is why the custom call further down is at index 2.
    call(node(false, {{"provider", "ollama"},
                      {"baseUrl", server_.url("")},
                      {"model", "llama"},
                      {"userPrompt", "n?"},
                      {"temperature", "1.5"},
                      {"maxTokens", "+9"},
                      {"jsonSchema", R"({"type":"string"})"}}));
    // The schema goes in as format itself, and the limit "+9" is sent as the number 9 under
    // options.
    EXPECT_EQ(server_.requests().at(1).body,
              R"({"format":{"type":"string"},"messages":[{"content":"n?","role":"user"}],)"
              R"("model":"llama","options":{"num_predict":9,"temperature":1.5},"stream":false})");

    // A null content is an empty answer, not a malformed one: the text port is "" and the node
    // succeeds.
    server_.push(ScriptedResponse::body(200, R"({"choices":[{"message":{"content":null}}]})"));
    NodeRun custom = node(true, {{"baseUrl", server_.url("/gw")},
                                 {"model", "local"},
                                 {"userPrompt", "U"},
                                 {"systemPrompt", "S"},
                                 {"maxTokens", "5"},
                                 {"headers", "X-Team: blue\nX-Trace: 1"}});
    const auto third = call(std::move(custom), true);
    ASSERT_FALSE(third.failed_flag) << third.error.value_or("");
    EXPECT_EQ(third.values().at("text"), "");
    request = server_.requests().at(2);
    EXPECT_EQ(request.target, "/gw/chat/completions");
    // The custom node uses the OpenAI message layout but sends max_tokens, and no prompt_cache_key
    // even though a system prompt is set.
    EXPECT_EQ(
        request.body,
        R"({"max_tokens":5,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
        R"("model":"local","temperature":1})");
    // No credential was given, so authorization must be missing from the list.
    EXPECT_EQ(sent_headers(request, {"content-type", "authorization", "x-team", "x-trace"}),
              (std::vector<std::pair<std::string, std::string>>{
                  {"content-type", "application/json"}, {"x-team", "blue"}, {"x-trace", "1"}}));
    // A custom endpoint has no provider name, so the event carries the host of the base URL,
    // without the port.
    EXPECT_EQ(events_.at(2).provider, "127.0.0.1");
}

TEST_F(ModelCall, FailuresAreRedacted) {
    // The server echoes the key in its error body, as the error keeps the end of that body and
    // would show it.
    server_.push(
        ScriptedResponse::body(500, std::string(R"({"error":"bad key )") + kLlmKey + "\"}"));
    const auto status = call(node(false, {{"baseUrl", server_.url("/v1")},
                                          {"model", "m"},
                                          {"userPrompt", "Q"},
                                          {"credentialRef", "model-key"}}));
    EXPECT_EQ(status.error,
              "provider returned status 500\n--- body (tail) ---\n{\"error\":\"bad key ***\"}");
    // A failed status reports no usage.
    EXPECT_TRUE(events_.empty());

    server_.push(ScriptedResponse::body(503, ""));
    // With an empty body the error leaves out the body section and its heading.
    EXPECT_EQ(call(node(false, {{"baseUrl", server_.url("/v1")},
                                {"model", "m"},
                                {"userPrompt", "Q"},
                                {"credentialRef", "model-key"}}))
                  .error,
              "provider returned status 503");

    // An answer without choices and, below, one that is not JSON give the same message.
    server_.push(ScriptedResponse::body(200, R"({"choices":[]})"));
    EXPECT_EQ(call(node(false, {{"baseUrl", server_.url("/v1")},
                                {"model", "m"},
                                {"userPrompt", "Q"},
                                {"credentialRef", "model-key"}}))
                  .error,
              "unexpected provider response shape");
    server_.push(ScriptedResponse::body(200, "not json"));
    EXPECT_EQ(call(node(false, {{"baseUrl", server_.url("/v1")},
                                {"model", "m"},
                                {"userPrompt", "Q"},
                                {"credentialRef", "model-key"}}))
                  .error,
              "unexpected provider response shape");

    auto slow = ScriptedResponse::body(200, "{}");
    // Must stay well above the one-second timeout set for this call.
    slow.head_delay = std::chrono::seconds(4);
    server_.push(slow);
    EXPECT_EQ(call(node(false, {{"baseUrl", server_.url("/v1")},
                                {"model", "m"},
                                {"userPrompt", "Q"},
                                {"credentialRef", "model-key"},
                                {"timeoutSeconds", "1"}}))
                  .error,
              "llm request timed out after 1s");

    // The key is placed in the URL path, so a transport message that quotes the URL would contain
    // it. Nothing is expected to listen on port 1, which makes the connection fail.
    const auto transport =
        call(node(false, {{"baseUrl", std::string("http://127.0.0.1:1/") + kLlmKey},
                          {"model", "m"},
                          {"userPrompt", "Q"},
                          {"credentialRef", "model-key"}}));
    // A fatal check, because the next lines dereference the optional.
    ASSERT_TRUE(transport.error.has_value());
    EXPECT_TRUE(transport.error->starts_with("llm transport failed: ")) << *transport.error;
    EXPECT_EQ(transport.error->find(kLlmKey), std::string::npos);
}

// Calls read_settings directly, so no request is made. Many rows have several faults at once and
// expect the message of the first one checked, which pins the order.
TEST_F(ModelCall, SettingsErrorsInOrder) {
    struct Case {
        bool custom;
        std::map<std::string, std::optional<std::string>, std::less<>> parameters;
        std::string error;
    };
    // The temperature rows also lack a credential, for example, but must report the temperature.
    // baseUrl is required only for the custom node. "nan" parses as a number and must still fail
    // the range check, and 2147483648 is one more than a signed 32-bit integer can hold.
    const std::vector<Case> cases = {
        {false,
         {{"provider", "Gemini"}},
         "provider must be one of openai, anthropic, ollama, got 'Gemini'"},
        {true, {{"model", "m"}}, "baseUrl is required"},
        {false, {{"model", "  "}}, "model is required"},
        {false,
         {{"model", "m"}, {"userPrompt", " \n"}},
         "userPrompt is required (wire the userPrompt input or set the parameter)"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"temperature", "warm"}},
         "temperature must be a number between 0 and 2, got 'warm'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"temperature", "2.5"}},
         "temperature must be between 0 and 2, got '2.5'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"temperature", "nan"}},
         "temperature must be between 0 and 2, got 'nan'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"maxTokens", "0"}},
         "maxTokens must be a positive integer, got '0'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"maxTokens", "2147483648"}},
         "maxTokens must be a positive integer, got '2147483648'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"timeoutSeconds", "-1"}},
         "timeoutSeconds must be a non-negative integer, got '-1'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"allowTextFallback", "maybe"}},
         "allowTextFallback must be 'true' or 'false', got 'maybe'"},
        {true,
         {{"baseUrl", "http://h"}, {"model", "m"}, {"userPrompt", "q"}, {"headers", "broken"}},
         "invalid header line (expected 'Name: Value'): 'broken'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}},
         "credentialRef is required for provider 'openai'"},
        {false,
         {{"model", "m"}, {"userPrompt", "q"}, {"credentialRef", "nope"}},
         "credential 'nope' not found"},
        {false,
         {{"provider", "anthropic"},
          {"model", "m"},
          {"userPrompt", "q"},
          {"credentialRef", "model-key"},
          {"jsonSchema", "{}"}},
         "provider 'anthropic' has no structured-output support; remove jsonSchema or set "
         "allowTextFallback=true"},
    };
    for (const auto& c : cases) {
        NodeRun run = node(c.custom, c.parameters);
        const auto settings = llm::read_settings(run, context_, c.custom);
        // Stops at a row that is wrongly accepted, since reading error() from a successful result
        // is not allowed.
        ASSERT_FALSE(settings.has_value()) << c.error;
        EXPECT_EQ(settings.error().message, c.error);
    }
    // No credential is set here either, so the schema must be parsed before the credential is
    // looked up. The parser's own wording follows the prefix and is not compared.
    NodeRun bad_schema =
        node(false, {{"model", "m"}, {"userPrompt", "q"}, {"jsonSchema", "{oops"}});
    const auto schema = llm::read_settings(bad_schema, context_, false);
    ASSERT_FALSE(schema.has_value());
    EXPECT_TRUE(schema.error().message.starts_with("jsonSchema is not valid JSON: "))
        << schema.error().message;

    // Leaves baseUrl and timeoutSeconds alone to show their defaults: the provider's public
    // endpoint, and the text "120" read as a number.
    NodeRun defaults = node(false, {{"provider", "anthropic"},
                                    {"model", "m"},
                                    {"userPrompt", "q"},
                                    {"temperature", "hot"},
                                    {"credentialRef", "model-key"}});
    const auto anthropic = llm::read_settings(defaults, context_, false);
    ASSERT_TRUE(anthropic.has_value()) << anthropic.error().message;  // temperature is not read
    EXPECT_EQ(anthropic->base_url, "https://api.anthropic.com/v1");
    EXPECT_EQ(anthropic->timeout_seconds, 120u);
}

TEST(ModelAnswers, UsageFallbacksAndStatusTail) {
    // Counts may come under other names: input_tokens and output_tokens in place of prompt_tokens
    // and completion_tokens, and prompt_cache_hit_tokens for the cached part.
    const auto usage = llm::read_usage(
        ModelProvider::custom,
        json::parse(
            R"({"usage":{"input_tokens":4,"output_tokens":2,"prompt_cache_hit_tokens":1}})"));
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->input_tokens, 4);
    EXPECT_EQ(usage->output_tokens, 2);
    EXPECT_EQ(usage->cached_input_tokens, 1);
    // A usage block without counts, or an ollama reply without them, gives nullopt and not zeros,
    // so callers can tell unknown from none.
    EXPECT_FALSE(
        llm::read_usage(ModelProvider::openai, json::parse(R"({"usage":{}})")).has_value());
    EXPECT_FALSE(
        llm::read_usage(ModelProvider::ollama, json::parse(R"({"message":{}})")).has_value());
    // A choice without a message has no answer, unlike a message whose content is null, which
    // counts as empty text.
    EXPECT_EQ(llm::answer_text(ModelProvider::openai, json::parse(R"({"choices":[{}]})")),
              std::nullopt);
    // Anthropic content must be a list of blocks; a plain string is not taken as the answer.
    EXPECT_EQ(llm::answer_text(ModelProvider::anthropic, json::parse(R"({"content":"text"})")),
              std::nullopt);

    // The body is 2503 characters and the last 2000 are kept: 1997 x's and the three-character
    // secret, which is then shown as ***.
    const std::string body = std::string(2500, 'x') + "KEY";
    EXPECT_EQ(
        llm::status_error(429, body, "KEY"),
        "provider returned status 429\n--- body (tail) ---\n" + std::string(1997, 'x') + "***");
    // The byte FF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the message
    // stays valid text. With nullopt as the secret there is nothing to mask.
    EXPECT_EQ(llm::status_error(400, "\xFF", std::nullopt),
              "provider returned status 400\n--- body (tail) ---\n\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brelk::flow
