#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Owns one file descriptor and closes it on scope exit.
//
//     UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//     if (!fd.valid()) return fail(ErrorKind::Io, system_error_text(errno));
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and returns the close error (errno), 0 when it closed cleanly or
    // nothing was held. A failed close can carry a late write error.
    int close_now() noexcept;

  private:
    int fd_ = -1;
};

// An eventfd that another thread signals to wake a blocked read or write early.
class WakeFd {
  public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Safe from any thread and from signal-free callbacks; the wake stays signalled.
    void signal() const;
    bool signalled() const;

  private:
    int fd_ = -1;
};

// Reads what is available from fd (a pipe, a terminal or a regular file) into buffer.
// Returns the number of bytes (0 at end of input), or nothing when wake was signalled first.
Result<std::optional<std::size_t>> read_some_or_wake(int fd, std::span<char> buffer,
                                                     const WakeFd& wake);

// Writes all bytes to fd unless wake is signalled first. Returns true when every byte was
// written, false when the write stopped because of the wake.
Result<bool> write_all_or_wake(int fd, std::string_view bytes, const WakeFd& wake);

// Blocks SIGPIPE for the calling thread, so writing to a closed pipe fails with EPIPE
// instead of ending the process.
void ignore_broken_pipe_in_this_thread();

// Writes every byte at the descriptor's current position, retrying interrupted and
// short writes. Errors carry the system's text.
Status write_all(int fd, std::string_view bytes);

// Writes the pieces one after another at the current position, many per call, without
// joining them first; retries interrupted and short writes. Errors carry the system's text.
Status write_all(int fd, std::span<const std::string_view> pieces);

// Reads the whole file from its start with pread; the descriptor's position is not
// moved. Errors carry the system's text.
Result<std::string> pread_all(int fd);

}  // namespace brelk::platform
