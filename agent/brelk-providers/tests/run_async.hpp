#pragma once

#include "brelk/test_support/run_coroutine.hpp"

// Runs one coroutine to its end on a fresh io_context and returns its result.
template <class T>
T run_async(boost::asio::awaitable<T> task) {
    return brelk::test_support::run_coroutine(std::move(task));
}
