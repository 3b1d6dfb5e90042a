/*
 * Holds an exclusive flock on a file and reads or rewrites the file through the same descriptor.
 * The public openers differ only in whether they create the file and whether they wait. The object
 * owns the descriptor, and -1 means it was released or moved from.
 */
#include "brelk/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

Result<FileLock> FileLock::open_locked(const fs::path& path, int flags, mode_t mode, bool wait) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link.
    const int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return fail(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                    system_error_text(errno));
    }
    // Owns fd from here on, so each error return below closes it.
    FileLock lock(fd, path);
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return Result<FileLock>(std::move(lock));
        if (errno == EINTR) continue;
        // Comes up only without waiting: another open of the file holds the lock.
        if (errno == EWOULDBLOCK) return fail(ErrorKind::Conflict, kFileInUseMessage);
        return fail(ErrorKind::Io, system_error_text(errno));
    }
}

Result<FileLock> FileLock::lock(const fs::path& path, mode_t mode) {
    return open_locked(path, O_CREAT, mode, true);
}

Result<FileLock> FileLock::try_lock(const fs::path& path, mode_t mode) {
    return open_locked(path, O_CREAT, mode, false);
}

// Without create, a missing file gives NotFound instead of a new empty file.
Result<FileLock> FileLock::open_exclusive(const fs::path& path, bool create, mode_t mode) {
    return open_locked(path, create ? O_CREAT : 0, mode, false);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Drops the lock held so far; otherwise its descriptor would leak and the file stay
        // locked.
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

Result<std::string> FileLock::read_all() const {
    if (fd_ < 0) return fail(ErrorKind::Internal, "The file lock was released.");
    // Reads from offset 0 whatever was read before, so repeated calls start afresh.
    return pread_all(fd_);
}

// Rewrites the file in place because the lock belongs to this open file; a new file renamed over
// the path would not carry it. After an error the contents may be empty or partial.
Status FileLock::replace_contents(std::string_view bytes) const {
    if (fd_ < 0) return fail(ErrorKind::Internal, "The file lock was released.");
    if (::ftruncate(fd_, 0) != 0) return fail(ErrorKind::Io, system_error_text(errno));
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    // Success is reported only after the system has flushed the data.
    if (::fsync(fd_) != 0) return fail(ErrorKind::Io, system_error_text(errno));
    return {};
}

}  // namespace brelk::platform
