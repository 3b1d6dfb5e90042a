#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace brelk::contracts::text::detail {

// One code point and its full case mapping (up to three code points, zero-padded).
struct CaseRow {
    char32_t cp;
    std::array<char32_t, 3> map;
};

// Sorted by code point.
std::span<const CaseRow> upper_rows() noexcept;
std::span<const CaseRow> lower_rows() noexcept;

}  // namespace brelk::contracts::text::detail
