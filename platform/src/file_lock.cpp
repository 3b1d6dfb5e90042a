#include "brelk/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

Result<FileLock> FileLock::open_locked(const fs::path& path, int flags, mode_t mode, bool wait) {
    const int fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return fail(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                    system_error_text(errno));
    }
    FileLock lock(fd, path);
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return Result<FileLock>(std::move(lock));
        if (errno == EINTR) continue;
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

Result<FileLock> FileLock::open_exclusive(const fs::path& path, bool create, mode_t mode) {
    return open_locked(path, create ? O_CREAT : 0, mode, false);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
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
    return pread_all(fd_);
}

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
    if (::fsync(fd_) != 0) return fail(ErrorKind::Io, system_error_text(errno));
    return {};
}

Result<fs::path> named_lock_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path dir;
    if (runtime != nullptr && fs::path(runtime).is_absolute()) {
        dir = fs::path(runtime) / "brelk-locks";
    } else {
        const fs::path base = fs::path("/tmp") / ("brelk-" + current_user_id());
        if (auto ok = ensure_private_dir(base); !ok) {
            return fail(ok.error().kind,
                        "Cannot use lock folder " + base.string() + ": " + ok.error().message);
        }
        dir = base / "locks";
    }
    if (auto ok = ensure_private_dir(dir); !ok) {
        return fail(ok.error().kind,
                    "Cannot use lock folder " + dir.string() + ": " + ok.error().message);
    }
    return dir;
}

std::string named_lock_file_name(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-' ||
                          (u == '.' && !out.empty());
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0x0f]);
        }
    }
    if (out.empty() || out.size() > 200) out = sha256_hex(name);
    return out + ".lock";
}

namespace {

Result<FileLock> named_in(const fs::path& dir, std::string_view name, bool wait) {
    if (auto ok = check_private_dir(dir); !ok) {
        return fail(ok.error().kind,
                    "Cannot use lock folder " + dir.string() + ": " + ok.error().message);
    }
    const fs::path file = dir / named_lock_file_name(name);
    return wait ? FileLock::lock(file) : FileLock::try_lock(file);
}

}  // namespace

Result<FileLock> lock_named_in(const fs::path& dir, std::string_view name) {
    return named_in(dir, name, true);
}
Result<FileLock> try_lock_named_in(const fs::path& dir, std::string_view name) {
    return named_in(dir, name, false);
}

Result<FileLock> lock_named(std::string_view name) {
    auto dir = named_lock_dir();
    if (!dir) return std::unexpected(dir.error());
    return named_in(*dir, name, true);
}

Result<FileLock> try_lock_named(std::string_view name) {
    auto dir = named_lock_dir();
    if (!dir) return std::unexpected(dir.error());
    return named_in(*dir, name, false);
}

}  // namespace brelk::platform
