#pragma once

// Blocking work of a verb on the hub's blocking pool, or in place when the hub
// has none. The work answers in the request's language on either thread.

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "brelk/common/blocking.hpp"
#include "brelk/common/task_scope.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"

namespace brelk::host::sessions {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_hub_pool(SessionHub& hub, F work) {
    auto* pool = hub.services().blocking;
    if (pool == nullptr) co_return work();
    auto in_language = [language = tov::tov_text::current_language(),
                        work = std::move(work)]() mutable -> std::invoke_result_t<F&> {
        const common::CarriedScope<tov::tov_text::RequestScope> request({.language = language});
        return work();
    };
    co_return co_await common::run_blocking(*pool, std::move(in_language));
}

}  // namespace brelk::host::sessions
