#include "brelk/platform/user_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "brelk/platform/fd_io.hpp"

namespace brelk::platform {

namespace {

Status check_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(ErrorKind::Io, dir.string() + ": " + errno_text(errno));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return fail(ErrorKind::Io, "Lock folder is not a plain folder: " + dir.string());
    if (st.st_uid != ::geteuid()) return fail(ErrorKind::Io, "Lock folder is not owned by the user: " + dir.string());
    if ((st.st_mode & 077) != 0) return fail(ErrorKind::Io, "Lock folder is open to others: " + dir.string());
    return {};
}

}  // namespace

// current_user_id() is defined beside the private-folder checks.

Result<std::filesystem::path> user_lock_dir() {
    std::filesystem::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        dir = std::filesystem::path(runtime) / "brelk-locks";
    } else {
        dir = std::filesystem::path("/tmp") / ("brelk-locks-" + current_user_id());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(ErrorKind::Io, dir.string() + ": " + errno_text(errno));
    }
    if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

Result<UserNamedLock> UserNamedLock::acquire(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return fail(ErrorKind::Input, "invalid lock name");
    }
    auto dir = user_lock_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto path = *dir / (std::string(name) + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorKind::Io, "open failed: " + errno_text(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return fail(ErrorKind::Io, "flock failed: " + errno_text(err));
    }
    return UserNamedLock(fd);
}

UserNamedLock::UserNamedLock(UserNamedLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UserNamedLock& UserNamedLock::operator=(UserNamedLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UserNamedLock::~UserNamedLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the flock back
}

Result<ExclusiveFile> ExclusiveFile::open_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(ErrorKind::Io, errno_text(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return fail(ErrorKind::Conflict, std::string(sharing_violation_text));
        return fail(ErrorKind::Io, errno_text(err));
    }
    return ExclusiveFile(fd);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ExclusiveFile::is_regular() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> ExclusiveFile::read_all() const {
    std::string out;
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, errno_text(errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace brelk::platform
