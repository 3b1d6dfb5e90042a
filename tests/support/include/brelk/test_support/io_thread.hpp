#pragma once

// An io_context run by one thread for the life of the object, for tests of code that
// keeps working in the background (child links, readers) while the test thread waits.
//
//     test_support::IoThread io;
//     auto reply = io.run(link->request("session/list", params, 15s));
//
// run() waits at most a minute, then throws: a hung coroutine fails its test instead
// of the whole run. Destruction stops the context; coroutines still suspended are
// destroyed with it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace brelk::test_support {

class IoThread {
  public:
    IoThread() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~IoThread() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs the coroutine on the io thread and waits for its end.
    void run(boost::asio::awaitable<void> op) {
        std::promise<void> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(op), [&promise](std::exception_ptr e) {
            if (e) {
                promise.set_exception(e);
            } else {
                promise.set_value();
            }
        });
        if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
            throw std::runtime_error("the coroutine did not finish");
        future.get();
    }

    // The same for a coroutine with a value (which need not be default-constructible).
    template <class T>
    T run(boost::asio::awaitable<T> op) {
        std::optional<T> value;
        auto keep = [](boost::asio::awaitable<T> inner,
                       std::optional<T>& out) -> boost::asio::awaitable<void> {
            out.emplace(co_await std::move(inner));
        };
        run(keep(std::move(op), value));
        return std::move(*value);
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace brelk::test_support
