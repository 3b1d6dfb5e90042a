#include "brelk/platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

Result<TempFile> TempFile::create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorKind::Io, system_error_text(errno));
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

Status TempFile::write_all(std::string_view bytes) { return platform::write_all(fd_, bytes); }

Result<std::string> TempFile::read_all() const { return pread_all(fd_); }

}  // namespace brelk::platform
