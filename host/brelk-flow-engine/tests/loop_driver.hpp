#pragma once

// Drives whole executions in tests on an io_context of the test's own, step by step.
//
//     test::LoopDriver d;
//     d.start(graph, d.real());                  // spawns Executor::run over the node kinds
//     d.settle();                                 // runs until everything waits
//     d.gate("slow").cancel();                    // lets the gated node finish
//     auto report = d.finish();                   // runs to the end
//
// Nodes named in gates() wait for their gate (or the run's stop) before they run; a stand-in
// kind (answering) forces outcomes the node kinds would not give.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/select.hpp"
#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "stub_runner.hpp"

namespace brelk::flow::test {

class LoopDriver {
  public:
    LoopDriver() {
        observer = std::make_shared<const ExecutionObserver>([this](const ExecutionEvent& e) {
            events.push_back(e);
            if (on_event) on_event(e);
        });
        control->set_observer(observer);
    }
    LoopDriver(const LoopDriver&) = delete;
    LoopDriver& operator=(const LoopDriver&) = delete;

    // A gate per node id; created on first use.
    common::CancellationToken& gate(const std::string& node_id) { return gates[node_id]; }

    // The node kinds themselves, after the node's gate when it has one.
    executor::NodeRunner real() {
        auto context = std::make_shared<FlowRuntimeContext>();
        context->blocking = &pool;
        return gated(executor::node_runner(std::move(context), std::nullopt));
    }

    // A stand-in kind answering with `answer`, after the node's gate when it has one.
    executor::NodeRunner answering(Answer answer) {
        return gated([answer = std::move(answer)](executor::NodeStart start)
                         -> boost::asio::awaitable<NodeOutcome> { co_return answer(start); });
    }

    // Runs `inner` once the node's gate opens; a stop first fails the node with "stopped".
    executor::NodeRunner gated(executor::NodeRunner inner) {
        return [this, inner = std::move(inner)](
                   executor::NodeStart start) -> boost::asio::awaitable<NodeOutcome> {
            if (auto found = gates.find(start.node->id); found != gates.end()) {
                auto gate_token = found->second;
                auto stop = start.stop;
                auto opened = co_await common::wait_fired(std::move(gate_token), std::nullopt,
                                                          std::move(stop));
                if (!opened) co_return NodeOutcome::failed("stopped");
            }
            co_return co_await inner(std::move(start));
        };
    }

    executor::ExecutorSetup setup(GraphModel graph, executor::NodeRunner runner) {
        auto document = std::make_shared<FlowDocument>();
        document->graph = std::move(graph);
        executor::ExecutorSetup out;
        out.flow = std::move(document);
        out.observer = observer;
        out.control = control;
        out.runner = std::move(runner);
        return out;
    }

    // Builds the executor and spawns its run; false (with the text in `start_error`) when
    // the construction refuses the flow.
    bool start(executor::ExecutorSetup setup_value) {
        auto built = executor::Executor::create(std::move(setup_value));
        if (!built) {
            start_error = built.error().message;
            return false;
        }
        boost::asio::co_spawn(io, executor::Executor::run(std::move(*built), cancel),
                              [this](std::exception_ptr e, Result<executor::ExecutionReport> r) {
                                  if (e) std::rethrow_exception(e);
                                  result.emplace(std::move(r));
                              });
        return true;
    }

    bool start(GraphModel graph, executor::NodeRunner runner) {
        return start(setup(std::move(graph), std::move(runner)));
    }

    // Runs what is ready until everything waits.
    void settle() {
        io.restart();
        io.poll();
    }

    // Runs to the end of the execution.
    Result<executor::ExecutionReport> finish() {
        io.restart();
        io.run();
        EXPECT_TRUE(result.has_value()) << "the execution did not end";
        if (!result) return std::unexpected(Error::internal("no result"));
        return std::move(*result);
    }

    // Continue (or step) as the flow hub does it.
    void resume(bool step) {
        executor::debug_resume(*control, step);
        if (auto channel = control->resume_channel()) (void)channel->try_send(step);
    }

    template <class Event>
    std::vector<Event> events_of() const {
        return test::events_of<Event>(events);
    }

    // "Started a", "Completed a", "Failed a", "RunFinished a 0", ... in order.
    std::vector<std::string> trace() const;

    common::BlockingPool pool{2};
    boost::asio::io_context io;
    std::shared_ptr<executor::ExecutionControl> control = executor::ExecutionControl::create();
    common::CancellationToken cancel;
    std::vector<ExecutionEvent> events;
    std::function<void(const ExecutionEvent&)> on_event;
    std::map<std::string, common::CancellationToken> gates;
    std::optional<Result<executor::ExecutionReport>> result;
    std::string start_error;
    SharedObserver observer;
};

inline std::vector<std::string> LoopDriver::trace() const {
    std::vector<std::string> out;
    for (const auto& event : events) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, events::NodeStarted>)
                    out.push_back("Started " + e.node_id);
                if constexpr (std::is_same_v<E, events::NodeRunStarted>)
                    out.push_back("RunStarted " + e.node_id + " " + std::to_string(e.run_number));
                if constexpr (std::is_same_v<E, events::NodeCompleted>)
                    out.push_back("Completed " + e.node_id);
                if constexpr (std::is_same_v<E, events::NodeFailed>)
                    out.push_back("Failed " + e.node_id + " " + e.error);
                if constexpr (std::is_same_v<E, events::NodeRunFinished>)
                    out.push_back("RunFinished " + e.node_id + " " +
                                  std::to_string(static_cast<int>(e.status)));
                if constexpr (std::is_same_v<E, events::ExecutionFinished>)
                    out.push_back(std::string("Finished ") + (e.failed ? "failed" : "ok"));
                if constexpr (std::is_same_v<E, events::ScopeTeardownStarted>)
                    out.push_back("Teardown " + e.scope + " " + e.description);
                if constexpr (std::is_same_v<E, events::ScopeTeardownCompleted>)
                    out.push_back("Closed " + e.scope);
                if constexpr (std::is_same_v<E, events::ScopeTeardownFailed>)
                    out.push_back("TeardownFailed " + e.scope + " " + e.error);
                if constexpr (std::is_same_v<E, events::Paused>)
                    out.push_back("Paused " + e.node_id);
                if constexpr (std::is_same_v<E, events::Resumed>)
                    out.push_back("Resumed " + e.node_id);
            },
            event);
    }
    return out;
}

}  // namespace brelk::flow::test
