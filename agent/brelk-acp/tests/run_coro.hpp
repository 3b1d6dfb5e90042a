#pragma once

#include "brelk/test_support/run_coroutine.hpp"

namespace brelk::acp::testing {

// Runs one coroutine to its end on a fresh runtime and returns its value.
template <class T>
T run_coro(boost::asio::awaitable<T> coro) {
    return test_support::run_coroutine(std::move(coro));
}

}  // namespace brelk::acp::testing
