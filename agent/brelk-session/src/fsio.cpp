/*
 * Wraps POSIX file calls for the session store and reports failures as Status or Result values.
 * Whole-file replacement is the central part: `replace_file` passes a simple writer to
 * `replace_file_with`, which fills a temporary file, syncs it, reads its attributes and renames it
 * into place. The stat helpers share one conversion to FileInfo.
 */
#include "fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "brelk/platform/hash.hpp"
#include "sys_error.hpp"

namespace brelk::session::fsio {
namespace fs = std::filesystem;

// Works upward by recursion until it meets an existing folder, then creates downward. With only /a
// present, /a/b/c first makes /a/b and then itself. An empty path is accepted as nothing to do.
Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    // lstat does not follow links, so a link in this place is refused even when it points to a
    // folder.
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(ErrorKind::Io, "Not a directory: " + dir.string());
    }
    if (errno != ENOENT) return std::unexpected(detail::errno_error(errno, dir.string()));
    // The root is its own parent; the comparison ends the recursion there.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = create_private_dirs(dir.parent_path()); !r) return r;
    }
    // EEXIST is fine: another process may have made the folder since the lstat.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(detail::errno_error(errno, dir.string()));
    }
    return {};
}

Status write_all(int fd, std::string_view bytes) { return platform::write_all(fd, bytes); }

Result<std::string> read_to_end(int fd) {
    std::string out;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(detail::errno_error(errno));
        }
        if (n == 0) return out;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

Result<std::string> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path.string()));
    return read_to_end(fd.get());
}

namespace {

// Refusals that may pass by themselves, so the rename is worth another try. Other errors fail at
// once.
bool rename_refused(int err) {
    return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY;
}

}  // namespace

Status replace_file(const fs::path& target, std::string_view bytes, std::string_view temp_suffix) {
    auto written = replace_file_with(
        target, [bytes](int fd) { return write_all(fd, bytes); }, temp_suffix);
    if (!written) return std::unexpected(written.error());
    return {};
}

Result<FileInfo> replace_file_with(const fs::path& target,
                                   const std::function<Status(int fd)>& write,
                                   std::string_view temp_suffix) {
    // Two writers of one target need different suffixes, or they would write into the same
    // temporary file.
    fs::path temp = target;
    temp += std::string(temp_suffix);
    // The error is built from errno before this runs, since unlink may change errno.
    auto cleanup_fail = [&](Error e) -> Result<FileInfo> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(e));
    };
    FileInfo info;
    {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) return cleanup_fail(detail::errno_error(errno, temp.string()));
        if (auto r = write(fd.get()); !r) return cleanup_fail(r.error());
        // Synced before the rename, so that the new name cannot reach the disk ahead of its
        // content.
        if (::fsync(fd.get()) != 0) return cleanup_fail(detail::errno_error(errno, temp.string()));
        auto synced = stat_fd(fd.get());
        if (!synced) return cleanup_fail(synced.error());
        info = *synced;
    }
    // Six tries in all with 775 ms of waiting between them. The wait blocks the calling thread.
    static constexpr int kWaitsMs[] = {25, 50, 100, 200, 400};
    for (std::size_t attempt = 0;; ++attempt) {
        if (::rename(temp.c_str(), target.c_str()) == 0) break;
        // Saved first, because later calls may overwrite errno.
        const int err = errno;
        if (!rename_refused(err) || attempt >= std::size(kWaitsMs)) {
            return cleanup_fail(detail::errno_error(err, target.string()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitsMs[attempt]));
    }
    // The folder is not synced: a crash that loses the rename leaves the previous whole
    // file, never a torn one, and the next commit writes the file again.
    return info;
}

namespace {

FileInfo info_from(const struct stat& st) {
    FileInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds joined into one count: 2 s and 5 ns give 2,000,000,005.
    info.modified_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.is_dir = S_ISDIR(st.st_mode);
    info.is_link = S_ISLNK(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    return info;
}

}  // namespace

Result<FileInfo> stat_nofollow(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(detail::errno_error(errno, path.string()));
    return info_from(st);
}

Result<FileInfo> stat_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(detail::errno_error(errno));
    return info_from(st);
}

std::string upper_hex(std::string_view raw) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        // Made unsigned first, since a negative char would index outside the digit table. Byte
        // 0xAF gives "AF".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string sha256_upper(std::string_view bytes) {
    platform::Sha256 h;
    h.update(bytes);
    return upper_hex(h.finish());
}

}  // namespace brelk::session::fsio
