#include "folder_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace brelk::code::folder_access {

namespace {

std::unexpected<Error> system_error(int error) {
    return std::unexpected(Error::io(std::strerror(error)));
}

}  // namespace

Result<Entry> query(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Entry{};
        return system_error(errno);
    }
    Entry entry;
    if (S_ISLNK(st.st_mode)) {
        entry.kind = Kind::Link;
    } else if (S_ISDIR(st.st_mode)) {
        entry.kind = Kind::Directory;
    } else {
        entry.kind = Kind::Other;
    }
    entry.owner = st.st_uid;
    entry.mode = st.st_mode & 07777;
    return entry;
}

bool reachable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

unsigned current_user() { return ::geteuid(); }

Status create_private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(Error::io(std::string("mkdir failed: ") + std::strerror(errno)));
    }
    return {};
}

Status create_private_dirs(const std::filesystem::path& path) {
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (part.empty() || current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return system_error(errno);
    if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
    return {};
}

Status create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(Error::io(ec.message()));
    return {};
}

Status write_probe(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path probe = folder / name;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return system_error(errno);
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) return system_error(errno);
    return {};
}

}  // namespace brelk::code::folder_access
