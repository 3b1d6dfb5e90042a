#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/accounts.hpp"
#include "brelk/providers/provider.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers {

namespace auth {

inline constexpr std::string_view plan_scope = "chatgpt.tokens.use.direct";
inline constexpr std::string_view plan_scope_missing_text =
    "Authorize ChatGPT plan usage with brelk-code login.";

// True when the scopes, split at single spaces, hold the plan scope.
bool has_plan_scope(std::string_view scopes);

// Ok when tokens are given and hold the plan scope; otherwise the sign-in error
// (authentication failure).
std::expected<void, ProviderError> require_plan_scope(const ChatGptTokens* tokens);

}  // namespace auth

// Puts the access token of a saved ChatGPT account on each request of a
// ChatGPT-plan connection, refreshing it under the account lock when due.
class ChatGptAuthorizer final : public RequestAuthorizer {
  public:
    explicit ChatGptAuthorizer(std::shared_ptr<ChatGptAccounts> accounts)
        : accounts_(std::move(accounts)) {}

    // The connection's authorization step. Requests to the account service go
    // through the accounts' own client, so `client` is not used.
    boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view method, std::string_view url, Headers& headers, HttpClient& client,
        common::CancellationToken stop) override;

    // Sets `Authorization` and `Accept` for a POST of API base + "/responses" or
    // a GET of API base + "/models". On failure no header is set.
    boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view method, std::string_view url, Headers& headers,
        common::CancellationToken stop);

    // The label this connection is pinned to after its first authorization.
    std::optional<std::string> pinned_label() const;

  private:
    std::shared_ptr<ChatGptAccounts> accounts_;
    mutable std::mutex pinned_mutex_;
    std::optional<std::string> pinned_;
};

}  // namespace brelk::providers
