#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "brelk/acp/workspace_snapshot.hpp"

namespace brelk::acp::workspace_diff_excerpt {

inline constexpr std::size_t max_items = 250;

// UTF-16 length of UTF-8 text, counted per byte.
std::uint64_t utf16_length(std::string_view text);

// UTF-16 units of the texts a change would show in full.
std::uint64_t preview_cost(const WorkspaceFileChange& change);

// "diff" items for at most 250 changes, in full-text, excerpt or omitted form;
// `budget` (UTF-16 units) is lowered by every text put into an item.
nlohmann::json diff_items(const std::vector<WorkspaceFileChange>& changes, std::uint64_t& budget);

}  // namespace brelk::acp::workspace_diff_excerpt
