#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/secrets/credential_store.hpp"

namespace brelk::providers {

class HttpClient;

// The tokens of a signed-in ChatGPT profile. Never log or print these.
struct ChatGptTokens {
    std::string access;
    std::optional<std::string> refresh;
    std::string id;
    std::string scopes;  // separated by spaces
    std::chrono::system_clock::time_point expires;

    friend bool operator==(const ChatGptTokens&, const ChatGptTokens&) = default;
};

struct ChatGptProfile {
    std::string client_id;
    std::string subject;
    std::optional<std::string> email;
    std::optional<ChatGptTokens> tokens;  // none after a revocation or sign-out

    friend bool operator==(const ChatGptProfile&, const ChatGptProfile&) = default;
};

// The saved accounts: one profile per label and the active label.
struct ChatGptState {
    std::string host_id;  // "urn:uuid:" + a version-4 UUID
    std::optional<std::string> active;
    std::map<std::string, ChatGptProfile> profiles;  // labels in byte order

    friend bool operator==(const ChatGptState&, const ChatGptState&) = default;
};

inline constexpr std::string_view default_chatgpt_issuer = "https://auth.openai.com";
inline constexpr std::string_view default_chatgpt_api_base = "https://api.openai.com/v1";

// The accounts context of one process: the accounts folder, the issuer, the
// HTTP client for the issuer, and the lazily opened protected store. Shared by
// sign-in, sign-out, the readiness test and the request authorizer.
class ChatGptAccounts {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Opens the protected store; may give nothing. Runs at most once per context.
    using StoreOpener = std::function<std::shared_ptr<secrets::CredentialStore>()>;

    struct Settings {
        std::filesystem::path folder;  // the `chatgpt` data folder; must be absolute
        std::string issuer = std::string(default_chatgpt_issuer);
        std::string api_base = std::string(default_chatgpt_api_base);
        std::shared_ptr<HttpClient> http;
        StoreOpener opener;  // empty: `accounts.dat` sealed with the user's key
        Clock clock;         // empty: the system clock
    };

    explicit ChatGptAccounts(Settings settings);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    const std::string& issuer() const noexcept { return issuer_; }      // no trailing slash
    const std::string& api_base() const noexcept { return api_base_; }  // no trailing slash
    const std::shared_ptr<HttpClient>& http() const noexcept { return http_; }
    std::chrono::system_clock::time_point now() const { return clock_(); }

    std::filesystem::path plain_file() const { return folder_ / "accounts.json"; }
    std::filesystem::path store_file() const { return folder_ / "accounts.dat"; }
    std::filesystem::path lock_file() const { return folder_ / "accounts.lock"; }

    // The kept protected store (opened on first use), or nothing.
    std::shared_ptr<secrets::CredentialStore> store();
    // Drops the kept store for the rest of this context's life.
    void forget_store();

  private:
    std::filesystem::path folder_;
    std::string issuer_;
    std::string api_base_;
    std::shared_ptr<HttpClient> http_;
    Clock clock_;
    StoreOpener opener_;
    std::mutex store_mutex_;
    bool opened_ = false;
    std::shared_ptr<secrets::CredentialStore> store_;
};

// The held account lock: an exclusive lock on `accounts.lock`, released on destruction.
class AccountsLock {
  public:
    explicit AccountsLock(platform::FileLock lock) noexcept : lock_(std::move(lock)) {}

  private:
    platform::FileLock lock_;
};

namespace accounts {

inline constexpr std::string_view secret_name = "chatgpt";

// RFC 3339 in UTC with "+00:00", seconds always, a fraction of 3, 6 or 9 digits only when needed.
std::string format_expires(std::chrono::system_clock::time_point t);
// Any RFC 3339 date-time with an offset; nothing when malformed.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Compact JSON, members in declared order, profiles in label byte order.
std::expected<std::string, std::string> serialize_state(const ChatGptState& state);
// Members in any order or as arrays in declared order; nothing when not a valid state.
std::optional<ChatGptState> parse_state(std::string_view text);

// A state with a fresh host id, no active label and no profiles.
ChatGptState new_state();

// The saved state: `accounts.json` when present (moved into the store), else the store's secret.
std::expected<ChatGptState, ProviderError> load_accounts(ChatGptAccounts& accounts);

// Saves the state. prefer_protected = false keeps the storage form; true asks for the store.
// The answer tells whether the state went to the protected store.
std::expected<bool, ProviderError> save_accounts(ChatGptAccounts& accounts,
                                                 const ChatGptState& state, bool prefer_protected);

// Takes `accounts.lock`, polling every 100 ms for up to 10 seconds, racing `stop`.
boost::asio::awaitable<std::expected<AccountsLock, ProviderError>> lock_accounts(
    ChatGptAccounts& accounts, common::CancellationToken stop);

// Whether the active account can authorize plan requests now (under the lock).
boost::asio::awaitable<std::expected<bool, ProviderError>> active_account_ready(
    ChatGptAccounts& accounts, common::CancellationToken stop);

// The same test under the name the command line uses.
inline boost::asio::awaitable<std::expected<bool, ProviderError>> active_profile(
    ChatGptAccounts& accounts, common::CancellationToken stop) {
    return active_account_ready(accounts, std::move(stop));
}

}  // namespace accounts
}  // namespace brelk::providers
