/*
 * Runs login, status and logout end to end against a scripted HTTP server that plays the issuer,
 * with a function in place of the browser. That function reads the authorization URL, queues a
 * token reply signed with the fixture's own RSA key and the matching public key set, and then
 * calls the login's local callback from a thread. Each run builds fresh settings, so account state
 * passes from one step to the next through the files under a temporary root. Exit codes and
 * captured output are what the tests compare.
 */
#include "brelk/code/account_modes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "brelk/platform/random.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/secrets/credential_store.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace brelk::code {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ScriptedResponse;

// Base64url without padding, as JWTs and JWKs use it. Up to 4 bits wait between bytes; older bits
// left in buffer are masked off by & 63. The single byte 0x01 gives 'A' for its top six bits, then
// the last two shifted left by 4, index 16, so "AQ".
std::string b64url(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

std::string bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    // With bn null, OpenSSL allocates the number, and it has to be freed below.
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    // Writes big-endian bytes without leading zeros, the form that the "n" and "e" members of a
    // JWK need.
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// Builds a compact JWT: the signature covers the encoded header and payload with the dot between
// them, not the raw JSON.
std::string sign_rs256(EVP_PKEY* key, const json& payload) {
    const std::string text = b64url(json{{"alg", "RS256"}}.dump()) + "." + b64url(payload.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // With a null output this call only reports the largest possible signature size. The second
    // call signs and sets the real size, to which sig is then cut.
    EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    std::string sig(size, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(size);
    return text + "." + b64url(sig);
}

// Returns the value still percent-encoded. The parameter must be present and must not be the first
// of the query, since the search includes the leading '&'; the 2 added to the offset stands for
// '&' and '='. For the last parameter, find gives npos and substr runs to the end.
std::string param_of(const std::string& url, const std::string& name) {
    const auto start = url.find("&" + name + "=");
    const auto from = start + name.size() + 2;
    return url.substr(from, url.find('&', from) - from);
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape cut off at the end is copied as it is. A '+' is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Each test gets its own directory, RSA key and server, so tests share no accounts. The destructor
// body runs before the members are destroyed.
class AccountModes : public ::testing::Test {
  protected:
    AccountModes()
        : root_(fs::temp_directory_path() / ("brelk-modes-" + platform::new_uuid_hex())),
          key_(EVP_RSA_gen(2048)) {
        fs::create_directories(root_ / "data");
        fs::permissions(root_ / "data", fs::perms::owner_all);
        paths_ = AgentPaths{root_ / "data",
                            session::session_files::DataPaths::from_parts(
                                root_ / "data", std::nullopt, "/home/u", "/w"),
                            std::nullopt};
    }
    ~AccountModes() override {
        EVP_PKEY_free(key_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    account_modes::AccountSettings settings() {
        account_modes::AccountSettings s;
        s.issuer = server_.url("");
        s.api_base = "https://api.test/v1";
        s.http = http_;
        // The paths are captured by value and stay the same for each settings() call, so a later
        // run opens the store that login wrote.
        s.store_opener = [file = paths_.data.chatgpt_dir / "accounts.dat", keys = root_ / "keys"] {
            return secrets::CredentialStore::open(file, platform::DataProtector(keys));
        };
        // Stands in for the user's browser. It captures the fixture, so the settings must not be
        // used after the test object is gone.
        s.browser = [this](const std::string& url) {
            const std::string nonce = param_of(url, "nonce");
            const std::string state = param_of(url, "state");
            const std::string redirect = percent_decode(param_of(url, "redirect_uri"));
            const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            // The nonce from the URL goes back in the ID token, which ties the token to this
            // login. The issuer equals s.issuer, and the expiry lies ten minutes ahead.
            const json claims = {{"iss", server_.url("")}, {"aud", "client-7"},
                                 {"exp", now + 600},       {"nonce", nonce},
                                 {"sub", "user-7"},        {"email", "seven@example.test"}};
            // Both replies are queued before the callback is sent, so they are ready when the
            // login exchanges its code. The token reply goes first, then the key set that its ID
            // token is checked with.
            server_.push(ScriptedResponse::body(
                200, json{{"access_token", "AT-SECRET"},
                          {"token_type", "Bearer"},
                          {"expires_in", 3600},
                          {"refresh_token", "RT-SECRET"},
                          {"scope", "openid offline_access chatgpt.tokens.use.direct"},
                          {"id_token", sign_rs256(key_, claims)}}
                         .dump()));
            server_.push(ScriptedResponse::body(
                200, json{{"keys", json::array({json{{"kty", "RSA"},
                                                     {"n", b64url(bn_param(key_, "n"))},
                                                     {"e", b64url(bn_param(key_, "e"))}}})}}
                         .dump()));
            const auto port =
                static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
            // The callback has its own thread, so that this function returns to the login instead
            // of blocking it on a reply that the login itself must give. The listener must already
            // be open: a failed connect throws, which in a thread ends the process.
            browser_ = std::jthread([port, state] {
                boost::asio::io_context io;
                boost::asio::ip::tcp::socket socket(io);
                socket.connect({boost::asio::ip::address_v4::loopback(), port});
                // The state was never decoded, so it can go back into the request line unchanged.
                const std::string request =
                    "GET /auth/callback?code=c0de&client_id=client-7&state=" + state +
                    " HTTP/1.1\r\n\r\n";
                boost::asio::write(socket, boost::asio::buffer(request));
                std::string reply;
                boost::system::error_code ec;
                // Reads until the other side closes. The end of the stream arrives as an error
                // code, which is ignored; without ec it would throw.
                boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
            });
        };
        return s;
    }

    struct Printed {
        int code = 0;
        std::string out;
        std::string err;
    };

    // Runs the mode on a multi-threaded runtime, as the program does.
    template <class Make>
    Printed run(Make make) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto future = boost::asio::co_spawn(pool_, make(), boost::asio::use_future);
        Printed p;
        // Blocks until the coroutine has finished; only then is the captured output complete.
        p.code = future.get();
        p.out = ::testing::internal::GetCapturedStdout();
        p.err = ::testing::internal::GetCapturedStderr();
        // A run that never called the browser function has no thread to join.
        if (browser_.joinable()) browser_.join();
        return p;
    }

    // One runtime for the whole test; it outlives the HTTP client and its transfers.
    boost::asio::thread_pool pool_{4};
    fs::path root_;
    EVP_PKEY* key_;
    AgentPaths paths_;
    test_support::ScriptedServer server_;
    std::shared_ptr<providers::HttpClient> http_ =
        providers::http_client::build_client(std::chrono::seconds(30));
    // Declared last, so it is destroyed and joined first, while the server and the client still
    // exist.
    std::jthread browser_;
};

TEST_F(AccountModes, LoginStatusAndLogoutAgainstAFakeIssuer) {
    const common::CancellationToken never;
    auto login =
        run([&] { return account_modes::run_login(paths_, LoginArgs{}, never, settings()); });
    EXPECT_EQ(login.code, 0) << login.err;
    EXPECT_EQ(login.out, "Signed in to ChatGPT as default.\n");

    // With the second argument true, the run prints the account instead of signing in; with the
    // third true as well, it prints only whether the account is active. The browser function is
    // not expected to run, so no replies are queued.
    auto status = run([&] {
        return account_modes::run_login(paths_, LoginArgs{std::nullopt, true, false}, never,
                                        settings());
    });
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.out, "default <seven@example.test> (active): ChatGPT plan authorized\n");

    auto active = run([&] {
        return account_modes::run_login(paths_, LoginArgs{std::nullopt, true, true}, never,
                                        settings());
    });
    EXPECT_EQ(active.out, "true\n");

    // Nothing of the tokens is readable on disk.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes.find("AT-SECRET"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("RT-SECRET"), std::string::npos) << entry.path();
    }

    // Answers the revocation request, whose target is checked below.
    server_.push(ScriptedResponse::body(200, "{}"));
    auto logout = run([&] { return account_modes::run_logout(paths_, never, settings()); });
    EXPECT_EQ(logout.code, 0) << logout.err;
    EXPECT_EQ(logout.out, "Signed out of ChatGPT.\n");
    EXPECT_EQ(server_.requests().back().target, "/api/accounts/oauth/revoke");

    auto after = run([&] {
        return account_modes::run_login(paths_, LoginArgs{std::nullopt, true, false}, never,
                                        settings());
    });
    // The account is still listed after logout, but no longer as active.
    EXPECT_EQ(after.out, "default <seven@example.test>: signed out\n");
}

TEST_F(AccountModes, CancelledLoginExitsWith130) {
    const common::CancellationToken cancel;
    auto s = settings();
    // Cancels while the login waits for its callback. The lambda holds a copy of the token, so the
    // test relies on copies sharing one state.
    s.browser = [cancel](const std::string&) { cancel.cancel(); };
    auto login = run([&] { return account_modes::run_login(paths_, LoginArgs{}, cancel, s); });
    // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
    EXPECT_EQ(login.code, 130);
    EXPECT_EQ(login.err, "ChatGPT account operation cancelled.\n");
    EXPECT_EQ(login.out, "");
}

}  // namespace
}  // namespace brelk::code
