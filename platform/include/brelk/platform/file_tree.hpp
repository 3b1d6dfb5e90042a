#pragma once

// Folder trees taken apart without following links, and the space left for
// them.
//
//     if (auto gone = platform::remove_tree(stage); !gone) log(gone.error().message);
//     auto space = platform::available_space(data_folder);   // bytes the user may still write
//
// remove_tree looks at every entry with lstat (fstatat without following) and
// walks into folders through descriptors opened with O_NOFOLLOW, so a link met
// anywhere, the path itself included, is removed as a link and its target is
// never touched, even when an entry is swapped for a link while the walk runs.

#include <cstdint>
#include <filesystem>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Removes the file, link or folder tree at `path`; a missing path succeeds.
// Every entry that can be removed is; the first failure (Io with the system's
// text after "Cannot delete <path>: ") is returned.
Status remove_tree(const std::filesystem::path& path);

// The bytes an unprivileged user may still write on the file system that holds
// `path` (statvfs: f_bavail blocks of f_frsize bytes). Io with the system's text.
Result<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace brelk::platform
