/*
 * Finds the path of the running program through the /proc/self/exe link.
 */
#include "brelk/platform/executable.hpp"

#include <unistd.h>

#include <array>

namespace brelk::platform {

std::optional<std::filesystem::path> executable_path() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink cuts long paths without an error, so a result that fills all 4095 bytes is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() - 1) return std::nullopt;
    return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)));
}

}  // namespace brelk::platform
