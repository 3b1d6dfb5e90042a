/*
 * Normalises and compares paths as text, and opens files only when no component of the path is a
 * symbolic link. absolute_lexical, dir_text and same_dir never resolve links. verify_plain_path
 * inspects each component on disk, and open_plain_file runs it first, then walks the path again
 * through directory descriptors. The result is a ReadFile, which owns its descriptor and closes it
 * on destruction.
 */
#include "brelk/session/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "brelk/platform/fd_io.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session {

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new one is taken, and the source is left at -1
        // so that only one object closes it. Without the self-assignment test, the object would
        // keep a descriptor it had just closed.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads from the current offset to end of file, so a second call on a regular file returns an
// empty string. On an error the data read so far is dropped.
Result<std::string> ReadFile::read_all() {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected(detail::errno_error(errno));
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace brelk::session

namespace brelk::session::paths {
namespace fs = std::filesystem;

namespace {

Error refusal(const fs::path& path) {
    return Error::io(std::string(kNotPlainPrefix) + text::to_valid_utf8(path.native()));
}

// Named components of an absolute path, in order; empty components are skipped.
std::vector<std::string> named_components(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // start may equal the size after a trailing slash; that last pass adds nothing and breaks.
    // "/a//b/" gives "a" and "b".
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string::npos ? text.size() : slash;
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// Works on the text alone, so "/a/./b/../c" becomes "/a/c" even if b is a link that leads
// elsewhere.
fs::path absolute_lexical(const fs::path& path) {
    fs::path start;
    if (path.is_absolute()) {
        start = path;
    } else {
        std::error_code ec;
        const auto cwd = fs::current_path(ec);
        // If the current directory cannot be read, the result stays relative: the "." is dropped
        // again in the loop.
        start = ec ? fs::path(".") / path : cwd / path;
    }
    fs::path out;
    std::vector<fs::path> stack;
    const bool rooted = start.has_root_directory();
    for (const auto& part : start.relative_path()) {
        const auto& native = part.native();
        if (native.empty() || native == ".") continue;
        if (native == "..") {
            // A ".." with nothing left to remove is ignored, so "/../a" becomes "/a".
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(part);
    }
    if (rooted) out = "/";
    for (const auto& part : stack) out /= part;
    return out;
}

std::string dir_text(const fs::path& path) {
    const std::string text = text::to_valid_utf8(path.native());
    auto end = text.size();
    while (end > 0 && text[end - 1] == '/') --end;
    // A path made only of slashes is returned as it is, so the root does not turn into an empty
    // string.
    if (end == 0) return text;
    return text.substr(0, end);
}

// Two names for one directory, such as a link and its target, count as different.
bool same_dir(const fs::path& a, const fs::path& b) {
    return dir_text(absolute_lexical(a)) == dir_text(absolute_lexical(b));
}

Result<fs::path> verify_plain_path(const fs::path& path, bool expect_dir) {
    const std::string& text = path.native();
    // An embedded NUL would cut the path short at the system calls, so a different file would be
    // examined. Refusing empty text also makes the back() and front() calls below valid.
    if (text.empty() || text.find('\0') != std::string::npos) return std::unexpected(refusal(path));
    if (!expect_dir && text.back() == '/') return std::unexpected(refusal(path));
    const auto parts = named_components(text);
    for (const auto& part : parts) {
        if (part == "..") return std::unexpected(refusal(path));
    }
    if (text.starts_with("//")) return std::unexpected(refusal(path));
    if (text.front() != '/') return std::unexpected(refusal(path));

    std::string built;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        built += '/';
        built += parts[i];
        struct stat st {};
        // lstat describes the link itself, where stat would follow it and hide it. A missing
        // component returns the system error with the prefix reached, not a refusal.
        if (::lstat(built.c_str(), &st) != 0)
            return std::unexpected(detail::errno_error(errno, built));
        if (S_ISLNK(st.st_mode)) return std::unexpected(refusal(path));
        const bool last = i + 1 == parts.size();
        const bool is_dir = S_ISDIR(st.st_mode);
        // For the file "/a/b/c", "/a" and "/a/b" must be directories and "/a/b/c" must not be one.
        // Pipes and devices pass this test.
        if (last && !expect_dir) {
            if (is_dir) return std::unexpected(refusal(path));
        } else if (!is_dir) {
            return std::unexpected(refusal(path));
        }
    }
    // The root alone is a directory; as a file it is refused.
    if (parts.empty() && !expect_dir) return std::unexpected(refusal(path));
    return path;
}

Result<ReadFile> open_plain_file(const fs::path& path) {
    if (auto checked = verify_plain_path(path, false); !checked)
        return std::unexpected(checked.error());
    // Walk again without following links, so a component swapped for a link after
    // the check cannot redirect the open.
    const auto parts = named_components(path.native());
    // O_PATH gives a handle that serves only as a base for openat, so the directories need search
    // permission but not read permission.
    platform::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(detail::errno_error(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link in place of a directory shows up as one of these two errors, so both become
            // the same refusal as in the first check.
            if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refusal(path));
            return std::unexpected(detail::errno_error(errno));
        }
        dir.reset(next);
    }
    // parts cannot be empty here, because verify_plain_path refuses the bare root as a file.
    // O_NONBLOCK keeps the open from waiting for a writer on a pipe, and O_NOCTTY stops a terminal
    // from becoming the controlling one.
    const int fd = ::openat(dir.get(), parts.back().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(refusal(path));
        return std::unexpected(detail::errno_error(errno));
    }
    // Takes ownership before the checks below, so their early returns close the descriptor.
    ReadFile file(fd);
    struct stat st {};
    // Examines the file actually opened, which may differ from the one lstat saw under that name.
    if (::fstat(fd, &st) != 0) return std::unexpected(detail::errno_error(errno));
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::unexpected(refusal(path));
    // Reads block as usual once the open itself cannot hang on a pipe.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

}  // namespace brelk::session::paths
