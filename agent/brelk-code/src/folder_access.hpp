#pragma once

// File-system queries and changes that the data folder needs.

#include <filesystem>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::code::folder_access {

enum class Kind { Missing, Link, Directory, Other };

// What a path is, its own attributes (a link is not followed).
struct Entry {
    Kind kind = Kind::Missing;
    unsigned owner = 0;
    unsigned mode = 0;  // permission bits (07777)
};

// The path's own attributes; a missing path (or a missing ancestor) is Kind::Missing.
// Errors carry the system's error text.
Result<Entry> query(const std::filesystem::path& path);

// True when the path can be queried with links followed.
bool reachable(const std::filesystem::path& path);

// The effective user id of this process.
unsigned current_user();

// Creates one folder readable and writable only by the owner (0700); an
// existing folder counts as success. Error text: "mkdir failed: " + system text.
Status create_private_dir(const std::filesystem::path& path);

// Creates the folder and every missing ancestor, each 0700. Error: the system text.
Status create_private_dirs(const std::filesystem::path& path);

// Creates every missing ancestor with the default mode. Error: the system text.
Status create_dirs(const std::filesystem::path& path);

// Creates a new, unshared file with the given name in the folder and removes it.
// Error: the system text.
Status write_probe(const std::filesystem::path& folder, const std::string& name);

}  // namespace brelk::code::folder_access
