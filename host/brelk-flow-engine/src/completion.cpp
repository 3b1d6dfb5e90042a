#include <boost/asio/this_coro.hpp>

#include "brelk/common/select.hpp"
#include "brelk/flow_engine/executor_loop.hpp"

namespace brelk::flow::executor {
namespace {

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

boost::asio::awaitable<void> handle_node_done(Executor& executor, NodeDone done) {
    ExecutionState& state = executor.state;
    if (!state.has_errors && !done.outcome.failed_flag && done.node_id == executor.flow_result_node &&
        !executor.has_result) {
        const auto result = done.outcome.outputs.find("result");
        if (result != done.outcome.outputs.end() && !result->second.empty()) {
            executor.result_value = result->second.front().value;
            executor.has_result = true;
        }
    }
    complete_node(state, done.node_id, done.scope, std::move(done.outcome), done.elapsed_ms, done.run_number);
    co_return;
}

}  // namespace

boost::asio::awaitable<void> handle_completion(Executor& executor, CompletionMessage message) {
    if (auto* done = std::get_if<NodeDone>(&message)) {
        auto node_done = std::move(*done);
        co_await handle_node_done(executor, std::move(node_done));
        co_return;
    }
    auto& delay = std::get<DelayDone>(message);
    complete_delay(executor.state, delay.node_id, delay.port, delay.scope, std::move(delay.value), delay.elapsed_ms,
                   delay.run_number);
}

boost::asio::awaitable<void> delay_task(DelayStart start, std::string port,
                                        std::chrono::steady_clock::time_point deadline,
                                        CompletionSender completions, common::CancellationToken stop) {
    const auto slept = co_await common::sleep_for(deadline - std::chrono::steady_clock::now(), stop);
    if (!slept) co_return;
    (void)completions.try_send(DelayDone{std::move(start.node_id), std::move(port), std::move(start.context),
                                         std::move(start.item), elapsed_ms_since(start.started),
                                         start.run_number});
}

}  // namespace brelk::flow::executor
