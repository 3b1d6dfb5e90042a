#include "brelk/tov_git/parsers.hpp"

#include <algorithm>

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

namespace brelk::git::parsers {

namespace {

void add_unique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

template <class F>
void each_line(std::string_view output, F&& f) {
    while (!output.empty()) {
        const auto nl = output.find('\n');
        auto line = output.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!f(line)) return;
        if (nl == std::string_view::npos) return;
        output.remove_prefix(nl + 1);
    }
}

}  // namespace

std::vector<std::string> merge_tree_conflicts(std::string_view output) {
    std::vector<std::string> files;
    if (text::is_blank(output)) return files;
    bool first = true;
    each_line(output, [&](std::string_view line) {
        if (first) {
            first = false;
            return true;
        }
        if (text::is_blank(line)) return false;
        const auto tab = line.find('\t');
        const auto path = text::trim(tab == std::string_view::npos ? line : line.substr(tab + 1));
        if (!path.empty()) add_unique(files, std::string(path));
        return true;
    });
    return files;
}

std::vector<std::string> legacy_merge_tree_conflicts(std::string_view output) {
    std::vector<std::string> files;
    std::optional<std::string> path;
    bool conflict = false;
    const auto close = [&] {
        if (conflict && path) add_unique(files, std::move(*path));
        path.reset();
        conflict = false;
    };
    each_line(output, [&](std::string_view line) {
        if (line.empty()) return true;
        const char c = line.front();
        if (c == ' ' || c == '+' || c == '-' || c == '@') {
            if (line.starts_with("  ") && !path) {
                std::vector<std::string_view> tokens;
                std::string_view rest = line;
                while (!rest.empty()) {
                    const auto start = rest.find_first_not_of(" \t");
                    if (start == std::string_view::npos) break;
                    rest.remove_prefix(start);
                    const auto end = rest.find_first_of(" \t");
                    tokens.push_back(rest.substr(0, end));
                    if (end == std::string_view::npos) break;
                    rest.remove_prefix(end);
                }
                if (tokens.size() >= 4 && (tokens[0] == "our" || tokens[0] == "their" ||
                                           tokens[0] == "base" || tokens[0] == "result")) {
                    std::string joined;
                    for (std::size_t i = 3; i < tokens.size(); ++i) {
                        if (!joined.empty()) joined += ' ';
                        joined.append(tokens[i]);
                    }
                    path = process::unquote_path(text::trim(joined));
                }
            } else if (line.starts_with("+<<<<<<< ") || line.starts_with("<<<<<<< ")) {
                conflict = true;
            }
            return true;
        }
        close();
        return true;
    });
    close();
    return files;
}

}  // namespace brelk::git::parsers
