#pragma once

// Terminal input: raw (key-by-key) mode, readiness waits and line reads.
//
//     auto raw = platform::RawMode::enter(fd);   // Result<RawMode>
//     ... read keys: Ctrl-C, Ctrl-D and Ctrl-Z arrive as bytes ...
//     // leaving the scope restores what enter changed
//
// Raw mode clears canonical input, echo, signal keys, extended input and
// flow control, and turns CR into no LF translation; nothing changes when the
// terminal is raw already. While a RawMode is active, SIGTERM, SIGHUP,
// SIGQUIT and SIGABRT restore the terminal before their usual action runs,
// so a killed process leaves a usable terminal behind.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// True when fd is a terminal.
bool is_terminal(int fd);

// An owned file descriptor, closed when destroyed.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The process's controlling terminal (/dev/tty), opened for reading and
// writing, close-on-exec.
Result<OwnedFd> open_controlling_terminal();

class RawMode {
  public:
    // Switches the terminal on fd to raw input. changed() is false when it
    // was raw already (then destruction changes nothing either).
    static Result<RawMode> enter(int fd);

    RawMode(RawMode&& other) noexcept;
    RawMode& operator=(RawMode&& other) noexcept;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode();

    bool changed() const { return changed_; }
    // Restores the terminal now; later calls and destruction do nothing.
    void leave() noexcept;

    struct Saved;

  private:
    RawMode() = default;
    int fd_ = -1;
    bool changed_ = false;
    std::shared_ptr<Saved> saved_;
};

// True when fd is raw as RawMode::enter leaves it (no canonical input, no
// echo, no signal keys).
Result<bool> is_raw(int fd);

// Waits up to `timeout` for fd to have input (or end of input); true when it has.
Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout);

// Reads what is available (at least one byte, or 0 at end of input). Call after
// wait_readable said yes; interrupted reads are retried.
Result<std::size_t> read_available(int fd, std::span<char> buffer);

// Reads lines from a descriptor (redirected standard input), blocking.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line with its "\n" (the last one may lack it), or none at end
    // of input.
    Result<std::optional<std::string>> next();

  private:
    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace brelk::platform
