#pragma once

// The one short text of a byte count that the desktop shows for every size: binary steps of
// 1024 under the names B, KB, MB, GB and TB, one decimal below 100 of a unit, none above,
// always with a point as the decimal separator.
//
//     ByteSizeFormat::Format(1536)        // "1.5 KB"
//     ByteSizeFormat::Format(102400)      // "100 KB"
//     ByteSizeFormat::Format(-5)          // "0 B"
//
// Pure; callable from any thread.

#include <cstdint>
#include <string>

namespace brelk::desktop {

struct ByteSizeFormat {
    static std::string Format(std::int64_t bytes);
};

}  // namespace brelk::desktop
