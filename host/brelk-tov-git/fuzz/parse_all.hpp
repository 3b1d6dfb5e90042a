#pragma once

// Feeds one input to every parser of git output; shared by the libFuzzer entry and
// the replay test. Nothing may crash, hang or read out of bounds.

#include <string_view>

#include "brelk/tov_git/parsers.hpp"
#include "brelk/tov_git/porcelain.hpp"
#include "brelk/tov_git/process.hpp"

namespace brelk::git::fuzz {

inline void parse_all(std::string_view input) {
    (void)parse_status(input);
    (void)parse_worktree_list(input);
    (void)parse_local_branches(input);
    (void)parse_rev_list_counts(input);
    (void)parse_numstat(input);
    (void)parse_branch_row(input);
    (void)collect_dir_prefixes(input);
    (void)process::unquote_path(input);
    (void)parsers::merge_tree_conflicts(input);
    (void)parsers::legacy_merge_tree_conflicts(input);
    parsers::DiffParser parser;
    std::string_view rest = input;
    while (true) {
        const auto nl = rest.find('\n');
        parser.handle_line(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    (void)parser.finish();
}

}  // namespace brelk::git::fuzz
