#pragma once

// The unified-diff parser: fed git's diff output line by line, it splits it into
// files, finds each file's path and change kind, counts added and removed lines,
// marks binary files and keeps a bounded preview of each file's hunks.
//
//     parsers::DiffParser parser;
//     for (auto& line : lines) parser.handle_line(line);
//     auto files = parser.finish();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::git::parsers {

// Change kinds, numbered like the feed's file-change kinds.
enum class DiffKind : std::int32_t {
    Added = 0,
    Modified = 1,
    Deleted = 2,
    Renamed = 3,
    Copied = 4
};

inline constexpr std::size_t preview_max_lines = 200;
inline constexpr std::size_t preview_max_scalars = 500;

struct FileDiff {
    std::string path;
    std::vector<std::string> lines;  // hunk headers and lines, bounded
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool binary = false;
    DiffKind kind = DiffKind::Modified;
    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

class DiffParser {
  public:
    // One line without its line end.
    void handle_line(std::string_view line);
    // Ends the current file and hands over every file.
    std::vector<FileDiff> finish();

  private:
    void end_file();

    std::vector<FileDiff> files_;
    std::optional<std::string> path_;
    FileDiff current_;
    bool in_hunk_ = false;
};

// The path of a header line: trailing tabs removed, unquoted, "/dev/null" gives
// nothing, `prefix` ("a/" or "b/") removed when present.
std::optional<std::string> header_path(std::string_view text, std::string_view prefix);

// Appends under the preview limits: 200 lines, then the truncation marker, then nothing;
// each line cut to 500 scalars plus "…".
void push_preview_line(std::vector<std::string>& lines, std::string_view line);

// The entry of a file whose diff cannot be shown; with `with_marker` its only
// line is the "preview unavailable" text.
FileDiff unavailable_preview(std::string path, bool with_marker);

}  // namespace brelk::git::parsers

namespace brelk::git::parsers {

// The conflicted paths of `merge-tree --write-tree --name-only` output: after the tree
// id, up to the first blank line, the part after a tab, without repeats.
std::vector<std::string> merge_tree_conflicts(std::string_view output);
// The conflicted paths of the three-argument `merge-tree` output: each block whose
// our/their/base/result line names a path and that holds a conflict marker.
std::vector<std::string> legacy_merge_tree_conflicts(std::string_view output);

}  // namespace brelk::git::parsers
