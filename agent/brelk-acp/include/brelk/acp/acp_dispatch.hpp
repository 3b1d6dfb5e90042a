#pragma once

// Per-session ordering of dispatched requests: each task waits for the completion signal
// of the task dispatched before it for the same session (or the same prompt request).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/acp/async_tools.hpp"

namespace brelk::acp::acp_dispatch {

using Signal = async_tools::CompletionSignal::Receiver;
using Job = std::move_only_function<boost::asio::awaitable<void>()>;

// Set once the task has ended, however it ended.
class TaskHandle {
  public:
    bool finished() const { return ended_.is_cancelled(); }
    boost::asio::awaitable<void> wait() const { return ended_.wait(); }
    const common::CancellationToken& ended() const { return ended_; }

  private:
    common::CancellationToken ended_;  // fired when the task has ended
};

// What the server loop alone owns.
struct DispatchState {
    std::vector<TaskHandle> tasks;
    std::map<std::string, Signal> session_chain;  // session id -> latest task's signal
    std::map<std::string, Signal>
        prompt_requests;  // compact JSON of a prompt's id -> its task's signal
    bool initialized = false;
    bool requests_seen = false;
};

// Starts a task that waits for the predecessor (when given), runs the job to its end and
// then completes its own signal.
std::pair<TaskHandle, Signal> spawn_after(const boost::asio::any_io_executor& executor,
                                          std::optional<Signal> predecessor, Job job);
// Starts a task that waits for the predecessor, then runs the action.
TaskHandle run_after(const boost::asio::any_io_executor& executor, Signal predecessor,
                     std::move_only_function<void()> action);
// Drops finished tasks and the map entries whose work is done.
void prune(DispatchState& state);
// Waits for each task in list order.
boost::asio::awaitable<void> wait_tasks(const std::vector<TaskHandle>& tasks);

}  // namespace brelk::acp::acp_dispatch
