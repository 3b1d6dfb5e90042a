#include "json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace brelk::providers::json_text {

std::string shortest_decimal(double value) {
    if (!std::isfinite(value)) {
        return {};
    }
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string shortest(buf, r.ptr);
    // A decimal keeps a fraction part so that 503.0 never reads as the integer 503.
    if (shortest.find('.') == std::string::npos) {
        shortest += ".0";
    }
    return shortest;
}

}  // namespace brelk::providers::json_text
