#pragma once

// Where the running program lies (portable data folders sit beside it).
//
//     auto exe = platform::executable_path();   // nullopt when the system cannot tell

#include <filesystem>
#include <optional>

namespace brelk::platform {

// Absolute path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace brelk::platform
