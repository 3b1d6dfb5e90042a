#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <iterator>

#include "brelk/common/select.hpp"
#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "scheduler_support.hpp"

namespace brelk::flow::executor {
namespace {

// Applies the scope effect of a node that succeeded while the execution runs on.
boost::asio::awaitable<void> apply_scope_effect(Executor& executor, ScopeEffect effect) {
    if (auto* close = std::get_if<ScopeClose>(&effect)) {
        auto& scopes = executor.open_scopes;
        const auto newest =
            std::find_if(scopes.rbegin(), scopes.rend(),
                         [&](const OpenScope& scope) { return scope.scope_id == close->scope_id; });
        if (newest == scopes.rend()) co_return;
        OpenScope scope = std::move(*newest);
        scopes.erase(std::next(newest).base());
        co_await teardown_scope(executor, std::move(scope), "close");
    } else if (auto* open = std::get_if<ScopeOpen>(&effect)) {
        if (open->handle) (void)open->handle->register_scope();
        executor.open_scopes.push_back(OpenScope{std::move(open->scope_id),
                                                 std::move(open->kill_strategy),
                                                 open->grace_seconds, std::move(open->handle)});
    }
}

// What is left of a node's completion once its scope effect is applied: the flow result,
// then complete_node.
void finish_node_done(Executor& executor, NodeDone done) {
    ExecutionState& state = executor.state;
    if (!state.has_errors && !done.outcome.failed_flag) {
        const auto result = done.outcome.outputs.find("result");
        if (done.node_id == executor.flow_result_node && !executor.has_result &&
            result != done.outcome.outputs.end() && !result->second.empty()) {
            executor.result_value = result->second.front().value;
            executor.has_result = true;
        }
    }
    // The position the start handed out, when it still names this node; the id otherwise.
    const auto hinted = done.node_index;
    if (hinted && *hinted < state.nodes.size() && state.id_of(*hinted) == done.node_id) {
        detail::complete_node(state, *hinted, done.scope, std::move(done.outcome), done.elapsed_ms,
                              done.run_number);
    } else {
        complete_node(state, done.node_id, done.scope, std::move(done.outcome), done.elapsed_ms,
                      done.run_number);
    }
}

boost::asio::awaitable<void> handle_node_done(Executor& executor, NodeDone done) {
    ExecutionState& state = executor.state;
    auto effect = std::exchange(done.outcome.scope_effect, ScopeEffect{});
    if (state.has_errors || done.outcome.failed_flag) {
        // A scope that will never be listed ends at once: opened after the halt, or (against
        // the outcome rules) by a node that failed.
        if (auto* open = std::get_if<ScopeOpen>(&effect); open && open->handle) {
            auto handle = std::move(open->handle);
            auto strategy = std::move(open->kill_strategy);
            (void)co_await handle->teardown(std::move(strategy), open->grace_seconds);
        }
    } else {
        co_await apply_scope_effect(executor, std::move(effect));
    }
    finish_node_done(executor, std::move(done));
}

}  // namespace

bool handle_completion_at_once(Executor& executor, CompletionMessage& message) {
    if (auto* done = std::get_if<NodeDone>(&message)) {
        if (!std::holds_alternative<std::monostate>(done->outcome.scope_effect)) return false;
        finish_node_done(executor, std::move(*done));
        return true;
    }
    auto& delay = std::get<DelayDone>(message);
    complete_delay(executor.state, delay.node_id, delay.port, delay.scope, std::move(delay.value),
                   delay.elapsed_ms, delay.run_number);
    return true;
}

boost::asio::awaitable<void> handle_completion(Executor& executor, CompletionMessage message) {
    if (handle_completion_at_once(executor, message)) co_return;
    co_await handle_node_done(executor, std::get<NodeDone>(std::move(message)));
}

boost::asio::awaitable<void> teardown_open_scopes(Executor& executor, std::string reason) {
    while (!executor.open_scopes.empty()) {
        OpenScope scope = std::move(executor.open_scopes.back());
        executor.open_scopes.pop_back();
        co_await teardown_scope(executor, std::move(scope), reason);
    }
}

boost::asio::awaitable<void> teardown_scope(Executor& executor, OpenScope scope,
                                            std::string reason) {
    const ExecutionState& state = executor.state;
    detail::emit(state, events::ScopeTeardownStarted{scope.scope_id, std::move(reason)});
    Status ended;
    if (auto handle = std::move(scope.handle)) {
        auto strategy = std::move(scope.kill_strategy);
        ended = co_await handle->teardown(std::move(strategy), scope.grace_seconds);
    }
    if (ended) {
        detail::emit(state, events::ScopeTeardownCompleted{std::move(scope.scope_id)});
    } else {
        detail::emit(state, events::ScopeTeardownFailed{std::move(scope.scope_id),
                                                        std::move(ended.error().message)});
    }
}

boost::asio::awaitable<void> delay_task(DelayStart start, std::string port,
                                        std::chrono::steady_clock::time_point deadline,
                                        CompletionSender completions,
                                        common::CancellationToken stop) {
    const auto slept =
        co_await common::sleep_for(deadline - std::chrono::steady_clock::now(), stop);
    if (!slept) co_return;
    (void)completions.try_send(DelayDone{
        std::move(start.node_id), std::move(port), std::move(start.context), std::move(start.item),
        elapsed_ms(std::chrono::steady_clock::now() - start.started), start.run_number});
}

}  // namespace brelk::flow::executor
