#pragma once

// One terminal: its shell on a pseudo-terminal, its recorded state and its output.
//
//     auto session = TerminalSession::create(std::move(setup));     // running, no exit code
//     session::start_reader(session);        // output → session->ring() until it ends
//     co_await session::write_input(session, "ls\n", pool);
//     session::resize(*session, 100, 40);
//     co_await session::close(session, pool); // hangs up the shell, ends every stream
//
// A shell that exits by itself leaves the session not running, with its real exit status
// and its last output, until the session is closed; it is reaped at once.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_terminal/pty.hpp"
#include "brelk/tov_terminal/ring_buffer.hpp"

namespace brelk::terminal {

inline constexpr unsigned kMinCols = 10;
inline constexpr unsigned kMaxCols = 500;
inline constexpr unsigned kMinRows = 4;
inline constexpr unsigned kMaxRows = 200;

struct TerminalSetup {
    std::string id;
    std::string project;
    std::string working_directory;
    std::string title;
    std::string shell;  // the shell's display name
    unsigned cols = 120;
    unsigned rows = 30;
    std::shared_ptr<pty::Pty> pty;
    std::function<void()> on_change;  // called when the session stops running
};

class TerminalSession {
  public:
    static std::shared_ptr<TerminalSession> create(TerminalSetup setup);

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    const std::string& id() const noexcept { return id_; }
    const std::shared_ptr<RingBuffer>& ring() const noexcept { return ring_; }
    const std::shared_ptr<pty::Pty>& pty() const noexcept { return pty_; }
    bool closed() const noexcept { return closed_.load(); }
    bool running() const;
    std::optional<std::int32_t> exit_code() const;
    tov::TerminalSessionInfo info() const;

    // Running false with the code, once; true when this call made the change (the caller
    // then tells `on_change`).
    bool record_exit(int code);
    // Stores the size; false when not running, closed or unchanged.
    bool record_size(unsigned cols, unsigned rows);
    // Sets the closed flag; true only for the first call.
    bool begin_close() noexcept { return !closed_.exchange(true); }
    void notify_changed() const;
    common::Gate& write_gate() noexcept { return write_gate_; }

  private:
    explicit TerminalSession(TerminalSetup setup);

    const std::string id_;
    const std::shared_ptr<RingBuffer> ring_;
    const std::shared_ptr<pty::Pty> pty_;
    const std::function<void()> on_change_;
    mutable std::mutex mutex_;
    tov::TerminalSessionInfo state_;
    common::Gate write_gate_;
    std::atomic<bool> closed_{false};
};

namespace session {

// Clamps a requested size to 10..500 columns and 4..200 rows.
unsigned clamp_cols(std::int64_t cols);
unsigned clamp_rows(std::int64_t rows);

// The reader thread's body: output into the ring until it ends (or the session closes, or
// the working folder is removed: the terminal then ends with a line saying so), then the
// shell's real exit status, the shell reaped, then the end of every stream.
void read_loop(const std::shared_ptr<TerminalSession>& session);

// Starts `read_loop` on a detached thread with a 256 KiB stack, named "brelk-pty-" and the
// id's start. False when the thread cannot be started.
bool start_reader(const std::shared_ptr<TerminalSession>& session);

// Records the exit once: running false, the code kept, the change callback called.
void mark_exited(TerminalSession& session, int code);

// Writes the bytes to the shell, after every earlier write; nothing (and success) when the
// session is closed or its shell has exited. The error is the system's text.
boost::asio::awaitable<Status> write_input(std::shared_ptr<TerminalSession> session,
                                           std::string bytes, common::BlockingPool& pool);

// Clamps and applies a new size; nothing when not running, closed or unchanged.
void resize(TerminalSession& session, std::int64_t cols, std::int64_t rows);

// Hangs up the shell and ends and clears the output; once. Blocking form and awaitable form.
void close_now(TerminalSession& session);
boost::asio::awaitable<void> close(std::shared_ptr<TerminalSession> session,
                                   common::BlockingPool& pool);

tov::TerminalSessionInfo info(const TerminalSession& session);

// The first existing file named `file_name` in the ':'-separated `path_value` (blank parts
// skipped); nothing when there is none.
std::optional<std::string> find_on_path(std::string_view file_name,
                                        std::optional<std::string_view> path_value);

}  // namespace session
}  // namespace brelk::terminal
