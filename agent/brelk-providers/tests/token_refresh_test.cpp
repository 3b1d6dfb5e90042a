#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "account_fixture.hpp"
#include "brelk/providers/auth.hpp"
#include "brelk/providers/oauth.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace brelk::providers::testing {
namespace {

using namespace std::chrono;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

class TokenTest : public AccountsFixture {
  protected:
    TokenTest() : http_(http_client::build_client(seconds(30))) {}

    std::shared_ptr<ChatGptAccounts> issuer_accounts() {
        return make_accounts({}, server_.url(""), http_);
    }

    std::expected<oauth::TokenOutcome, ProviderError> request(
        const ChatGptTokens* previous = nullptr) {
        auto acc = issuer_accounts();
        return run(oauth::token_request(
            *acc, {{"grant_type", "authorization_code"}, {"code", "a b&c"}}, previous, {}));
    }

    ScriptedServer server_;
    std::shared_ptr<HttpClient> http_;
};

constexpr const char* good_answer =
    R"({"access_token":"ACCESS1","token_type":"bearer","expires_in":3600,"id_token":"ID1","scope":"openid offline_access chatgpt.tokens.use.direct","refresh_token":"REFRESH1"})";

TEST_F(TokenTest, CodeExchangePostsTheFormAndReadsTheTokens) {
    server_.push(ScriptedResponse::body(200, good_answer));
    auto r = request();
    ASSERT_TRUE(r) << r.error().message;
    const auto& t = std::get<ChatGptTokens>(*r);
    EXPECT_EQ(t.access, "ACCESS1");
    EXPECT_EQ(t.refresh, "REFRESH1");
    EXPECT_EQ(t.id, "ID1");
    EXPECT_EQ(t.expires, now_ + seconds(3600));
    const auto sent = server_.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/accounts/oauth/token");
    EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=authorization_code&code=a+b%26c");
}

TEST_F(TokenTest, AnswersThatFailTheChecks) {
    const std::string invalid = "ChatGPT returned invalid credentials.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"access_token":"A","expires_in":60,"id_token":"I","scope":"s"})", invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":0,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":-5,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":1.5,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":"60","id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":2147483648,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A B","token_type":"Bearer","expires_in":60,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A\tB","token_type":"Bearer","expires_in":60,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A\u0085B","token_type":"Bearer","expires_in":60,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":60,"scope":"s"})", invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":60,"id_token":"I"})", invalid},
        {R"({"access_token":" ","token_type":"Bearer","expires_in":60,"id_token":"I","scope":"s"})",
         invalid},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":60,"id_token":"I","scope":"openid offline_access"})",
         "ChatGPT did not return a renewable session."},
        {"not json", "ChatGPT returned an invalid token response."},
    };
    for (const auto& [body, message] : cases) {
        server_.push(ScriptedResponse::body(200, body));
        auto r = request();
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().message, message) << body;
    }
}

TEST_F(TokenTest, StatusErrors) {
    server_.push(ScriptedResponse::body(503, R"({"error":"invalid_grant"})"));
    auto busy = request();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "ChatGPT authorization is temporarily unavailable (HTTP 503).");

    server_.push(ScriptedResponse::body(400, R"({"error":"invalid_grant"})"));
    auto refused = request();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "ChatGPT authorization failed (HTTP 400). Run brelk-code login to sign in.");
    EXPECT_FALSE(refused.error().auth_failure);

    server_.push(ScriptedResponse::body(401, R"({})"));
    auto unauthorized = request();
    ASSERT_FALSE(unauthorized);
    EXPECT_TRUE(unauthorized.error().auth_failure);

    const ChatGptTokens previous = tokens("OLD", "OLDREFRESH", now_);
    server_.push(ScriptedResponse::body(400, R"({"error":"refresh_token_reused"})"));
    auto revoked = request(&previous);
    ASSERT_TRUE(revoked);
    EXPECT_TRUE(std::holds_alternative<oauth::Revoked>(*revoked));

    server_.push(ScriptedResponse::body(400, R"({"error":{"code":"invalid_grant"}})"));
    auto object_code = request(&previous);
    ASSERT_FALSE(object_code);
    EXPECT_EQ(object_code.error().message,
              "ChatGPT authorization failed (HTTP 400). Run brelk-code login to sign in.");
}

TEST_F(TokenTest, RefreshKeepsThePreviousIdAndScopes) {
    const ChatGptTokens previous =
        tokens("OLD", "OLDREFRESH", now_, "openid chatgpt.tokens.use.direct");
    server_.push(ScriptedResponse::body(
        200, R"({"access_token":"NEW","token_type":"Bearer","expires_in":60,"id_token":"OTHER"})"));
    auto r = request(&previous);
    ASSERT_TRUE(r) << r.error().message;
    const auto& t = std::get<ChatGptTokens>(*r);
    EXPECT_EQ(t.id, previous.id);
    EXPECT_EQ(t.scopes, previous.scopes);
    EXPECT_FALSE(t.refresh);
}

class AuthorizerTest : public TokenTest {
  protected:
    void save_profile(std::optional<ChatGptTokens> t, std::string label = "main") {
        auto acc = issuer_accounts();
        auto state = accounts::load_accounts(*acc).value();
        state.active = label;
        state.profiles[label] = ChatGptProfile{"client-1", "sub-1", std::nullopt, std::move(t)};
        ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    }
    std::optional<ChatGptTokens> saved_tokens(const std::string& label = "main") {
        auto acc = issuer_accounts();
        return accounts::load_accounts(*acc).value().profiles.at(label).tokens;
    }
    std::expected<void, ProviderError> authorize(ChatGptAuthorizer& a, std::string method,
                                                 std::string url, Headers& h) {
        return run(a.authorize(method, url, h, {}));
    }
};

TEST_F(AuthorizerTest, FreshTokenIsUsedWithoutARequest) {
    save_profile(tokens("ACCESS", "REFRESH", now_ + seconds(61)));
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    ASSERT_TRUE(authorize(authorizer, "POST", "https://api.test/v1/responses", h));
    EXPECT_EQ(h.first("Authorization"), "Bearer ACCESS");
    EXPECT_EQ(h.first("Accept"), "text/event-stream");
    Headers listing;
    ASSERT_TRUE(authorize(authorizer, "GET", "https://api.test/v1/models", listing));
    EXPECT_EQ(listing.first("Accept"), "application/json");
    Headers get_model;
    ASSERT_TRUE(authorize(authorizer, "GET", "https://api.test/v1/responses", get_model));
    EXPECT_EQ(get_model.first("Accept"), "text/event-stream");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AuthorizerTest, RefusedRequests) {
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    auto none = authorize(authorizer, "POST", "https://api.test/v1/responses", h);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Sign in with your ChatGPT plan using brelk-code login.");
    EXPECT_TRUE(none.error().auth_failure);
    auto other = authorize(authorizer, "POST", "https://api.test/v1/models", h);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message,
              "ChatGPT plan credentials require the OpenAI Responses endpoint.");
    save_profile(tokens("ACCESS", std::nullopt, now_));
    auto expired = authorize(authorizer, "POST", "https://api.test/v1/responses", h);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message, "ChatGPT sign-in expired. Run brelk-code login.");
    save_profile(tokens("ACCESS", std::nullopt, now_ + hours(1), "openid"));
    auto scope = authorize(authorizer, "POST", "https://api.test/v1/responses", h);
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error().message, "Authorize ChatGPT plan usage with brelk-code login.");
    EXPECT_TRUE(h.entries().empty());
}

TEST_F(AuthorizerTest, DueTokenIsRefreshedAndSaved) {
    save_profile(tokens("OLD", "OLDREFRESH", now_ + seconds(60)));
    server_.push(ScriptedResponse::body(200, good_answer));
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    ASSERT_TRUE(authorize(authorizer, "POST", "https://api.test/v1/responses", h));
    EXPECT_EQ(h.first("Authorization"), "Bearer ACCESS1");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].body,
              "grant_type=refresh_token&client_id=client-1&refresh_token=OLDREFRESH&resource=https%"
              "3A%2F%2Fapi.test%2Fv1");
    const auto saved = saved_tokens();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->access, "ACCESS1");
    EXPECT_EQ(saved->refresh, "REFRESH1");
    EXPECT_EQ(saved->id, "id.token.sig");
}

TEST_F(AuthorizerTest, RevokedRefreshDropsTheTokensButKeepsTheProfile) {
    save_profile(tokens("OLD", "OLDREFRESH", now_ - seconds(1)));
    server_.push(ScriptedResponse::body(400, R"({"error":"invalid_grant"})"));
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    auto r = authorize(authorizer, "POST", "https://api.test/v1/responses", h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT sign-in expired or was revoked. Run brelk-code login.");
    EXPECT_TRUE(r.error().auth_failure);
    auto acc = issuer_accounts();
    const auto state = accounts::load_accounts(*acc).value();
    EXPECT_FALSE(state.profiles.at("main").tokens);
    EXPECT_EQ(state.profiles.at("main").subject, "sub-1");
}

TEST_F(AuthorizerTest, FailedRefreshChangesNothing) {
    save_profile(tokens("OLD", "OLDREFRESH", now_));
    server_.push(ScriptedResponse::body(502, "{}"));
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    auto r = authorize(authorizer, "POST", "https://api.test/v1/responses", h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT authorization is temporarily unavailable (HTTP 502).");
    EXPECT_EQ(saved_tokens()->access, "OLD");
}

TEST_F(AuthorizerTest, PinnedLabelSurvivesAChangeOfTheActiveLabel) {
    save_profile(tokens("FIRST", "R", now_ + hours(1)), "one");
    ChatGptAuthorizer authorizer(issuer_accounts());
    Headers h;
    ASSERT_TRUE(authorize(authorizer, "POST", "https://api.test/v1/responses", h));
    save_profile(tokens("SECOND", "R", now_ + hours(1)), "two");
    ASSERT_TRUE(authorize(authorizer, "POST", "https://api.test/v1/responses", h));
    EXPECT_EQ(h.first("Authorization"), "Bearer FIRST");
    EXPECT_EQ(authorizer.pinned_label(), "one");
}

TEST_F(AuthorizerTest, TwoAgentsRefreshingAtOnceSendOneRefresh) {
    save_profile(tokens("OLD", "OLDREFRESH", now_));
    // The refresh answer comes slowly, so the second agent waits on the lock meanwhile.
    auto slow = ScriptedResponse::body(200, good_answer);
    slow.head_delay = milliseconds(300);
    server_.push(std::move(slow));
    ChatGptAuthorizer first(issuer_accounts());
    ChatGptAuthorizer second(issuer_accounts());
    Headers h1, h2;
    std::optional<std::expected<void, ProviderError>> r1, r2;
    auto& io = io_;
    auto task =
        [](ChatGptAuthorizer& a, Headers& h,
           std::optional<std::expected<void, ProviderError>>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await a.authorize("POST", "https://api.test/v1/responses", h, {}));
    };
    boost::asio::co_spawn(io, task(first, h1, r1), boost::asio::detached);
    boost::asio::co_spawn(io, task(second, h2, r2), boost::asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(r1 && *r1) << (r1 && !*r1 ? r1->error().message : "");
    ASSERT_TRUE(r2 && *r2) << (r2 && !*r2 ? r2->error().message : "");
    EXPECT_EQ(h1.first("Authorization"), "Bearer ACCESS1");
    EXPECT_EQ(h2.first("Authorization"), "Bearer ACCESS1");
    EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace brelk::providers::testing
