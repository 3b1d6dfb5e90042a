#pragma once

// An event sink that keeps nothing and runs each user message's deferred action,
// for runs whose events nobody reads (golden conversations, benchmarks).

#include <boost/asio/awaitable.hpp>
#include <string>

#include "brelk/session/events.hpp"

namespace brelk::session::testing {

class QuietSink final : public events::EventSink {
  public:
    boost::asio::awaitable<void> emit(events::SessionEvent) override { co_return; }
    bool wants_progress() const override { return false; }
    boost::asio::awaitable<void> user_message(std::string, events::MessageSnapshot,
                                              events::DeferredAction action) override {
        if (action) co_await action();
    }
};

}  // namespace brelk::session::testing
