#pragma once

// Short line previews of the file changes an agent reports: content items of
// type "diff" carrying a file's old and new text (or, for large files, only
// excerpts of them) become FileChange records with added and removed line
// counts and at most 120 preview lines.
//
//     auto changes = diff_preview::preview_changes(update["content"]);
//     // [{path, added 1, removed 1, lines {" a", "-b", "+c"}}]
//
// Works on texts only, never reads the files. Inputs too large to compare
// give one marker line ("Preview unavailable", "Change too large to
// preview") with countsUnavailable set; the byte limit is checked before any
// splitting and the table limit before the table is allocated.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "brelk/tov_sessions/feed_row.hpp"

namespace brelk::sessions::diff_preview {

// Old and new text together (or both excerpts), in bytes.
inline constexpr std::size_t kMaxCompareBytes = 200'000;
// Cells of the comparison table over the lines between common prefix and suffix.
inline constexpr std::size_t kMaxTableCells = 1'000'000;
inline constexpr std::size_t kContextLines = 3;
inline constexpr std::size_t kMaxPreviewLines = 120;
// A preview line of this many characters or more is cut to one less and "…" added.
inline constexpr std::size_t kMaxLineChars = 500;
inline constexpr std::string_view kGapMarker = "\u22EF";

// One FileChange per diff item of the array, in order; items that are not
// diffs, or whose two texts are equal, give none. Nothing when no item gave
// one (or `items` is not an array).
std::optional<std::vector<FileChange>> preview_changes(const nlohmann::json& items);

// The text cut after every line feed, each line keeping its line feed; a last
// line without one is a line of its own. An absent or empty text has no lines.
// The views point into `text`.
std::vector<std::string_view> split_lines(std::optional<std::string_view> text);

}  // namespace brelk::sessions::diff_preview
