#include "brelk/core/ordinal.hpp"

#include <algorithm>

namespace brelk::core {
namespace {

// Lead bytes of U+E000..U+FFFF (single UTF-16 units above the surrogates).
bool is_high_bmp_lead(unsigned char b) { return b == 0xEE || b == 0xEF; }
// Lead bytes of supplementary characters (a surrogate pair in UTF-16).
bool is_supplementary_lead(unsigned char b) { return b >= 0xF0; }

}  // namespace

int CompareOrdinal(std::string_view a, std::string_view b) noexcept {
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (mismatch.first == a.end()) return mismatch.second == b.end() ? 0 : -1;
    if (mismatch.second == b.end()) return 1;
    // Equal bytes before the first difference put both texts at the same character
    // boundary when the differing bytes are lead bytes.
    const auto x = static_cast<unsigned char>(*mismatch.first);
    const auto y = static_cast<unsigned char>(*mismatch.second);
    if (is_high_bmp_lead(x) && is_supplementary_lead(y)) return 1;
    if (is_supplementary_lead(x) && is_high_bmp_lead(y)) return -1;
    return x < y ? -1 : 1;
}

}  // namespace brelk::core
