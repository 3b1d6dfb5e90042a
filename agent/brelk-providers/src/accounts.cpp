#include "brelk/providers/accounts.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/providers/auth.hpp"

namespace brelk::providers {

namespace fs = std::filesystem;

namespace {

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

ChatGptAccounts::ChatGptAccounts(Settings settings)
    : folder_(std::move(settings.folder)),
      issuer_(without_trailing_slash(std::move(settings.issuer))),
      api_base_(without_trailing_slash(std::move(settings.api_base))),
      http_(std::move(settings.http)),
      clock_(settings.clock ? std::move(settings.clock)
                            : Clock([] { return std::chrono::system_clock::now(); })),
      opener_(std::move(settings.opener)) {
    if (!opener_) {
        opener_ = [file = store_file()] { return secrets::CredentialStore::open(file); };
    }
}

std::shared_ptr<secrets::CredentialStore> ChatGptAccounts::store() {
    const std::lock_guard lock(store_mutex_);
    if (!opened_) {
        opened_ = true;
        try {
            store_ = opener_();
        } catch (...) {
            store_ = nullptr;
        }
    }
    return store_;
}

void ChatGptAccounts::forget_store() {
    const std::lock_guard lock(store_mutex_);
    opened_ = true;
    store_ = nullptr;
}

namespace accounts {
namespace {

// Sets the secret; on success the plain file goes. On failure the store is
// forgotten for the rest of the process.
bool move_into_store(ChatGptAccounts& accounts, std::string_view text) {
    auto store = accounts.store();
    if (!store) return false;
    if (store->set(secret_name, text)) {
        std::error_code ec;
        fs::remove(accounts.plain_file(), ec);
        return true;
    }
    accounts.forget_store();
    return false;
}

std::expected<void, ProviderError> write_plain(const ChatGptAccounts& accounts,
                                               std::string_view text) {
    if (auto folder = platform::ensure_private_dir(accounts.folder()); !folder)
        return std::unexpected(ProviderError::from_io(folder.error().message));
    // A failed replacement leaves the previous file in place and removes the temporary file.
    if (auto written = platform::write_file_atomic(accounts.plain_file(), text); !written)
        return std::unexpected(ProviderError::from_io(written.error().message));
    return {};
}

const ProviderError& unreadable_accounts() {
    static const ProviderError error =
        ProviderError::make("Cannot read the saved ChatGPT accounts.");
    return error;
}

}  // namespace

std::expected<ChatGptState, ProviderError> load_accounts(ChatGptAccounts& accounts) {
    if (auto read = platform::read_file(accounts.plain_file()); read) {
        std::string text = std::move(*read);
        auto state = parse_state(text);
        platform::wipe(text);
        if (!state) return std::unexpected(unreadable_accounts());
        auto serialized = serialize_state(*state);
        if (serialized) {
            (void)move_into_store(accounts, *serialized);
            platform::wipe(*serialized);
        }
        return std::move(*state);
    } else if (read.error().kind != ErrorKind::NotFound) {
        return std::unexpected(ProviderError::from_io(read.error().message));
    }
    auto store = accounts.store();
    if (!store) return new_state();
    auto secret = store->get(secret_name);
    if (!secret) {
        if (secret.error().kind == secrets::SecretStoreErrorKind::Corrupt) {
            std::error_code ec;
            fs::remove(accounts.store_file(), ec);
        }
        return new_state();
    }
    if (!secret->has_value()) return new_state();
    auto state = parse_state(**secret);
    platform::wipe(**secret);
    if (!state) return std::unexpected(unreadable_accounts());
    return std::move(*state);
}

std::expected<bool, ProviderError> save_accounts(ChatGptAccounts& accounts,
                                                 const ChatGptState& state, bool prefer_protected) {
    auto serialized = serialize_state(state);
    if (!serialized)
        return std::unexpected(
            ProviderError::from_io("Cannot serialize ChatGPT accounts: " + serialized.error()));
    const platform::SecretText text(std::move(*serialized));
    std::error_code ec;
    const bool plain_exists = fs::exists(accounts.plain_file(), ec);
    if ((prefer_protected || !plain_exists) && move_into_store(accounts, text.view())) return true;
    if (auto written = write_plain(accounts, text.view()); !written)
        return std::unexpected(written.error());
    return false;
}

boost::asio::awaitable<std::expected<AccountsLock, ProviderError>> lock_accounts(
    ChatGptAccounts& accounts, common::CancellationToken stop) {
    if (!accounts.folder().is_absolute())
        co_return std::unexpected(ProviderError::from_io(
            "A per-user application data directory is required for ChatGPT credentials."));
    if (auto folder = platform::ensure_private_dir(accounts.folder()); !folder)
        co_return std::unexpected(ProviderError::from_io(folder.error().message));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (stop.is_cancelled()) co_return std::unexpected(ProviderError::make_cancelled());
        auto lock = platform::FileLock::try_lock(accounts.lock_file());
        if (lock) co_return AccountsLock(std::move(*lock));
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(10))
            co_return std::unexpected(ProviderError::from_io(lock.error().message));
        // The token is looked at again before the next attempt, at most 100 ms later.
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(100));
        co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

boost::asio::awaitable<std::expected<bool, ProviderError>> active_account_ready(
    ChatGptAccounts& accounts, common::CancellationToken stop) {
    auto lock = co_await lock_accounts(accounts, stop);
    if (!lock) co_return std::unexpected(lock.error());
    auto state = load_accounts(accounts);
    if (!state) co_return std::unexpected(state.error());
    if (!state->active) co_return false;
    const auto it = state->profiles.find(*state->active);
    if (it == state->profiles.end() || !it->second.tokens) co_return false;
    const ChatGptTokens& tokens = *it->second.tokens;
    if (!auth::has_plan_scope(tokens.scopes)) co_return false;
    co_return tokens.refresh.has_value() || tokens.expires > accounts.now();
}

}  // namespace accounts
}  // namespace brelk::providers
