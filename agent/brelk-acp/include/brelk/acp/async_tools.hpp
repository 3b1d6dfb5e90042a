#pragma once

// What the ACP server adds to the async toolkit of common/: a completion signal that
// tells "work done" from "owner gone", and blocking work that resumes the caller on its
// own executor.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "brelk/common/cancellation.hpp"

namespace brelk::acp::async_tools {

using common::CancellationToken;

// A completion signal: the owner marks its work done (or drops the sender without doing
// so); any number of receivers see the work as finished either way.
class CompletionSignal {
    struct State {
        CancellationToken finished;  // fired when done or when the sender is gone
        std::atomic<bool> done{false};
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (state_) state_->finished.cancel();
        }
        void complete() {
            if (!state_) return;
            state_->done.store(true);
            std::exchange(state_, nullptr)->finished.cancel();
        }

      private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        // True once the owner marked the work done.
        bool done() const { return state_->done.load(); }
        // True once the work is done or the sender is gone.
        bool finished() const { return state_->finished.is_cancelled(); }
        boost::asio::awaitable<void> wait() const { return state_->finished.wait(); }

      private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

// Runs blocking work on another executor (a thread pool) and resumes the caller on its
// own executor afterwards.
boost::asio::awaitable<void> run_blocking(boost::asio::any_io_executor pool,
                                          std::move_only_function<void()> work);

}  // namespace brelk::acp::async_tools
