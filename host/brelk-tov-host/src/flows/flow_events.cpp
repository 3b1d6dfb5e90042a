#include "flows/flow_events.hpp"

#include <fmt/format.h>

#include "brelk/flow_engine/run_start.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "flows/flow_logs.hpp"
#include "flows/flow_progress.hpp"
#include "flows/flow_run_nodes.hpp"

namespace brelk::host::flows {

namespace {

namespace ev = flow::events;

void resume(FlowRunState& s, const std::string& node_id, std::string message) {
    s.state = tov::run_state::running;
    s.paused_node_id.reset();
    s.paused_inputs.reset();
    push_run_log(s, "info", node_id, std::move(message));
}

// Where the run paused and why: at a breakpoint of that node, or at the node after a step.
std::string pause_line(const FlowRun& run, std::string_view node_id) {
    const std::string name = node_label(run.header(), node_id);
    if (run.control() && run.control()->has_breakpoint(node_id))
        return fmt::format("paused on breakpoint at {}", name);
    return fmt::format("paused after a step, at {}", name);
}

// Applies a debugging event under the run's lock; false for any other event.
bool apply_debug_event(FlowRun& run, const flow::ExecutionEvent& event) {
    if (const auto* paused = std::get_if<ev::Paused>(&event)) {
        tov::codec::TextMap inputs;
        for (const auto& [name, value] : paused->inputs)
            inputs.emplace(name, json_value_text(value));
        run.with_state([&](FlowRunState& s) {
            s.state = tov::run_state::paused;
            s.paused_node_id = paused->node_id;
            s.paused_inputs = std::move(inputs);
            tov::FlowNodeSnapshot snapshot;
            snapshot.node_id = paused->node_id;
            snapshot.status = "paused";
            s.node_states.insert_or_assign(paused->node_id, std::move(snapshot));
            push_run_log(s, "info", paused->node_id, pause_line(run, paused->node_id));
        });
        return true;
    }
    if (const auto* resumed = std::get_if<ev::Resumed>(&event)) {
        run.with_state([&](FlowRunState& s) {
            resume(s, resumed->node_id,
                   fmt::format("resumed from {}", node_label(run.header(), resumed->node_id)));
        });
        return true;
    }
    if (const auto* stepped = std::get_if<ev::Stepped>(&event)) {
        run.with_state([&](FlowRunState& s) {
            resume(s, stepped->node_id,
                   fmt::format("stepped over {}", node_label(run.header(), stepped->node_id)));
        });
        return true;
    }
    if (std::holds_alternative<ev::Aborted>(event)) {
        run.with_state([](FlowRunState& s) {
            s.paused_node_id.reset();
            s.paused_inputs.reset();
            push_run_log(s, "warn", std::nullopt, "debug session aborted");
        });
        return true;
    }
    return false;
}

}  // namespace

std::string json_value_text(const nlohmann::json& value) {
    return flow::templates::value_to_text(value);
}

void on_run_event(FlowHub& hub, FlowRun& run, const flow::ExecutionEvent& event) {
    if (!apply_debug_event(run, event) && !apply_execution_event(run, event)) return;
    notify_changed(hub);
}

std::shared_ptr<FlowRun> create_run(const std::shared_ptr<FlowHub>& hub, FlowRunHeader header,
                                    std::shared_ptr<flow::executor::ExecutionControl> control,
                                    std::shared_ptr<FlowOutputStore> output_store) {
    auto started = flow::executor::start_execution<FlowRun>(
        *control, hub,
        [&](flow::executor::RunStart start) {
            return std::make_shared<FlowRun>(std::move(header), control, std::move(start),
                                             std::move(output_store));
        },
        [](FlowHub& live_hub, FlowRun& live_run, const flow::ExecutionEvent& event) {
            on_run_event(live_hub, live_run, event);
        });
    return std::move(started.run);
}

}  // namespace brelk::host::flows
