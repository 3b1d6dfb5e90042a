#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <thread>

#include "account_fixture.hpp"
#include "brelk/providers/account_commands.hpp"
#include "brelk/providers/auth.hpp"
#include "brelk/providers/oauth.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace brelk::providers::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

std::string page(int status, const std::string& reason, const std::string& text) {
    const std::string body = "<!doctype html><html><body><p>" + text + "</p></body></html>";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

unsigned short port_of(const std::string& redirect_uri) {
    const auto colon = redirect_uri.rfind(':');
    return static_cast<unsigned short>(std::stoi(redirect_uri.substr(colon + 1)));
}

class SignInTest : public AccountsFixture {
  protected:
    SignInTest() : http_(http_client::build_client(seconds(30))) {}

    std::shared_ptr<ChatGptAccounts> accounts(ChatGptAccounts::StoreOpener opener = {}) {
        return make_accounts(std::move(opener), server_.url(""), http_);
    }

    json claims(const std::string& nonce, const std::string& client_id) const {
        const long long now = duration_cast<seconds>(now_.time_since_epoch()).count();
        return {{"iss", server_.url("")}, {"aud", client_id}, {"exp", now + 3600},
                {"nonce", nonce},         {"sub", "user-42"}, {"email", "me@example.test"}};
    }

    // What the fake browser does once it has the authorization URL.
    struct Browser {
        std::vector<std::string> before;  // raw requests sent to the listener first
        std::string callback_query;       // appended to /auth/callback?state=<state>
        bool send_callback = true;
        std::function<void()> meanwhile;  // runs before the callback is sent
    };

    oauth::BrowserOpener browser(
        Browser b, std::string client_id = "client-123",
        std::string scope = "openid offline_access chatgpt.tokens.use.direct") {
        return [this, b = std::move(b), client_id, scope](const std::string& url) {
            url_ = url;
            const auto q = query_of(url);
            json answer = {{"access_token", "ACCESS-SECRET"},
                           {"token_type", "Bearer"},
                           {"expires_in", 3600},
                           {"refresh_token", "REFRESH-SECRET"},
                           {"scope", scope},
                           {"id_token", signer_.sign({{"alg", "RS256"}, {"kid", "k1"}},
                                                     claims(q.at("nonce"), client_id))}};
            server_.push(ScriptedResponse::body(200, answer.dump()));
            server_.push(ScriptedResponse::body(
                200, json{{"keys", json::array({signer_.jwk("k1")})}}.dump()));
            const unsigned short port = port_of(q.at("redirect_uri"));
            const std::string state = q.at("state");
            browser_thread_ = std::jthread([this, b, port, state] {
                for (const auto& raw : b.before) replies_.push_back(http_exchange(port, raw));
                if (b.meanwhile) b.meanwhile();
                if (b.send_callback)
                    replies_.push_back(
                        get(port, "/auth/callback?state=" + state + b.callback_query));
            });
        };
    }

    std::expected<std::string, ProviderError> sign_in(std::shared_ptr<ChatGptAccounts> acc,
                                                      std::optional<std::string> label,
                                                      oauth::BrowserOpener opener,
                                                      oauth::SignInLimits limits = {},
                                                      common::CancellationToken stop = {}) {
        auto r = run(oauth::sign_in(*acc, std::move(label), std::move(opener), stop, limits));
        if (browser_thread_.joinable()) browser_thread_.join();
        return r;
    }

    void expect_no_secret_on_disk() const {
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = slurp(entry.path());
            EXPECT_EQ(bytes.find("ACCESS-SECRET"), std::string::npos) << entry.path();
            EXPECT_EQ(bytes.find("REFRESH-SECRET"), std::string::npos) << entry.path();
        }
    }

    ScriptedServer server_;
    std::shared_ptr<HttpClient> http_;
    TestSigner signer_;
    std::string url_;
    std::vector<std::string> replies_;
    std::jthread browser_thread_;
};

TEST_F(SignInTest, FirstSignInCompletesPkceAndSavesTheAccountSealed) {
    Browser b;
    b.before = {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
                "POST /auth/callback HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                "GET /auth/callback?state=wrong&code=c&client_id=client-123 HTTP/1.1\r\n\r\n",
                "GET nonsense HTTP/1.1\r\n\r\n"};
    b.callback_query = "&code=the+code&client_id=client-123";
    auto acc = accounts();
    auto r = sign_in(acc, std::nullopt, browser(b));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Signed in to ChatGPT as default.");

    ASSERT_EQ(replies_.size(), 5u);
    EXPECT_EQ(replies_[0], page(404, "Not Found", "Not Found"));
    EXPECT_EQ(replies_[1], page(405, "Method Not Allowed", "Method Not Allowed"));
    EXPECT_EQ(replies_[2], page(404, "Not Found", "Not Found"));
    EXPECT_EQ(replies_[3], page(400, "Bad Request", "Invalid request."));
    EXPECT_EQ(replies_[4],
              page(200, "OK",
                   "Sign-in received. You can close this browser tab and return to Brelk Code."));

    // The authorization URL.
    const auto q = query_of(url_);
    EXPECT_EQ(url_.rfind(server_.url("") + "/api/accounts/"
                                           "authorize?client_id=dynamic_agent_client&agent_name_"
                                           "hint=Brelk+Code&ext_agent_host_id=",
                         0),
              0u)
        << url_;
    EXPECT_EQ(q.at("response_type"), "code");
    EXPECT_EQ(q.at("scope"),
              "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct");
    EXPECT_EQ(q.at("resource"), "https://api.test/v1");
    EXPECT_EQ(q.at("code_challenge_method"), "S256");
    EXPECT_EQ(q.at("state").size(), 43u);
    EXPECT_EQ(q.at("nonce").size(), 43u);
    EXPECT_TRUE(q.at("redirect_uri").starts_with("http://127.0.0.1:"));
    EXPECT_TRUE(q.at("redirect_uri").ends_with("/auth/callback"));

    // The code exchange carries the verifier of the challenge.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto form = query_of("?" + requests[0].body);
    EXPECT_EQ(
        requests[0].body.rfind(
            "grant_type=authorization_code&client_id=client-123&code=the+code&code_verifier=", 0),
        0u);
    EXPECT_EQ(form.at("redirect_uri"), q.at("redirect_uri"));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string verifier = form.at("code_verifier");
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    EXPECT_EQ(b64url(std::string(reinterpret_cast<char*>(digest), sizeof digest)),
              q.at("code_challenge"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/.well-known/jwks.json");

    // Saved sealed, active, with the identity.
    EXPECT_FALSE(fs::exists(acc->plain_file()));
    const auto state = accounts::load_accounts(*acc).value();
    EXPECT_EQ(state.active, "default");
    const auto& p = state.profiles.at("default");
    EXPECT_EQ(p.client_id, "client-123");
    EXPECT_EQ(p.subject, "user-42");
    EXPECT_EQ(p.email, "me@example.test");
    ASSERT_TRUE(p.tokens);
    EXPECT_EQ(p.tokens->access, "ACCESS-SECRET");
    EXPECT_EQ(q.at("ext_agent_host_id"), state.host_id);
    expect_no_secret_on_disk();
}

TEST_F(SignInTest, DeclinedCallback) {
    Browser b;
    b.callback_query = "&error=";
    auto r = sign_in(accounts(), "work", browser(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT sign-in was declined or cancelled.");
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0], page(400, "Bad Request", "ChatGPT sign-in was declined or cancelled."));
}

TEST_F(SignInTest, FirstSignInNeedsAClientIdOfItsOwn) {
    for (const char* query :
         {"&code=c", "&code=c&client_id=dynamic_agent_client", "&client_id=x&code=%20"}) {
        Browser b;
        b.callback_query = query;
        replies_.clear();
        auto r = sign_in(accounts(), std::nullopt, browser(b));
        ASSERT_FALSE(r) << query;
        EXPECT_EQ(r.error().message, "Invalid ChatGPT authorization callback.");
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(replies_[0], page(400, "Bad Request", "Invalid ChatGPT authorization callback."));
    }
}

TEST_F(SignInTest, BlankOrControlLabelsAreRefusedBeforeAnyNetworkUse) {
    for (const char* label : {"   ", "a\tb", ""}) {
        bool opened = false;
        auto r =
            sign_in(accounts(), std::string(label), [&](const std::string&) { opened = true; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Choose a nonempty account label.");
        EXPECT_TRUE(r.error().invalid_input);
        EXPECT_FALSE(opened);
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SignInTest, RepeatedSignInReusesTheClientAndAsksForConsentWhenThePlanIsMissing) {
    auto acc = accounts();
    auto state = accounts::load_accounts(*acc).value();
    state.profiles["work"] =
        ChatGptProfile{"client-123", "user-42", std::nullopt, tokens("OLD", "R", now_, "openid")};
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    Browser b;
    b.callback_query = "&code=c";  // the saved client id stands in
    auto r = sign_in(acc, "work", browser(b));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(url_.find("agent_name_hint"), std::string::npos);
    const auto q = query_of(url_);
    EXPECT_EQ(q.at("client_id"), "client-123");
    EXPECT_EQ(q.at("prompt"), "consent");
    EXPECT_EQ(accounts::load_accounts(*acc).value().profiles.at("work").tokens->access,
              "ACCESS-SECRET");
}

TEST_F(SignInTest, AnotherAccountForTheRegistrationIsRefused) {
    auto acc = accounts();
    auto state = accounts::load_accounts(*acc).value();
    const ChatGptProfile saved{"client-123", "someone-else", std::nullopt,
                               tokens("OLD", "R", now_)};
    state.profiles["work"] = saved;
    ASSERT_TRUE(accounts::save_accounts(*acc, state, true));
    Browser b;
    b.callback_query = "&code=c&client_id=client-123";
    auto r = sign_in(acc, "work", browser(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT returned a different account for this registration.");
    EXPECT_EQ(accounts::load_accounts(*acc).value().profiles.at("work"), saved);
}

TEST_F(SignInTest, ChangeDuringTheBrowserStepIsNotOverwritten) {
    auto acc = accounts();
    Browser b;
    b.callback_query = "&code=c&client_id=client-123";
    b.meanwhile = [this] {
        // Another process saves a profile under the same label meanwhile.
        auto other = accounts();
        auto lock = run_task(accounts::lock_accounts(*other, {}));
        auto s = accounts::load_accounts(*other).value();
        s.profiles["default"] = ChatGptProfile{"c9", "u9", std::nullopt, std::nullopt};
        (void)accounts::save_accounts(*other, s, false);
    };
    auto r = sign_in(acc, std::nullopt, browser(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "The saved ChatGPT account changed during sign-in. Run brelk-code login again.");
    EXPECT_EQ(accounts::load_accounts(*acc).value().profiles.at("default").client_id, "c9");
}

TEST_F(SignInTest, WithoutAProtectedStoreTheMessageNamesThePlainFile) {
    auto acc = accounts([] { return std::shared_ptr<secrets::CredentialStore>(); });
    Browser b;
    b.callback_query = "&code=c&client_id=client-123";
    auto r = sign_in(acc, "me", browser(b));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Signed in to ChatGPT as me. The sign-in is kept unencrypted in " +
                      acc->plain_file().string() + ".");
    EXPECT_TRUE(fs::exists(acc->plain_file()));
}

TEST_F(SignInTest, MissingPlanScopeKeepsTheProfileButFails) {
    auto acc = accounts();
    Browser b;
    b.callback_query = "&code=c&client_id=client-123";
    auto r = sign_in(acc, std::nullopt, browser(b, "client-123", "openid offline_access"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Authorize ChatGPT plan usage with brelk-code login.");
    EXPECT_TRUE(r.error().auth_failure);
    EXPECT_EQ(accounts::load_accounts(*acc).value().active, "default");
}

TEST_F(SignInTest, SilentConnectionIsAnsweredAfterTheReadLimit) {
    Browser b;
    b.before = {""};
    b.callback_query = "&code=c&client_id=client-123";
    oauth::SignInLimits limits;
    limits.request_read = milliseconds(200);
    auto r = sign_in(accounts(), std::nullopt, browser(b), limits);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(replies_.at(0), page(405, "Method Not Allowed", "Method Not Allowed"));
}

TEST_F(SignInTest, NoCallbackTimesOut) {
    Browser b;
    b.send_callback = false;
    oauth::SignInLimits limits;
    limits.callback = milliseconds(300);
    auto r = sign_in(accounts(), std::nullopt, browser(b), limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT sign-in timed out.");
    EXPECT_EQ(account_commands::report_account_result(r).err,
              "ChatGPT account operation timed out.\n");
}

TEST_F(SignInTest, CancellationEndsTheWait) {
    const common::CancellationToken source;
    auto r = sign_in(
        accounts(), std::nullopt,
        [&](const std::string&) {
            browser_thread_ = std::jthread([&] {
                std::this_thread::sleep_for(milliseconds(100));
                source.cancel();
            });
        },
        {}, source);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(account_commands::report_account_result(r).exit_code, 130);
}

// --- ID token checks ---------------------------------------------------------

class IdTokenTest : public ::testing::Test {
  protected:
    static constexpr long long now = 1'800'000'000;
    json payload() const {
        return {{"iss", "https://issuer.test"},
                {"aud", "cid"},
                {"exp", now + 60},
                {"nonce", "N"},
                {"sub", "user"}};
    }
    json keys() const { return {{"keys", json::array({signer_.jwk("k1")})}}; }
    bool verify(const std::string& token, const json& key_set) const {
        return oauth::verify_id_token(token, key_set.dump(), "https://issuer.test", "cid", "N", now)
            .has_value();
    }
    TestSigner signer_;
    TestSigner other_;
};

TEST_F(IdTokenTest, ValidTokenGivesTheIdentity) {
    auto p = payload();
    p["email"] = "e@example.test";
    const auto id = oauth::verify_id_token(signer_.sign({{"alg", "RS256"}, {"kid", "k1"}}, p),
                                           keys().dump(), "https://issuer.test", "cid", "N", now);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->subject, "user");
    EXPECT_EQ(id->email, "e@example.test");
}

TEST_F(IdTokenTest, HeaderAndKeyChoice) {
    const json h = {{"alg", "RS256"}};
    EXPECT_TRUE(verify(signer_.sign(h, payload()), keys()));  // no kid: first RSA key
    EXPECT_FALSE(verify(signer_.sign({{"alg", "RS512"}}, payload()), keys()));
    EXPECT_FALSE(verify(signer_.sign({{"alg", "none"}}, payload()), keys()));
    EXPECT_FALSE(verify(signer_.sign({{"alg", "RS256"}, {"kid", "k2"}}, payload()), keys()));
    const json two_keys = {{"keys", json::array({other_.jwk("k0"), signer_.jwk("k1")})}};
    EXPECT_TRUE(verify(signer_.sign({{"alg", "RS256"}, {"kid", "k1"}}, payload()), two_keys));
    EXPECT_FALSE(verify(signer_.sign(h, payload()), two_keys));  // first RSA key is the other one
    const std::string token = signer_.sign(h, payload());
    EXPECT_FALSE(verify(token.substr(0, token.rfind('.')), keys()));
    EXPECT_FALSE(verify(token + "=", keys()));
    EXPECT_FALSE(verify(token + ".x", keys()));
    std::string tampered = token;
    tampered[token.find('.') + 3] = tampered[token.find('.') + 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify(tampered, keys()));
}

TEST_F(IdTokenTest, ClaimChecks) {
    const json h = {{"alg", "RS256"}};
    auto with = [&](const char* key, json value) {
        auto p = payload();
        if (value.is_discarded())
            p.erase(key);
        else
            p[key] = std::move(value);
        return verify(signer_.sign(h, p), keys());
    };
    EXPECT_TRUE(with("exp", now - 4));
    EXPECT_FALSE(with("exp", now - 6));
    EXPECT_FALSE(with("exp", json(json::value_t::discarded)));
    EXPECT_FALSE(with("exp", 1.8e9 + 100.5));
    EXPECT_FALSE(with("exp", "1800000100"));
    EXPECT_TRUE(with("nbf", now + 5));
    EXPECT_FALSE(with("nbf", now + 6));
    EXPECT_FALSE(with("nbf", "0"));
    EXPECT_TRUE(with("aud", json::array({"x", "cid"})));
    EXPECT_FALSE(with("aud", json::array({"x"})));
    EXPECT_FALSE(with("iss", "https://issuer.test/"));
    EXPECT_FALSE(with("nonce", "n"));
    EXPECT_FALSE(with("sub", " "));
    EXPECT_FALSE(with("sub", json(json::value_t::discarded)));
}

// --- login --status and logout ----------------------------------------------

class AccountCommandsTest : public SignInTest {
  protected:
    void save(const ChatGptState& s) { ASSERT_TRUE(accounts::save_accounts(*accounts(), s, true)); }
};

TEST_F(AccountCommandsTest, StatusListsProfilesInLabelOrder) {
    auto acc = accounts();
    EXPECT_EQ(run(account_commands::login_status(*acc, {})).value(), "No saved ChatGPT accounts.");
    auto s = accounts::load_accounts(*acc).value();
    s.active = "b";
    s.profiles["b"] = ChatGptProfile{"c", "s", "b@example.test", tokens("A", "R", now_)};
    s.profiles["a"] = ChatGptProfile{"c", "s", "", std::nullopt};
    s.profiles["c"] = ChatGptProfile{"c", "s", std::nullopt, tokens("A", "R", now_, "openid")};
    save(s);
    EXPECT_EQ(run(account_commands::login_status(*acc, {})).value(),
              "a: signed out\r\nb <b@example.test> (active): ChatGPT plan authorized\r\nc: plan "
              "permission missing");
    EXPECT_EQ(run(account_commands::login_active(*acc, {})).value(), "true");
}

TEST_F(AccountCommandsTest, LogoutRevokesAndKeepsTheProfile) {
    auto acc = accounts();
    auto s = accounts::load_accounts(*acc).value();
    s.active = "main";
    s.profiles["main"] =
        ChatGptProfile{"client-1", "sub", std::nullopt, tokens("A", "REF RESH", now_)};
    save(s);
    server_.push(ScriptedResponse::body(200, "{}"));
    EXPECT_EQ(run(account_commands::logout(*acc, {})).value(), "Signed out of ChatGPT.");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/api/accounts/oauth/revoke");
    EXPECT_EQ(server_.requests()[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(server_.requests()[0].body,
              "client_id=client-1&token=REF+RESH&token_type_hint=refresh_token");
    const auto after = accounts::load_accounts(*acc).value();
    EXPECT_FALSE(after.active);
    EXPECT_FALSE(after.profiles.at("main").tokens);
    EXPECT_EQ(run(account_commands::logout(*acc, {})).value(), "No active ChatGPT account.");
    EXPECT_EQ(run(account_commands::login_active(*acc, {})).value(), "false");
}

TEST_F(AccountCommandsTest, FailedRevocationChangesNothing) {
    auto acc = accounts();
    auto s = accounts::load_accounts(*acc).value();
    s.active = "main";
    s.profiles["main"] = ChatGptProfile{"client-1", "sub", std::nullopt, tokens("A", "R", now_)};
    save(s);
    server_.push(ScriptedResponse::body(400, "{}"));
    auto r = run(account_commands::logout(*acc, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ChatGPT could not revoke this session. Retry brelk-code logout.");
    EXPECT_EQ(accounts::load_accounts(*acc).value(), s);
}

TEST_F(AccountCommandsTest, LogoutWithoutRefreshTokenSendsNothing) {
    auto acc = accounts();
    auto s = accounts::load_accounts(*acc).value();
    s.active = "main";
    s.profiles["main"] =
        ChatGptProfile{"client-1", "sub", std::nullopt, tokens("A", std::nullopt, now_)};
    save(s);
    EXPECT_EQ(run(account_commands::logout(*acc, {})).value(), "Signed out of ChatGPT.");
    EXPECT_TRUE(server_.requests().empty());
    s.active = "ghost";
    save(s);
    auto missing = run(account_commands::logout(*acc, {}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Sign in with your ChatGPT plan using brelk-code login.");
}

}  // namespace
}  // namespace brelk::providers::testing
