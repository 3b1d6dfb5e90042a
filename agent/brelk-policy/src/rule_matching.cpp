// Compiling command and path rules and matching command rules.
#include <re2/re2.h>

#include "brelk/contracts/text.hpp"
#include "brelk/policy/evaluator.hpp"

namespace brelk::policy::evaluator {
namespace text = contracts::text;
using path_extractor::PathTarget;

Result<CompiledCommandRule> compile_command_rule(const CommandRule& rule) {
    CompiledCommandRule c{rule, {}, {}, nullptr};
    if (rule.is_regex) {
        auto re = std::make_shared<re2::RE2>(
            re2::StringPiece(rule.pattern.data(), rule.pattern.size()), re2::RE2::Quiet);
        if (!re->ok())
            return fail(ErrorKind::Internal, "CommandPolicyConfig contains an invalid regex rule");
        c.regex = std::move(re);
        return c;
    }
    std::vector<std::string> words;
    std::string current;
    const std::string_view p = rule.pattern;
    for (std::size_t pos = 0; pos < p.size();) {
        const auto at = pos;
        const auto cp = text::decode_next(p, pos);
        if (text::is_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(p.substr(at, pos - at));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    if (!words.empty()) {
        c.program = path_extractor::canonical_command(shell_tokenizer::program_name(words.front()));
        c.words.assign(words.begin() + 1, words.end());
    }
    return c;
}

std::optional<CompiledPathRule> compile_path_rule(const PathRule& rule,
                                                  const PolicyPathContext& context) {
    const auto slash = path_glob::to_slash_pattern(rule.pattern, context);
    if (!slash) return std::nullopt;
    CompiledPathRule c{rule, path_glob::compile_pattern(*slash), {}};
    for (const auto& e : rule.excludes)
        if (const auto s = path_glob::to_slash_pattern(e, context))
            c.excludes.push_back(path_glob::compile_pattern(*s));
    return c;
}

namespace {

// Where a target points: its resolved path, or for a wildcard target the
// folder its literal prefix names.
std::optional<std::string> reach_of(std::string_view path, const PolicyPathContext& ctx) {
    if (auto r = path_glob::resolve_literal_path(path, ctx)) return r;
    return path_glob::resolve_wildcard_prefix(path, ctx);
}

bool is_root_target(const PathTarget& t, const PolicyPathContext& ctx) {
    if (t.dynamic) return false;  // judged by the wildcard pass
    const auto trimmed = text::trim(t.path);
    if (trimmed == "/" || trimmed == "/*") return true;
    const auto reach = reach_of(t.path, ctx);
    return reach && *reach == "/";
}

bool is_home_target(const PathTarget& t, const PolicyPathContext& ctx) {
    auto stripped = text::trim(t.path);
    while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\'))
        stripped.remove_suffix(1);
    if (!stripped.empty() && (stripped == "~" || stripped == "$HOME" || stripped == "${HOME}" ||
                              text::ascii_iequals(stripped, "%USERPROFILE%") ||
                              text::ascii_iequals(stripped, "$env:USERPROFILE")))
        return true;
    if (!ctx.home || ctx.home->empty()) return false;
    const auto home = path_glob::normalize_path(*ctx.home);
    const auto reach = reach_of(t.path, ctx);
    return home && reach &&
           path_glob::trim_trailing_separators(*reach) ==
               path_glob::trim_trailing_separators(*home);
}

bool is_outside_target(const PathTarget& t, const PolicyPathContext& ctx) {
    const auto trimmed = text::trim(t.path);
    if (trimmed == "/" || trimmed == "~" || trimmed == "/*" || trimmed == "~/" || trimmed == "~\\")
        return true;
    const auto reach = reach_of(t.path, ctx);
    return reach && !path_glob::is_within_session_roots(*reach, ctx);
}

// A long option of rm as its option parser reads it: the full name or any
// unambiguous start of it (`--recur`, `--f`).
bool rm_long_option(std::string_view a, std::string_view full) {
    const auto name = text::ascii_lowercase(
        a.substr(2, a.find('=') == std::string_view::npos ? a.npos : a.find('=') - 2));
    return !name.empty() && full.starts_with(name);
}

// rm reads a cluster of its one-letter options of any length (`-vvvvrf`).
bool is_rm_cluster(std::string_view a) {
    return a.size() >= 2 && std::all_of(a.begin() + 1, a.end(), [](char c) {
               return std::string_view("dfiIrRv").find(c) != std::string_view::npos;
           });
}

bool flag_found(char f, const std::vector<std::string>& args, const std::vector<bool>& dynamic,
                bool is_rm, bool& blocked) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const auto& a = args[k];
        if (dynamic[k]) return true;
        if (a == "--") {
            blocked = true;
            return false;
        }
        if (a.starts_with("--")) {
            if (is_rm && ((f == 'r' && rm_long_option(a, "recursive")) ||
                          (f == 'f' && rm_long_option(a, "force"))))
                return true;
            continue;
        }
        if (is_rm && is_rm_cluster(a)) {
            const auto cluster = std::string_view(a).substr(1);
            if (cluster.find(f) != std::string_view::npos ||
                (f == 'r' && cluster.find('R') != std::string_view::npos))
                return true;
            continue;
        }
        if (a.starts_with('-')) {
            if (is_rm && ((f == 'r' &&
                           (text::ascii_iequals(a, "-r") || text::ascii_iequals(a, "-recurse"))) ||
                          (f == 'f' && text::ascii_iequals(a, "-force"))))
                return true;
            if (a.find('=') == std::string::npos && a.size() <= 6) {
                const auto cluster = std::string_view(a).substr(1);
                if (cluster.find(f) != std::string_view::npos) return true;
                // For rm, `-R` means the same as `-r` also inside a cluster.
                if (is_rm && f == 'r' && cluster.find('R') != std::string_view::npos) return true;
            }
            continue;
        }
        if (is_rm && ((f == 'r' && text::ascii_iequals(a, "/s")) ||
                      (f == 'f' && text::ascii_iequals(a, "/q"))))
            return true;
    }
    return false;
}

// mkfs.ext4, mkfs.vfat ... and the formatters they are other names of.
bool is_mkfs(std::string_view name) {
    if (name.size() >= 5 && text::ascii_istarts_with(name, "mkfs.")) return true;
    for (const std::string_view alias : {"mke2fs", "mkdosfs", "mkntfs", "mkexfatfs"})
        if (text::ascii_iequals(name, alias)) return true;
    return false;
}

// `of=//dev/sda`, `of=/./dev/sda` and `of=/dev/../dev/sda` for the word `of=/dev/`:
// the value after the `=` names a path below the word's path once both are
// normalised (a relative value against the command's folder).
bool assigned_path_below(std::string_view arg, std::string_view word, const ShellCommand& c,
                         const PolicyPathContext& ctx) {
    const auto eq = word.find('=');
    const auto key = word.substr(0, eq + 1);
    const auto prefix = word.substr(eq + 1);
    if (!prefix.starts_with('/') || arg.size() <= key.size() || !text::ascii_istarts_with(arg, key))
        return false;
    std::string value(arg.substr(key.size()));
    if (!value.starts_with('/') && !value.starts_with('~') && !value.starts_with('$') &&
        !c.cwd_dynamic && !c.cwd.empty())
        value = c.cwd + "/" + value;
    const auto resolved = path_glob::resolve_literal_path(value, ctx);
    const auto below = path_glob::normalize_path(prefix);
    if (!resolved || !below) return false;
    const auto folder = path_glob::with_trailing_separator(*below);
    const auto path = path_glob::with_trailing_separator(*resolved);
    return text::ascii_istarts_with(path, folder);
}

}  // namespace

bool command_rule_matches(const CompiledCommandRule& rule, const ShellCommand& c,
                          std::string_view command_text, const PolicyPathContext& ctx,
                          bool wildcards) {
    if (rule.regex)
        return re2::RE2::PartialMatch(re2::StringPiece(command_text.data(), command_text.size()),
                                      *rule.regex);

    const std::string name = path_extractor::canonical_command(c.program);
    if (name.empty() || rule.program.empty()) return false;
    bool by_equality = text::ascii_iequals(rule.program, name);
    if (!by_equality) {
        if (!(rule.program == "mkfs" && is_mkfs(name))) return false;
    }
    std::vector<std::string> args;
    std::vector<bool> dynamic;
    args.reserve(c.args.size());
    for (const auto& w : c.args) {
        args.push_back(w.text);
        dynamic.push_back(wildcards && w.dynamic);
    }
    const bool any_dynamic = std::find(dynamic.begin(), dynamic.end(), true) != dynamic.end();

    std::optional<std::vector<PathTarget>> targets;
    auto get_targets = [&]() -> const std::vector<PathTarget>& {
        if (!targets) targets = path_extractor::extract_targets(c);
        return *targets;
    };

    std::size_t p = 0;
    if (by_equality && rule.program == "git" && !args.empty()) {
        while (p < args.size() && !args[p].empty() && args[p][0] == '-') {
            const auto& a = args[p];
            const bool with_value = a == "-C" || a == "-c" || a == "--git-dir" ||
                                    a == "--work-tree" || a == "--namespace" ||
                                    a == "--config-env" || a == "--super-prefix";
            p += with_value ? 2 : 1;
        }
    }
    const bool is_rm = name == "rm";

    // A word only known when the command runs may be any target.
    auto dynamic_target = [&](const std::vector<PathTarget>& ts) {
        return wildcards &&
               (any_dynamic ||
                std::any_of(ts.begin(), ts.end(), [](const PathTarget& t) { return t.dynamic; }));
    };
    for (const auto& w : rule.words) {
        if (w == "/") {
            const auto& ts = get_targets();
            if (std::none_of(ts.begin(), ts.end(),
                             [&](const PathTarget& t) { return is_root_target(t, ctx); }) &&
                !dynamic_target(ts))
                return false;
        } else if (w == "~") {
            const auto& ts = get_targets();
            if (std::none_of(
                    ts.begin(), ts.end(),
                    [&](const PathTarget& t) { return !t.dynamic && is_home_target(t, ctx); }) &&
                !dynamic_target(ts))
                return false;
        } else if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
            if (args.empty()) return false;
            for (std::size_t k = 1; k < w.size(); ++k) {
                bool blocked = false;
                if (!flag_found(w[k], args, dynamic, is_rm, blocked)) return false;
            }
        } else if (w.starts_with("--")) {
            const std::string with_eq = w + "=";
            bool found = false;
            for (std::size_t k = 0; k < args.size(); ++k) {
                const auto& a = args[k];
                if (a == "--") return false;
                if (dynamic[k] || text::ascii_iequals(a, w) ||
                    text::ascii_istarts_with(a, with_eq)) {
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        } else if (w.find('=') != std::string::npos && w.back() == '/') {
            bool found = false;
            for (std::size_t k = 0; k < args.size() && !found; ++k)
                found = dynamic[k] || text::ascii_istarts_with(args[k], w) ||
                        assigned_path_below(args[k], w, c, ctx);
            if (!found) return false;
        } else {
            std::size_t q = p;
            while (q < args.size() && !dynamic[q] && !args[q].empty() && args[q][0] == '-') ++q;
            if (q >= args.size()) return false;
            if (dynamic[q]) {
                p = q + 1;
                continue;
            }
            const auto& candidate = args[q];
            if (w.starts_with('/') && !candidate.starts_with('/')) return false;
            if (!path_glob::match_segments(path_glob::split_segments(candidate),
                                           path_glob::split_segments(w), true))
                return false;
            p = q + 1;
        }
    }

    if (rule.rule.scope == "outside_workspace") {
        const auto& ts = get_targets();
        if (std::none_of(ts.begin(), ts.end(),
                         [&](const PathTarget& t) { return is_outside_target(t, ctx); }) &&
            !dynamic_target(ts))
            return false;
    }
    return true;
}

}  // namespace brelk::policy::evaluator
