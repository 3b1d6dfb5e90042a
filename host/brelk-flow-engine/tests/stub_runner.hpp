#pragma once

// A run task in miniature for scheduler tests and benchmarks: node starts and delay timers
// are queued, and the test completes them in order with answers of its choosing.
//
//     test::Harness h(graph);
//     h.pass();                                  // first scheduling pass
//     h.complete_next(test::echo);               // oldest started node completes
//     h.run(test::echo);                         // everything to the end

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brelk/flow_engine/executor.hpp"
#include "brelk/flow_engine/graph.hpp"

namespace brelk::flow::test {

using Answer = std::function<NodeOutcome(const executor::NodeStart&)>;

// Every declared output carries the value of input "in" (or, without one, the node id).
inline NodeOutcome echo(const executor::NodeStart& start) {
    NodeOutcome outcome;
    const auto in = start.inputs.find("in");
    for (const auto& port : start.node->outputs)
        outcome.set_output(port.Name, in != start.inputs.end() ? in->second.value
                                                               : nlohmann::json(start.node->id));
    return outcome;
}

// The events of one kind, in order.
template <class Event>
std::vector<Event> events_of(const std::vector<ExecutionEvent>& events) {
    std::vector<Event> out;
    for (const auto& event : events)
        if (auto* e = std::get_if<Event>(&event)) out.push_back(*e);
    return out;
}

struct PostedCompletion {
    std::string node_id;
    FrameContext context;
    NodeOutcome outcome;
    std::uint32_t run_number = 0;
};

class StubRunner final : public executor::RunServices {
  public:
    void start_node(executor::NodeStart start) override { started.push_back(std::move(start)); }
    void post_completion(std::string node_id, FrameContext context, NodeOutcome outcome,
                         std::uint32_t run_number) override {
        posted.push_back({std::move(node_id), std::move(context), std::move(outcome), run_number});
    }
    void start_timer(executor::DelayStart start) override { timers.push_back(std::move(start)); }

    std::deque<executor::NodeStart> started;  // running, oldest first
    std::deque<PostedCompletion> posted;
    std::deque<executor::DelayStart> timers;
};

class Harness {
  public:
    explicit Harness(const GraphModel& graph, ExecutionLimits limits = ExecutionLimits::defaults(),
                     bool with_control = true)
        : control(with_control ? executor::ExecutionControl::create() : nullptr),
          state(
              executor::ExecutionState::from_graph(graph, std::move(limits), observer(), control)) {
        if (control) control->set_observer(observer());
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // With `level_triggered` every pass looks at every node again, as if no node's pairs
    // were known to be unchanged: the reference the scheduler's order is checked against.
    void pass() {
        if (level_triggered) {
            for (std::size_t i = 0; i < state.regular_nodes.size(); ++i)
                state.regular_dirty.insert(i);
            for (std::size_t i = 0; i < state.skippable_nodes.size(); ++i)
                state.skippable_dirty.insert(i);
            for (std::size_t i = 0; i < state.delay_nodes.size(); ++i) state.delay_dirty.insert(i);
        }
        executor::run_loop(state, runner);
    }

    // Completes the oldest running node (or a posted completion first) and runs a pass
    // unless the execution has failed. False when nothing was running.
    bool complete_next(const Answer& answer) {
        if (!runner.posted.empty()) {
            auto posted = std::move(runner.posted.front());
            runner.posted.pop_front();
            executor::complete_node(state, posted.node_id, posted.context,
                                    std::move(posted.outcome), 0, posted.run_number);
        } else if (!runner.started.empty()) {
            auto start = std::move(runner.started.front());
            runner.started.pop_front();
            // By the position the start handed out, as the run task completes a node.
            const auto hinted = start.node_index;
            if (hinted && *hinted < state.nodes.size() && state.id_of(*hinted) == start.node->id) {
                executor::detail::complete_node(state, *hinted, start.context, answer(start), 0,
                                                start.run_number);
            } else {
                executor::complete_node(state, start.node->id, start.context, answer(start), 0,
                                        start.run_number);
            }
        } else {
            return false;
        }
        if (!state.has_errors) pass();
        return true;
    }

    bool fire_next_timer() {
        if (runner.timers.empty()) return false;
        auto timer = std::move(runner.timers.front());
        runner.timers.pop_front();
        executor::complete_delay(state, timer.node_id, "out", timer.context, std::move(timer.item),
                                 0, timer.run_number);
        if (!state.has_errors) pass();
        return true;
    }

    // From the first pass to quiescence, firing timers when nothing else is left.
    void run(const Answer& answer) {
        pass();
        while (complete_next(answer) || fire_next_timer()) {
        }
    }

    template <class Event>
    std::vector<Event> events_of() const {
        return test::events_of<Event>(events);
    }

    std::vector<std::string> started_ids() const {
        std::vector<std::string> out;
        for (const auto& e : events_of<events::NodeStarted>()) out.push_back(e.node_id);
        return out;
    }

    bool level_triggered = false;
    // Off: the events are counted, not kept (a benchmark's harness keeps no more than the run
    // task).
    bool keep_events = true;
    std::vector<ExecutionEvent> events;
    std::size_t completed = 0;  // NodeCompleted events, kept or not
    std::shared_ptr<executor::ExecutionControl> control;
    StubRunner runner;
    executor::ExecutionState state;

  private:
    SharedObserver observer() {
        return std::make_shared<const ExecutionObserver>([this](const ExecutionEvent& e) {
            completed += std::holds_alternative<events::NodeCompleted>(e) ? 1 : 0;
            if (keep_events) events.push_back(e);
        });
    }
};

}  // namespace brelk::flow::test
