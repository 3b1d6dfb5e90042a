#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command-policy document: its records, reader and writer, the built-in and
// permissive documents, resolution and the tightening merge.
namespace brelk::contracts::policy {

// The words of a normalised document, in the order its messages list them.
inline constexpr std::array<std::string_view, 3> kActions = {"allow", "ask", "deny"};
inline constexpr std::array<std::string_view, 2> kAccesses = {"read_write", "write_only"};
inline constexpr std::array<std::string_view, 2> kScopes = {"any", "outside_workspace"};

// Whether `word` is exactly one of `words` (case-sensitive, nothing trimmed).
template <std::size_t N>
constexpr bool is_one_of(const std::array<std::string_view, N>& words,
                         std::string_view word) noexcept {
    for (const auto w : words)
        if (w == word) return true;
    return false;
}

struct CommandRule {
    std::string pattern;
    std::string action;  // "allow", "ask" or "deny"
    bool is_regex = false;
    std::string scope = "any";  // "any" or "outside_workspace"
    bool enabled = true;
    std::optional<std::string> id;
    std::optional<std::string> label;

    // The label as written (untrimmed) when present and not blank, else the pattern.
    std::string display_label() const;

    friend bool operator==(const CommandRule&, const CommandRule&) = default;
};

struct PathRule {
    std::string pattern;
    std::string access;  // "read_write" or "write_only"
    std::string action;  // "allow", "ask" or "deny"
    std::vector<std::string> excludes;
    bool enabled = true;
    std::optional<std::string> id;
    std::optional<std::string> label;

    std::string display_label() const;

    friend bool operator==(const PathRule&, const PathRule&) = default;
};

struct CommandPolicyConfig {
    std::int32_t schema_version = 1;
    bool enabled = true;
    std::string write_outside_workspace = "ask";
    bool windows_low_integrity_write_sandbox = false;
    std::vector<CommandRule> commands;
    std::vector<PathRule> paths;
    std::vector<std::string> hidden_env;

    friend bool operator==(const CommandPolicyConfig&, const CommandPolicyConfig&) = default;
};

enum class PolicyLoadErrorKind { NotFound, Empty, ReadFailed, InvalidJson, Invalid };

// A failure to read a policy file. `path` is the display text of the path;
// `detail` is the system error (ReadFailed), the parser's message (InvalidJson)
// or the validation message (Invalid).
struct PolicyLoadError {
    PolicyLoadErrorKind kind = PolicyLoadErrorKind::Invalid;
    std::string path;
    std::string detail;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const PolicyLoadError&, const PolicyLoadError&) = default;
};

// How normalize_and_validate treats hiddenEnv entries.
struct ValidationOptions {
    // Also drop an entry that equals an earlier one ignoring ASCII case (the
    // first form stays); otherwise only exact duplicates are dropped.
    bool hidden_env_ignore_ascii_case = false;
};

// Checks a read document and gives its normalised copy (patterns trimmed,
// words lower-cased, empty scopes "any", lists cleaned), or the first failure's text.
std::expected<CommandPolicyConfig, std::string> normalize_and_validate(
    const CommandPolicyConfig& config, const ValidationOptions& options = {});

// Reads and validates one parsed document; the error is the message to show.
std::expected<CommandPolicyConfig, std::string> parse_command_policy(const nlohmann::json& value);

// Reads a file (a leading UTF-8 BOM is skipped) and parses it.
std::expected<CommandPolicyConfig, PolicyLoadError> load_policy_file(
    const std::filesystem::path& path);

// Deep copy with the first ASCII capital of every object key lowered; on a
// clash the key that was already lower-case wins.
nlohmann::json lowercase_key_initials(const nlohmann::json& value);

// Trims, ASCII-lowercases and checks an action; `field` names it in the error.
std::expected<std::string, std::string> normalize_action(std::string_view value,
                                                         std::string_view field);

// The document in its file form (camelCase keys in declaration order).
nlohmann::ordered_json to_json(const CommandPolicyConfig& config);

// "deny" 2, "ask" 1, anything else 0.
int action_rank(std::string_view action) noexcept;
// The second when strictly stricter, else the first.
std::string stricter_action(std::string_view first, std::string_view second);
bool is_read_write(std::string_view access) noexcept;
bool is_not_allow(std::string_view action) noexcept;

CommandPolicyConfig built_in_policy();
CommandPolicyConfig permissive_policy();

// A document at least as strict as both; `first` is the overlay, `second` the base.
CommandPolicyConfig merge_policy_configs(const CommandPolicyConfig& first,
                                         const CommandPolicyConfig& second);

// The run's effective policy from --policy, --no-policy, the default file and an overlay.
std::expected<CommandPolicyConfig, PolicyLoadError> resolve_command_policy(
    const std::optional<std::string>& explicit_path, bool no_policy,
    const std::optional<std::filesystem::path>& default_path,
    const std::optional<CommandPolicyConfig>& overlay);

}  // namespace brelk::contracts::policy
