#pragma once

#include <filesystem>

#include "brelk/common/error.hpp"

namespace brelk::session::archive {

// Whether the folder's ".brelk-tov-archive" names a path that exists; a reference
// that is a link is an error ("Archive reference is a link: <path>").
Result<bool> archive_reference(const std::filesystem::path& dir);

// Checks that a session context is complete and holds no links before it is moved.
Status check_context(const std::filesystem::path& dir, const std::filesystem::path& messages_path);

}  // namespace brelk::session::archive
