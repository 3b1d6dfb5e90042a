#include "brelk/platform/fd_io.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close_now() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeFd::signal() const {
    const std::uint64_t one = 1;
    // The counter only needs to become non-zero; a full counter is already signalled.
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

bool WakeFd::signalled() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status write_all(int fd, std::span<const std::string_view> pieces) {
    // As many pieces per call as the system takes (a 260 KB conversation of 1,000
    // messages is 2,000 pieces).
    constexpr std::size_t kBatch = IOV_MAX;
    std::size_t next = 0;
    std::size_t done = 0;  // bytes of pieces[next] already written
    while (next < pieces.size()) {
        iovec vec[kBatch];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < static_cast<int>(kBatch); ++i) {
            const std::string_view piece = i == next ? pieces[i].substr(done) : pieces[i];
            if (piece.empty()) continue;
            vec[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
        if (count == 0) return {};
        const ssize_t n = ::writev(fd, vec, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        // Move past what was written: whole pieces, then part of the next.
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size()) {
            const std::size_t rest = pieces[next].size() - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
    return {};
}

Result<std::string> pread_all(int fd) {
    std::string out;
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
}

namespace {

// Waits until fd is ready for the given events or the wake is signalled. True when fd is ready.
Result<bool> wait_ready(int fd, short events, const WakeFd& wake) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        if (fds[1].revents & POLLIN) return false;
        // Errors and hang-ups are reported by the read or write that follows.
        if (fds[0].revents != 0) return true;
    }
}

}  // namespace

Result<std::optional<std::size_t>> read_some_or_wake(int fd, std::span<char> buffer,
                                                     const WakeFd& wake) {
    for (;;) {
        auto ready = wait_ready(fd, POLLIN, wake);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::optional<std::size_t>();
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(ErrorKind::Io, system_error_text(errno));
    }
}

Result<bool> write_all_or_wake(int fd, std::string_view bytes, const WakeFd& wake) {
    // Pieces of at most PIPE_BUF bytes never block once poll reports room in a pipe.
    constexpr std::size_t piece = PIPE_BUF;
    while (!bytes.empty()) {
        auto ready = wait_ready(fd, POLLOUT, wake);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return false;
        const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), piece));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(ErrorKind::Io, system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ignore_broken_pipe_in_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace brelk::platform
