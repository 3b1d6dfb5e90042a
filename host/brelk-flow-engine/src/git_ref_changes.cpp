#include "git_ref_changes.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brelk::flow::git_ref_changes {
namespace {

// A long option of `git branch`: the short option it stands for here ('\0': one that changes
// nothing read below) and whether it takes the next argument as its value.
struct LongOption {
    std::string_view name;
    char as;
    bool takes_value;
};

constexpr std::array<LongOption, 32> kBranchOptions{{
    {"delete", 'd', false},
    {"move", 'm', false},
    {"copy", 'c', false},
    {"force", 'f', false},
    {"remotes", 'r', false},
    {"set-upstream-to", 'u', true},
    {"format", '\0', true},
    {"sort", '\0', true},
    {"points-at", '\0', true},
    {"contains", '\0', false},
    {"no-contains", '\0', false},
    {"merged", '\0', false},
    {"no-merged", '\0', false},
    {"all", '\0', false},
    {"list", '\0', false},
    {"verbose", '\0', false},
    {"quiet", '\0', false},
    {"track", '\0', false},
    {"no-track", '\0', false},
    {"unset-upstream", '\0', false},
    {"edit-description", '\0', false},
    {"show-current", '\0', false},
    {"create-reflog", '\0', false},
    {"ignore-case", '\0', false},
    {"recurse-submodules", '\0', false},
    {"column", '\0', false},
    {"no-column", '\0', false},
    {"color", '\0', false},
    {"no-color", '\0', false},
    {"abbrev", '\0', false},
    {"no-abbrev", '\0', false},
    {"omit-empty", '\0', false},
}};

// The option `--name` names, as git reads it: the exact name, else the one name it begins.
// An ambiguous or unknown one is refused by git; here it changes nothing.
std::optional<LongOption> branch_option(std::string_view name) {
    std::optional<LongOption> found;
    int prefixed = 0;
    for (const auto& option : kBranchOptions) {
        if (option.name == name) return option;
        if (option.name.starts_with(name)) {
            found = option;
            ++prefixed;
        }
    }
    return prefixed == 1 ? found : std::nullopt;
}

// The options and the other arguments of a branch command line.
struct BranchLine {
    std::string flags;  // short options, long ones as their short letter
    std::vector<std::string> names;
};

BranchLine read_branch_line(const std::vector<std::string>& args) {
    BranchLine line;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options || arg == "-" || !arg.starts_with('-')) {
            line.names.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg.starts_with("--")) {
            const std::string_view body = std::string_view(arg).substr(2);
            const auto equals = body.find('=');
            const auto option = branch_option(body.substr(0, equals));
            if (!option) continue;
            if (option->as != '\0') line.flags += option->as;
            if (option->takes_value && equals == std::string_view::npos) ++i;
        } else {
            // Bundled short options; -u takes the rest, or the next argument.
            for (std::size_t c = 1; c < arg.size(); ++c) {
                if (arg[c] == 'u') {
                    if (c + 1 == arg.size()) ++i;
                    break;
                }
                line.flags += arg[c];
            }
        }
    }
    return line;
}

bool has_any(std::string_view flags, std::string_view of) {
    return flags.find_first_of(of) != std::string_view::npos;
}

std::optional<GitRefChange> branch_change(const std::vector<std::string>& args) {
    const auto line = read_branch_line(args);
    const auto& names = line.names;
    GitRefChange change;
    const bool force = has_any(line.flags, "fDMC");
    if (has_any(line.flags, "dD")) {
        const std::string prefix = has_any(line.flags, "r") ? "refs/remotes/" : "refs/heads/";
        for (const auto& name : names) change.dropped_refs.push_back(prefix + name);
    } else if (has_any(line.flags, "mMcC")) {
        // The old branch's commits stay with the new name; a forced one overwrites a
        // branch of that name.
        if (!force || names.empty() || names.size() > 2) return std::nullopt;
        change.dropped_refs.push_back("refs/heads/" + names.back());
        change.kept_revisions.push_back(names.size() == 2 ? "refs/heads/" + names.front() : "HEAD");
    } else if (force) {
        if (names.empty() || names.size() > 2) return std::nullopt;
        change.dropped_refs.push_back("refs/heads/" + names.front());
        change.kept_revisions.push_back(names.size() == 2 ? names.back() : "HEAD");
    }
    if (change.dropped_refs.empty()) return std::nullopt;
    return change;
}

// The branch a checkout or a worktree-add creates (one of the short `letters`, or --orphan
// when `orphan`): which option ('o' for --orphan), its value and whether that value was the
// argument after `args` (the option came last).
struct NewBranch {
    char option = '\0';
    std::string name;
    bool is_ref = false;
};

std::optional<NewBranch> new_branch(const std::vector<std::string>& args, const std::string& next,
                                    std::string_view letters, bool orphan) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        char option = '\0';
        std::optional<std::string> value;
        if (orphan && (arg == "--orphan" || arg.starts_with("--orphan="))) {
            option = 'o';
            if (arg.size() > 8) value = arg.substr(9);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            for (std::size_t c = 1; c < arg.size(); ++c) {
                if (letters.find(arg[c]) == std::string_view::npos) continue;
                option = arg[c];
                if (c + 1 < arg.size()) value = arg.substr(c + 1);
                break;
            }
        }
        if (option == '\0') continue;
        if (value) return NewBranch{option, *value, false};
        if (i + 1 < args.size()) return NewBranch{option, args[i + 1], false};
        return NewBranch{option, next, true};
    }
    return std::nullopt;
}

bool checks_out_paths(const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [](const std::string& arg) {
        return arg == "--" || arg == "-p" || arg == "--patch" ||
               arg.starts_with("--pathspec-from-file");
    });
}

}  // namespace

std::optional<GitRefChange> of_local(std::string_view operation,
                                     const std::vector<std::string>& args) {
    // A commit, amended or not, moves its branch to a commit that holds its work: nothing of
    // it is left behind that the person did not replace on purpose.
    if (operation == "branch") return branch_change(args);
    return std::nullopt;
}

std::optional<GitRefChange> of_remote(std::string_view operation,
                                      const std::vector<std::string>& args, const std::string& ref,
                                      const std::string& worktree) {
    GitRefChange change;
    if (operation == "worktree-remove") {
        change.removed_worktree = worktree;
        return change;
    }
    if (operation == "checkout") {
        // A checkout of paths leaves HEAD where it is.
        if (checks_out_paths(args)) return std::nullopt;
        change.head_moves = true;
        const auto created = new_branch(args, ref, "bB", true);
        if (created && created->option == 'B')
            change.dropped_refs.push_back("refs/heads/" + created->name);
        // Where HEAD goes holds its commits, unless it goes to a branch with none.
        if (!created || created->option != 'o') {
            change.kept_revisions.push_back(created && created->is_ref ? "HEAD" : ref);
        }
        return change;
    }
    if (operation == "worktree-add") {
        // -B resets a branch of that name to the new worktree's start.
        const auto created = new_branch(args, worktree, "B", false);
        if (!created || created->name.empty()) return std::nullopt;
        change.dropped_refs.push_back("refs/heads/" + created->name);
        change.kept_revisions.push_back(ref.empty() ? "HEAD" : ref);
        return change;
    }
    return std::nullopt;
}

std::string commit_count_text(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " commit" : " commits");
}

}  // namespace brelk::flow::git_ref_changes
