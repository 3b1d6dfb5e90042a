/*
 * Moves values between nodes of a running flow. Delivering an output copies the item into the
 * queue of each target port, sets that port's input state to value_waiting and marks the target
 * dirty; closing an output sets the state to closed and queues nothing. Nodes registered as
 * dependents of an output are marked dirty too, even without a direct connection. Functions in
 * detail work on node indexes, while the overloads after them resolve a node id first and do
 * nothing, or return nullopt, when it is unknown.
 */
#include "brelk/flow_engine/routing.hpp"

#include <algorithm>

#include "brelk/common/json.hpp"

namespace brelk::flow::executor {
namespace detail {
namespace {

void mark_dependents(ExecutionState& state, const PortKey& key) {
    if (auto found = state.dependents.find(key); found != state.dependents.end()) {
        for (NodeIndex dependent : found->second) mark_dirty(state, dependent);
    }
}

}  // namespace

// A node can sit in several of the three lists, and each set stores its position in that list, not
// its node index. The not_listed check keeps the sentinel from being inserted as a position.
void mark_dirty(ExecutionState& state, NodeIndex node) {
    const NodeEntry& entry = state.nodes[node];
    if (entry.regular_pos != not_listed) state.regular_dirty.insert(entry.regular_pos);
    if (entry.skippable_pos != not_listed) state.skippable_dirty.insert(entry.skippable_pos);
    if (entry.delay_pos != not_listed) state.delay_dirty.insert(entry.delay_pos);
}

void activate(ExecutionState& state, NodeIndex node, const FrameContext& context) {
    state.nodes[node].activations.add(context);
    mark_dirty(state, node);
}

// The closure is recorded per node, port and context, so closing a port in one context leaves its
// other contexts open.
void close_output(ExecutionState& state, NodeIndex node, std::string_view port,
                  const FrameContext& context) {
    PortKey key{node, std::string(port)};
    state.closed_outputs.insert(PortContextKey{node, key.port, context});
    mark_dependents(state, key);
    for (const Target& target : state.targets_of(node, port)) {
        activate(state, target.node, context);
        // Written only if absent, so a port that already has value_waiting in this context keeps
        // it. A delivery uses assign instead and replaces an earlier closed state.
        state.input_states.assign_if_absent(target.node, target.port, context, InputState::closed);
    }
}

void deliver_output(ExecutionState& state, NodeIndex node, std::string_view port,
                    const InputItem& item, const FrameContext& context, bool completion) {
    PortKey key{node, std::string(port)};
    // Values are retained per context only for outputs listed as referenced, and dependents are
    // marked only then, after the value is in place for them to read.
    if (state.referenced_outputs.contains(key)) {
        state.retained_outputs.insert_or_assign(PortContextKey{node, key.port, context},
                                                item.value);
        mark_dependents(state, key);
    }
    // Modes 0 and 2 keep every delivered value. Mode 1 keeps it unless this is the completion
    // delivery: with completion true, the port's earlier kept entry is erased below. Any other
    // mode also erases it.
    const bool keep = state.options.output_mode == 0 || state.options.output_mode == 2 ||
                      (state.options.output_mode == 1 && !completion);
    // Holds one entry per port whatever the context, so a later delivery on the same port
    // overwrites the earlier value.
    auto& kept = state.nodes[node].kept_outputs;
    const auto kept_port = std::find_if(kept.begin(), kept.end(),
                                        [&](const auto& entry) { return entry.first == key.port; });
    if (keep) {
        if (kept_port != kept.end()) {
            kept_port->second = item.value;
        } else {
            kept.emplace_back(key.port, item.value);
        }
    } else if (kept_port != kept.end()) {
        kept.erase(kept_port);
    }
    for (const Target& target : state.targets_of(node, port)) {
        // Each target gets its own copy, because coercion depends on the kind of its port and must
        // not change what the next target receives.
        InputItem copy = item;
        copy.context = context;
        // A port the target's model does not describe takes the value unconverted.
        if (const PortDescriptor* input = state.nodes[target.node].model->input(target.port)) {
            copy = coerce_input_value(std::move(copy), input->Kind);
        }
        activate(state, target.node, context);
        state.nodes[target.node].queue_for(target.port).items.push_back(std::move(copy));
        state.input_states.assign(target.node, target.port, context, InputState::value_waiting);
    }
}

std::optional<InputItem> take_queued_input(ExecutionState& state, NodeIndex node,
                                           std::string_view port, const FrameContext& context) {
    InputQueue* queue = state.nodes[node].queue(port);
    if (!queue) return std::nullopt;
    const auto position = queue->position_of(context);
    if (!position) return std::nullopt;
    return queue->take_at(*position);
}

std::optional<nlohmann::json> peek_queued_input(const ExecutionState& state, NodeIndex node,
                                                std::string_view port,
                                                const FrameContext& context) {
    const InputQueue* queue = state.nodes[node].queue(port);
    if (!queue) return std::nullopt;
    const auto position = queue->position_of(context);
    if (!position) return std::nullopt;
    // The position counts from the queue's head, not from the start of items: with head 3 and
    // position 2 the value is items[5]. The value is copied and the item stays queued.
    return queue->items[queue->head + *position].value;
}

}  // namespace detail

void close_output(ExecutionState& state, std::string_view node_id, std::string_view port,
                  const FrameContext& context) {
    if (auto node = state.index_of(node_id)) detail::close_output(state, *node, port, context);
}

void deliver_output(ExecutionState& state, std::string_view node_id, std::string_view port,
                    const InputItem& item, const FrameContext& context, bool completion) {
    if (auto node = state.index_of(node_id))
        detail::deliver_output(state, *node, port, item, context, completion);
}

// Passes completion as false, so output mode 1 keeps the value.
void deliver_output_quiet(ExecutionState& state, std::string_view node_id, std::string_view port,
                          const InputItem& item, const FrameContext& context) {
    deliver_output(state, node_id, port, item, context, false);
}

std::optional<InputItem> take_queued_input(ExecutionState& state, std::string_view node_id,
                                           std::string_view port, const FrameContext& context) {
    const auto node = state.index_of(node_id);
    if (!node) return std::nullopt;
    return detail::take_queued_input(state, *node, port, context);
}

std::optional<nlohmann::json> peek_queued_input(const ExecutionState& state,
                                                std::string_view node_id, std::string_view port,
                                                const FrameContext& context) {
    const auto node = state.index_of(node_id);
    if (!node) return std::nullopt;
    return detail::peek_queued_input(state, *node, port, context);
}

// Only text ports convert. The number 42 becomes its JSON text, while null stays null and a string
// passes through as it is, without gaining quotes.
InputItem coerce_input_value(InputItem item, PortKind target_kind) {
    if (target_kind == PortKind::text && !item.value.is_null() && !item.value.is_string()) {
        item.value = common::json::dump(item.value);
    }
    return item;
}

void activate(ExecutionState& state, std::string_view node_id, const FrameContext& context) {
    if (auto node = state.index_of(node_id)) detail::activate(state, *node, context);
}

}  // namespace brelk::flow::executor
