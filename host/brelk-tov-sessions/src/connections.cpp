// Provider kinds from the preset table, and API address checks.
#include "brelk/tov_sessions/connections.hpp"

#include <boost/url/parse.hpp>

#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::sessions::connections {
namespace {

namespace presets = contracts::presets;

std::optional<std::string> text_of(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

tov::ProviderKind kind_of(const presets::ProviderPreset& row) {
    tov::ProviderKind entry;
    entry.preset = std::string(row.name);
    if (row.account_sign_in) {
        entry.kind = tov::provider_kind::login;
    } else if (!row.api_key_env) {
        entry.kind = tov::provider_kind::local;
        entry.address = text_of(row.base_url);
    } else if (row.extra_setting_env) {
        entry.kind = tov::provider_kind::keyparam;
    } else {
        entry.kind = tov::provider_kind::key;
    }
    entry.parameter_is_address = row.extra_setting_is_base_url;
    entry.alternate_parameter_variable = text_of(row.extra_setting_fallback_env);
    if (row.extra_setting_name)
        entry.parameter_label = tov::tov_text::text(*row.extra_setting_name);
    entry.parameter_variable = text_of(row.extra_setting_env);
    entry.default_model = text_of(row.default_model);
    entry.key_variable = text_of(row.api_key_env);
    entry.alternate_key_variable = text_of(row.second_credential_env);
    entry.lists_models = row.lists_models;
    return entry;
}

tov::ProviderKind custom_kind() {
    tov::ProviderKind entry;
    entry.preset = "custom";
    entry.kind = tov::provider_kind::custom;
    entry.lists_models = true;
    return entry;
}

std::unexpected<Error> invalid_address() {
    return fail(ErrorKind::Input, tov::tov_text::text("InvalidApiAddress"));
}

bool is_loopback(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        default:
            return common::text::iequals_ascii(url.host(), "localhost");
    }
}

}  // namespace

std::vector<tov::ProviderKind> provider_catalog() {
    std::vector<tov::ProviderKind> catalog;
    for (const auto& row : presets::all_presets()) catalog.push_back(kind_of(row));
    catalog.push_back(custom_kind());
    return catalog;
}

Result<tov::ProviderKind> resolve_preset(std::string_view preset) {
    if (preset == "custom") return custom_kind();
    if (const auto row = presets::find_preset(preset)) return kind_of(*row);
    return fail(ErrorKind::Input, tov::tov_text::text("UnknownConnectionType"));
}

Status check_api_address(std::string_view address, bool allow_http) {
    if (address.empty()) return invalid_address();
    const auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return invalid_address();
    const boost::urls::url_view& url = *parsed;
    const auto scheme = url.scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
        return invalid_address();
    if (!url.encoded_user().empty() || url.has_password() || url.has_query() || url.has_fragment())
        return invalid_address();
    if (url.encoded_host().empty()) return invalid_address();
    if (allow_http || scheme == boost::urls::scheme::https) return {};
    if (is_loopback(url)) return {};
    return fail(ErrorKind::Input, tov::tov_text::text("HttpConsentRequired"));
}

}  // namespace brelk::sessions::connections

namespace brelk::sessions::connections {

std::optional<std::string> address_host_port(std::string_view address) {
    const auto parsed = boost::urls::parse_uri(address);
    if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
    std::string out(parsed->encoded_host());
    if (parsed->has_port()) {
        out += ':';
        out += parsed->port();
    }
    return out;
}

std::string usage_connection(bool subagent, std::string_view reported,
                             std::string_view connection) {
    if (common::text::is_blank(connection)) return std::string(reported);
    if (!subagent || common::text::is_blank(reported) || reported == "custom")
        return std::string(connection);
    return std::string(reported);
}

}  // namespace brelk::sessions::connections
