#include "brelk/acp/async_tools.hpp"

#include <boost/asio/post.hpp>

namespace brelk::acp::async_tools {

boost::asio::awaitable<void> run_blocking(boost::asio::any_io_executor pool,
                                          std::move_only_function<void()> work) {
    // The token is the "done" flag: its wait resumes us on our own executor.
    const CancellationToken done;
    boost::asio::post(pool, [done, w = std::move(work)]() mutable {
        w();
        done.cancel();
    });
    co_await done.wait();
}

}  // namespace brelk::acp::async_tools
