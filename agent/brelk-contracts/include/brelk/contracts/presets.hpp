#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::contracts::presets {

// One row of the fixed model-provider table. Absent values are std::nullopt.
struct ProviderPreset {
    std::optional<std::string_view> base_url;     // default API endpoint
    std::optional<std::string_view> api_key_env;  // variable holding the API key
    std::optional<std::string_view> default_model;
    std::optional<std::string_view> second_credential_env;  // e.g. GIGACHAT_CREDENTIALS
    std::optional<std::string_view> extra_setting_env;      // provider-specific setting variable
    std::optional<std::string_view> extra_setting_fallback_env;  // read when the above is unset
    std::optional<std::string_view> extra_setting_name;  // shown/stored name of that setting
    std::string_view name;                               // unique key
    bool extra_setting_is_base_url = false;              // the extra setting supplies the base URL
    bool account_sign_in = false;  // signs in with an account instead of an API key
    bool lists_models = true;      // offers a model listing

    friend bool operator==(const ProviderPreset&, const ProviderPreset&) = default;
};

// Reasoning-effort levels in rank order.
inline constexpr std::string_view effort_levels[] = {"none", "minimal", "low", "medium",
                                                     "high", "xhigh",   "max"};

// The whole table, in its fixed order (29 rows, `ollama-cloud` first).
std::span<const ProviderPreset> all_presets() noexcept;

// The row whose name equals `name` exactly (case-sensitive), first in table order.
std::optional<ProviderPreset> find_preset(std::string_view name) noexcept;

// The same lookup with ASCII letter case ignored (for user-typed provider names).
std::optional<ProviderPreset> find_preset_ignoring_case(std::string_view name) noexcept;

// The preset names in table order.
std::vector<std::string_view> preset_name_list();

// The preset names in table order joined by ", ".
std::string preset_names();

}  // namespace brelk::contracts::presets
