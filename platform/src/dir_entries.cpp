#include "brelk/platform/dir_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace brelk::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<DirEntry> list_dir(int folder_fd) {
    std::vector<DirEntry> entries;
    // The stream reads through a descriptor of its own (not a dup, which would share
    // the caller's position).
    const int copy = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return entries;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        DirEntry out{std::string(name), {}};
        if (::fstatat(folder_fd, entry->d_name, &out.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(std::move(out));
    }
    return entries;
}

}  // namespace brelk::platform
