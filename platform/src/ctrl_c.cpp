/*
 * Runs a callback when SIGINT arrives, once or each time. The shared Impl does its waiting, firing
 * and halting on one strand, so its state needs no lock. The watcher is a handle that posts work
 * to that strand, and a pending wait keeps the Impl alive after the handle is gone.
 */
#include "brelk/platform/ctrl_c.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>

namespace brelk::platform {

namespace asio = boost::asio;

struct CtrlCWatcher::Impl : std::enable_shared_from_this<CtrlCWatcher::Impl> {
    Impl(asio::strand<asio::any_io_executor> s, std::function<void()> cb, Repeat r)
        : strand(std::move(s)), signals(strand), callback(std::move(cb)), repeat(r) {}

    asio::strand<asio::any_io_executor> strand;
    asio::signal_set signals;
    std::function<void()> callback;  // touched only on the strand
    Repeat repeat;
    bool stopped = false;  // touched only on the strand

    void arm() {
        signals.async_wait(asio::bind_executor(
            strand, [self = shared_from_this()](const boost::system::error_code& ec, int) {
                self->fired(ec);
            }));
    }

    void fired(const boost::system::error_code& ec) {
        // A completion queued before halt() ran carries no error, so stopped must be checked as
        // well.
        if (ec || stopped) return;
        // Halting first takes SIGINT out of the set before the callback runs. Unless another set
        // watches it, a second Ctrl-C during a long callback then has its default effect.
        if (repeat == Repeat::Once) halt();
        if (callback) callback();
        // One async_wait serves one signal, so it must be armed again.
        if (repeat == Repeat::Every && !stopped) arm();
    }

    void halt() {
        stopped = true;
        boost::system::error_code ignored;
        signals.cancel(ignored);
        signals.clear(ignored);
    }
};

Result<CtrlCWatcher> CtrlCWatcher::start(const asio::any_io_executor& executor,
                                         std::function<void()> on_ctrl_c, Repeat repeat) {
    auto impl = std::make_shared<Impl>(asio::make_strand(executor), std::move(on_ctrl_c), repeat);
    boost::system::error_code ec;
    // Added before the wait is armed, so a failure reaches the caller directly and a Ctrl-C in
    // between is queued by the set.
    impl->signals.add(SIGINT, ec);
    if (ec) return fail(ErrorKind::Io, "Cannot watch Ctrl-C: " + ec.message());
    // Arm on the strand so every use of the signal set stays there.
    asio::post(impl->strand, [impl] { impl->arm(); });
    return CtrlCWatcher(std::move(impl));
}

CtrlCWatcher::CtrlCWatcher(CtrlCWatcher&&) noexcept = default;

CtrlCWatcher& CtrlCWatcher::operator=(CtrlCWatcher&& other) noexcept {
    if (this != &other) {
        // The watch held so far must end before its handle is overwritten.
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

CtrlCWatcher::~CtrlCWatcher() { stop(); }

// Only queues the halt, so a callback that is running or queued ahead of it may still run after
// this returns. A second call finds impl_ empty and does nothing.
void CtrlCWatcher::stop() noexcept {
    if (!impl_) return;
    auto impl = std::move(impl_);
    try {
        asio::post(impl->strand, [impl] {
            if (!impl->stopped) impl->halt();
        });
    } catch (...) {
        // Out of memory while queueing: the watch ends with its io_context.
    }
}

// If the watch cannot start, the result holds the token and no watcher. Destroying the watcher
// ends the watch.
CtrlCCancel cancel_on_ctrl_c(const boost::asio::any_io_executor& executor) {
    CtrlCCancel out;
    auto watcher = CtrlCWatcher::start(executor, [token = out.token] { token.cancel(); });
    if (watcher) out.watcher.emplace(std::move(*watcher));
    return out;
}

}  // namespace brelk::platform
