#include "brelk/acp/async_tools.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace brelk::acp::async_tools {

namespace asio = boost::asio;

void Latch::set() {
    std::vector<std::pair<std::uint64_t, std::move_only_function<void()>>> run;
    {
        std::lock_guard lock(mutex_);
        if (set_) return;
        set_ = true;
        run.swap(callbacks_);
    }
    for (auto& [id, fn] : run) fn();
}

bool Latch::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

std::optional<std::uint64_t> Latch::add_callback(std::move_only_function<void()> fn) const {
    std::lock_guard lock(mutex_);
    if (set_) return std::nullopt;
    const auto id = next_id_++;
    callbacks_.emplace_back(id, std::move(fn));
    return id;
}

void Latch::remove_callback(std::uint64_t id) const {
    std::move_only_function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (it->first == id) {
            dropped = std::move(it->second);
            callbacks_.erase(it);
            break;
        }
    }
}

boost::asio::awaitable<void> Latch::wait() const {
    std::vector<const Latch*> one{this};
    co_await wait_any(std::move(one));
}

namespace {

// Shared by the callbacks of one wait_any: whoever comes first completes the handler.
template <class Handler>
struct AnyWait : std::enable_shared_from_this<AnyWait<Handler>> {
    using Work = asio::executor_work_guard<asio::associated_executor_t<Handler, asio::any_io_executor>>;

    AnyWait(Handler h, std::vector<const Latch*> l, Work w)
        : handler(std::move(h)), latches(std::move(l)), work(std::move(w)) {}

    std::mutex mutex;
    std::optional<Handler> handler;
    std::vector<const Latch*> latches;
    std::vector<std::optional<std::uint64_t>> ids;
    Work work;

    void complete(boost::system::error_code ec, std::size_t index) {
        std::optional<Handler> h;
        {
            std::lock_guard lock(mutex);
            if (!handler) return;
            h.emplace(std::move(*handler));
            handler.reset();
        }
        auto ex = work.get_executor();
        work.reset();
        auto self = this->shared_from_this();
        asio::post(ex, [self, h = std::move(*h), ec, index]() mutable {
            self->detach();
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec, index);
        });
    }

    void detach() {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i]) latches[i]->remove_callback(*ids[i]);
        }
    }
};

struct InitiateAnyWait {
    template <class Handler>
    void operator()(Handler handler, std::vector<const Latch*> latches) const {
        auto ex = asio::get_associated_executor(handler, asio::any_io_executor());
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto state = std::make_shared<AnyWait<Handler>>(std::move(handler), std::move(latches),
                                                        asio::make_work_guard(ex));
        std::optional<std::size_t> already;
        {
            // No callback may complete the wait before every one is registered.
            std::lock_guard lock(state->mutex);
            state->ids.resize(state->latches.size());
            for (std::size_t i = 0; i < state->latches.size(); ++i) {
                // The callbacks own the state: a wait lives as long as something can end it.
                state->ids[i] = state->latches[i]->add_callback([state, i] { state->complete({}, i); });
                if (!state->ids[i]) {
                    already = i;
                    break;
                }
            }
        }
        if (already) {
            state->complete({}, *already);
            return;
        }
        if (slot.is_connected()) {
            std::weak_ptr<AnyWait<Handler>> weak = state;
            slot.assign([weak](asio::cancellation_type) {
                if (auto s = weak.lock()) s->complete(asio::error::operation_aborted, 0);
            });
        }
    }
};

}  // namespace

boost::asio::awaitable<std::size_t> wait_any(std::vector<const Latch*> latches) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, std::size_t)>(
        InitiateAnyWait{}, asio::use_awaitable, std::move(latches));
}

CancelSource CancelSource::derived_from(const CancelToken& parent) {
    CancelSource child;
    std::weak_ptr<Latch> weak = child.latch_;
    if (!parent.latch().add_callback([weak] {
            if (auto l = weak.lock()) l->set();
        })) {
        child.fire();
    }
    return child;
}

boost::asio::awaitable<void> run_blocking(boost::asio::any_io_executor pool,
                                          std::move_only_function<void()> work) {
    // The caller resumes on its own executor once the latch is set on the pool thread.
    auto done = std::make_shared<Latch>();
    asio::post(pool, [done, w = std::move(work)]() mutable {
        w();
        done->set();
    });
    co_await done->wait();
}

}  // namespace brelk::acp::async_tools
