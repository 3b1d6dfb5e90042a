#pragma once

// What a node asks the executor to do with a resource scope: nothing, close the scope of an
// id, or open one around a long-lived resource (a background process, a service container)
// that the executor ends when a closing node names the scope or the execution ends.
//
//     ScopeEffect effect = ScopeClose{"db"};
//     ScopeEffect opened = ScopeOpen{"db", "graceful", 5, handle};
//     co_await opened_handle->teardown("graceful", 5);   // SIGTERM, 5 s, SIGKILL, reaped

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "brelk/common/error.hpp"

namespace brelk::flow {

// The resource of an open scope. Called by the executor's run task, one call at a time.
class ScopeHandle {
  public:
    virtual ~ScopeHandle() = default;

    // The process id for processes.
    virtual std::int64_t id() const = 0;
    // Called once when the executor records the scope; an error text is only reported.
    virtual std::optional<std::string> register_scope() = 0;
    // Ends the resource; the strategy and grace come from the opening node's outcome.
    virtual boost::asio::awaitable<Status> teardown(std::string kill_strategy,
                                                    std::uint32_t grace_seconds) = 0;
};

struct ScopeClose {
    std::string scope_id;

    friend bool operator==(const ScopeClose&, const ScopeClose&) = default;
};

struct ScopeOpen {
    std::string scope_id;
    std::string kill_strategy;  // passed to the handle's teardown
    std::uint32_t grace_seconds = 0;
    std::shared_ptr<ScopeHandle> handle;

    friend bool operator==(const ScopeOpen&, const ScopeOpen&) = default;
};

// std::monostate: no effect.
using ScopeEffect = std::variant<std::monostate, ScopeClose, ScopeOpen>;

}  // namespace brelk::flow
