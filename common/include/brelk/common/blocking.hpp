#pragma once

// Blocking work (files, SQLite, waits on locks, process reaping) off the async
// threads.
//
//     BlockingPool pool(4);                                    // owned by the program
//     auto text = co_await run_blocking(pool, [&] { return platform::read_file(p); });
//
// The callable runs on one of the pool's threads; the awaiting coroutine resumes
// on its own executor afterwards. An exception thrown by the callable is
// rethrown to the awaiting coroutine. Blocking work cannot be cancelled: give it
// its own limits. The pool joins its threads when destroyed (after the work
// queued on it has run). Lifetime order: create the io_context, then the pool;
// stop and join the io threads, then destroy the pool, then the io_context
// (a finishing call still hands its result to the io_context, and a post into
// the pool may still be returning on an io thread).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "brelk/common/spawn_wait.hpp"

namespace brelk::common {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    boost::asio::any_io_executor executor() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_here(F f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        co_return;
    } else {
        co_return f();
    }
}

}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F f) {
    return spawn_and_wait(boost::asio::make_strand(pool.executor()),
                          detail::call_here(std::move(f)));
}

}  // namespace brelk::common
