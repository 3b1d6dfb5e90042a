/*
 * Runs the "codex" provider end to end against a scripted local server. A chat-style request goes
 * through HttpModelClient, and the tests look at the bytes and headers the server received and at
 * the message or error that comes back. A ConversationIdentity shared between sends carries the
 * turn state from one response into the next request. Scripted responses are consumed in the order
 * they are pushed, so each test's sends must follow that order.
 */
#include "brelk/providers/codex_protocol.hpp"

#include <gtest/gtest.h>

#include "brelk/providers/chat_client.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using nlohmann::json;

namespace {

// Stands in for the real sign-in: it sets a fixed bearer header and succeeds without using the
// HTTP client, so the server sees model requests and nothing else.
class StaticAuth final : public RequestAuthorizer {
  public:
    boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view, std::string_view, Headers& h, HttpClient&,
        brelk::common::CancellationToken) override {
        h.set("authorization", "Bearer plan-token");
        co_return std::expected<void, ProviderError>{};
    }
};

// A single event that carries the whole answer, enough for a send to finish with the text "ok".
const std::string completed =
    R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","role":"assistant","phase":"final_answer","content":[{"type":"output_text","text":"ok"}]}]}})";

// Resolves the connection with an empty environment and then points it at the scripted server. The
// endpoint has to be replaced after resolving, since resolving is what fills it in.
HttpModelClient plan_client(const ScriptedServer& server, std::shared_ptr<HttpClient> http) {
    ConnectionOptions o;
    o.provider = "codex";
    auto c = provider::resolve_connection(
        o, [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
        std::make_shared<StaticAuth>(), false);
    EXPECT_TRUE(c) << c.error().message;
    // The options name no model, so this is the provider's default.
    EXPECT_EQ(c->model, "gpt-6.2-sol");
    c->endpoint = server.url("/backend/responses");
    SendSettings s;
    // Retries wait about a millisecond with no random part, which keeps the rate limit test quick.
    s.backoff_base = std::chrono::milliseconds(1);
    s.max_jitter = std::chrono::milliseconds(0);
    return HttpModelClient(*c, s, std::move(http));
}

// Covers the message kinds that need translating: a system message, an assistant turn with both
// text and a tool call, and the tool's result. The _brelk_protocol field carries the phase that
// must return on the assistant message.
json codex_protocol_request() {
    return {{"model", "gpt-6.2-sol"},
            {"messages",
             {{{"role", "system"}, {"content", "sys"}},
              {{"role", "assistant"},
               {"content", "a"},
               {"tool_calls",
                {{{"id", "c1"},
                  {"type", "function"},
                  {"function", {{"name", "shell"}, {"arguments", "{}"}}}}}},
               {"_brelk_protocol", {{"codex_phase", "final_answer"}}}},
              {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "r"}}}},
            {"tools", {{{"type", "function"}, {"function", {{"name", "shell"}}}}}}};
}

}  // namespace

TEST(ChatGptPlan, BodyHeadersAndTurnState) {
    ScriptedServer server;
    auto first = ScriptedResponse::sse({completed}, false);
    // The header is sent twice, first blank. The blank one must be skipped, so the identity ends
    // up with "state-2".
    first.header("x-codex-turn-state", "  ").header("x-codex-turn-state", "state-2");
    server.push(first);
    server.push(ScriptedResponse::sse({completed}, false));
    auto client = plan_client(server, http_client::build_client(std::nullopt));
    auto identity = std::make_shared<ConversationIdentity>("conv-1");
    auto r = run_async(client.send(codex_protocol_request(), {}, identity, {}, {}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message["content"], "ok");
    EXPECT_EQ(identity->turn_state(), "state-2");
    // Reuses the same identity, which is how the state from the first response reaches the second
    // request.
    r = run_async(client.send(codex_protocol_request(), {}, identity, {}, {}));
    ASSERT_TRUE(r);
    EXPECT_EQ(codex_protocol::current_turn_state(*identity), "state-2");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("session_id"), "conv-1");
    // Nothing was stored before the first response, so the first request has no turn state header.
    EXPECT_EQ(reqs[0].header("x-codex-turn-state"), std::nullopt);
    EXPECT_EQ(reqs[1].header("x-codex-turn-state"), "state-2");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer plan-token");
    // Exact text works because nlohmann::json sorts object keys. The system role becomes
    // "developer", the assistant turn splits into a message and a function_call, the conversation
    // id doubles as the prompt_cache_key, and the tools are wrapped in a "brelk" namespace that
    // the call also names.
    EXPECT_EQ(
        reqs[0].body,
        R"({"include":["reasoning.encrypted_content"],"input":[{"content":"sys","role":"developer"},{"content":"a","phase":"final_answer","role":"assistant"},)"
        R"({"arguments":"{}","call_id":"c1","name":"shell","namespace":"brelk","type":"function_call"},{"call_id":"c1","output":"r","type":"function_call_output"}],)"
        R"("model":"gpt-6.2-sol","prompt_cache_key":"conv-1","store":false,"stream":true,"tools":[{"description":"Brelk Code tools","name":"brelk","tools":[{"name":"shell","type":"function"}],"type":"namespace"}]})");
}

TEST(ChatGptPlan, UsageLimitAndStatusTexts) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(
        429, R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})"));
    // Four identical replies for one send: an ordinary 429 is retried until the attempts run out.
    for (int i = 0; i < 4; ++i)
        server.push(ScriptedResponse::body(429, R"({"error":{"code":"other"}})"));
    server.push(ScriptedResponse::sse(
        {R"({"type":"response.failed","response":{"error":{"code":"server_is_overloaded"}}})"},
        false));
    auto client = plan_client(server, http_client::build_client(std::nullopt));
    // A null identity is allowed; the send simply belongs to no conversation.
    const auto limit = run_async(client.send(codex_protocol_request(), {}, nullptr, {}, {}));
    EXPECT_EQ(limit.error().message,
              "ChatGPT plan usage limit reached. Check https://chatgpt.com/codex/settings/usage. "
              "(HTTP 429)");
    EXPECT_FALSE(limit.error().retryable);
    // The plan limit will not clear by trying again, so one request was made although the status
    // is also 429.
    EXPECT_EQ(server.requests().size(), 1u);
    const auto rate = run_async(client.send(codex_protocol_request(), {}, nullptr, {}, {}));
    EXPECT_EQ(rate.error().message,
              "ChatGPT is rate limiting requests (HTTP 429). Check "
              "https://chatgpt.com/codex/settings/usage.");
    // One request from the first send plus four attempts from this one.
    EXPECT_EQ(server.requests().size(), 5u);
    // This failure arrives as an event inside the stream, not as an HTTP error status, and is
    // still mapped to its own text.
    const auto overloaded = run_async(client.send(codex_protocol_request(), {}, nullptr, {}, {}));
    EXPECT_EQ(overloaded.error().message, "ChatGPT is temporarily overloaded.");
    EXPECT_TRUE(overloaded.error().retryable);
    const auto dialect = provider::dialect_for("codex");
    EXPECT_TRUE(dialect->status_error(401).auth_failure);
    EXPECT_EQ(dialect->status_error(500).message, "ChatGPT returned HTTP 500.");
    Headers h;
    // A line break cannot appear in a header value, so an id that contains one is left out instead
    // of being sent.
    const ConversationIdentity bad("a\nb");
    dialect->add_request_headers(h, &bad);
    EXPECT_EQ(h.first("session_id"), std::nullopt);
}
