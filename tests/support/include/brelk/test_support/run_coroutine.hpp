#pragma once

// Runs one coroutine to its end on a fresh io_context, for tests of asynchronous code.
//
//     const auto reply = run_coroutine(client.send(request, token));
//
// An exception the coroutine throws is thrown again here.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace brelk::test_support {

template <class T>
T run_coroutine(boost::asio::awaitable<T> coroutine) {
    boost::asio::io_context io;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(io, std::move(coroutine), [&](std::exception_ptr e) { error = e; });
        io.run();
        if (error) std::rethrow_exception(error);
    } else {
        // The value is kept by a wrapper, so T need not be default-constructible.
        std::optional<T> result;
        auto keep = [](boost::asio::awaitable<T> inner,
                       std::optional<T>& out) -> boost::asio::awaitable<void> {
            out.emplace(co_await std::move(inner));
        };
        boost::asio::co_spawn(io, keep(std::move(coroutine), result),
                              [&](std::exception_ptr e) { error = e; });
        io.run();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace brelk::test_support
