#include "brelk/flow_engine/node_task.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "brelk/flow_engine/nodes.hpp"

namespace brelk::flow::executor {

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1'000 +
           static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
}

LineSink line_sink_of(std::shared_ptr<const NodeLogSink> sink) {
    return [sink = std::move(sink)](bool is_stderr, std::string_view line) {
        emit_node_log(*sink, is_stderr, std::string(line));
    };
}

namespace {

// The invocation of a node the scheduling pass started, moved out of the start: its inputs,
// resolved parameters and stop token, its log sink turned into a line sink, and the run's base
// folder. The node, context and numbers stay with the start.
NodeInvocation take_invocation(NodeStart& start, std::optional<std::string> base_directory) {
    NodeInvocation invocation{.base_directory = std::move(base_directory),
                              .inputs = std::move(start.inputs),
                              .parameters = std::move(start.parameters),
                              .stop = std::move(start.stop)};
    if (start.log_sink) invocation.log_sink = line_sink_of(std::move(start.log_sink));
    return invocation;
}

// The runner over the node kinds; named so that the loop can tell it from any other runner.
struct KindsRunner {
    RunContext context;
    std::optional<std::string> base_directory;

    boost::asio::awaitable<NodeOutcome> operator()(NodeStart start) const {
        std::string type_id = start.node->typeId;
        return nodes::run_node(take_invocation(start, base_directory), context, std::move(type_id));
    }
};

}  // namespace

NodeRunner node_runner(RunContext context, std::optional<std::string> base_directory) {
    return KindsRunner{std::move(context), std::move(base_directory)};
}

std::optional<NodeOutcome> run_at_once(const NodeRunner& runner, NodeStart& start) {
    const KindsRunner* kinds = runner.target<KindsRunner>();
    if (kinds == nullptr) return std::nullopt;
    const nodes::AtOnceKind run = nodes::at_once_kind(start.node->typeId);
    if (run == nullptr) return std::nullopt;
    const NodeInvocation invocation = take_invocation(start, kinds->base_directory);
    try {
        return run(invocation);
    } catch (const std::exception& e) {
        return NodeOutcome::failed(e.what());
    }
}

boost::asio::awaitable<void> node_task(NodeTask task, CompletionSender completions) {
    auto run = nodes::run_node(std::move(task.invocation), std::move(task.context),
                               std::move(task.type_id));
    co_await report_node_run(std::move(task.node_id), std::move(task.scope), task.run_number,
                             std::move(run), std::move(completions));
}

boost::asio::awaitable<void> report_node_run(std::string node_id, FrameContext scope,
                                             std::uint32_t run_number,
                                             boost::asio::awaitable<NodeOutcome> run,
                                             CompletionSender completions,
                                             std::optional<std::uint32_t> node_index) {
    const auto started = std::chrono::steady_clock::now();
    NodeOutcome outcome;
    try {
        outcome = co_await std::move(run);
    } catch (const std::exception& e) {
        outcome = NodeOutcome::failed(e.what());
    }
    const auto elapsed = elapsed_ms(std::chrono::steady_clock::now() - started);
    static_cast<void>(
        completions.try_send(NodeDone{std::move(node_id), std::move(scope), std::move(outcome),
                                      elapsed, run_number, node_index}));
}

}  // namespace brelk::flow::executor
