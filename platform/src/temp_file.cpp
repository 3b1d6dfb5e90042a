#include "brelk/platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "brelk/platform/fd_io.hpp"

namespace brelk::platform {

Result<TempFile> TempFile::create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorKind::Io, errno_text(errno));
    return TempFile(fd, path);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

TempFile::~TempFile() { reset(); }

void TempFile::reset() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Status TempFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> TempFile::read_all() const {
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
