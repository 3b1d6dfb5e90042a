#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "brelk/shell/sandbox.hpp"

namespace brelk::shell::sandbox {
namespace {

namespace fs = std::filesystem;

// How the shell, the usual tools and language runtimes say a write was refused.
constexpr std::array<std::string_view, 4> kRefusals{"Permission denied", "Read-only file system",
                                                    "EACCES", "EROFS"};
// Only the start of a long output is read: refusals are reported where they happen.
constexpr std::size_t kReadLimit = 64 * 1024;
constexpr std::size_t kLongestPath = 4096;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool plausible_path(std::string_view text) {
    if (text.empty() || text.size() > kLongestPath) return false;
    if (text.front() == ' ' || text.back() == ' ') return false;
    return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Quoted texts first ('x', "x", `x', ‘x’), then the field just before the refusal's words
// ("bash: line 3: /x: Permission denied", "sh: 1: cannot create /x: Permission denied").
std::vector<std::string> named_paths(std::string_view line, std::size_t refusal_at) {
    std::vector<std::string> paths;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuotes{
        {{"'", "'"}, {"\"", "\""}, {"`", "'"}, {"\xE2\x80\x98", "\xE2\x80\x99"}}};
    for (const auto& [open, close] : kQuotes) {
        std::size_t at = 0;
        while ((at = line.find(open, at)) != std::string_view::npos) {
            const std::size_t start = at + open.size();
            const std::size_t end = line.find(close, start);
            if (end == std::string_view::npos) break;
            const auto quoted = line.substr(start, end - start);
            if (plausible_path(quoted)) {
                paths.emplace_back(quoted);
                at = end + close.size();
            } else {
                at = end;  // an apostrophe ("can't") may stand before the real quote
            }
        }
    }
    std::string_view before = line.substr(0, refusal_at);
    while (!before.empty() && (before.back() == ' ' || before.back() == ':'))
        before.remove_suffix(1);
    if (const auto colon = before.rfind(": "); colon != std::string_view::npos)
        before = before.substr(colon + 2);
    before = trim(before);
    if (const auto space = before.rfind(' '); space != std::string_view::npos)
        before = before.substr(space + 1);
    // A bare word ("error: Permission denied") is no path; a relative path has a dot or slash.
    if (plausible_path(before) && before.find_first_of("./") != std::string_view::npos)
        paths.emplace_back(before);
    return paths;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : real;
}

bool lies_within(const fs::path& path, const fs::path& root) {
    auto [p, r] = std::mismatch(path.begin(), path.end(), root.begin(), root.end());
    if (r == root.end()) return true;
    // A root written with a trailing slash ends in an empty element.
    return std::next(r) == root.end() && r->empty();
}

// True when this process, outside the sandbox, could write the path: then the refusal was
// the sandbox's, not the file system's own permissions or a read-only mount.
bool writable_here(const fs::path& path, int mode) {
    struct statvfs mount {};
    if (::statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool writable_outside_sandbox(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return writable_here(path, W_OK);
    for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (fs::is_directory(parent, ec)) return writable_here(parent, W_OK | X_OK);
        if (fs::exists(fs::symlink_status(parent, ec))) return false;
        if (parent == parent.root_path()) break;
    }
    return false;
}

}  // namespace

std::optional<std::string> refused_write_note(std::string_view output,
                                              const WritablePlaces& writable,
                                              const std::string& working_directory) {
    output = output.substr(0, std::min(output.size(), kReadLimit));
    std::vector<fs::path> roots;
    for (const auto& root : writable.roots) {
        if (!root.empty()) roots.push_back(resolved(fs::path(root).lexically_normal()));
    }
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        std::size_t refusal_at = std::string_view::npos;
        for (const auto words : kRefusals) refusal_at = std::min(refusal_at, line.find(words));
        if (refusal_at == std::string_view::npos) continue;
        for (const auto& named : named_paths(line, refusal_at)) {
            fs::path path(named);
            if (path.is_relative()) {
                if (working_directory.empty()) continue;
                path = fs::path(working_directory) / path;
            }
            path = path.lexically_normal();
            const fs::path real = resolved(path);
            if (std::ranges::any_of(roots, [&](const fs::path& root) {
                    return lies_within(real, root) || lies_within(path, root);
                }))
                continue;
            if (!writable_outside_sandbox(path)) continue;
            if (writable.workspace) {
                return "The sandbox kept this command's writes inside the workspace: " +
                       path.string() + " is outside it.";
            }
            return "The sandbox of this read-only session kept this command from writing " +
                   path.string() + ".";
        }
    }
    return std::nullopt;
}

}  // namespace brelk::shell::sandbox
