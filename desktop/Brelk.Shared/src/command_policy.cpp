// The desktop's names for the shared command-policy rules.
#include "brelk/desktop/command_policy.hpp"

#include <array>

namespace brelk::desktop {
namespace {

namespace policy = contracts::policy;

constexpr std::array<std::string_view, 3> kEnforcementLevels = {
    PolicyEnforcementLevels::WindowsGuardrail, PolicyEnforcementLevels::MacosSandbox,
    PolicyEnforcementLevels::LinuxLandlock};

template <std::size_t N>
bool is_valid(const std::array<std::string_view, N>& words,
              std::optional<std::string_view> value) noexcept {
    return value && policy::is_one_of(words, *value);
}

}  // namespace

std::span<const std::string_view> PolicyActions::All() noexcept { return policy::kActions; }
bool PolicyActions::IsValid(std::optional<std::string_view> value) noexcept {
    return is_valid(policy::kActions, value);
}

std::span<const std::string_view> PathAccesses::All() noexcept { return policy::kAccesses; }
bool PathAccesses::IsValid(std::optional<std::string_view> value) noexcept {
    return is_valid(policy::kAccesses, value);
}

std::span<const std::string_view> CommandScopes::All() noexcept { return policy::kScopes; }
bool CommandScopes::IsValid(std::optional<std::string_view> value) noexcept {
    return is_valid(policy::kScopes, value);
}

std::span<const std::string_view> PolicyEnforcementLevels::All() noexcept {
    return kEnforcementLevels;
}

Result<tov::CommandPolicyConfig> NormalizeAndValidate(const tov::CommandPolicyConfig& config) {
    return tov::CommandPolicyConfig::normalize_and_validate(config);
}

tov::CommandPolicyConfig DefaultCommandPolicy::Create() {
    return tov::CommandPolicyConfig::built_in();
}

}  // namespace brelk::desktop
