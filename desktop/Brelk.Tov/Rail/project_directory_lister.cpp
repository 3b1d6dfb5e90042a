#include "project_directory_lister.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

// The project folder in full form without trailing separators ("/" stays "/").
std::string FullRoot(std::string_view root) {
    std::error_code ec;
    auto full = fs::absolute(fs::path(root), ec).lexically_normal().string();
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}

std::unexpected<Error> Outside() {
    return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::FileOutsideTheProject)));
}

}  // namespace

bool BeforeIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    const auto cmp = std::lexicographical_compare_three_way(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(common::text::ascii_lower(x)) <=>
                   static_cast<unsigned char>(common::text::ascii_lower(y));
        });
    if (cmp != 0) return cmp < 0;
    return a < b;
}

bool FileSystemProjectDirectoryLister::IsExcludedName(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 3> kExcluded{".git", ".brelk", ".worktrees"};
    return std::ranges::any_of(kExcluded, [&](std::string_view excluded) {
        return common::text::iequals_ascii(name, excluded);
    });
}

Result<std::vector<ProjectFileEntry>> FileSystemProjectDirectoryLister::List(
    std::string_view root, std::string_view relativePath) const {
    const std::string base = FullRoot(root);
    std::string target = base;
    if (!relativePath.empty()) {
        // An absolute relative path replaces the root and is refused below.
        target = (fs::path(base) / fs::path(relativePath)).lexically_normal().string();
        while (target.size() > 1 && target.back() == '/') target.pop_back();
    }
    const std::string prefix = base == "/" ? base : base + "/";
    if (target != base && !target.starts_with(prefix)) return Outside();

    std::error_code ec;
    fs::directory_iterator it(target, fs::directory_options::skip_permission_denied, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());

    std::vector<ProjectFileEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code status_ec;
        const auto status = entry.symlink_status(status_ec);
        if (status_ec || fs::is_symlink(status))
            continue;  // gone meanwhile, or a link: never followed
        std::string name = entry.path().filename().string();
        if (IsExcludedName(name)) continue;
        std::string relative = target == base ? name : target.substr(prefix.size()) + "/" + name;
        entries.push_back({std::move(name), std::move(relative), fs::is_directory(status)});
    }
    if (ec) return fail(ErrorKind::Io, ec.message());

    std::ranges::sort(entries, [](const ProjectFileEntry& a, const ProjectFileEntry& b) {
        if (a.IsDirectory != b.IsDirectory) return a.IsDirectory;
        return BeforeIgnoringAsciiCase(a.Name, b.Name);
    });
    return entries;
}

}  // namespace brelk::desktop
