#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <thread>

#include "brelk/shell/runner.hpp"

namespace brelk::shell {

namespace asio = boost::asio;

boost::asio::awaitable<ShellOutcome> ShellRunner::run(ShellRunRequest request) const {
    // The run gets a token of its own that fires with the caller's token or with the
    // cancellation of this operation.
    auto internal = CancelToken::create();
    CancelToken::Registration link;
    if (request.cancellation) {
        link = request.cancellation->on_cancel([internal] { internal->cancel(); });
    }
    request.cancellation = internal;
    auto self = shared_from_this();

    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ShellOutcome)>(
        [self, internal](auto handler, ShellRunRequest req) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([internal](asio::cancellation_type) { internal->cancel(); });
            }
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            std::thread([self, req = std::move(req), handler = std::move(handler), work = std::move(work)]() mutable {
                ShellOutcome outcome = self->run_blocking(req);
                auto executor = work.get_executor();
                asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                    std::move(handler)(std::move(outcome));
                });
            }).detach();
        },
        asio::use_awaitable, std::move(request));
}

}  // namespace brelk::shell
