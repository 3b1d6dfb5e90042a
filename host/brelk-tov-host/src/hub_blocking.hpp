#pragma once

// Blocking work of a verb on the hub's blocking pool, or in place when the hub
// has none.

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "brelk/common/blocking.hpp"
#include "brelk/tov_host/session_hub.hpp"

namespace brelk::host {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_hub_pool(SessionHub& hub, F work) {
    if (auto* pool = hub.services().blocking) co_return co_await common::run_blocking(*pool, std::move(work));
    co_return work();
}

}  // namespace brelk::host
