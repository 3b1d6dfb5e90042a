// Token requests to the ChatGPT account service.
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "brelk/common/text.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/oauth.hpp"
#include "oauth_text.hpp"

namespace brelk::providers::oauth {
namespace {

constexpr std::array<std::string_view, 6> revocation_codes = {
    "invalid_grant",         "invalid_refresh_token",     "token_expired",
    "refresh_token_expired", "refresh_token_invalidated", "refresh_token_reused"};

void form_encode_into(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
}

ProviderError invalid_credentials() {
    return ProviderError::make("ChatGPT returned invalid credentials.");
}

}  // namespace

std::string form_encode(const FormParameters& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out.push_back('&');
        form_encode_into(out, common::text::sanitize_utf8(name));
        out.push_back('=');
        form_encode_into(out, common::text::sanitize_utf8(value));
    }
    return out;
}

boost::asio::awaitable<std::expected<TokenOutcome, ProviderError>> token_request(
    ChatGptAccounts& accounts, const FormParameters& parameters, const ChatGptTokens* previous,
    common::CancellationToken stop) {
    if (!accounts.http())
        co_return std::unexpected(ProviderError::from_io("No HTTP client for ChatGPT sign-in."));
    HttpRequest request;
    request.method = "POST";
    request.url = accounts.issuer() + std::string(token_path);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(parameters);

    auto sent = co_await accounts.http()->send(std::move(request), stop);
    if (!sent) {
        switch (sent.error().kind) {
            case HttpError::Kind::Cancelled:
                co_return std::unexpected(ProviderError::make_cancelled());
            case HttpError::Kind::TimedOut:
                co_return std::unexpected(ProviderError::make("ChatGPT authorization timed out."));
            case HttpError::Kind::Failed:
                break;
        }
        co_return std::unexpected(ProviderError::from_io(sent.error().text));
    }
    const int status = sent->status;
    if (status >= 500)
        co_return std::unexpected(
            ProviderError::make("ChatGPT authorization is temporarily unavailable (HTTP " +
                                std::to_string(status) + ")."));
    auto body = co_await http_client::read_all(*sent->body, stop);
    if (!body) {
        switch (body.error().kind) {
            case ReadError::Kind::Cancelled:
                co_return std::unexpected(ProviderError::make_cancelled());
            case ReadError::Kind::TimedOut:
                co_return std::unexpected(ProviderError::make("ChatGPT authorization timed out."));
            case ReadError::Kind::Failed:
                break;
        }
        co_return std::unexpected(ProviderError::from_io(body.error().text));
    }
    const nlohmann::json answer = nlohmann::json::parse(*body, nullptr, false);
    if (answer.is_discarded())
        co_return std::unexpected(
            ProviderError::make("ChatGPT returned an invalid token response."));

    if (status < 200 || status > 299) {
        if (previous != nullptr && answer.is_object()) {
            const auto it = answer.find("error");
            if (it != answer.end() && it->is_string()) {
                const auto& code = it->get_ref<const std::string&>();
                for (const auto revoked : revocation_codes)
                    if (code == revoked) co_return TokenOutcome(Revoked{});
            }
        }
        ProviderError error =
            ProviderError::make("ChatGPT authorization failed (HTTP " + std::to_string(status) +
                                "). Run brelk-code login to sign in.");
        error.auth_failure = status == 401 || status == 403;
        co_return std::unexpected(std::move(error));
    }

    auto text_member = [&](const char* key) -> std::optional<std::string> {
        if (!answer.is_object()) return std::nullopt;
        const auto it = answer.find(key);
        if (it == answer.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::string> id =
        previous != nullptr ? std::optional<std::string>(previous->id) : text_member("id_token");
    std::optional<std::string> scopes = text_member("scope");
    if (!scopes && previous != nullptr) scopes = previous->scopes;
    const std::string access = text_member("access_token").value_or("");
    const std::string token_type = text_member("token_type").value_or("");
    long long lifetime = 0;
    if (answer.is_object()) {
        const auto it = answer.find("expires_in");
        if (it != answer.end()) {
            if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                lifetime = v <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                               ? static_cast<long long>(v)
                               : 0;
            } else if (it->is_number_integer()) {
                lifetime = it->get<std::int64_t>();
            }
        }
    }
    if (!common::text::iequals_ascii(token_type, "Bearer") || common::text::is_blank(access) ||
        oauth_text::has_white_space_or_control(access) || !id || common::text::is_blank(*id) ||
        lifetime < 1 || lifetime > 2147483647 || !scopes || common::text::is_blank(*scopes))
        co_return std::unexpected(invalid_credentials());

    std::optional<std::string> refresh = text_member("refresh_token");
    bool renewable = false;
    {
        std::string_view rest = *scopes;
        for (;;) {
            const auto space = rest.find(' ');
            if (rest.substr(0, space) == "offline_access") renewable = true;
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    }
    if (renewable && (!refresh || common::text::is_blank(*refresh)))
        co_return std::unexpected(
            ProviderError::make("ChatGPT did not return a renewable session."));

    co_return TokenOutcome(ChatGptTokens{access, std::move(refresh), std::move(*id),
                                         std::move(*scopes),
                                         accounts.now() + std::chrono::seconds(lifetime)});
}

}  // namespace brelk::providers::oauth
