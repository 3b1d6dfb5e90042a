#pragma once

// Reading a terminal's output in tests, with a generous bound instead of sleeps.

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "brelk/common/cancellation.hpp"
#include "brelk/tov_terminal/ring_buffer.hpp"

namespace brelk::terminal::testing {

// Everything a subscription delivered so far.
class OutputReader {
  public:
    explicit OutputReader(TerminalSubscription subscription)
        : subscription_(std::move(subscription)) {}

    // Reads until `needle` appears in what was read after `from`; false at the end of the
    // stream or after 10 seconds.
    bool until(std::string_view needle, std::size_t from = 0) {
        return run([&] { return text_.find(needle, from) != std::string::npos; });
    }
    // Reads until `pattern` matches what was read; the first group of the match, or
    // nothing at the end of the stream or after 10 seconds.
    std::optional<std::string> until_match(const std::regex& pattern) {
        std::smatch match;
        if (!run([&] { return std::regex_search(text_, match, pattern); })) return std::nullopt;
        return match[1].str();
    }
    // Reads to the end of the stream; false after 10 seconds.
    bool until_end() {
        return run([] { return false; }) || ended_;
    }

    const std::string& text() const { return text_; }
    bool ended() const { return ended_; }

  private:
    template <class Done>
    bool run(Done done) {
        if (done()) return true;
        boost::asio::io_context io;
        common::CancellationToken token;
        bool found = false;
        boost::asio::steady_timer timer(io, std::chrono::seconds(10));
        timer.async_wait([&](auto) { token.cancel(); });
        // A named closure: the coroutine reads its captures while io.run() runs.
        const auto body = [&]() -> boost::asio::awaitable<void> {
            while (!ended_) {
                auto chunk = co_await subscription_.next(token);
                if (!chunk) {
                    ended_ = !token.is_cancelled();
                    break;
                }
                text_ += **chunk;
                if (done()) {
                    found = true;
                    break;
                }
            }
            timer.cancel();
        };
        boost::asio::co_spawn(io, body(), boost::asio::detached);
        io.run();
        return found;
    }

    TerminalSubscription subscription_;
    std::string text_;
    bool ended_ = false;
};

// Waits until the process has been reaped (a zombie still counts as there); false after
// 10 seconds.
inline bool wait_reaped(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace brelk::terminal::testing
