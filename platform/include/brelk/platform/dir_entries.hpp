#pragma once

// The entries of a folder as themselves: a link is reported as a link, never
// followed.
//
//     platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
//     for (const auto& entry : platform::list_dir(fd.get())) {
//         if (S_ISREG(entry.status.st_mode)) total += entry.status.st_size;
//     }

#include <sys/stat.h>

#include <string>
#include <vector>

namespace brelk::platform {

struct DirEntry {
    std::string name;    // as the file system holds it (not checked for UTF-8)
    struct stat status;  // of the entry itself (fstatat without following links)
};

// Every entry of the folder open at `folder_fd` but "." and "..", in the order the
// file system lists them. The descriptor stays open and keeps its position. An
// entry that vanishes while listing is left out; an unreadable folder gives
// nothing.
std::vector<DirEntry> list_dir(int folder_fd);

}  // namespace brelk::platform
