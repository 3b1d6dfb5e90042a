#pragma once

// Folder identity for the Git service: paths are compared by their real path, so
// that a link or a "." or ".." component cannot make another folder look like a
// worktree or a session's working folder.

#include <optional>
#include <string>

#include "brelk/tov_contracts/local.hpp"

namespace brelk::git::detail {

// The path made absolute with every link resolved; nothing when it does not exist.
inline std::optional<std::string> real_path(const std::string& path) {
    auto resolved = tov::local::final_path(tov::local::absolute_path(path));
    if (!resolved) return std::nullopt;
    return resolved->string();
}

// True when both texts are equal or name the same existing folder.
inline bool same_real_path(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto real_a = real_path(a);
    return real_a && real_a == real_path(b);
}

}  // namespace brelk::git::detail
