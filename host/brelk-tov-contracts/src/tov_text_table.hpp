#pragma once

// The generated message table (tov_text_table.cpp, written by
// tools/gen_tov_text_table.py from data/tov_texts.tsv).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace brelk::tov::tov_text::detail {

inline constexpr std::size_t language_count = 8;

struct TableRow {
    std::string_view key;
    std::array<std::string_view, language_count> texts;  // in the order of tov_text::languages
};

// Every row, sorted by key in byte order.
std::span<const TableRow> table_rows() noexcept;

}  // namespace brelk::tov::tov_text::detail
