/*
 * Lets account tests run without a real identity service or the user's own files. TestSigner makes
 * tokens and the matching public key, and the HTTP and query helpers let a test play the browser
 * against a local port. AccountsFixture builds account objects whose files live under one
 * temporary folder and whose clock reads now_, so a test moves time by assigning that field.
 * Objects made by the fixture point back into it and must not outlive it.
 */
#pragma once

// Shared pieces of the account tests: a temporary accounts folder with its own
// key folder, a test RSA key that signs ID tokens, and a plain loopback HTTP GET.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "brelk/providers/accounts.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/secrets/credential_store.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "run_async.hpp"

namespace brelk::providers::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) { return test_support::read_text(p); }

// Base64 with the URL alphabet and no padding. The byte 0x4D is 01001101: the first six bits are
// 19, giving T, and the remaining 01 is padded to 010000, which is 16, giving Q, so the result is
// "TQ".
inline std::string b64url(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        // Used bits are never cleared from the buffer; the mask with 63 hides them, and the
        // unsigned shift drops the oldest ones without undefined behaviour.
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    // Two or four bits are left here unless the input length is a multiple of three.
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

// A 2048-bit RSA key that signs RS256 tokens and publishes itself as a key set.
class TestSigner {
  public:
    TestSigner() : key_(EVP_RSA_gen(2048)) {}
    ~TestSigner() { EVP_PKEY_free(key_); }
    // The destructor frees the raw key, so a copy would free it twice.
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    // Builds header.payload.signature, where the signature covers the encoded text of the first
    // two parts, dot included. A test can pass any header or claims, since nothing here checks
    // them.
    std::string sign(const nlohmann::json& header, const nlohmann::json& payload) const {
        const std::string signed_text = b64url(header.dump()) + "." + b64url(payload.dump());
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t size = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
        // With a null buffer this call only reports the largest signature size; the second call
        // signs and sets the real length, which the resize below applies.
        EVP_DigestSign(ctx, nullptr, &size,
                       reinterpret_cast<const unsigned char*>(signed_text.data()),
                       signed_text.size());
        std::string signature(size, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(signed_text.data()),
                       signed_text.size());
        EVP_MD_CTX_free(ctx);
        signature.resize(size);
        return signed_text + "." + b64url(signature);
    }

    // Publishes the public half only. The kid must equal the one in the token header if a verifier
    // is to pick this key by it.
    nlohmann::json jwk(std::string kid) const {
        return {{"kty", "RSA"},
                {"kid", std::move(kid)},
                {"n", b64url(param("n"))},
                {"e", b64url(param("e"))}};
    }

  private:
    std::string param(const char* name) const {
        BIGNUM* bn = nullptr;
        // OpenSSL allocates the number because bn starts as null, so it has to be freed here.
        EVP_PKEY_get_bn_param(key_, name, &bn);
        std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
        // Writes big-endian bytes with no leading zeros, the form a JWK expects: the exponent
        // 65537 becomes 01 00 01, encoded as "AQAB".
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(bn);
        return out;
    }

    EVP_PKEY* key_;
};

// A plain HTTP exchange on loopback: sends the bytes, reads the reply until the peer closes.
inline std::string http_exchange(unsigned short port, const std::string& request) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    // The error code overload keeps the end of the stream from throwing; connect and write above
    // still throw on failure.
    boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
    return reply;
}

inline std::string get(unsigned short port, const std::string& target) {
    return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Runs one coroutine to its end on a fresh io_context; any result type.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
    return brelk::test_support::run_coroutine(std::move(task));
}

// Query parameters of a URL (values form-decoded).
inline std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    if (q == std::string::npos) return out;
    std::string_view rest = std::string_view(url).substr(q + 1);
    auto decode = [](std::string_view s) {
        std::string r;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // A literal plus arrives as %2B, so a bare one can be read as a space. A percent sign
            // with fewer than two characters after it is kept as it is.
            if (s[i] == '+')
                r.push_back(' ');
            else if (s[i] == '%' && i + 2 < s.size()) {
                r.push_back(
                    static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else
                r.push_back(s[i]);
        }
        return r;
    };
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        out[decode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// A temporary accounts folder, sealed with a key folder of its own.
class AccountsFixture : public ::testing::Test {
  protected:
    // The folder is only named here, not created, so a test that places files in it by hand must
    // create it first.
    fs::path folder() const { return root_ / "data" / "chatgpt"; }
    platform::DataProtector protector() const { return platform::DataProtector(root_ / "keys"); }

    ChatGptAccounts::StoreOpener working_store() const {
        // The path and the protector are captured by value, so the opener does not refer to the
        // fixture.
        return [file = folder() / "accounts.dat", p = protector()] {
            return secrets::CredentialStore::open(file, p);
        };
    }

    std::shared_ptr<ChatGptAccounts> make_accounts(ChatGptAccounts::StoreOpener opener = {},
                                                   std::string issuer = "https://issuer.test",
                                                   std::shared_ptr<HttpClient> http = nullptr) {
        ChatGptAccounts::Settings s;
        s.folder = folder();
        s.issuer = std::move(issuer);
        s.api_base = "https://api.test/v1";
        s.http = std::move(http);
        // An empty opener selects the working store; to simulate a missing store, pass an opener
        // that returns null.
        s.opener = opener ? std::move(opener) : working_store();
        s.clock = [this] { return now_; };
        return std::make_shared<ChatGptAccounts>(std::move(s));
    }

    // The default scopes include the one for plan usage, so a test of its absence must set them
    // itself. The ID token is a fixed text, not a signed one.
    static ChatGptTokens tokens(
        std::string access, std::optional<std::string> refresh,
        std::chrono::system_clock::time_point expires,
        std::string scopes = "openid offline_access chatgpt.tokens.use.direct") {
        return ChatGptTokens{std::move(access), std::move(refresh), "id.token.sig",
                             std::move(scopes), expires};
    }

    // Runs one coroutine to its end on the fixture's io_context, which outlives
    // every HTTP client and transfer of the test.
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        std::optional<T> result;
        std::exception_ptr error;
        boost::asio::co_spawn(
            io_,
            [](boost::asio::awaitable<T> t, std::optional<T>& out) -> boost::asio::awaitable<void> {
                out.emplace(co_await std::move(t));
            }(std::move(task), result),
            [&](std::exception_ptr e) { error = e; });
        // A finished run leaves the context stopped, and without the restart a second call would
        // return at once with no result.
        io_.restart();
        io_.run();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }

    // Declared first so that it is destroyed last among these members.
    boost::asio::io_context io_;
    test_support::TempDir tmp_{"brelk-acct"};
    // Initialized from tmp_, which must stay declared above it.
    const fs::path root_ = tmp_.path();
    std::chrono::system_clock::time_point now_ =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{18};
};

}  // namespace brelk::providers::testing
