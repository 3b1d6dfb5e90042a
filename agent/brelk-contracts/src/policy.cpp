// Built-in documents, strictness, the tightening merge and resolution.
#include "brelk/contracts/policy.hpp"

#include <map>
#include <tuple>

#include "brelk/contracts/text.hpp"

namespace brelk::contracts::policy {
namespace {

template <class Rule>
std::string display_label_of(const Rule& rule) {
    if (rule.label && !text::is_blank(*rule.label)) return *rule.label;
    return rule.pattern;
}

CommandRule builtin_command(const char* id, const char* pattern, const char* action,
                            const char* scope = "any") {
    CommandRule r;
    r.pattern = pattern;
    r.action = action;
    r.scope = scope;
    r.id = id;
    return r;
}

PathRule builtin_path(const char* id, const char* pattern, std::vector<std::string> excludes = {}) {
    PathRule r;
    r.pattern = pattern;
    r.access = "read_write";
    r.action = "ask";
    r.excludes = std::move(excludes);
    r.id = id;
    return r;
}

void append_unique(std::vector<std::string>& out, const std::vector<std::string>& in) {
    for (const auto& e : in)
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
}

}  // namespace

std::string CommandRule::display_label() const { return display_label_of(*this); }
std::string PathRule::display_label() const { return display_label_of(*this); }

int action_rank(std::string_view action) noexcept {
    if (action == "deny") return 2;
    if (action == "ask") return 1;
    return 0;
}

std::string stricter_action(std::string_view first, std::string_view second) {
    return std::string(action_rank(second) > action_rank(first) ? second : first);
}

bool is_read_write(std::string_view access) noexcept { return access == "read_write"; }
bool is_not_allow(std::string_view action) noexcept { return action != "allow"; }

CommandPolicyConfig built_in_policy() {
    CommandPolicyConfig c;
    c.commands = {
        builtin_command("default.rm-root", "rm -rf /", "deny"),
        builtin_command("default.rm-home", "rm -rf ~", "deny"),
        builtin_command("default.format-volume", "Format-Volume", "deny"),
        builtin_command("default.diskpart", "diskpart", "deny"),
        builtin_command("default.mkfs", "mkfs", "deny"),
        builtin_command("default.dd-dev", "dd of=/dev/", "deny"),
        builtin_command("default.git-push", "git push", "ask"),
        builtin_command("default.git-reset-hard", "git reset --hard", "ask"),
        builtin_command("default.git-clean", "git clean -f", "ask"),
        builtin_command("default.rm-outside", "rm -r", "ask", "outside_workspace"),
        builtin_command("default.sudo", "sudo", "ask"),
        builtin_command("default.reg-delete", "reg delete", "ask"),
    };
    c.paths = {
        builtin_path("default.ssh", "~/.ssh/**"),
        builtin_path("default.aws", "~/.aws/**"),
        builtin_path("default.gnupg", "~/.gnupg/**"),
        builtin_path("default.kube", "~/.kube/**"),
        builtin_path("default.dotenv", "**/.env"),
        builtin_path("default.dotenv-variants", "**/.env.*",
                     {"**/.env.example", "**/.env.sample", "**/.env.template"}),
    };
    return c;
}

CommandPolicyConfig permissive_policy() {
    CommandPolicyConfig c;
    c.enabled = false;
    c.write_outside_workspace = "allow";
    return c;
}

CommandPolicyConfig merge_policy_configs(const CommandPolicyConfig& first,
                                         const CommandPolicyConfig& second) {
    if (!first.enabled) return second;
    if (!second.enabled) return first;

    CommandPolicyConfig out;
    out.schema_version = 1;
    out.enabled = true;

    using CommandKey = std::tuple<std::string, bool, std::string>;
    std::map<CommandKey, std::size_t> command_keys;
    for (const auto& r : first.commands) {
        if (!r.enabled || !is_not_allow(r.action)) continue;
        command_keys[{r.pattern, r.is_regex, r.scope}] = out.commands.size();
        out.commands.push_back(r);
    }
    for (const auto& r : second.commands) {
        if (!r.enabled) continue;
        const CommandKey key{r.pattern, r.is_regex, r.scope};
        if (const auto it = command_keys.find(key); it != command_keys.end()) {
            auto& held = out.commands[it->second];
            held.action = stricter_action(held.action, r.action);
        } else if (is_not_allow(r.action)) {
            command_keys[key] = out.commands.size();
            out.commands.push_back(r);
        }
    }

    std::map<std::string, std::size_t> path_keys;
    for (const auto& r : first.paths) {
        if (!r.enabled || !is_not_allow(r.action)) continue;
        path_keys[r.pattern] = out.paths.size();
        out.paths.push_back(r);
    }
    for (const auto& r : second.paths) {
        if (!r.enabled) continue;
        if (const auto it = path_keys.find(r.pattern); it != path_keys.end()) {
            auto& held = out.paths[it->second];
            held.access = (is_read_write(held.access) || is_read_write(r.access)) ? "read_write"
                                                                                  : "write_only";
            std::vector<std::string> kept;
            for (const auto& e : held.excludes)
                if (std::find(r.excludes.begin(), r.excludes.end(), e) != r.excludes.end())
                    kept.push_back(e);
            held.excludes = std::move(kept);
            held.action = stricter_action(held.action, r.action);
        } else if (is_not_allow(r.action)) {
            path_keys[r.pattern] = out.paths.size();
            out.paths.push_back(r);
        }
    }

    append_unique(out.hidden_env, first.hidden_env);
    append_unique(out.hidden_env, second.hidden_env);
    out.write_outside_workspace =
        stricter_action(first.write_outside_workspace, second.write_outside_workspace);
    out.windows_low_integrity_write_sandbox =
        first.windows_low_integrity_write_sandbox || second.windows_low_integrity_write_sandbox;
    return out;
}

std::expected<CommandPolicyConfig, PolicyLoadError> resolve_command_policy(
    const std::optional<std::string>& explicit_path, bool no_policy,
    const std::optional<std::filesystem::path>& default_path,
    const std::optional<CommandPolicyConfig>& overlay) {
    CommandPolicyConfig base;
    if (no_policy) {
        base = permissive_policy();
    } else if (explicit_path && !text::is_blank(*explicit_path)) {
        auto loaded = load_policy_file(std::filesystem::path(*explicit_path));
        if (!loaded) return std::unexpected(loaded.error());
        base = std::move(*loaded);
    } else {
        std::error_code ec;
        const bool usable = default_path && !default_path->empty() &&
                            std::filesystem::status(*default_path, ec).type() !=
                                std::filesystem::file_type::not_found &&
                            !ec;
        if (usable) {
            auto loaded = load_policy_file(*default_path);
            if (!loaded) return std::unexpected(loaded.error());
            base = std::move(*loaded);
        } else {
            base = built_in_policy();
        }
    }
    if (overlay) return merge_policy_configs(*overlay, base);
    return base;
}

}  // namespace brelk::contracts::policy
