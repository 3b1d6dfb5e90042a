#include "brelk/flow_engine/node_task.hpp"

#include <chrono>
#include <utility>

#include "brelk/flow_engine/nodes.hpp"

namespace brelk::flow::executor {

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1'000 + static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
}

boost::asio::awaitable<void> node_task(NodeTask task, CompletionSender completions) {
    const auto started = std::chrono::steady_clock::now();
    auto invocation = std::move(task.invocation);
    auto context = task.context;
    auto type_id = std::move(task.type_id);
    NodeOutcome outcome = co_await nodes::run_node(std::move(invocation), std::move(context), std::move(type_id));
    const auto elapsed = elapsed_ms(std::chrono::steady_clock::now() - started);
    static_cast<void>(completions.try_send(
        NodeDone{std::move(task.node_id), std::move(task.scope), std::move(outcome), elapsed, task.run_number}));
}

}  // namespace brelk::flow::executor
