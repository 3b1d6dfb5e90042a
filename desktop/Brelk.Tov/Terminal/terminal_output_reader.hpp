#pragma once

// Reads a terminal connection's output on a thread of its own and hands it over in chunks: the
// reader keeps at most `limit` bytes waiting (then waits for the taker), and calls `ready`
// whenever output starts waiting or the stream ends, so one wake-up serves a whole burst.
//
//     TerminalOutputReader reader(connection, [view] { post(view, &View::Drain); });
//     // on the interface thread, after `ready`:
//     screen.Feed(reader.Take());
//     if (reader.Ended()) ...
//
// The destructor stops the reader and waits for its thread: dispose the connection first, so a
// read that waits on the host ends at once.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "terminal_connection.hpp"

namespace brelk::desktop {

class TerminalOutputReader {
  public:
    static constexpr std::size_t kDefaultLimit = 4 * 1024 * 1024;

    TerminalOutputReader(std::shared_ptr<ITerminalConnection> connection,
                         std::function<void()> ready, std::size_t limit = kDefaultLimit);
    ~TerminalOutputReader();
    TerminalOutputReader(const TerminalOutputReader&) = delete;
    TerminalOutputReader& operator=(const TerminalOutputReader&) = delete;

    // Up to `most` waiting bytes, oldest first.
    std::string Take(std::size_t most = SIZE_MAX);
    // Whether bytes wait.
    bool HasOutput() const;
    // Whether the stream has ended or failed (and nothing more will come).
    bool Ended() const;

  private:
    void Run();
    // The bytes not taken yet; with the lock held.
    std::size_t Waiting() const noexcept { return waiting_.size() - head_; }

    std::shared_ptr<ITerminalConnection> connection_;
    std::function<void()> ready_;
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::string waiting_;
    std::size_t head_ = 0;  // the bytes of `waiting_` before it are taken
    bool ended_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace brelk::desktop
