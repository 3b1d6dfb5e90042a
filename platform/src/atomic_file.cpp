#include "brelk/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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

}  // namespace

std::string atomic_temp_prefix(const fs::path& path) {
    return "." + path.filename().string() + ".";
}

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
    const auto fail_with = [&](const Error& e) {
        return fail(e.kind, "Cannot write " + path.string() + ": " + e.message);
    };
    if (!path.has_filename()) return fail_with(Error::input("the path names no file"));
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path temp = dir / (atomic_temp_prefix(path) + new_uuid_hex() + ".tmp");

    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
    if (!fd.valid()) return fail_with(Error::io(system_error_text(errno)));
    const auto discard = [&](const Error& e) {
        ::unlink(temp.c_str());
        return fail_with(e);
    };
    if (auto ok = write_all(fd.get(), bytes); !ok) return discard(ok.error());
    if (::fsync(fd.get()) != 0) return discard(Error::io(system_error_text(errno)));
    if (const int err = fd.close_now(); err != 0) return discard(Error::io(system_error_text(err)));

    const int attempts = options.rename_attempts < 1 ? 1 : options.rename_attempts;
    for (int attempt = 1;; ++attempt) {
        if (::rename(temp.c_str(), path.c_str()) == 0) break;
        const int err = errno;
        if (attempt >= attempts) return discard(Error::io(system_error_text(err)));
        if (options.sleep) {
            options.sleep(options.retry_delay);
        } else {
            std::this_thread::sleep_for(options.retry_delay);
        }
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
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace brelk::platform
