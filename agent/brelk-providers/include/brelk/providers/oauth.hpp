#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/accounts.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers::oauth {

using FormParameters = std::vector<std::pair<std::string, std::string>>;

// The issuer declared the refresh token dead.
struct Revoked {};

using TokenOutcome = std::variant<ChatGptTokens, Revoked>;

inline constexpr std::string_view dynamic_client_id = "dynamic_agent_client";
inline constexpr std::string_view agent_name_hint = "Brelk Code";
inline constexpr std::string_view sign_in_scope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view default_label = "default";
inline constexpr std::string_view authorize_path = "/api/accounts/authorize";
inline constexpr std::string_view token_path = "/api/accounts/oauth/token";
inline constexpr std::string_view revoke_path = "/api/accounts/oauth/revoke";
inline constexpr std::string_view keys_path = "/.well-known/jwks.json";
inline constexpr std::string_view callback_path = "/auth/callback";

// application/x-www-form-urlencoded, in the given order (a space becomes "+").
std::string form_encode(const FormParameters& parameters);

// POSTs the form to the token endpoint and checks the answer. With previous
// tokens (a refresh) a revocation code gives Revoked. Token texts never reach an error.
boost::asio::awaitable<std::expected<TokenOutcome, ProviderError>> token_request(
    ChatGptAccounts& accounts, const FormParameters& parameters, const ChatGptTokens* previous,
    common::CancellationToken stop);

// Receives the authorization URL; must not block.
using BrowserOpener = std::function<void(const std::string& url)>;

// Prints the URL to standard error and asks the desktop to open it (xdg-open,
// no shell). A failure to launch is ignored.
void open_in_browser(const std::string& url);

// One complete HTTP/1.1 reply with a small HTML page: the callback pages.
std::string callback_reply(int status, std::string_view text);

// Time limits of a sign-in: the wait for the browser's callback, and the read
// of one request on the listener counted from its accept.
struct SignInLimits {
    std::chrono::steady_clock::duration callback = std::chrono::seconds(300);
    std::chrono::steady_clock::duration request_read = std::chrono::seconds(3);
};

// Signs an account in with PKCE through the browser and a one-shot loopback
// listener, verifies the ID token and saves the profile as the active one.
// The answer is the confirmation text.
boost::asio::awaitable<std::expected<std::string, ProviderError>> sign_in(
    ChatGptAccounts& accounts, std::optional<std::string> label, BrowserOpener opener,
    common::CancellationToken stop, SignInLimits limits = {});

// Identity from a verified ID token.
struct Identity {
    std::string subject;
    std::optional<std::string> email;
};

// Checks an ID token against a key set (RS256 only) and the expected claims.
// Nothing when any check fails. `now` is whole seconds since the Unix epoch.
std::optional<Identity> verify_id_token(std::string_view id_token, std::string_view key_set_json,
                                        std::string_view issuer, std::string_view client_id,
                                        std::string_view nonce, long long now);

}  // namespace brelk::providers::oauth
