#pragma once

// Ctrl-C (SIGINT) as an event on an Asio executor.
//
//     auto watcher = platform::CtrlCWatcher::start(io.get_executor(), [token] { token.cancel(); });
//     if (!watcher) { /* registering failed: Ctrl-C keeps its default action */ }
//
// The callback runs on the executor (through a strand) at the first Ctrl-C
// (Repeat::Once; then the watcher lets go of SIGINT, so a second Ctrl-C ends the
// process as usual unless another watcher holds it) or at every Ctrl-C
// (Repeat::Every). Destroying the watcher, or stop(), ends the watch; the
// callback is not called after stop() has returned on the executor's strand.
//
// cancel_on_ctrl_c wraps it for a cancellation token:
//
//     auto ctrl_c = platform::cancel_on_ctrl_c(io.get_executor());
//     run_mode(ctrl_c.token);   // fires at the first Ctrl-C
//
// When registering for Ctrl-C fails the token simply never fires. Keep the
// returned object alive for as long as Ctrl-C should cancel.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::platform {

class CtrlCWatcher {
  public:
    enum class Repeat { Once, Every };

    static Result<CtrlCWatcher> start(const boost::asio::any_io_executor& executor,
                                      std::function<void()> on_ctrl_c,
                                      Repeat repeat = Repeat::Once);

    CtrlCWatcher(CtrlCWatcher&&) noexcept;
    CtrlCWatcher& operator=(CtrlCWatcher&&) noexcept;
    CtrlCWatcher(const CtrlCWatcher&) = delete;
    CtrlCWatcher& operator=(const CtrlCWatcher&) = delete;
    ~CtrlCWatcher();

    void stop() noexcept;

    struct Impl;

  private:
    explicit CtrlCWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

struct CtrlCCancel {
    common::CancellationToken token;
    std::optional<CtrlCWatcher> watcher;  // empty when registering failed
};

CtrlCCancel cancel_on_ctrl_c(const boost::asio::any_io_executor& executor);

}  // namespace brelk::platform
