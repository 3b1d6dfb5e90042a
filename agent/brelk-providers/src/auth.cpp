#include "brelk/providers/auth.hpp"

#include "brelk/providers/http_client.hpp"
#include "brelk/providers/oauth.hpp"

namespace brelk::providers {
namespace auth {

bool has_plan_scope(std::string_view scopes) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = scopes.find(' ', start);
        if (scopes.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                               : end - start) == plan_scope)
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::expected<void, ProviderError> require_plan_scope(const ChatGptTokens* tokens) {
    if (tokens != nullptr && has_plan_scope(tokens->scopes)) return {};
    ProviderError error = ProviderError::make(std::string(plan_scope_missing_text));
    error.auth_failure = true;
    return std::unexpected(std::move(error));
}

}  // namespace auth

namespace {

ProviderError auth_error(std::string message) {
    ProviderError error = ProviderError::make(std::move(message));
    error.auth_failure = true;
    return error;
}

}  // namespace

boost::asio::awaitable<std::expected<void, ProviderError>> ChatGptAuthorizer::authorize(
    std::string_view method, std::string_view url, Headers& headers, HttpClient& /*client*/,
    common::CancellationToken stop) {
    co_return co_await authorize(method, url, headers, std::move(stop));
}

std::optional<std::string> ChatGptAuthorizer::pinned_label() const {
    const std::lock_guard lock(pinned_mutex_);
    return pinned_;
}

boost::asio::awaitable<std::expected<void, ProviderError>> ChatGptAuthorizer::authorize(
    std::string_view method, std::string_view url, Headers& headers,
    common::CancellationToken stop) {
    ChatGptAccounts& accounts = *accounts_;
    const std::string listing_url = accounts.api_base() + "/models";
    const std::string model_url = accounts.api_base() + "/responses";
    const bool listing = method == "GET" && url == listing_url;
    if (!listing && url != model_url)
        co_return std::unexpected(
            ProviderError::make("ChatGPT plan credentials require the OpenAI Responses endpoint."));

    const std::optional<std::string> pinned = pinned_label();
    std::string access;
    std::string label;
    {
        auto lock = co_await accounts::lock_accounts(accounts, stop);
        if (!lock) co_return std::unexpected(lock.error());
        auto state = accounts::load_accounts(accounts);
        if (!state) co_return std::unexpected(state.error());
        const std::optional<std::string> chosen = pinned ? pinned : state->active;
        const auto it = chosen ? state->profiles.find(*chosen) : state->profiles.end();
        if (it == state->profiles.end() || !it->second.tokens)
            co_return std::unexpected(
                auth_error("Sign in with your ChatGPT plan using brelk-code login."));
        label = *chosen;
        ChatGptProfile& profile = it->second;
        if (auto scoped = auth::require_plan_scope(&*profile.tokens); !scoped)
            co_return std::unexpected(scoped.error());
        const auto now = accounts.now();
        if (!profile.tokens->refresh) {
            if (profile.tokens->expires <= now)
                co_return std::unexpected(
                    auth_error("ChatGPT sign-in expired. Run brelk-code login."));
            access = profile.tokens->access;
        } else if (profile.tokens->expires <= now + std::chrono::seconds(60)) {
            const oauth::FormParameters parameters{{"grant_type", "refresh_token"},
                                                   {"client_id", profile.client_id},
                                                   {"refresh_token", *profile.tokens->refresh},
                                                   {"resource", accounts.api_base()}};
            auto outcome =
                co_await oauth::token_request(accounts, parameters, &*profile.tokens, stop);
            if (!outcome) co_return std::unexpected(outcome.error());
            if (std::holds_alternative<oauth::Revoked>(*outcome)) {
                profile.tokens.reset();
                if (auto saved = accounts::save_accounts(accounts, *state, false); !saved)
                    co_return std::unexpected(saved.error());
                co_return std::unexpected(
                    auth_error("ChatGPT sign-in expired or was revoked. Run brelk-code login."));
            }
            profile.tokens = std::get<ChatGptTokens>(std::move(*outcome));
            if (auto saved = accounts::save_accounts(accounts, *state, false); !saved)
                co_return std::unexpected(saved.error());
            if (auto scoped = auth::require_plan_scope(&*profile.tokens); !scoped)
                co_return std::unexpected(scoped.error());
            access = profile.tokens->access;
        } else {
            access = profile.tokens->access;
        }
    }
    {
        const std::lock_guard lock(pinned_mutex_);
        pinned_ = label;
    }
    headers.set("Authorization", "Bearer " + access);
    headers.set("Accept", listing ? "application/json" : "text/event-stream");
    co_return std::expected<void, ProviderError>{};
}

}  // namespace brelk::providers
