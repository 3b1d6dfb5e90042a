// Line previews of reported file changes.
#include "brelk/tov_sessions/diff_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::sessions::diff_preview {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string_view>;

std::optional<std::string_view> string_member(const Json& item, std::string_view key) {
    const Json* value = common::json::member(item, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

bool flag_member(const Json& item, std::string_view key) {
    const Json* value = common::json::member(item, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

FileChange marker(std::string path, std::string_view key) {
    FileChange change;
    change.path = std::move(path);
    change.lines.push_back(tov::tov_text::text(key));
    change.counts_unavailable = true;
    return change;
}

struct Entry {
    char tag;  // ' ', '-' or '+'
    std::string_view line;
};

// The shown form of one entry: its tag and its line without line ends, a long
// line cut to 499 characters and "…".
std::string preview_line(const Entry& entry) {
    std::string_view line = entry.line;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string out(1, entry.tag);
    if (common::text::utf16_length(line) >= kMaxLineChars) {
        out += common::text::truncate_utf16(line, kMaxLineChars - 1);
        out += common::text::kEllipsis;
    } else {
        out.append(line);
    }
    return out;
}

// The previews of the entries: changes with three entries of context either
// side, "⋯" between blocks, cut after 120 lines.
std::vector<std::string> preview_lines(const std::vector<Entry>& entries) {
    std::vector<std::size_t> change_positions;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].tag != ' ') change_positions.push_back(k);
    // The nearest change at or after each position decides whether it is shown.
    const auto near_change = [&](std::size_t k) {
        const std::size_t low = k >= kContextLines ? k - kContextLines : 0;
        const auto it = std::lower_bound(change_positions.begin(), change_positions.end(), low);
        return it != change_positions.end() && *it <= k + kContextLines;
    };

    std::vector<std::string> lines;
    bool previous_shown = true;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!near_change(k)) {
            previous_shown = false;
            continue;
        }
        if (!previous_shown && k > 0) lines.emplace_back(kGapMarker);
        previous_shown = true;
        lines.push_back(preview_line(entries[k]));
        if (lines.size() >= kMaxPreviewLines && k + 1 < entries.size()) {
            lines.push_back(tov::tov_text::text("PreviewTruncated"));
            break;
        }
    }
    return lines;
}

// Compares two texts (either may be absent); nothing when they are equal.
std::optional<FileChange> compare(std::string path, std::optional<std::string_view> old_text,
                                  std::optional<std::string_view> new_text) {
    if (old_text.has_value() == new_text.has_value() && (!old_text || *old_text == *new_text))
        return std::nullopt;

    const Lines old_lines = split_lines(old_text);
    const Lines new_lines = split_lines(new_text);
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < new_lines.size() &&
           old_lines[prefix] == new_lines[prefix])
        ++prefix;
    std::size_t old_end = old_lines.size();
    std::size_t new_end = new_lines.size();
    while (old_end > prefix && new_end > prefix &&
           old_lines[old_end - 1] == new_lines[new_end - 1]) {
        --old_end;
        --new_end;
    }
    const std::size_t n = old_end - prefix;
    const std::size_t m = new_end - prefix;
    const std::size_t rows = n + 1;
    const std::size_t columns = m + 1;
    if (columns != 0 && rows > std::numeric_limits<std::size_t>::max() / columns) {
        return marker(std::move(path), "ChangeTooLargeToPreview");
    }
    if (rows * columns > kMaxTableCells) return marker(std::move(path), "ChangeTooLargeToPreview");

    // table[i][j]: the longest common subsequence of old middle lines from i
    // and new middle lines from j.
    std::vector<std::uint32_t> table(rows * columns, 0);
    const auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
        return table[i * columns + j];
    };
    const auto old_at = [&](std::size_t i) { return old_lines[prefix + i]; };
    const auto new_at = [&](std::size_t j) { return new_lines[prefix + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) = old_at(i) == new_at(j) ? cell(i + 1, j + 1) + 1
                                                : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    const std::uint32_t common = cell(0, 0);

    std::vector<Entry> entries;
    for (std::size_t i = prefix >= kContextLines ? prefix - kContextLines : 0; i < prefix; ++i)
        entries.push_back({' ', old_lines[i]});
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && old_at(i) == new_at(j)) {
            entries.push_back({' ', old_at(i)});
            ++i;
            ++j;
        } else if (i < n && (j == m || cell(i + 1, j) >= cell(i, j + 1))) {
            entries.push_back({'-', old_at(i)});
            ++i;
        } else {
            entries.push_back({'+', new_at(j)});
            ++j;
        }
    }
    for (std::size_t k = old_end; k < std::min(old_end + kContextLines, old_lines.size()); ++k)
        entries.push_back({' ', old_lines[k]});

    FileChange change;
    change.path = std::move(path);
    change.added = static_cast<std::int32_t>(m - common);
    change.removed = static_cast<std::int32_t>(n - common);
    if (entries.empty()) {
        change.lines.push_back(
            tov::tov_text::text(old_text ? "DeletedEmptyFile" : "CreatedEmptyFile"));
    } else {
        change.lines = preview_lines(entries);
    }
    return change;
}

std::optional<FileChange> preview_item(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto type = string_member(item, "type");
    if (!type || *type != "diff") return std::nullopt;
    const auto path = string_member(item, "path");
    if (!path) return std::nullopt;
    std::string name(*path);

    if (flag_member(item, "previewOmitted")) {
        const auto old_excerpt = string_member(item, "oldExcerpt");
        const auto new_excerpt = string_member(item, "newExcerpt");
        if (!old_excerpt || !new_excerpt ||
            old_excerpt->size() + new_excerpt->size() > kMaxCompareBytes)
            return marker(std::move(name), "PreviewUnavailable");
        return compare(std::move(name), old_excerpt, new_excerpt);
    }
    const auto old_text = string_member(item, "oldText");
    const auto new_text = string_member(item, "newText");
    const std::size_t bytes = (old_text ? old_text->size() : 0) + (new_text ? new_text->size() : 0);
    if (bytes > kMaxCompareBytes) return marker(std::move(name), "PreviewUnavailable");
    return compare(std::move(name), old_text, new_text);
}

}  // namespace

std::optional<std::vector<FileChange>> preview_changes(const Json& items) {
    if (!items.is_array()) return std::nullopt;
    std::vector<FileChange> changes;
    for (const Json& item : items) {
        if (auto change = preview_item(item)) changes.push_back(std::move(*change));
    }
    if (changes.empty()) return std::nullopt;
    return changes;
}

std::vector<std::string_view> split_lines(std::optional<std::string_view> text) {
    std::vector<std::string_view> lines;
    if (!text) return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
        lines.push_back(rest.substr(0, take));
        rest.remove_prefix(take);
    }
    return lines;
}

}  // namespace brelk::sessions::diff_preview
