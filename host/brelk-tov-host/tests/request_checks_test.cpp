// The head checks of every local API request and the request language.
#include "brelk/tov_host/ipc/request_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::host::ipc {
namespace {

constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";

unsigned check(bool origin, std::vector<std::string_view> host,
               std::vector<std::string_view> authorization) {
    return check_request_head(origin, host, authorization, kToken).refused;
}

TEST(RequestChecks, HostValues) {
    const std::string bearer = "Bearer " + std::string(kToken);
    for (std::string_view ok :
         {"localhost", "LocalHost", "localhost:80", "127.0.0.1", "127.0.0.1:80"}) {
        EXPECT_EQ(check(false, {ok}, {bearer}), 0u) << ok;
    }
    for (std::string_view bad :
         {"localhost:8080", "127.0.0.2", "[::1]", "[::1]:80", "localhost:", "example.com"}) {
        EXPECT_EQ(check(false, {bad}, {bearer}), 403u) << bad;
    }
    EXPECT_EQ(check(false, {}, {bearer}), 403u);
}

TEST(RequestChecks, OriginAndHostComeBeforeTheToken) {
    const std::string bearer = "Bearer " + std::string(kToken);
    EXPECT_EQ(check(true, {"localhost"}, {bearer}), 403u);
    EXPECT_EQ(check(false, {"evil"}, {"Bearer wrong"}), 403u);
}

TEST(RequestChecks, TokenValues) {
    const std::string token(kToken);
    EXPECT_EQ(check(false, {"localhost"}, {"bearer " + token}), 0u);
    EXPECT_EQ(check(false, {"localhost"}, {"Bearer \t " + token + "  "}), 0u);
    for (const std::string& bad :
         {"Bearer " + token + "x", "Bearer " + token.substr(1), std::string("Bearer"),
          "Basic " + token, "Bearer " + token.substr(0, 42) + "X"}) {
        EXPECT_EQ(check(false, {"localhost"}, {bad}), 401u) << bad;
    }
    const std::string bearer = "Bearer " + token;
    EXPECT_EQ(check(false, {"localhost"}, {bearer, bearer}), 401u);
    EXPECT_EQ(check(false, {"localhost"}, {}), 401u);
}

TEST(RequestChecks, Language) {
    struct Case {
        std::optional<std::string_view> header;
        std::string_view language;
    };
    const std::vector<Case> cases{
        {std::nullopt, "en"},
        {"ja", "ja"},
        {"*", "en"},
        {"xx", "en"},
        {"", "en"},
        {"fr;q=0, de", "de"},
        {"de;q=0.5, ja", "ja"},
        {"fr;q=abc, de", "fr"},
        {"pt-PT, en;q=0.1", "pt-BR"},
        {"*, xx;q=0.9, es;q=0.8", "es"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_language(c.header), c.language) << c.header.value_or("<none>");
    }
}

}  // namespace
}  // namespace brelk::host::ipc
