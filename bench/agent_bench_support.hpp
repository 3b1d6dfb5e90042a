#pragma once

// Pieces the agent benchmarks share: running one coroutine to its end on an
// io_context that another thread drives.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <future>
#include <utility>

namespace brelk::bench {

// Spawns `op` on `io` and waits for its value (or rethrows its exception).
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(io, std::move(op), [&promise](std::exception_ptr e, T value) {
        if (e) {
            promise.set_exception(e);
        } else {
            promise.set_value(std::move(value));
        }
    });
    return future.get();
}

}  // namespace brelk::bench
