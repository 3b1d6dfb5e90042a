/*
 * Exercises the GigaChat adapter in three parts: writing requests, decoding replies, and getting
 * an access token. The writer and decoder translate between tool calls with ids and GigaChat's
 * single function_call per message, and they carry its state id in _brelk_protocol. The authorizer
 * trades credentials for a token that expires, and it runs here against a scripted server whose
 * replies are used in order. The last test joins connection resolution, the loopback address
 * override and the token exchange.
 */
#include "brelk/providers/gigachat.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using nlohmann::json;

namespace {

// Arguments are JSON held as text, as in chat-style tool calls, so a test can pass text that
// parses to something other than an object.
json call(std::string id, std::string args = R"({"command":"ls"})") {
    return {
        {"id", id}, {"type", "function"}, {"function", {{"name", "shell"}, {"arguments", args}}}};
}

json tool(std::string id, std::string out) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", out}};
}

// Wall-clock time in Unix milliseconds, the unit of expires_at in these replies. A negative offset
// gives a moment in the past.
std::int64_t now_ms(int plus_seconds) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() + std::chrono::seconds(plus_seconds))
                   .time_since_epoch())
        .count();
}

}  // namespace

// GigaChat messages hold one call each, so an assistant turn with two calls is written twice, each
// copy followed by its own result. The order follows the results, b before a, and both copies
// repeat the text and the state id.
TEST(GigaChatWriter, CallsFollowTheirResultsAndUsersMerge) {
    const json request = {
        {"model", "GigaChat"},
        {"tools", {{{"type", "function"}, {"function", {{"name", "shell"}}}}}},
        {"messages",
         {{{"role", "user"}, {"content", "first"}},
          {{"role", "user"}, {"content", "second"}},
          {{"role", "assistant"},
           {"content", "t"},
           {"tool_calls", {call("a"), call("b")}},
           {"_brelk_protocol", {{"gigachat_state", "st"}}}},
          tool("b", "rb"),
          tool("a", "ra"),
          {{"role", "user"}, {"content", "next"}},
          {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call("c")}}}}}};
    // Call "c" has no result yet and its message has no text, so nothing is written for it. The
    // function name on each result comes from the matching call, because a tool message carries
    // just the id.
    const auto body = gigachat::write_request(request);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(
        body->dump(),
        R"({"functions":[{"name":"shell"}],"messages":[{"content":"first\n\nsecond","role":"user"},)"
        R"({"content":"t","function_call":{"arguments":{"command":"ls"},"name":"shell"},"functions_state_id":"st","role":"assistant"},{"content":"rb","name":"shell","role":"function"},)"
        R"({"content":"t","function_call":{"arguments":{"command":"ls"},"name":"shell"},"functions_state_id":"st","role":"assistant"},{"content":"ra","name":"shell","role":"function"},)"
        R"({"content":"next","role":"user"}],"model":"GigaChat","stream":false})");
    const auto run = [](json messages) {
        return gigachat::write_request({{"model", "m"}, {"messages", std::move(messages)}});
    };
    // "[1]" is valid JSON but not an object, and it is rejected even though no result follows the
    // call.
    EXPECT_EQ(run({{{"role", "assistant"}, {"tool_calls", {call("a", "[1]")}}}}).error().message,
              "GigaChat function arguments must be an object.");
    EXPECT_EQ(run({tool("x", "r")}).error().message, "Unmatched GigaChat function result.");
    // The first result uses up call "a", so a second one with the same id has nothing left to
    // match.
    EXPECT_EQ(
        run({{{"role", "assistant"}, {"tool_calls", {call("a")}}}, tool("a", "1"), tool("a", "2")})
            .error()
            .message,
        "Unmatched GigaChat function result.");
}

TEST(GigaChatDecode, FunctionCallsAndState) {
    // Wraps a message as the single choice of a reply, so each case spells out just the part it
    // varies.
    const auto decode = [](json message) {
        return gigachat::decode_response(
            {{"choices", {{{"message", std::move(message)}, {"finish_reason", "function_call"}}}}});
    };
    // Arguments may arrive as JSON text or, as in the next case, as an object. Both must end up as
    // the same text in the tool call.
    const auto text_args =
        decode({{"role", "assistant"},
                {"content", ""},
                {"functions_state_id", "s1"},
                {"function_call", {{"name", "shell"}, {"arguments", R"({"command":"dir"})"}}}});
    ASSERT_TRUE(text_args) << text_args.error().message;
    const auto& c = text_args->message["tool_calls"][0];
    EXPECT_EQ(c["function"]["arguments"], R"({"command":"dir"})");
    // The reply has no call id, so the decoder makes one with the length of a UUID in text form.
    EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(text_args->message["_brelk_protocol"]["gigachat_state"], "s1");
    const auto object_args =
        decode({{"role", "assistant"},
                {"function_call", {{"name", "shell"}, {"arguments", {{"command", "dir"}}}}}});
    EXPECT_EQ(object_args->message["tool_calls"][0]["function"]["arguments"],
              R"({"command":"dir"})");
    // Ids must differ between replies, or results of separate calls could not be told apart.
    EXPECT_NE(object_args->message["tool_calls"][0]["id"], c["id"]);
    // State is kept when there is a function call to continue. On a plain text reply it is
    // dropped.
    EXPECT_FALSE(decode({{"role", "assistant"}, {"content", "x"}, {"functions_state_id", "s"}})
                     ->message.contains("_brelk_protocol"));
    EXPECT_EQ(decode({{"role", "assistant"},
                      {"function_call", {{"name", "shell"}, {"arguments", "[1]"}}}})
                  .error()
                  .message,
              "Invalid GigaChat function arguments.");
}

TEST(GigaChatAuth, ExchangesOnceAndReusesTheToken) {
    ScriptedServer server;
    // One reply is queued for two authorize calls, and its token is good for an hour, so the
    // second call must reuse it.
    server.push(ScriptedResponse::body(
        200, json{{"access_token", "tok-1"}, {"expires_at", now_ms(3600)}}.dump()));
    GigaChatAuth auth("CREDS", "A B&C", server.url("/api/v2/oauth"));
    auto http = http_client::build_client(std::nullopt);
    const auto authorize = [&] {
        // The coroutine lambda is a temporary, but it lives until the full expression ends. Its
        // captured references therefore stay valid while run_async drives it.
        return run_async(
            [&]() -> boost::asio::awaitable<std::pair<bool, std::optional<std::string>>> {
                Headers h;
                auto r = co_await auth.authorize("POST", "x", h, *http, {});
                co_return std::make_pair(r.has_value(), h.first("authorization"));
            }());
    };
    EXPECT_EQ(authorize(), std::make_pair(true, std::optional<std::string>("Bearer tok-1")));
    EXPECT_EQ(authorize(), std::make_pair(true, std::optional<std::string>("Bearer tok-1")));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The scope is form-encoded: the space becomes "+" and "&" becomes "%26", so it cannot start
    // another field.
    EXPECT_EQ(reqs[0].body, "scope=A+B%26C");
    // The credentials go after "Basic" unchanged, with no further encoding.
    EXPECT_EQ(reqs[0].header("authorization"), "Basic CREDS");
    EXPECT_EQ(reqs[0].header("rquid")->size(), 36u);
}

TEST(GigaChatAuth, ExchangeFailures) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(401, "{}"));
    // The expiry of 1 is long past, yet the expected message is about the token: a blank token is
    // reported ahead of the expiry.
    server.push(ScriptedResponse::body(200, R"({"access_token":"  ","expires_at":1})"));
    server.push(ScriptedResponse::body(
        200, json{{"access_token", "t"}, {"expires_at", now_ms(-10)}}.dump()));
    // The expiry is in the future but written as a string. It is refused as malformed instead of
    // being converted.
    server.push(ScriptedResponse::body(
        200, json{{"access_token", "t"}, {"expires_at", std::to_string(now_ms(100))}}.dump()));
    // One authorizer serves the four attempts. A failed exchange leaves no token behind, so each
    // attempt reaches the server and takes the next reply.
    GigaChatAuth auth("CREDS", "GIGACHAT_API_PERS", server.url("/oauth"));
    auto http = http_client::build_client(std::nullopt);
    const auto attempt = [&] {
        return run_async([&]() -> boost::asio::awaitable<std::expected<void, ProviderError>> {
            Headers h;
            co_return co_await auth.authorize("POST", "x", h, *http, {});
        }());
    };
    const auto denied = attempt();
    EXPECT_EQ(denied.error().message, "GigaChat token exchange failed (HTTP 401).");
    // A 401 is marked as an authentication failure, so callers can tell it from other errors
    // without reading the text.
    EXPECT_TRUE(denied.error().auth_failure);
    EXPECT_EQ(attempt().error().message, "GigaChat returned an invalid access token response.");
    EXPECT_EQ(attempt().error().message, "GigaChat returned an expired access token.");
    EXPECT_EQ(attempt().error().message, "GigaChat returned an invalid access token response.");
}

TEST(GigaChatAuth, ResolvedConnectionReachesTheLoopbackOverride) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(
        200, json{{"access_token", "tok-9"}, {"expires_at", now_ms(3600)}}.dump()));
    std::map<std::string, std::string> vars = {
        {"GIGACHAT_CREDENTIALS", "C"},
        {std::string(provider::service_override_variable), server.url("/")}};
    // Refers to vars instead of copying it, so vars must outlive each use of this lookup.
    const EnvLookup env = [&vars](std::string_view n) -> std::optional<std::string> {
        const auto it = vars.find(std::string(n));
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    ConnectionOptions o;
    o.provider = "gigachat";
    o.model = "GigaChat";
    // No authorizer is passed in, so resolution has to build one from the credentials variable.
    const auto c = provider::resolve_connection(o, env, nullptr, false);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->key_variable, "GIGACHAT_CREDENTIALS");
    auto http = http_client::build_client(std::nullopt);
    const auto header = run_async([&]() -> boost::asio::awaitable<std::optional<std::string>> {
        Headers h;
        auto r = co_await c->authorizer->authorize("POST", c->endpoint, h, *http, {});
        EXPECT_TRUE(r);
        co_return h.first("authorization");
    }());
    EXPECT_EQ(header, "Bearer tok-9");
    // The override changes where the token request goes but not its path, so the server still sees
    // the OAuth path.
    EXPECT_EQ(server.requests().at(0).target, "/api/v2/oauth");
    // An override that is not a loopback address is ignored, and the URL comes back unchanged with
    // its query. Otherwise an environment variable could send credentials to another host.
    EXPECT_EQ(provider::service_url("https://example.com/a?b=1",
                                    [](std::string_view) -> std::optional<std::string> {
                                        return std::string("http://10.0.0.1:8/");
                                    }),
              "https://example.com/a?b=1");
    // A loopback override supplies scheme, host and port. Its own path, "/ignored", is discarded
    // and the service's path is kept.
    EXPECT_EQ(provider::service_url("https://example.com/api/v1/models",
                                    [](std::string_view) -> std::optional<std::string> {
                                        return std::string("http://127.0.0.1:8/ignored");
                                    }),
              "http://127.0.0.1:8/api/v1/models");
}
