#include "brelk/desktop/byte_size_format.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace brelk::desktop {

std::string ByteSizeFormat::Format(std::int64_t bytes) {
    if (bytes <= 0) return "0 B";
    static constexpr std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (x >= 1024.0 && unit < kUnits.size() - 1) {
        x /= 1024.0;
        ++unit;
    }
    if (unit == 0) return fmt::format("{} B", bytes);
    // Halves round away from zero; the pattern is chosen on the unrounded value.
    if (x < 100.0) return fmt::format("{:.1f} {}", std::round(x * 10.0) / 10.0, kUnits[unit]);
    return fmt::format("{:.0f} {}", std::round(x), kUnits[unit]);
}

}  // namespace brelk::desktop
