#pragma once

// Private folders and plain-path checks.
//
// A private folder is a directory owned by the current user with mode exactly
// 0700, reached without a symbolic link. `ensure_private_dir` creates one (with
// any missing ancestors, also 0700) or checks an existing one and refuses it
// when it is not private; it never repairs a folder.
//
//     if (auto ok = platform::ensure_private_dir(dir); !ok) report(ok.error().message);
//
// `require_plain_dir` and `require_no_links_below` refuse links; a missing path
// passes both, so they can run before the path is created. Callers that need
// their own wording for a link test `is_link` first.

#include <filesystem>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// The message of a folder that exists but is not private (wrong owner or mode).
inline constexpr const char* kNotPrivateDirMessage =
    "The data directory requires a private inheritable access list for the current user.";

// The path made absolute against the current folder and normalised lexically
// ("." and ".." resolved without touching the disk; links are not resolved).
std::filesystem::path full_path(const std::filesystem::path& path);

// True when the path itself (not its target) is a symbolic link. A missing path is
// not a link; other query failures are Io errors with the system's text.
Result<bool> is_link(const std::filesystem::path& path);

// Succeeds when the path does not exist or is not a link; a link gives the Input
// error "Expected a directory without a link: <path>.".
Status require_plain_dir(const std::filesystem::path& path);

// Every component of `path` below `root` (root itself excluded) must not be a
// link; the walk stops at the first missing component. `path` must lie inside
// `root` (lexically), else an Input error. The link message is that of
// `require_plain_dir` for the offending component.
Status require_no_links_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Creates the folder (mode 0700, missing ancestors 0700 too) when missing, then
// checks it: not a link ("Expected a directory without a link: <path>."), a
// directory ("Path exists and is not a directory: <path>"), owned by the
// effective user with mode exactly 0700 (kNotPrivateDirMessage). System failures
// carry the system's text. An existing folder is never changed.
Status ensure_private_dir(const std::filesystem::path& path);

// Creates the folder and every missing ancestor with mode 0700; folders that
// already exist on the way (the folder itself included) are left as they are.
// A file in the way or another failure is an Io error with the system's text.
Status make_private_dirs(const std::filesystem::path& path);

// Checks an existing folder as ensure_private_dir does, without creating it. A
// missing folder is a NotFound error with the system's text.
Status check_private_dir(const std::filesystem::path& path);

// Creates a new file with a random name in the folder, closes and removes it.
// Tells whether the folder can be written. Failure: the system's text.
Status probe_writable(const std::filesystem::path& dir);

// Asks the system whether this process may create files in the folder, writing nothing
// (a read-only file system answers as a refused write would). Failure: the system's text.
Status check_writable(const std::filesystem::path& dir);

// The effective user id as decimal text (the stand-in for a user SID in names).
std::string current_user_id();

// Text of an errno value, as the system words it.
std::string system_error_text(int errno_value);

}  // namespace brelk::platform
