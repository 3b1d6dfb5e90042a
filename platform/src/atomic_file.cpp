#include "brelk/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "brelk/platform/atomic_rename.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

namespace {

Status fsync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(ErrorKind::Io, system_error_text(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
        return fail(ErrorKind::Io, system_error_text(errno));
    }
    return {};
}

// Writes the bytes to an unnamed file in `dir` (O_TMPFILE) and, once they are on
// disk, links it in as `temp`. Nothing when the file system has no unnamed files
// (the caller writes a named temporary file instead); else the outcome.
std::optional<Status> write_unnamed_then_link(const fs::path& dir, const fs::path& temp,
                                              std::string_view bytes, mode_t mode) {
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!fd.valid()) {
        const int err = errno;
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return std::nullopt;
        return Status(fail(ErrorKind::Io, system_error_text(err)));
    }
    if (auto ok = write_all(fd.get(), bytes); !ok) return Status(std::unexpected(ok.error()));
    if (::fsync(fd.get()) != 0) return Status(fail(ErrorKind::Io, system_error_text(errno)));
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        // Without /proc the unnamed file cannot be given a name: write a named one.
        if (errno == ENOENT || errno == EPERM || errno == EXDEV) return std::nullopt;
        return Status(fail(ErrorKind::Io, system_error_text(errno)));
    }
    if (const int err = fd.close_now(); err != 0) {
        ::unlink(temp.c_str());
        return Status(fail(ErrorKind::Io, system_error_text(err)));
    }
    return Status();
}

}  // namespace

std::string atomic_temp_prefix(const fs::path& path) {
    return "." + path.filename().string() + ".";
}

Status rename_with_retry(const fs::path& source, const fs::path& target,
                         const AtomicWriteOptions& options) {
    const int attempts = options.rename_attempts < 1 ? 1 : options.rename_attempts;
    for (int attempt = 1;; ++attempt) {
        if (::rename(source.c_str(), target.c_str()) == 0) return {};
        const int err = errno;
        if (attempt >= attempts) return fail(ErrorKind::Io, system_error_text(err));
        if (options.sleep) {
            options.sleep(options.retry_delay);
        } else {
            std::this_thread::sleep_for(options.retry_delay);
        }
    }
}

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
    const auto fail_with = [&](const Error& e) {
        return fail(e.kind, "Cannot write " + path.string() + ": " + e.message);
    };
    if (!path.has_filename()) return fail_with(Error::input("the path names no file"));
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path temp = dir / (atomic_temp_prefix(path) + new_uuid_hex() + ".tmp");

    if (auto done = write_unnamed_then_link(dir, temp, bytes, options.mode)) {
        if (!*done) return fail_with(done->error());
    } else {
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           options.mode));
        if (!fd.valid()) return fail_with(Error::io(system_error_text(errno)));
        const auto discard = [&](const Error& e) {
            ::unlink(temp.c_str());
            return fail_with(e);
        };
        if (auto ok = write_all(fd.get(), bytes); !ok) return discard(ok.error());
        if (::fsync(fd.get()) != 0) return discard(Error::io(system_error_text(errno)));
        if (const int err = fd.close_now(); err != 0)
            return discard(Error::io(system_error_text(err)));
    }

    if (auto moved = rename_with_retry(temp, path, options); !moved) {
        ::unlink(temp.c_str());
        return fail_with(moved.error());
    }
    if (auto ok = fsync_dir(dir); !ok) return fail_with(ok.error());
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                    system_error_text(errno));
    }
    // The bytes go straight into the text, sized for a regular file's length and one byte
    // more, where the read that finds the end goes; it grows while the file gives more.
    struct stat info {};
    std::size_t room = 65536;
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        room = static_cast<std::size_t>(info.st_size) + 1;
    std::string out;
    for (;;) {
        const std::size_t used = out.size();
        ssize_t n = 0;
        out.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
            n = ::read(fd.get(), data + used, room);
            return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        if (n == 0) break;
        // What is left of the buffer, so that the read that finds the end needs no more.
        room = out.capacity() - out.size();
        if (room == 0) room = std::max<std::size_t>(out.size(), 65536);
    }
    return out;
}

}  // namespace brelk::platform
