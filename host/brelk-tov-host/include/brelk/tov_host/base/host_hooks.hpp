#pragma once

// What the host's tasks share: the stop signal and the session hub's entry points that
// the frame calls.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "brelk/common/cancellation.hpp"

namespace brelk::host::base {

// The host's one-shot stop: raised by Ctrl-C, SIGTERM or an accepted stop request;
// awaited by the main task, the server, every connection and the background tasks.
class HostStopSignal {
  public:
    void fire() const { token_.cancel(); }
    bool fired() const { return token_.is_cancelled(); }
    boost::asio::awaitable<void> wait() const { return token_.wait(); }
    // A token that fires with the stop, for waits that race it.
    const common::CancellationToken& token() const { return token_; }

  private:
    common::CancellationToken token_;
};

// The session hub as the host frame sees it: stop requests, the hourly retention
// sweep and the agent version that the probe finds.
class HubHooks {
  public:
    virtual ~HubHooks() = default;
    // Marks the hub stopping; with `only_idle` and work in progress it changes
    // nothing and returns false.
    virtual bool request_stop(bool only_idle) = 0;
    // The hourly clean-up; runs on a blocking thread, its outcome is not used.
    virtual void retention_sweep(std::chrono::system_clock::time_point now) = 0;
    virtual void set_agent_version(std::string version) = 0;
    virtual std::string agent_version() const = 0;
};

}  // namespace brelk::host::base
