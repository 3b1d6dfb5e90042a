#pragma once

// The task of one node execution: it runs the node and reports the outcome, with the elapsed
// time, as one NodeDone on the execution's completion channel.
//
//     auto [completions, received] = common::make_unbounded_channel<executor::CompletionMessage>();
//     common::spawn_task(executor, executor::node_task({.node_id = "a", .type_id = "text.concat",
//                                                       .invocation = std::move(invocation),
//                                                       .context = context, .run_number = 1},
//                                                      completions));
//     auto message = co_await received.receive();   // executor::NodeDone for "a"
//
//     ExecutorSetup setup{..., .runner = executor::node_runner(context, base_directory)};

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/frame_context.hpp"
#include "brelk/flow_engine/node_invocation.hpp"

namespace brelk::flow::executor {

// One node execution as the scheduling pass starts it.
struct NodeTask {
    std::string node_id;
    FrameContext scope;
    std::string type_id;
    NodeInvocation invocation;
    RunContext context;
    std::uint32_t run_number = 0;
};

// Whole seconds times 1,000 plus the sub-second nanoseconds divided by 1,000,000.
std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed);

// A line sink that reports each line as NodeLog through the node's log sink.
LineSink line_sink_of(std::shared_ptr<const NodeLogSink> sink);

// The execution loop's runner over the node kinds of `nodes::run_node`.
NodeRunner node_runner(RunContext context, std::optional<std::string> base_directory);

// When `runner` is node_runner's and the node's kind answers at once (nodes::at_once_kind),
// runs it here and returns the outcome the runner's task would have (an exception becomes
// a failed outcome with its text); the start's invocation share is used up then. Nothing,
// with the start untouched, for any other runner or kind.
std::optional<NodeOutcome> run_at_once(const NodeRunner& runner, NodeStart& start);

// Runs the node and sends one NodeDone; a closed channel drops the message. The task holds
// the invocation and the context handle until it ends.
boost::asio::awaitable<void> node_task(NodeTask task, CompletionSender completions);

// The reporting half of a node task: awaits `run` (timed from here; an exception becomes a
// failed outcome with its text) and sends one NodeDone for the node's activation, carrying
// `node_index` from the node's start.
boost::asio::awaitable<void> report_node_run(
    std::string node_id, FrameContext scope, std::uint32_t run_number,
    boost::asio::awaitable<NodeOutcome> run, CompletionSender completions,
    std::optional<std::uint32_t> node_index = std::nullopt);

}  // namespace brelk::flow::executor
