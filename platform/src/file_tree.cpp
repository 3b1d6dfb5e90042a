/*
 * Deletes a file or folder tree, and reports free space. The removal works from open folder
 * descriptors and single names, using full paths only for messages, and empties each folder before
 * removing it. It carries on past failures and returns the first one noted.
 */
#include "brelk/platform/file_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

namespace {

// With O_NOFOLLOW a link put in a folder's place is not entered, so the removal stays inside the
// tree.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class TreeRemoval {
  public:
    Status result() const { return first_; }

    void note(const fs::path& path, int error) {
        // An entry that is already gone counts as deleted. Only the first error is kept, since
        // later ones may follow from it: a file that cannot be removed makes its folder fail as
        // not empty.
        if (error == ENOENT || !first_) return;
        first_ =
            fail(ErrorKind::Io, "Cannot delete " + path.string() + ": " + system_error_text(error));
    }

    // Removes the entry `name` of the open folder `parent` (shown as `path`).
    void remove_entry(int parent, const std::string& name, const struct stat& status,
                      const fs::path& path) {
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(parent, name.c_str(), 0) != 0) note(path, errno);
            return;
        }
        UniqueFd folder(::openat(parent, name.c_str(), kOpenFolder));
        if (!folder.valid()) {
            // Replaced by a link or a file since it was listed: remove that as it is.
            if (errno == ENOTDIR || errno == ELOOP) {
                if (::unlinkat(parent, name.c_str(), 0) != 0) note(path, errno);
            } else {
                note(path, errno);
            }
            return;
        }
        // One descriptor stays open for each level of nesting while the contents are removed.
        remove_contents(folder.get(), path);
        folder.reset();
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) note(path, errno);
    }

    void remove_contents(int folder, const fs::path& path) {
        // list_dir returns the complete list before the first removal, so deleting does not
        // disturb the listing.
        for (const DirEntry& entry : list_dir(folder))
            remove_entry(folder, entry.name, entry.status, path / entry.name);
    }

  private:
    Status first_;
};

}  // namespace

// A missing path, or a missing parent, is a success. If path is itself a symbolic link, the link
// is removed and its target stays.
Status remove_tree(const fs::path& path) {
    const fs::path full = full_path(path);
    const fs::path parent_path = full.has_parent_path() ? full.parent_path() : fs::path("/");
    const std::string name = full.filename().string();
    TreeRemoval removal;
    // A path without a last name, such as "/", is refused before anything is touched.
    if (name.empty()) {
        removal.note(full, EINVAL);
        return removal.result();
    }
    // Links in the leading part of the path are followed; only the last name is taken as it is.
    UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        removal.note(full, errno);
        return removal.result();
    }
    struct stat status {};
    if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        removal.note(full, errno);
        return removal.result();
    }
    removal.remove_entry(parent.get(), name, status, full);
    return removal.result();
}

Result<std::uint64_t> available_space(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        return fail(ErrorKind::Io, "Cannot query the free space of " + path.string() + ": " +
                                       system_error_text(errno));
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace brelk::platform
