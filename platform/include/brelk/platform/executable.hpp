#pragma once

#include <filesystem>
#include <optional>

namespace brelk::platform {

// Absolute path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace brelk::platform
