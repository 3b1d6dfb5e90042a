/*
 * Turns a file name into full paths for a root, first by resolving it directly and only then by
 * walking the tree. A path from the direct way may lie outside the root; IsProjectFile decides
 * that separately on canonical paths. Disk checks report through error codes, so an unreadable
 * folder is passed over and the walk goes on.
 */
#include "reply_file_path.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

// Compares whole parts split at either slash: "a/../b.cpp" counts, "v1..2/b.cpp" does not.
bool HasDotPart(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        if (part == "." || part == "..") return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

bool Skipped(const std::string& folder) {
    static constexpr std::array<std::string_view, 4> kNames{"bin", "obj", "node_modules",
                                                            "artifacts"};
    return folder.starts_with('.') || std::ranges::find(kNames, folder) != kNames.end();
}

}  // namespace

std::vector<std::string> ReplyFilePath::Candidates(const std::string& name,
                                                   const std::string& root) {
    const fs::path given(name);
    // Joining with an absolute name drops the root, so a rooted name comes out as itself,
    // normalized.
    const std::string full = (fs::path(root) / given).lexically_normal().string();
    std::error_code error;
    if (given.is_absolute() || fs::exists(full, error) || HasDotPart(name)) return {full};
    return Search(name, root);
}

std::vector<std::string> ReplyFilePath::Search(const std::string& name, const std::string& root) {
    std::vector<std::string> found;
    std::vector<fs::path> pending{fs::path(root)};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        // The name may hold folders: "ui/app.cpp" matches /work/app/src/ui/app.cpp when the walk
        // is at /work/app/src.
        const fs::path candidate = (folder / name).lexically_normal();
        if (fs::is_regular_file(candidate, error)) found.push_back(candidate.string());
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *it;
            std::error_code kindError;
            // A followed link could lead out of the root or back into it without end.
            if (entry.is_symlink(kindError) || !entry.is_directory(kindError)) continue;
            if (Skipped(entry.path().filename().string())) continue;
            pending.push_back(entry.path());
        }
    }
    std::ranges::sort(found);
    return found;
}

bool ReplyFilePath::IsProjectFile(const std::string& path, const std::string& root) {
    std::error_code error;
    const fs::path file = fs::canonical(path, error);
    if (error || !fs::is_regular_file(file, error)) return false;
    const fs::path base = fs::canonical(root, error);
    if (error) return false;
    // Compares part by part, not as text: for root /work/app, /work/app2/x.cpp stops at app
    // against app2 and is refused, while /work/app/x.cpp uses up the base with x.cpp left over.
    const auto [stop, rest] = std::ranges::mismatch(base, file);
    return stop == base.end() && rest != file.end();
}

}  // namespace brelk::desktop
