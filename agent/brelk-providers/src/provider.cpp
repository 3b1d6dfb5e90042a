#include "brelk/providers/provider.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <cstdlib>

#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/providers/codex_protocol.hpp"
#include "brelk/providers/gigachat.hpp"
#include "dialects.hpp"
#include "text_util.hpp"

namespace brelk::providers {

namespace urls = boost::urls;

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const std::string key(name);
        if (const char* value = std::getenv(key.c_str())) return std::string(value);
        return std::nullopt;
    };
}

EnvLookup process_env(std::vector<std::pair<std::string, std::string>> withheld) {
    return [withheld = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(
                std::move(withheld)),
            rest = process_env()](std::string_view name) -> std::optional<std::string> {
        for (const auto& [key, value] : *withheld) {
            if (key == name) return value;
        }
        return rest(name);
    };
}

bool ModelConnection::supports_effort() const {
    if (!dialect || !dialect->takes_effort()) return false;
    if (dialect->chatgpt_plan()) return true;
    return presets::provider_accepts_effort(provider_id);
}

namespace provider {

namespace {

constexpr std::string_view url_error =
    "Use an HTTP or HTTPS base URL without credentials, a query or a fragment.";
constexpr std::string_view http_error =
    "Use HTTPS or pass --allow-http to use an unencrypted remote model API.";

// Serialises a parsed URL in its normal form: lower-case scheme and host, no default port,
// at least the root path, every trailing "/" replaced by exactly one.
std::optional<std::string> normalise(urls::url_view view) {
    urls::url u(view);
    u.set_scheme(text::ascii_lower(u.scheme()));
    if (u.host_type() == urls::host_type::name) {
        u.set_encoded_host(text::ascii_lower(u.encoded_host()));
    }
    if (u.has_port() && ((u.scheme() == "http" && u.port() == "80") ||
                         (u.scheme() == "https" && u.port() == "443"))) {
        u.remove_port();
    }
    std::string s(u.buffer());
    while (!s.empty() && s.back() == '/') s.pop_back();
    s.push_back('/');
    auto again = urls::parse_absolute_uri(s);
    if (!again) return std::nullopt;
    return s;
}

bool is_loopback(urls::url_view u) {
    switch (u.host_type()) {
        case urls::host_type::name:
            return text::iequals_ascii(u.host(), "localhost");
        case urls::host_type::ipv4:
            return u.host_ipv4_address().to_bytes()[0] == 127;
        case urls::host_type::ipv6:
            return u.host_ipv6_address() == urls::ipv6_address::loopback();
        default:
            return false;
    }
}

// A port a connection can use: 1 to 65535 in decimal digits.
bool usable_port(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size() && value >= 1 &&
           value <= 65535;
}

ProviderError invalid(std::string message) {
    return ProviderError::make_invalid_input(std::move(message));
}

std::optional<std::string> present(const EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (v && text::is_blank(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::expected<std::string, std::string> check_base_url(std::string_view input, bool allow_http) {
    const auto parsed = urls::parse_absolute_uri(input);
    if (!parsed) return std::unexpected(std::string(url_error));
    const urls::url_view u = *parsed;
    const auto scheme = text::ascii_lower(u.scheme());
    if ((scheme != "http" && scheme != "https") || !u.has_authority() || u.host().empty() ||
        (u.has_userinfo() && !u.user().empty()) || u.has_password() || u.has_query() ||
        u.has_fragment()) {
        return std::unexpected(std::string(url_error));
    }
    // A port that no connection can use (0 or beyond 65535) is refused here, not after retries.
    if (u.has_port() && !u.port().empty() && !usable_port(u.port()))
        return std::unexpected(std::string(url_error));
    if (scheme == "http" && !is_loopback(u) && !allow_http)
        return std::unexpected(std::string(http_error));
    auto normal = normalise(u);
    if (!normal) return std::unexpected(std::string(url_error));
    return *normal;
}

std::expected<std::optional<std::string>, ProviderError> single_line_value(
    std::optional<std::string> value, std::string_view label) {
    if (!value || text::is_blank(*value)) return std::optional<std::string>{};
    if (common::text::has_control(*value)) {
        return std::unexpected(invalid("The value of " + std::string(label) +
                                       " must be a single line without control characters."));
    }
    return value;
}

std::string service_url(std::string_view fixed_url, const EnvLookup& env) {
    const auto override_base = env(service_override_variable);
    if (!override_base) return std::string(fixed_url);
    const auto parsed = urls::parse_absolute_uri(text::trim(*override_base));
    const auto fixed = urls::parse_absolute_uri(fixed_url);
    if (!parsed || !fixed) return std::string(fixed_url);
    const auto scheme = text::ascii_lower(parsed->scheme());
    if ((scheme != "http" && scheme != "https") || !is_loopback(*parsed))
        return std::string(fixed_url);
    urls::url target(*parsed);
    target.set_encoded_path(fixed->encoded_path());
    if (fixed->has_query()) {
        target.set_encoded_query(fixed->encoded_query());
    } else {
        target.remove_query();
    }
    target.remove_fragment();
    return std::string(target.buffer());
}

std::shared_ptr<const ProtocolDialect> dialect_for(std::string_view provider_id) {
    if (provider_id == "xai") return detail::make_responses_dialect();
    if (provider_id == "gigachat") return detail::make_gigachat_dialect();
    if (provider_id == "codex") return codex_protocol::make_dialect();
    return detail::make_chat_completions_dialect(provider_id);
}

std::expected<ModelConnection, ProviderError> resolve_connection(
    const ConnectionOptions& options, const EnvLookup& env,
    std::shared_ptr<RequestAuthorizer> chatgpt_authorizer, bool listing_mode,
    const GigaChatAuthFactory& gigachat) {
    namespace presets_table = contracts::presets;
    std::string name;
    std::optional<std::string> row_base;
    std::optional<std::string> row_key_variable;
    std::optional<std::string> row_model;
    bool key_required = false;
    std::optional<std::string> given_base;  // base URL given by --base-url or OPENAI_BASE_URL
    const auto take_row = [&](const presets_table::ProviderPreset& row) {
        name = std::string(row.name);
        if (row.base_url && !row.base_url->empty()) row_base = std::string(*row.base_url);
        if (row.api_key_env) row_key_variable = std::string(*row.api_key_env);
        if (row.default_model) row_model = std::string(*row.default_model);
        key_required = row.api_key_env.has_value();
    };

    // 1. The row.
    if (options.provider && *options.provider == "custom") {
        name = "custom";
    } else if (options.provider) {
        const auto row = presets_table::find_preset_ignoring_case(*options.provider);
        if (!row) {
            return std::unexpected(invalid("Unknown provider. Choose " +
                                           presets_table::preset_names() +
                                           ", or use --base-url for another provider."));
        }
        take_row(*row);
    } else if (options.base_url) {
        auto checked = check_base_url(*options.base_url, options.allow_http);
        if (!checked) return std::unexpected(invalid(checked.error()));
        given_base = *options.base_url;
        bool found = false;
        for (const auto& row : presets_table::all_presets()) {
            if (!row.base_url || row.base_url->empty()) continue;
            const auto row_url = urls::parse_absolute_uri(*row.base_url);
            if (!row_url) continue;
            const auto normal = normalise(*row_url);
            if (normal && *normal == *checked) {
                take_row(row);
                found = true;
                break;
            }
        }
        if (!found) {
            name = "custom";
            row_key_variable = "OPENAI_API_KEY";
        }
    } else if (auto base = present(env, "OPENAI_BASE_URL")) {
        given_base = *base;
        name = "custom";
        row_key_variable = "OPENAI_API_KEY";
    } else {
        take_row(*presets_table::find_preset("ollama-cloud"));
    }

    // 2. The ChatGPT plan takes neither a base URL nor a key.
    if (name == "codex" && (options.base_url || options.api_key_env)) {
        return std::unexpected(invalid(
            "--provider codex uses your ChatGPT login. Omit --base-url and --api-key-env."));
    }

    // 3. The base URL.
    std::string base;
    if (!given_base && options.base_url && name != "codex") given_base = *options.base_url;
    if (given_base) {
        base = *given_base;
    } else if (row_base) {
        base = *row_base;
    } else if (name == "azure") {
        const auto endpoint = present(env, "AZURE_OPENAI_ENDPOINT");
        if (!endpoint)
            return std::unexpected(
                invalid("Set AZURE_OPENAI_ENDPOINT or pass --base-url for Azure."));
        const auto parsed = urls::parse_absolute_uri(*endpoint);
        if (parsed && parsed->encoded_path() == "/") {
            std::string trimmed = *endpoint;
            while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
            base = trimmed + "/openai/v1";
        } else {
            base = *endpoint;
        }
    } else if (name == "bedrock") {
        auto region = env("AWS_REGION");
        if (!region) region = env("AWS_DEFAULT_REGION");
        const bool valid = region && !text::is_blank(*region) &&
                           std::all_of(region->begin(), region->end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                           });
        if (!valid)
            return std::unexpected(invalid("Set AWS_REGION or pass --base-url for Bedrock."));
        const std::string domain =
            region->starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
        base = "https://bedrock-runtime." + *region + "." + domain + "/openai/v1";
    } else if (name == "alibaba") {
        const auto url = present(env, "DASHSCOPE_BASE_URL");
        if (!url)
            return std::unexpected(
                invalid("Set DASHSCOPE_BASE_URL or pass --base-url for Alibaba."));
        base = *url;
    } else {
        return std::unexpected(invalid("Pass --base-url for the model API."));
    }

    // 4-6. Dialect, base URL check, endpoint.
    auto dialect = dialect_for(name);
    auto checked = check_base_url(base, options.allow_http);
    if (!checked) return std::unexpected(invalid(checked.error()));
    const std::string endpoint =
        *checked + (listing_mode ? std::string("models") : dialect->endpoint_path());
    if (!urls::parse_absolute_uri(endpoint))
        return std::unexpected(invalid("Invalid model API URL."));

    // 7. The model.
    std::string model;
    if (!listing_mode) {
        std::optional<std::string> chosen = options.model;
        if (!chosen) chosen = env("OPENAI_MODEL");
        if (!chosen) chosen = row_model;
        if (!chosen || text::is_blank(*chosen)) {
            return std::unexpected(invalid("Select a model with --model or OPENAI_MODEL."));
        }
        model = *chosen;
    }

    ModelConnection connection;
    connection.endpoint = endpoint;
    connection.provider_id = name;
    connection.dialect = dialect;

    // 8. The ChatGPT plan.
    if (name == "codex") {
        connection.model = model;
        connection.authorizer = std::move(chatgpt_authorizer);
        return connection;
    }

    // 9. The key.
    const std::optional<std::string> key_variable =
        options.api_key_env ? options.api_key_env : row_key_variable;
    std::optional<std::string> key;
    if (key_variable) {
        const auto& v = *key_variable;
        if (text::is_blank(v) ||
            v.find_first_of(std::string_view("=\0\r\n", 4)) != std::string::npos) {
            return std::unexpected(invalid("--api-key-env requires an environment variable name."));
        }
        auto value = single_line_value(env(v), v);
        if (!value) return std::unexpected(std::move(value.error()));
        key = std::move(*value);
    }

    // 10. GigaChat authorization key exchanged for tokens.
    if (name == "gigachat" && !options.api_key_env && !key) {
        auto credentials = single_line_value(env("GIGACHAT_CREDENTIALS"), "GIGACHAT_CREDENTIALS");
        if (!credentials) return std::unexpected(std::move(credentials.error()));
        if (!*credentials) {
            return std::unexpected(invalid("Set " + key_variable.value_or("GIGACHAT_ACCESS_TOKEN") +
                                           " or GIGACHAT_CREDENTIALS for GigaChat."));
        }
        auto scope = env("GIGACHAT_SCOPE");
        connection.model = model;
        connection.key_variable = "GIGACHAT_CREDENTIALS";
        const std::string scope_text = scope.value_or("GIGACHAT_API_PERS");
        connection.authorizer = gigachat ? gigachat(std::move(**credentials), scope_text)
                                         : std::make_shared<GigaChatAuth>(
                                               std::move(**credentials), scope_text,
                                               service_url(gigachat::default_token_endpoint, env));
        return connection;
    }

    // 11. A key that must be there.
    if (!key && (options.api_key_env || key_required)) {
        return std::unexpected(invalid("Set " + key_variable.value_or("") + " for the model API."));
    }

    // 12. The authorizer.
    if (name == "yandex") {
        auto folder_value = single_line_value(env("YANDEX_FOLDER_ID"), "YANDEX_FOLDER_ID");
        if (!folder_value) return std::unexpected(std::move(folder_value.error()));
        std::optional<std::string> folder = std::move(*folder_value);
        if (model.starts_with("gpt://")) {
            const std::string_view rest = std::string_view(model).substr(6);
            const auto slash = rest.find('/');
            const bool two_parts = slash != std::string_view::npos &&
                                   rest.find('/', slash + 1) == std::string_view::npos;
            if (!two_parts || text::is_blank(rest.substr(0, slash)) ||
                text::is_blank(rest.substr(slash + 1))) {
                return std::unexpected(invalid("Use gpt://<folder>/<model> for Yandex."));
            }
            if (!folder) {
                auto from_model =
                    single_line_value(std::string(rest.substr(0, slash)), "Yandex folder ID");
                if (!from_model) return std::unexpected(std::move(from_model.error()));
                folder = std::move(*from_model);
            }
        } else {
            if (!folder) {
                return std::unexpected(
                    invalid("Set YANDEX_FOLDER_ID or pass a full gpt://<folder>/<model> ID."));
            }
            model = "gpt://" + *folder + "/" + model;
        }
        connection.authorizer =
            std::make_shared<auth::ApiAuth>("Api-Key", key, "OpenAI-Project", folder);
    } else if (name == "anthropic") {
        auto workspace = single_line_value(env("ANTHROPIC_WORKSPACE_ID"), "ANTHROPIC_WORKSPACE_ID");
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        connection.authorizer = std::make_shared<auth::ApiAuth>(
            "Bearer", key,
            *workspace ? std::optional<std::string>("anthropic-workspace-id") : std::nullopt,
            *workspace);
    } else {
        connection.authorizer = std::make_shared<auth::ApiAuth>(auth::ApiAuth::bearer(key));
    }

    // 13. The connection.
    connection.model = model;
    connection.key_variable = key_variable;
    return connection;
}

}  // namespace provider

namespace auth {

std::vector<std::string> credential_texts(const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers.entries()) {
        const std::string lower = common::text::ascii_lower(name);
        const bool credential =
            lower == "authorization" || lower.find("key") != std::string::npos ||
            lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos;
        if (!credential) continue;
        out.push_back(value);
        if (const auto space = value.find(' '); space != std::string::npos) {
            out.emplace_back(common::text::trim_ascii(std::string_view(value).substr(space + 1)));
        }
    }
    return out;
}

ApiAuth::ApiAuth(std::string scheme, std::optional<std::string> key,
                 std::optional<std::string> header_name, std::optional<std::string> header_value)
    : scheme_(std::move(scheme)),
      key_(std::move(key)),
      header_name_(std::move(header_name)),
      header_value_(std::move(header_value)) {}

ApiAuth ApiAuth::bearer(std::optional<std::string> key) {
    return ApiAuth("Bearer", std::move(key));
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool token = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                           (u >= 'A' && u <= 'Z') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

void ApiAuth::apply(Headers& headers) const {
    if (key_ && !text::is_blank(*key_)) {
        const std::string value = scheme_ + " " + *key_;
        if (valid_header_value(value)) headers.set("authorization", value);
    }
    if (header_name_ && header_value_ && valid_header_name(*header_name_) &&
        valid_header_value(*header_value_)) {
        headers.set(*header_name_, *header_value_);
    }
}

boost::asio::awaitable<std::expected<void, ProviderError>> ApiAuth::authorize(
    std::string_view, std::string_view, Headers& headers, HttpClient&, common::CancellationToken) {
    apply(headers);
    co_return std::expected<void, ProviderError>{};
}

}  // namespace auth

namespace presets {

std::optional<int> parse_effort(std::string_view t) {
    const auto lower = text::ascii_lower(t);
    for (int i = 0; i < 7; ++i) {
        if (effort_levels[i] == lower) return i;
    }
    return std::nullopt;
}

std::vector<std::string> effort_names(bool without_none) {
    std::vector<std::string> out;
    for (const auto level : effort_levels) {
        if (without_none && level == "none") continue;
        out.emplace_back(level);
    }
    return out;
}

bool provider_accepts_effort(std::optional<std::string_view> id) {
    return !id || !(text::iequals_ascii(*id, "gigachat") || text::iequals_ascii(*id, "anthropic"));
}

std::vector<std::string> default_effort_levels(std::optional<std::string_view> id) {
    if (!provider_accepts_effort(id)) return {};
    if (id && (text::iequals_ascii(*id, "codex") || text::iequals_ascii(*id, "ollama-cloud")))
        return {};
    return effort_names(false);
}

}  // namespace presets

namespace options {

void add_unique_name(std::vector<std::string>& list, std::string_view name) {
    if (text::is_blank(name)) return;
    for (const auto& n : list) {
        if (text::iequals_ascii(n, name)) return;
    }
    list.emplace_back(name);
}

bool env_present(std::optional<std::string_view> first, std::optional<std::string_view> second,
                 const EnvLookup& env) {
    for (const auto& name : {first, second}) {
        if (!name) continue;
        const auto v = env(*name);
        if (v && !text::is_blank(*v)) return true;
    }
    return false;
}

}  // namespace options

}  // namespace brelk::providers
