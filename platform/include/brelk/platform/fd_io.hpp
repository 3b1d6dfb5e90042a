#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::platform {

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

// Reads the whole file from its start with pread; the descriptor's position is not
// moved. Errors carry the system's text.
Result<std::string> pread_all(int fd);

}  // namespace brelk::platform
