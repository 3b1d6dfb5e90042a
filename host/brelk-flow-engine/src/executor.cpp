/*
 * Advances a flow's shared ExecutionState: it settles what needs no node run, starts ready nodes
 * through RunServices, and applies the reports of finished nodes and delays. run_loop repeats
 * skips, loops, merges and delays until a round changes nothing, and only then starts nodes.
 * complete_node and complete_delay turn a report into claims, delivered or closed outputs and
 * events; the caller runs the next pass. has_errors and paused steer later calls: the first turns
 * late reports into cancelled ones, and either one keeps new nodes from starting. Nothing here
 * locks the state, so calls on one state must not overlap.
 */
#include "brelk/flow_engine/executor.hpp"

#include "brelk/flow_engine/loops.hpp"
#include "brelk/flow_engine/routing.hpp"
#include "scheduler_support.hpp"

namespace brelk::flow::executor {

// Both maps sort their keys the same way, so each new entry belongs at the end and the hint spares
// a search.
std::map<std::string, nlohmann::json, std::less<>> text_map_to_json(
    const std::map<std::string, std::string, std::less<>>& entries) {
    std::map<std::string, nlohmann::json, std::less<>> out;
    for (const auto& [key, value] : entries)
        out.emplace_hint(out.end(), key, nlohmann::json(value));
    return out;
}

namespace detail {

// The observer is a shared pointer to a callable, so both the pointer and the callable itself may
// be empty.
void emit(const ExecutionState& state, const ExecutionEvent& event) {
    if (state.observer && *state.observer) (*state.observer)(event);
}

// Resolves the node's parameter templates against retained outputs. The lookup returns pointers
// into retained_outputs rather than copies, so the map must not change until the resolution is
// done.
Result<ParameterMap> resolve_in(const ExecutionState& state, NodeIndex node,
                                const FrameContext& context) {
    const auto lookup = [&](std::string_view source_id,
                            std::string_view port) -> const nlohmann::json* {
        const auto source = state.index_of(source_id);
        if (!source) return nullptr;
        PortContextKey key{*source, std::string(port), context};
        if (auto found = state.retained_outputs.find(key); found != state.retained_outputs.end())
            return &found->second;
        // With no value in the node's own frame, the default frame is tried, the one flow inputs
        // are delivered in. A node in a loop body can thus read a value produced outside the loop.
        key.context = FrameContext{};
        if (auto found = state.retained_outputs.find(key); found != state.retained_outputs.end())
            return &found->second;
        return nullptr;
    };
    return templates::resolve_parameters(state.nodes[node].model->parameters,
                                         state.options.variables, lookup);
}

namespace {

// A pair whose inputs can no longer arrive.
bool is_dead(const ExecutionState& state, NodeIndex node, const FrameContext& context) {
    const NodeEntry& entry = state.nodes[node];
    // One closed template source is enough to kill the pair, whatever its connected inputs hold,
    // because its parameters could not be resolved.
    for (const auto& dependency : entry.template_deps) {
        const auto source = state.index_of(dependency.node);
        if (source &&
            state.closed_outputs.contains(PortContextKey{*source, dependency.port, context}))
            return true;
    }
    // Without this return, an any-input node with no connections would compare 0 closed to 0
    // connected below and count as dead.
    if (entry.connected_inputs.empty()) return false;
    std::size_t closed = 0;
    for (std::size_t position = 0; position < entry.connected_inputs.size(); ++position) {
        const auto found = state.input_states.find_connected(
            node, position, entry.connected_inputs[position], context);
        if (found == InputState::closed) ++closed;
    }
    // With three connections and one of them closed, a node that takes any input or has optional
    // ones lives on until all three are closed; other nodes are dead at the first.
    if (entry.any_input || entry.optional_inputs) return closed == entry.connected_inputs.size();
    return closed > 0;
}

// Claims dead pairs without running them and closes their outputs, so that nodes further down can
// be found dead in turn. The result tells run_loop to go round again, which lets a skip travel
// along a chain.
bool propagate_skips(ExecutionState& state) {
    bool progress = false;
    for (auto it = state.skippable_dirty.begin(); it != state.skippable_dirty.end();) {
        const NodeIndex node = state.skippable_nodes[*it];
        for_each_open(state, node, [&](const FrameContext& context) {
            PairKey key{node, context};
            // A running pair is left alone because its own report will settle it. Returning true
            // moves on to the next open context.
            if (state.running.contains(key) || !is_dead(state, node, context)) return true;
            // The value false marks a skipped pair, where completed ones are claimed with true.
            // The key is moved away here and must not be used below.
            state.claimed.emplace(std::move(key), false);
            state.skipped.insert(state.id_of(node));
            for (const auto& port : state.nodes[node].model->outputs)
                close_output(state, node, port.Name, context);
            progress = true;
            return true;
        });
        it = state.skippable_dirty.erase(it);
    }
    return progress;
}

// Hands on at most one item per merge node and call, from the first input port in model order that
// has one queued. Two items waiting at one merge therefore take two rounds of run_loop, with skips
// and loops looked at in between.
bool forward_merges(ExecutionState& state) {
    bool progress = false;
    for (const NodeIndex node : state.merge_nodes) {
        for (const auto& port : state.nodes[node].model->inputs) {
            InputQueue* queue = state.nodes[node].queue(port.Name);
            if (!queue || queue->empty()) continue;
            InputItem item = queue->take_front();
            const FrameContext context = item.context;
            deliver_output(state, node, "out", item, context, false);
            progress = true;
            break;
        }
    }
    return progress;
}

// Halts in front of a node without consuming anything: the inputs are peeked, not taken, so they
// are still queued when the node starts after the pause. Clearing step_mode makes one step end at
// one pause.
void pause_before(ExecutionState& state, NodeIndex node, const FrameContext& context) {
    const std::string& id = state.id_of(node);
    state.paused = true;
    state.step_mode = false;
    state.paused_node = id;
    PortValues waiting;
    for (const auto& port : state.nodes[node].model->inputs) {
        if (auto value = peek_queued_input(state, node, port.Name, context))
            waiting.emplace(port.Name, std::move(*value));
    }
    // The pause is stored before the event goes out, so an observer that calls debug_resume from
    // its callback finds it. The values are copied here because the event takes the originals.
    state.control->set_pending_pause(PendingPause{id, waiting});
    emit_event(*state.control, events::Paused{id, std::move(waiting)});
}

// pass_ends means that no further node may be started in this pass; the caller then keeps the node
// marked dirty.
enum class StartResult { started, pass_ends };

// Tries to start one ready pair. Capacity is checked before breakpoints, so a node that has no
// room to run does not pause, and the step is counted after them, so an attempt that ends in a
// pause costs nothing.
StartResult start_node(ExecutionState& state, RunServices& services, NodeIndex node,
                       const FrameContext& context) {
    NodeEntry& entry = state.nodes[node];
    const std::string& id = entry.model->id;
    if (state.running.size() >= state.options.max_running_nodes) return StartResult::pass_ends;
    if (state.control) {
        // The node just resumed passes its breakpoint once; otherwise it would pause again at the
        // same place. The reset lets its next run pause as usual.
        if (state.resume_node == id) {
            state.resume_node.reset();
        } else if (state.step_mode || state.control->has_breakpoint(id)) {
            pause_before(state, node, context);
            return StartResult::pass_ends;
        }
    }
    // The count is raised before the comparison: with a cap of 100 the 100th start goes through
    // and the 101st records the error. A start whose parameters then fail to resolve is counted
    // too.
    if (++state.step_counter > state.options.step_cap) {
        record_node_error(state, id,
                          "Step cap (" + std::to_string(state.options.step_cap) + ") exceeded.");
        return StartResult::pass_ends;
    }
    NodeStart start;
    // Items leave their queues only after the checks that can end the pass, so a postponed start
    // loses none of them.
    for (const auto& port : entry.model->inputs) {
        if (auto item = take_queued_input(state, node, port.Name, context))
            start.inputs.emplace(port.Name, std::move(*item));
    }
    state.running.insert(PairKey{node, context});
    emit(state, events::NodeStarted{id});
    // Runs are numbered per node and not per context, so runs of one node in different frames get
    // different numbers.
    const std::uint32_t run_number = ++entry.run_number;
    if (state.options.run_events) emit(state, events::NodeRunStarted{id, run_number, 1});

    auto parameters = resolve_in(state, node, context);
    if (!parameters) {
        // The failure is posted as a completion instead of being recorded here, so it takes the
        // same path as a failure of the node itself. The pair stays in running until that report
        // is applied.
        services.post_completion(
            id, context, NodeOutcome::failed(std::move(parameters.error().message)), run_number);
        return StartResult::started;
    }
    start.node = entry.model;
    start.parameters = std::move(*parameters);
    start.context = context;
    start.optional_text = state.options.optional_text;
    start.stop = state.stop;
    if (state.options.run_events) start.log_sink = node_log_sink(id, state.observer, run_number);
    start.run_number = run_number;
    start.node_index = node;
    services.start_node(std::move(start));
    return StartResult::started;
}

// Starts what is ready among the dirty regular nodes. An entry is erased only when its open
// contexts have been looked at; if a start ends the pass, the entry stays and the next pass takes
// it up again.
void start_ready_nodes(ExecutionState& state, RunServices& services) {
    for (auto it = state.regular_dirty.begin(); it != state.regular_dirty.end();) {
        // run_loop itself tests only has_errors, so this is where a pause holds back new starts.
        if (state.has_errors || state.paused) return;
        const NodeIndex node = state.regular_nodes[*it];
        const bool looked_at_all = for_each_open(state, node, [&](const FrameContext& context) {
            if (state.running.contains(PairKey{node, context}) || !is_ready(state, node, context))
                return true;
            return start_node(state, services, node, context) == StartResult::started;
        });
        if (!looked_at_all) return;
        it = state.regular_dirty.erase(it);
    }
}

}  // namespace
}  // namespace detail

// Makes one scheduling pass. Starting comes last so that readiness is judged after skips, loops,
// merges and delays have settled, and a single change in a round repeats the whole round.
void run_loop(ExecutionState& state, RunServices& services) {
    if (state.has_errors) return;
    for (;;) {
        bool progress = detail::propagate_skips(state);
        if (state.has_errors) return;
        // The call stands to the left of the || on purpose: with progress first, a skip made in
        // this round would short-circuit it and the loops would not be driven.
        progress = detail::drive_loops(state) || progress;
        if (state.has_errors) return;
        progress = detail::forward_merges(state) || progress;
        progress = detail::drive_delays(state, services) || progress;
        if (!progress || state.has_errors) break;
    }
    detail::start_ready_nodes(state, services);
}

namespace {

// Ports announced as carrying no value when the node did not produce them.
bool is_conditional_output(std::string_view type_id, std::string_view port) {
    // complete_node closes only these ports when they stay empty and leaves other empty ports
    // open. When a control.if yields a value on "true" alone, its "false" port is closed, and the
    // nodes behind it can be skipped.
    if (type_id == "control.if" || type_id == "control.gate")
        return port == "true" || port == "false";
    if (type_id == "agent.cli") return port == "stdout" || port == "error";
    return false;
}

// The values the outcome produced on the port, in emission order.
std::vector<InputItem> take_produced(NodeOutcome& outcome, std::string_view port) {
    // The list is moved out of the outcome, so a port's values can be taken only once.
    const auto found = outcome.outputs.find(port);
    if (found == outcome.outputs.end()) return {};
    return std::move(found->second);
}

void report_run_finished(const ExecutionState& state, const std::string& id,
                         std::optional<std::string> message, std::uint64_t elapsed_ms,
                         std::uint32_t run_number, events::RunStatus status) {
    if (state.options.run_events)
        detail::emit(
            state, events::NodeRunFinished{id, std::move(message), elapsed_ms, run_number, status});
}

}  // namespace

// Finds the node by id and forwards the report; one for an id that the state does not know is
// dropped.
void complete_node(ExecutionState& state, std::string_view node_id, const FrameContext& context,
                   NodeOutcome outcome, std::uint64_t elapsed_ms, std::uint32_t run_number) {
    if (const auto node = state.index_of(node_id))
        detail::complete_node(state, *node, context, std::move(outcome), elapsed_ms, run_number);
}

// Applies the report of one run. The pair leaves running before anything is decided, so that even
// a report whose result is discarded brings the run nearer to its end.
void detail::complete_node(ExecutionState& state, NodeIndex node, const FrameContext& context,
                           NodeOutcome outcome, std::uint64_t elapsed_ms,
                           std::uint32_t run_number) {
    detail::PairKey key{node, context};
    state.running.erase(key);
    const std::string& id = state.id_of(node);
    // After an earlier error or a cancel, the outcome is discarded even if the node succeeded:
    // nothing is delivered or claimed, and the run is reported as cancelled.
    if (state.has_errors) {
        report_run_finished(state, id, std::move(outcome.error), elapsed_ms, run_number,
                            events::RunStatus::cancelled);
        return;
    }
    if (outcome.failed_flag) {
        // failed_flag decides, not the presence of a message, so a failure without text gets this
        // default. The pair is not claimed.
        std::string message = outcome.error.value_or("Node reported failure.");
        report_run_finished(state, id, message, elapsed_ms, run_number, events::RunStatus::failed);
        detail::emit(state, events::NodeFailed{id, elapsed_ms, message});
        record_node_error(state, id, std::move(message));
        return;
    }
    state.claimed.insert_or_assign(std::move(key), true);

    const bool show_outputs = state.options.output_mode <= 1;
    PortValues shown;
    const NodeModel& model = *state.nodes[node].model;
    for (const auto& port : model.outputs) {
        auto values = take_produced(outcome, port.Name);
        if (values.empty()) {
            if (is_conditional_output(model.typeId, port.Name))
                detail::close_output(state, node, port.Name, context);
            continue;
        }
        // With a higher output_mode the values are still delivered, but NodeCompleted carries none
        // of them.
        if (show_outputs) {
            // A lone value is shown as it is and several become an array: 7 is shown as 7, while 7
            // and 8 are shown as [7, 8].
            if (values.size() == 1) {
                shown.emplace(port.Name, values.front().value);
            } else {
                auto& all = shown[port.Name] = nlohmann::json::array();
                for (const auto& item : values) all.push_back(item.value);
            }
        }
        const bool single = values.size() == 1;
        for (const auto& item : values)
            detail::deliver_output(state, node, port.Name, item, context, single);
    }
    report_run_finished(state, id, std::nullopt, elapsed_ms, run_number,
                        events::RunStatus::succeeded);
    detail::emit(state,
                 events::NodeCompleted{id, elapsed_ms, std::move(shown), std::move(outcome.notes)});
}

// Does for a delay what complete_node does for a run. The pair is held in timers instead of
// running, and there is one value on one port and no failure to report.
void complete_delay(ExecutionState& state, std::string_view node_id, std::string_view port,
                    const FrameContext& context, InputItem item, std::uint64_t elapsed_ms,
                    std::uint32_t run_number) {
    const auto node = state.index_of(node_id);
    if (!node) return;
    detail::PairKey key{*node, context};
    state.timers.erase(key);
    const std::string id(node_id);
    if (state.has_errors) {
        report_run_finished(state, id, std::nullopt, elapsed_ms, run_number,
                            events::RunStatus::cancelled);
        return;
    }
    state.claimed.insert_or_assign(std::move(key), true);
    PortValues shown;
    if (state.options.output_mode <= 1) shown.emplace(port, item.value);
    detail::deliver_output(state, *node, port, item, context, true);
    report_run_finished(state, id, std::nullopt, elapsed_ms, run_number,
                        events::RunStatus::succeeded);
    detail::emit(state, events::NodeCompleted{id, elapsed_ms, std::move(shown), {}});
}

}  // namespace brelk::flow::executor
