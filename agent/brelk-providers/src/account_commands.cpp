#include "brelk/providers/account_commands.hpp"

#include "brelk/providers/auth.hpp"
#include "brelk/providers/http_client.hpp"

namespace brelk::providers::account_commands {

AccountReport report_account_result(const AccountResult& result) {
    if (result) return {0, *result + "\n", {}};
    if (result.error().cancelled) return {130, {}, "ChatGPT account operation cancelled.\n"};
    if (result.error().timed_out) return {1, {}, "ChatGPT account operation timed out.\n"};
    return {1, {}, result.error().message + "\n"};
}

boost::asio::awaitable<AccountResult> login_active(ChatGptAccounts& accounts,
                                                   common::CancellationToken stop) {
    auto ready = co_await accounts::active_account_ready(accounts, stop);
    if (!ready) co_return std::unexpected(ready.error());
    co_return std::string(*ready ? "true" : "false");
}

boost::asio::awaitable<AccountResult> login_status(ChatGptAccounts& accounts,
                                                   common::CancellationToken stop) {
    auto lock = co_await accounts::lock_accounts(accounts, stop);
    if (!lock) co_return std::unexpected(lock.error());
    auto state = accounts::load_accounts(accounts);
    if (!state) co_return std::unexpected(state.error());
    if (state->profiles.empty()) co_return std::string("No saved ChatGPT accounts.");
    std::string text;
    for (const auto& [label, profile] : state->profiles) {
        if (!text.empty()) text += "\r\n";
        text += label;
        if (profile.email && !profile.email->empty()) text += " <" + *profile.email + ">";
        if (state->active == label) text += " (active)";
        text += ": ";
        text += !profile.tokens                                ? "signed out"
                : auth::has_plan_scope(profile.tokens->scopes) ? "ChatGPT plan authorized"
                                                               : "plan permission missing";
    }
    co_return text;
}

boost::asio::awaitable<AccountResult> login(ChatGptAccounts& accounts,
                                            std::optional<std::string> label,
                                            oauth::BrowserOpener opener,
                                            common::CancellationToken stop) {
    co_return co_await oauth::sign_in(accounts, std::move(label), std::move(opener), stop);
}

boost::asio::awaitable<AccountResult> logout(ChatGptAccounts& accounts,
                                             common::CancellationToken stop) {
    auto lock = co_await accounts::lock_accounts(accounts, stop);
    if (!lock) co_return std::unexpected(lock.error());
    auto state = accounts::load_accounts(accounts);
    if (!state) co_return std::unexpected(state.error());
    if (!state->active) co_return std::string("No active ChatGPT account.");
    const auto it = state->profiles.find(*state->active);
    if (it == state->profiles.end()) {
        ProviderError error =
            ProviderError::make("Sign in with your ChatGPT plan using brelk-code login.");
        error.auth_failure = true;
        co_return std::unexpected(std::move(error));
    }
    ChatGptProfile& profile = it->second;
    if (profile.tokens && profile.tokens->refresh) {
        if (!accounts.http())
            co_return std::unexpected(
                ProviderError::from_io("No HTTP client for ChatGPT sign-in."));
        HttpRequest request;
        request.method = "POST";
        request.url = accounts.issuer() + std::string(oauth::revoke_path);
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.body = oauth::form_encode({{"client_id", profile.client_id},
                                           {"token", *profile.tokens->refresh},
                                           {"token_type_hint", "refresh_token"}});
        auto response = co_await accounts.http()->send(std::move(request), stop);
        if (!response) {
            switch (response.error().kind) {
                case HttpError::Kind::Cancelled:
                    co_return std::unexpected(ProviderError::make_cancelled());
                case HttpError::Kind::TimedOut:
                    co_return std::unexpected(ProviderError::make_timed_out(response.error().text));
                case HttpError::Kind::Failed:
                    break;
            }
            co_return std::unexpected(ProviderError::from_io(response.error().text));
        }
        if (response->status < 200 || response->status > 299)
            co_return std::unexpected(ProviderError::make(
                "ChatGPT could not revoke this session. Retry brelk-code logout."));
    }
    profile.tokens.reset();
    state->active.reset();
    if (auto saved = accounts::save_accounts(accounts, *state, false); !saved)
        co_return std::unexpected(saved.error());
    co_return std::string("Signed out of ChatGPT.");
}

}  // namespace brelk::providers::account_commands
