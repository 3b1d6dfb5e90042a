#include "brelk/tov_git/parsers.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/process.hpp"

namespace brelk::git::parsers {
namespace text = common::text;

std::optional<std::string> header_path(std::string_view raw, std::string_view prefix) {
    while (!raw.empty() && raw.back() == '\t') raw.remove_suffix(1);
    std::string path = process::unquote_path(raw);
    if (path == "/dev/null") return std::nullopt;
    if (path.starts_with(prefix)) path.erase(0, prefix.size());
    return path;
}

void push_preview_line(std::vector<std::string>& lines, std::string_view line) {
    if (lines.size() > preview_max_lines) return;
    if (lines.size() == preview_max_lines) {
        lines.push_back(tov::tov_text::text("PreviewTruncated"));
        return;
    }
    if (text::scalar_count(line) <= preview_max_scalars) {
        lines.emplace_back(line);
    } else {
        lines.push_back(text::truncate_scalars(line, preview_max_scalars) + "\u2026");
    }
}

FileDiff unavailable_preview(std::string path, bool with_marker) {
    FileDiff diff;
    diff.path = std::move(path);
    if (with_marker) diff.lines.push_back(tov::tov_text::text("PreviewUnavailable"));
    diff.binary = true;
    diff.kind = DiffKind::Added;
    return diff;
}

void DiffParser::end_file() {
    if (path_) {
        current_.path = std::move(*path_);
        files_.push_back(std::move(current_));
    }
    current_ = FileDiff{};
    in_hunk_ = false;
    path_.reset();
}

void DiffParser::handle_line(std::string_view line) {
    if (line.starts_with("diff --git ")) {
        end_file();
        std::size_t begin = 0;
        const auto quoted = line.find(" \"b/");
        if (line.find('"') != std::string_view::npos && quoted != std::string_view::npos) {
            begin = quoted + 1;
        } else if (const auto plain = line.find(" b/"); plain != std::string_view::npos) {
            begin = plain + 1;
        } else if (const auto blank = line.rfind(' '); blank != std::string_view::npos) {
            begin = blank + 1;
        }
        path_ = header_path(line.substr(begin), "b/").value_or(std::string());
        current_.kind = DiffKind::Modified;
        return;
    }
    if (!path_) return;
    if (!in_hunk_) {
        if (line.starts_with("new file mode ")) {
            current_.kind = DiffKind::Added;
            return;
        }
        if (line.starts_with("deleted file mode ")) {
            current_.kind = DiffKind::Deleted;
            return;
        }
        if (line.starts_with("--- ")) {
            if (auto path = header_path(line.substr(4), "a/")) {
                path_ = std::move(*path);
            } else {
                current_.kind = DiffKind::Added;
            }
            return;
        }
        if (line.starts_with("+++ ")) {
            if (auto path = header_path(line.substr(4), "b/")) {
                path_ = std::move(*path);
            } else {
                current_.kind = DiffKind::Deleted;
            }
            return;
        }
        if (line.starts_with("rename to ")) {
            current_.kind = DiffKind::Renamed;
            path_ = process::unquote_path(line.substr(10));
            return;
        }
        if (line.starts_with("copy to ")) {
            current_.kind = DiffKind::Copied;
            path_ = process::unquote_path(line.substr(8));
            return;
        }
    }
    if (line.starts_with("Binary files ") || line == "GIT binary patch") {
        current_.binary = true;
        if (current_.lines.empty()) current_.lines.emplace_back(line);
        return;
    }
    if (line.starts_with("@@ ")) {
        in_hunk_ = true;
        push_preview_line(current_.lines, line);
        return;
    }
    if (!in_hunk_) return;
    if (line.starts_with('+')) {
        ++current_.added;
    } else if (line.starts_with('-')) {
        ++current_.removed;
    }
    push_preview_line(current_.lines, line);
}

std::vector<FileDiff> DiffParser::finish() {
    end_file();
    return std::move(files_);
}

}  // namespace brelk::git::parsers
