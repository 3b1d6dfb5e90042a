#pragma once

// A shell running on a pseudo-terminal of its own.
//
//     auto pty = pty::spawn("/bin/bash", {}, "/home/me/project", 120, 30);  //
//     Result<shared_ptr<Pty>>
//     (*pty)->write("ls\n");
//     std::array<char, 8192> buffer;
//     auto n = (*pty)->read(buffer);   // 0: the output has ended (or the terminal was closed)
//     (*pty)->close();                 // hangs up the shell's whole process group
//
// The shell leads its own session and process group, gets the parent-death signal and is
// known to the host's group watchdog, so it cannot outlive the host. Only this object
// reaps it: `release` once its output has ended (what is left of its session goes with it),
// or destruction.
//
// `read` belongs to one reader thread; `write`, `resize` and `close` may be called from
// any thread. A write blocked on a full terminal is released by `close`.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::terminal::pty {

inline constexpr const char* kPtyClosedMessage = "PTY closed";

class Pty {
  public:
    Pty(platform::Process process, platform::PipeEnd terminal, platform::Pipe wake);
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty();

    pid_t pid() const noexcept { return pid_; }

    // Blocks for output; 0 once the output has ended: the shell's side of the terminal is
    // gone (EIO), the shell has exited and what it wrote has been read, or the terminal was
    // closed.
    Result<std::size_t> read(std::span<char> buffer);
    // What output is there now, without waiting: 0 when none (or when it has ended, which
    // the next `read_for` tells).
    std::size_t read_now(std::span<char> buffer);
    // The same, waiting at most `idle`: nothing when no output came within it.
    Result<std::optional<std::size_t>> read_for(std::span<char> buffer,
                                                std::chrono::milliseconds idle);
    // Writes every byte, in order; a closed terminal fails with "PTY closed".
    Status write(std::string_view bytes);
    // Sets the terminal's size; nothing once closed.
    Status resize(unsigned cols, unsigned rows);
    // Hangs up the shell's process group (SIGHUP, SIGKILL after a short grace) and wakes
    // the reader. Idempotent.
    void close();
    bool closed() const noexcept { return closed_.load(); }

    // The shell's exit status once it has ended (128 + n for signal n).
    std::optional<int> exit_code() const;
    // Waits for the shell's exit status; -1 when it cannot be read.
    int wait_exit() const;
    // Once the shell has exited: ends what is left of its session (jobs it moved to groups
    // of their own) and reaps it, so no exited shell stays behind as a zombie. Idempotent.
    void release();

  private:
    pid_t pid_ = 0;
    int exit_fd_ = -1;                          // the shell's pidfd, -1 without one
    std::optional<platform::Process> process_;  // none once released; under control_mutex_
    std::optional<int> released_code_;          // the status read before the release
    bool shell_gone_ = false;                   // reader thread only: the shell has exited
    std::size_t after_exit_ = 0;                // reader thread only: bytes read since
    platform::PipeEnd reader_;  // used only by the reader thread and resize; closed on destruction
    platform::Pipe wake_;       // written by close to end a blocked read
    mutable std::mutex control_mutex_;
    std::atomic<bool> closed_{false};
    std::mutex writer_mutex_;
    platform::PipeEnd writer_;  // none after close
};

// Starts `program` (a path, or a name looked up on PATH) with `arguments` in
// `working_directory`, with this process's environment unchanged, on a terminal of
// cols × rows. The error is the system's text of the failing step.
// The environment a terminal's shell gets: `environment` with TERM=xterm-256color and
// COLORTERM=truecolor in place of any TERM or COLORTERM it had.
std::vector<std::string> terminal_environment(std::vector<std::string> environment);

Result<std::shared_ptr<Pty>> spawn(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& working_directory, unsigned cols,
                                   unsigned rows);

// The argument as one word of a Windows-style command line: unchanged when it is not empty
// and holds no space, tab or double quote; otherwise quoted, with the backslashes before a
// quote doubled and each inner quote escaped.
std::string quote_arg(std::string_view argument);

}  // namespace brelk::terminal::pty
