#include "brelk/acp/acp_dispatch.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <exception>

namespace brelk::acp::acp_dispatch {

namespace asio = boost::asio;

std::pair<TaskHandle, Signal> spawn_after(const asio::any_io_executor& executor,
                                          std::optional<Signal> predecessor, Job job) {
    auto [sender, receiver] = async_tools::CompletionSignal::make();
    TaskHandle handle;
    asio::co_spawn(
        executor,
        [pred = std::move(predecessor), job = std::move(job),
         done = std::make_shared<async_tools::CompletionSignal::Sender>(
             std::move(sender))]() mutable -> asio::awaitable<void> {
            // A predecessor that was dropped before completing releases us too.
            if (pred) co_await pred->wait();
            co_await job();
            done->complete();
        },
        [ended = handle.ended()](std::exception_ptr) { ended.cancel(); });
    return {std::move(handle), std::move(receiver)};
}

TaskHandle run_after(const asio::any_io_executor& executor, Signal predecessor,
                     std::move_only_function<void()> action) {
    TaskHandle handle;
    asio::co_spawn(
        executor,
        [pred = std::move(predecessor),
         action = std::move(action)]() mutable -> asio::awaitable<void> {
            co_await pred.wait();
            action();
        },
        [ended = handle.ended()](std::exception_ptr) { ended.cancel(); });
    return handle;
}

void prune(DispatchState& state) {
    std::erase_if(state.tasks, [](const TaskHandle& t) { return t.finished(); });
    std::erase_if(state.session_chain, [](const auto& entry) { return entry.second.done(); });
    std::erase_if(state.prompt_requests, [](const auto& entry) { return entry.second.done(); });
}

asio::awaitable<void> wait_tasks(const std::vector<TaskHandle>& tasks) {
    for (const auto& t : tasks) co_await t.wait();
}

}  // namespace brelk::acp::acp_dispatch
