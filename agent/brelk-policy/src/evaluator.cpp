#include "brelk/policy/evaluator.hpp"

#include <mutex>

#include "brelk/contracts/text.hpp"

namespace brelk::policy::evaluator {
namespace text = contracts::text;
using path_extractor::PathTarget;

namespace {

// "deny" 2, "ask" 1, "allow" 0; an unknown action counts as a deny.
int rank(std::string_view action) noexcept {
    if (action == "allow") return 0;
    if (action == "ask") return 1;
    return 2;
}

PolicyDecision allow() { return PolicyDecision{}; }

// The rule selection shared by command and path rules: a deny ends it, the most
// specific ask wins unless an allow rule is at least as specific.
template <class Rule>
class Selection {
public:
    // Returns true when a deny rule ended the selection.
    bool offer(const Rule& rule) {
        const auto& action = rule.rule.action;
        const auto specificity = static_cast<long>(text::char_count(rule.rule.pattern));
        if (action != "ask" && action != "allow") {  // "deny", or an action no one validated
            deny_ = &rule;
            return true;
        }
        if (action == "ask") {
            if (!ask_ || specificity >= ask_specificity_) {
                ask_ = &rule;
                ask_specificity_ = specificity;
            }
        } else {
            best_allow_ = std::max(best_allow_, specificity);
        }
        return false;
    }
    const Rule* deny() const { return deny_; }
    // The winning ask rule, or null for allow.
    const Rule* ask() const { return ask_ && ask_specificity_ > best_allow_ ? ask_ : nullptr; }
    bool explicitly_allowed() const { return best_allow_ >= 0 && (!ask_ || ask_specificity_ <= best_allow_); }

private:
    const Rule* deny_ = nullptr;
    const Rule* ask_ = nullptr;
    long ask_specificity_ = -1;
    long best_allow_ = -1;
};

PolicyDecision command_rule_decision(const CompiledCommandRule& r) {
    return PolicyDecision{r.rule.action, r.rule.id, r.rule.pattern,
                          "command rule '" + r.rule.display_label() + "'"};
}

PolicyDecision path_rule_decision(const CompiledPathRule& r, const std::string& target) {
    return PolicyDecision{r.rule.action, r.rule.id, r.rule.pattern,
                          "path rule '" + r.rule.display_label() + "' (" + target + ")"};
}

std::optional<path_glob::PathVariant> variant(std::string text) {
    auto segments = path_glob::split_segments(text);
    return path_glob::PathVariant{std::move(text), std::move(segments)};
}

path_glob::PathCandidate candidate_of(const PathTarget& t, const std::optional<std::string>& resolved,
                                      const std::optional<std::string>& glob, const PolicyPathContext& ctx) {
    path_glob::PathCandidate c;
    c.glob = glob.has_value();
    if (glob) {
        c.absolute = variant(*glob);
        if (!ctx.workspace_root.empty() && glob->starts_with(ctx.workspace_prefix))
            c.relative = variant(glob->substr(ctx.workspace_prefix.size()));
    } else if (resolved) {
        c.absolute = variant(*resolved);
        if (!ctx.workspace_root.empty()) {
            if (*resolved == ctx.workspace_root) c.relative = variant(".");
            else if (resolved->starts_with(ctx.workspace_prefix))
                c.relative = variant(resolved->substr(ctx.workspace_prefix.size()));
        }
    }
    if (auto written = path_glob::expand_path_variables(text::trim(t.path), ctx)) {
        const bool same = (c.absolute && c.absolute->text == *written) || (c.relative && c.relative->text == *written);
        if (!same) c.as_written = variant(std::move(*written));
    }
    return c;
}

constexpr const char* kDepthReason = "nested script too deep to check";
constexpr const char* kProtectedReason = "access to the host's data folder is prohibited";

PolicyDecision ask_instead(PolicyDecision d, std::string_view why) {
    d.action = "ask";
    d.reason = d.reason.value_or("") + " (" + std::string(why) + ")";
    return d;
}

bool has_dynamic_word(const ShellCommand& c) {
    return c.program_dynamic || std::any_of(c.args.begin(), c.args.end(), [](const auto& w) { return w.dynamic; });
}

// A command that would leave a child agent without the policy it inherits
// through the BRELK_CODE_ variables: it drops or overwrites them, clears the
// environment, or starts brelk-code with a policy of its own choosing.
std::optional<PolicyDecision> inherited_policy_decision(const ShellCommand& c) {
    auto ask = [](const std::string& what) {
        return PolicyDecision{"ask", "internal.inherited-policy", what,
                              "dropping the command policy this session hands to child agents (" + what + ")"};
    };
    auto policy_variable = [](std::string_view name) { return name.starts_with("BRELK_CODE_"); };
    for (const auto& a : c.assignments)
        if (policy_variable(a.text)) return ask(a.text);
    for (const auto& w : c.env_removed)
        if (w.dynamic || policy_variable(w.text)) return ask(c.program + " " + w.text);
    if (c.env_cleared) return ask(c.command_word + " clearing the environment");
    if (c.program == "brelk-code" || c.program_dynamic) {
        for (const auto& a : c.args) {
            if (a.text == "--no-policy" || a.text == "--policy" || a.text.starts_with("--policy=")) return ask(a.text);
            if (c.program_dynamic && policy_variable(a.text)) return ask(a.text);
        }
    }
    return std::nullopt;
}
constexpr const char* kFailureReason = "the command policy could not be evaluated";

}  // namespace

Verdict verdict(const PolicyDecision& d) noexcept {
    if (d.action == "allow") return Verdict::Allow;
    if (d.action == "ask") return Verdict::Ask;
    return Verdict::Deny;
}

PolicyDecision stricter(const PolicyDecision& a, const PolicyDecision& b) { return rank(a.action) >= rank(b.action) ? a : b; }

std::string blocked_message(const PolicyDecision& decision, bool needs_unavailable_approval) {
    const std::string reason = decision.reason.value_or("");
    if (needs_unavailable_approval)
        return "Blocked by command policy (" + reason +
               "): this action requires user approval, which is unavailable in non-interactive mode. Do not attempt "
               "to bypass or work around this restriction; report it to the user.";
    return "Blocked by command policy (" + reason +
           "). Do not attempt to bypass or work around this restriction; report the limitation to the user.";
}

Result<std::shared_ptr<PolicyEvaluator>> PolicyEvaluator::create(CommandPolicyConfig config, EvaluatorOptions options) {
    std::shared_ptr<PolicyEvaluator> e(new PolicyEvaluator());
    e->context_ = PolicyPathContext::make(options.working_dir, options.home, options.scratch, options.temp);
    for (const auto& f : options.protected_folders) {
        const auto n = path_glob::normalize_optional_dir(f.path);
        if (!n) continue;
        Folder folder{*n, path_glob::with_trailing_separator(*n), path_glob::split_segments(*n), {}};
        folder.segments.emplace_back("**");
        for (const auto& x : f.exceptions) {
            const auto under = path_glob::normalize_optional_dir(path_glob::join_relative(*n, x));
            if (under) folder.exceptions.emplace_back(*under, path_glob::with_trailing_separator(*under));
        }
        e->protected_folders_.push_back(std::move(folder));
    }
    e->guard_only_ = !config.enabled;
    for (const auto& f : options.policy_files) {
        if (text::is_blank(f)) continue;
        const auto n = path_glob::normalize_path(f);
        if (!n) continue;
        auto trimmed = path_glob::trim_trailing_separators(*n);
        if (std::find(e->policy_files_.begin(), e->policy_files_.end(), trimmed) == e->policy_files_.end())
            e->policy_files_.push_back(std::move(trimmed));
    }
    for (const auto& r : config.commands) {
        if (!r.enabled || e->guard_only_) continue;
        auto compiled = compile_command_rule(r);
        if (!compiled) return std::unexpected(compiled.error());
        e->command_rules_.push_back(std::move(*compiled));
    }
    for (const auto& r : config.paths) {
        if (!r.enabled || e->guard_only_) continue;
        if (auto compiled = compile_path_rule(r, e->context_)) e->path_rules_.push_back(std::move(*compiled));
    }

    std::vector<std::string> deny_names, ask_names;
    for (const auto& r : config.commands) {
        if (!r.enabled) continue;
        auto name = r.display_label();
        if (r.scope == "outside_workspace") name += " (outside workspace)";
        if (r.action == "deny") deny_names.push_back(std::move(name));
        else if (r.action == "ask") ask_names.push_back(std::move(name));
    }
    for (const auto& r : config.paths) {
        if (!r.enabled) continue;
        if (r.action == "deny") deny_names.push_back(r.display_label());
        else if (r.action == "ask") ask_names.push_back(r.display_label());
    }
    if (config.write_outside_workspace == "ask") ask_names.emplace_back("write outside workspace");
    else if (config.write_outside_workspace == "deny") deny_names.emplace_back("write outside workspace");
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& n : v) s += (s.empty() ? "" : ", ") + n;
        return s;
    };
    if (!e->guard_only_ && !(deny_names.empty() && ask_names.empty() && config.commands.empty())) {
        std::string parts;
        if (!deny_names.empty()) parts = "deny=[" + join(deny_names) + "]";
        if (!ask_names.empty()) parts += (parts.empty() ? "" : "; ") + std::string("ask=[") + join(ask_names) + "]";
        e->summary_ = "Command policy active: " + parts +
                      ". Ask rules require user confirmation (blocked when non-interactive). Do not bypass blocked "
                      "commands.";
    }
    e->dialect_ = options.dialect;
    e->config_ = std::move(config);
    return e;
}

bool PolicyEvaluator::hides_env(std::string_view name) const {
    if (!config_.enabled) return false;
    return std::any_of(config_.hidden_env.begin(), config_.hidden_env.end(),
                       [name](const std::string& entry) { return path_glob::match_segment(name, entry, true); });
}

std::size_t PolicyEvaluator::cached_decisions() const {
    std::shared_lock lock(cache_mutex_);
    return cache_.size();
}

PolicyDecision PolicyEvaluator::evaluate(std::string_view command) const noexcept {
    try {
        if ((!config_.enabled && protected_folders_.empty()) || text::is_blank(command)) return allow();
        {
            std::shared_lock lock(cache_mutex_);
            if (const auto it = cache_.find(std::string(command)); it != cache_.end()) return it->second;
        }
        PolicyDecision d = decide(command);
        if (command.size() <= kCacheableBytes) {
            std::unique_lock lock(cache_mutex_);
            if (cache_.size() < kCacheEntries) cache_.try_emplace(std::string(command), d);
        }
        return d;
    } catch (...) {
        // A command never runs because the policy could not be consulted.
        return PolicyDecision{"deny", "internal.policy-error", std::nullopt, kFailureReason};
    }
}

PolicyDecision PolicyEvaluator::rule_selection(const ShellCommand& c, std::string_view text, bool wildcards) const {
    Selection<CompiledCommandRule> sel;
    for (const auto& r : command_rules_) {
        if (!command_rule_matches(r, c, text, context_, wildcards)) continue;
        if (sel.offer(r)) return command_rule_decision(*sel.deny());
    }
    if (const auto* ask = sel.ask()) return command_rule_decision(*ask);
    return allow();
}

PolicyDecision PolicyEvaluator::command_decision(const ShellCommand& c, std::string_view text) const {
    PolicyDecision result = c.program_dynamic ? allow() : rule_selection(c, text, false);
    if (verdict(result) == Verdict::Deny) return result;
    if (has_dynamic_word(c)) result = stricter(result, dynamic_command_decision(c, text));
    if (!guard_only_)
        if (auto inherited = inherited_policy_decision(c)) result = stricter(result, *inherited);
    return result;
}

// A command whose name or arguments are only known when it runs asks where a
// rule could match what it turns out to be.
PolicyDecision PolicyEvaluator::dynamic_command_decision(const ShellCommand& c, std::string_view text) const {
    constexpr std::string_view why = "part of the command is only known when it runs";
    if (!c.program_dynamic) {
        const auto d = rule_selection(c, text, true);
        return verdict(d) == Verdict::Allow ? d : ask_instead(d, why);
    }
    PolicyDecision result = allow();
    std::vector<std::string> tried;
    for (const auto& r : command_rules_) {
        if (r.regex || r.program.empty() || r.rule.action == "allow") continue;
        if (std::find(tried.begin(), tried.end(), r.program) != tried.end()) continue;
        tried.push_back(r.program);
        ShellCommand probe = c;
        probe.program = r.program;
        probe.program_dynamic = false;
        // An unquoted name may split into the name and more words.
        probe.args.push_back(shell_tokenizer::ShellWord{.dynamic = true});
        const auto d = rule_selection(probe, text, true);
        if (verdict(d) != Verdict::Allow) result = stricter(result, ask_instead(d, why));
    }
    // Whatever it is, it may change the paths it names.
    ShellCommand as_delete = c;
    as_delete.program = "rm";
    as_delete.program_dynamic = false;
    const auto paths = path_decision(as_delete).decision;
    if (verdict(paths) != Verdict::Allow) result = stricter(result, ask_instead(paths, why));
    return result;
}

std::optional<PolicyDecision> PolicyEvaluator::guarded_path_decision(const PathTarget& t,
                                                                     const std::optional<std::string>& resolved,
                                                                     const std::optional<std::string>& glob) const {
    auto glob_segments = glob ? path_glob::split_segments(*glob) : std::vector<std::string>{};
    const auto reach = glob ? path_glob::resolve_wildcard_prefix(t.path, context_) : std::nullopt;
    // Deleting or moving a folder takes everything below it along.
    const auto resolved_prefix = resolved ? path_glob::with_trailing_separator(*resolved) : std::string();
    auto removes = [&](const std::string& path) {
        return t.del && resolved && path_glob::is_within(path, *resolved, resolved_prefix);
    };
    auto glob_below = glob_segments;
    glob_below.emplace_back("**");
    for (const auto& f : protected_folders_) {
        auto excepted = [&](const std::string& p) {
            return std::any_of(f.exceptions.begin(), f.exceptions.end(),
                               [&](const auto& x) { return path_glob::is_within(p, x.first, x.second); });
        };
        const bool hit = (resolved && path_glob::is_within(*resolved, f.path, f.prefix) && !excepted(*resolved)) ||
                         (glob && path_glob::globs_overlap(glob_segments, f.segments) && !(reach && excepted(*reach))) ||
                         removes(f.path) ||
                         (t.del && glob && path_glob::globs_overlap(glob_below, path_glob::split_segments(f.path)));
        if (hit) return PolicyDecision{"deny", "internal.protected-folder", t.path, kProtectedReason};
    }
    if (!t.write) return std::nullopt;
    const bool policy_file = std::any_of(policy_files_.begin(), policy_files_.end(), [&](const std::string& f) {
        if (resolved) return *resolved == f || removes(f);
        return glob && path_glob::globs_overlap(t.del ? glob_below : glob_segments, path_glob::split_segments(f));
    });
    if (policy_file)
        return PolicyDecision{"deny", "internal.policy-file", t.path, "modifying the active policy file is prohibited"};
    return std::nullopt;
}

bool PolicyEvaluator::dynamic_target_may_match(const PathTarget& t) const {
    if (guard_only_) return false;
    if (!protected_folders_.empty()) return true;
    if (t.write && (!policy_files_.empty() || config_.write_outside_workspace != "allow")) return true;
    return std::any_of(path_rules_.begin(), path_rules_.end(), [&](const CompiledPathRule& r) {
        return r.rule.action != "allow" && (r.rule.access != "write_only" || t.write);
    });
}

PolicyEvaluator::PathPhase PolicyEvaluator::path_decision(const ShellCommand& c) const {
    PolicyDecision result = allow();
    for (const auto& t : path_extractor::extract_targets(c)) {
        // A dynamic target is placed only by a literal start of its own (`~/.ssh/$f`).
        const bool placed = !t.dynamic || t.path.starts_with('/') || t.path.starts_with('~');
        const auto resolved = placed ? path_glob::resolve_literal_path(t.path, context_) : std::nullopt;
        const auto glob = placed && path_glob::has_glob(t.path) ? path_glob::resolve_glob_path(t.path, context_)
                                                                : std::nullopt;

        if (auto guarded = guarded_path_decision(t, resolved, glob)) return {std::move(*guarded), true};

        bool explicitly_allowed = false;
        if (!path_rules_.empty()) {
            const auto cand = candidate_of(t, resolved, glob, context_);
            Selection<CompiledPathRule> sel;
            for (const auto& r : path_rules_) {
                if (r.rule.access == "write_only" && !t.write) continue;
                if (!path_glob::candidate_matches(cand, r.pattern)) continue;
                if (std::any_of(r.excludes.begin(), r.excludes.end(),
                                [&](const path_glob::PathPattern& e) { return path_glob::candidate_matches(cand, e); }))
                    continue;
                if (sel.offer(r)) return {path_rule_decision(*sel.deny(), t.path), true};
            }
            if (const auto* ask = sel.ask()) result = stricter(result, path_rule_decision(*ask, t.path));
            else explicitly_allowed = sel.explicitly_allowed();
        }

        // A wildcard target is judged by the folder its literal prefix names.
        const auto reach = resolved ? resolved : path_glob::resolve_wildcard_prefix(t.path, context_);
        if (!explicitly_allowed && t.write && !guard_only_ && config_.write_outside_workspace != "allow" && reach &&
            !path_glob::is_within_session_roots(*reach, context_)) {
            PolicyDecision outside{config_.write_outside_workspace, "policy.write-outside-workspace", t.path,
                                   "write outside workspace (" + t.path + ")"};
            if (verdict(outside) == Verdict::Deny) return {std::move(outside), true};
            result = stricter(result, outside);
        }
        if (t.dynamic && dynamic_target_may_match(t))
            result = stricter(result, PolicyDecision{"ask", "internal.dynamic-path", t.path,
                                                     t.path.empty() ? std::string("a path only known when the command runs")
                                                                    : "a path only known when the command runs (" + t.path + ")"});
    }
    return {std::move(result), false};
}

PolicyDecision PolicyEvaluator::decide(std::string_view command) const {
    PolicyDecision result = allow();
    if (text::is_blank(command)) return result;
    std::vector<ShellCommand> commands;
    shell_tokenizer::TokenizeNotes notes;
    shell_tokenizer::tokenize(command, dialect_, commands, 0, &notes);
    for (const auto& c : commands) {
        result = stricter(result, command_decision(c, command));
        if (verdict(result) == Verdict::Deny) return result;
        auto path = path_decision(c);
        if (path.final) return stricter(result, path.decision);
        result = stricter(result, path.decision);
        if (verdict(result) == Verdict::Deny) return result;
    }
    if (notes.depth_exceeded)
        result = stricter(result, PolicyDecision{"ask", "internal.nesting-depth", std::nullopt, kDepthReason});
    return result;
}

}  // namespace brelk::policy::evaluator
