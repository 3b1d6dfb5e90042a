#pragma once

// Pieces shared by the scheduling pass and the loop and delay steps.

#include <utility>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/execution_state.hpp"

namespace brelk::flow::executor::detail {

void emit(const ExecutionState& state, const ExecutionEvent& event);

// The node's parameters with templates resolved in the context: retained outputs of the
// context first, then of the top level.
Result<ParameterMap> resolve_in(const ExecutionState& state, NodeIndex node,
                                const FrameContext& context);

// Removes every pair, input state, retained and closed output and pending activation of
// the frame up to the iteration, unless a running or timer pair still belongs to it.
void reset_frame(ExecutionState& state, std::string_view loop_node_id, std::string_view frame_id,
                 std::uint64_t iteration);

// Calls `visit` with each unclaimed pending activation of the node (as the node sees it),
// in arrival order, dropping claimed ones from the open list as it meets them. Stops when
// `visit` returns false; returns false then.
template <class Visit>
bool for_each_open(ExecutionState& state, NodeIndex node, Visit&& visit) {
    auto& activations = state.nodes[node].activations;
    const std::string& id = state.id_of(node);
    std::size_t write = 0;
    std::size_t read = 0;
    bool completed = true;
    PairKey key{node, {}};
    while (read < activations.open.size()) {
        const std::size_t position = activations.open[read++];
        key.context = activations.contexts[position];
        if (key.context.frames.contains(id)) key.context = key.context.view_of(id);
        if (state.claimed.contains(key)) continue;
        activations.open[write++] = position;
        if (!visit(std::as_const(key.context))) {
            completed = false;
            break;
        }
    }
    while (read < activations.open.size()) activations.open[write++] = activations.open[read++];
    activations.open.resize(write);
    return completed;
}

}  // namespace brelk::flow::executor::detail
