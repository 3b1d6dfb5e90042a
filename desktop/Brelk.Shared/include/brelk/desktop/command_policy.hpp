#pragma once

// The command policy as the desktop's policy editor sees it: the words a
// document may use, the platform's way of enforcing it, the check a document
// passes before it is saved, and the built-in document. The records are the
// host's (tov::CommandPolicyConfig, tov::CommandRule, tov::PathRule,
// tov::CommandPolicySnapshot) and the rules are the ones the agent and the
// host apply; nothing here has its own copy of them.
//
//     auto saved = NormalizeAndValidate(edited);
//     if (!saved) show_error(saved.error().message);   // "Command policy rule pattern cannot be
//     empty." else send(*saved);

#include <optional>
#include <span>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_policy.hpp"

namespace brelk::desktop {

// Each IsValid accepts exactly one of the words (case-sensitive, nothing
// trimmed); no value is not valid. Callers trim and lower-case first.
struct PolicyActions {
    static constexpr std::string_view Allow = "allow";
    static constexpr std::string_view Ask = "ask";
    static constexpr std::string_view Deny = "deny";
    static std::span<const std::string_view> All() noexcept;
    static bool IsValid(std::optional<std::string_view> value) noexcept;
};

struct PathAccesses {
    static constexpr std::string_view ReadWrite = "read_write";
    static constexpr std::string_view WriteOnly = "write_only";
    static std::span<const std::string_view> All() noexcept;
    static bool IsValid(std::optional<std::string_view> value) noexcept;
};

struct CommandScopes {
    static constexpr std::string_view Any = "any";
    static constexpr std::string_view OutsideWorkspace = "outside_workspace";
    static std::span<const std::string_view> All() noexcept;
    static bool IsValid(std::optional<std::string_view> value) noexcept;
};

// How a platform enforces the policy. The editor explains Current until the
// host reports its own word in CommandPolicySnapshot::platform_enforcement.
struct PolicyEnforcementLevels {
    static constexpr std::string_view WindowsGuardrail = "windows_guardrail";
    static constexpr std::string_view MacosSandbox = "macos_sandbox";
    // Deny rules over writes outside the project and the home folder are also
    // enforced by the kernel (Landlock).
    static constexpr std::string_view LinuxLandlock = "linux_landlock";
    static constexpr std::string_view Current = LinuxLandlock;
    static std::span<const std::string_view> All() noexcept;
};

// The document the editor sends: patterns trimmed, words trimmed and
// lower-cased, an empty scope "any", excludes and hidden variables cleaned;
// regular expressions compiled (never run) with the agent's engine. Or an
// Input error with the first failure's sentence. `config` is not changed.
Result<tov::CommandPolicyConfig> NormalizeAndValidate(const tov::CommandPolicyConfig& config);

struct DefaultCommandPolicy {
    // A new built-in document (12 command rules, 6 path rules), already normalised.
    static tov::CommandPolicyConfig Create();
};

}  // namespace brelk::desktop
