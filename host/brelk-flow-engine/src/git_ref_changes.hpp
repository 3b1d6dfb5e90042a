#pragma once

// What a git node's command line would do to the refs of its repository, read before it
// runs: the worktree it removes, whether HEAD moves or is replaced, the branches it deletes
// or overwrites and what holds their commits afterwards. Nothing when it changes no ref that
// could hold a commit alone. Unclear forms count as changes: a count too many only refuses.
//
//     if (auto change = git_ref_changes::of_local("branch", {"-D", "topic"})) ask(*change);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/runtime_context.hpp"

namespace brelk::flow::git_ref_changes {

// git.op: a branch command line (all of it is `args`), or a commit that amends.
std::optional<GitRefChange> of_local(std::string_view operation,
                                     const std::vector<std::string>& args);

// git.remote: checkout (`args`, then `ref`), worktree-add (`args`, the path, then `ref`) and
// worktree-remove of `worktree`.
std::optional<GitRefChange> of_remote(std::string_view operation,
                                      const std::vector<std::string>& args, const std::string& ref,
                                      const std::string& worktree);

// "1 commit", "3 commits".
std::string commit_count_text(std::uint32_t count);

}  // namespace brelk::flow::git_ref_changes
