#pragma once

// How values move between the nodes of an execution. A delivered value is copied along
// every connection of its port into the receiving input's queue; a closed port records
// "closed without value" on the receiving inputs. Both activate the receivers in the
// value's context so the scheduler looks at them again.
//
//     executor::deliver_output(state, "a", "out", InputItem{.value = 42}, ctx, false);
//     auto item = executor::take_queued_input(state, "b", "in", ctx);   // 42
//     executor::close_output(state, "a", "err", ctx);                    // b.err closed

#include <optional>
#include <string_view>

#include "brelk/flow_engine/execution_state.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow::executor {

void close_output(ExecutionState& state, std::string_view node_id, std::string_view port,
                  const FrameContext& context);

// `completion` is true for the outputs of a finished node, false for the scheduler's own
// deliveries (loops, merges, delays, flow inputs).
void deliver_output(ExecutionState& state, std::string_view node_id, std::string_view port,
                    const InputItem& item, const FrameContext& context, bool completion);

void deliver_output_quiet(ExecutionState& state, std::string_view node_id, std::string_view port,
                          const InputItem& item, const FrameContext& context);

// Removes and returns the oldest item of the queue whose context equals `context`.
std::optional<InputItem> take_queued_input(ExecutionState& state, std::string_view node_id,
                                           std::string_view port, const FrameContext& context);

// The value of that item, the queue unchanged.
std::optional<nlohmann::json> peek_queued_input(const ExecutionState& state,
                                                std::string_view node_id, std::string_view port,
                                                const FrameContext& context);

// Into a text input, a value that is neither null nor a string becomes its compact JSON
// text as a string.
InputItem coerce_input_value(InputItem item, PortKind target_kind);

// Appends the context to the node's pending activations unless it is there already.
void activate(ExecutionState& state, std::string_view node_id, const FrameContext& context);

namespace detail {

void close_output(ExecutionState& state, NodeIndex node, std::string_view port,
                  const FrameContext& context);
void deliver_output(ExecutionState& state, NodeIndex node, std::string_view port,
                    const InputItem& item, const FrameContext& context, bool completion);
std::optional<InputItem> take_queued_input(ExecutionState& state, NodeIndex node,
                                           std::string_view port, const FrameContext& context);
std::optional<nlohmann::json> peek_queued_input(const ExecutionState& state, NodeIndex node,
                                                std::string_view port, const FrameContext& context);
void activate(ExecutionState& state, NodeIndex node, const FrameContext& context);
// Marks the node for the scheduler's next look in each list it belongs to.
void mark_dirty(ExecutionState& state, NodeIndex node);

}  // namespace detail

}  // namespace brelk::flow::executor
