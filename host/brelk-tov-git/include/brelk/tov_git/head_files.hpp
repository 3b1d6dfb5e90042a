#pragma once

// The commit HEAD names, read from a repository's own files without starting git.
//
// Only the plain layout is read: the folder is the top of a worktree (it holds `.git`, a folder
// or a file naming one), everything on the way belongs to this user, the refs are files (no
// reftable), and HEAD names a commit or a branch whose ref is a loose file or a line of
// packed-refs. For anything else (a subfolder, another owner, an unborn branch, a ref that
// names a ref, an environment that points git elsewhere) it answers nothing, and git is asked.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelk::git {

// The commit HEAD of `folder` names, or nothing when it is for git to say. `environment` is
// the one git would run with ("NAME=value" entries).
std::optional<std::string> head_from_files(const std::filesystem::path& folder,
                                           const std::vector<std::string>& environment);

}  // namespace brelk::git
