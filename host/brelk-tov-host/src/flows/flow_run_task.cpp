#include "flows/flow_run_task.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "brelk/flow_engine/single_node.hpp"
#include "flows/flow_progress.hpp"
#include "flows/flow_saving.hpp"

namespace brelk::host::flows {

namespace asio = boost::asio;
namespace executor = flow::executor;

namespace {

bool stop_requested(const FlowRun& run) {
    return run.stop().is_cancelled() || run.control()->stop_signal().is_cancelled();
}

// Applies each event of the execution to the run at once and tells the hub on the run's next
// turn of its strand: the events handled in one go (a node that answers at once completes and
// the next one starts) move the hub's revision once instead of once each. Whoever reads the
// run after the revision moved sees every event before it.
flow::SharedObserver run_updater(std::shared_ptr<FlowHub> hub, std::shared_ptr<FlowRun> run,
                                 asio::any_io_executor strand) {
    auto told = std::make_shared<std::atomic<bool>>(true);
    return std::make_shared<const flow::ExecutionObserver>(
        [hub = std::move(hub), run = std::move(run), strand = std::move(strand),
         told = std::move(told)](const flow::ExecutionEvent& event) {
            if (!apply_execution_event(*run, event) || !told->exchange(false)) return;
            asio::post(strand, [hub, told] {
                told->store(true);
                notify_changed(*hub);
            });
        });
}

// Raises the run's `recorded` token when the run's task goes, however it goes.
class RecordedWhenDone {
  public:
    explicit RecordedWhenDone(std::shared_ptr<FlowRun> run) : run_(std::move(run)) {}
    RecordedWhenDone(const RecordedWhenDone&) = delete;
    RecordedWhenDone& operator=(const RecordedWhenDone&) = delete;
    ~RecordedWhenDone() { run_->recorded().cancel(); }

  private:
    std::shared_ptr<FlowRun> run_;
};

asio::awaitable<Result<executor::ExecutionReport>> execute(executor::ExecutorSetup setup,
                                                           common::CancellationToken cancel) {
    auto created = executor::Executor::create(std::move(setup));
    if (!created) co_return std::unexpected(created.error());
    co_return co_await executor::Executor::run(std::move(*created), std::move(cancel));
}

asio::awaitable<void> save(const FlowRunTask& task, RunKind kind) {
    auto journal = journal_of(task.hub->links().store);
    co_await save_finished_run(*task.hub, task.run, kind, std::move(journal), task.blocking);
}

}  // namespace

RunEnd whole_flow_end(const Result<executor::ExecutionReport>& outcome, bool stop_requested) {
    const std::string cancelled = executor::kExecutionCancelledMessage;
    if (!outcome) {
        const std::string& text = outcome.error().message;
        if (stop_requested || common::text::ascii_lower(text).find("cancel") != std::string::npos)
            return {.state = std::string(tov::run_state::cancelled), .error = cancelled};
        return {.state = std::string(tov::run_state::failed), .error = text, .report = true};
    }
    if (!outcome->failed) return {.state = std::string(tov::run_state::succeeded)};
    if (stop_requested)
        return {.state = std::string(tov::run_state::cancelled), .error = cancelled};
    return {.state = std::string(tov::run_state::failed)};
}

asio::awaitable<void> run_flow_task(FlowRunTask task, FlowInputs inputs) {
    const RecordedWhenDone recorded(task.run);
    FlowRun& run = *task.run;
    auto limits = flow::ExecutionLimits::defaults();
    limits.output_mode = 1;
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    executor::ExecutorSetup setup{
        .flow = task.document,
        .base_directory = task.base_directory,
        .variables = task.variables,
        .inputs = std::move(inputs),
        .limits = std::move(limits),
        .observer = run_updater(task.hub, task.run, strand),
        .control = run.control(),
        .runner = executor::node_runner(task.context, task.base_directory),
    };
    const common::CancellationToken cancel = run.stop();
    Result<executor::ExecutionReport> outcome = co_await execute(std::move(setup), cancel);

    RunEnd end = whole_flow_end(outcome, stop_requested(run));
    if (end.report) task.hub->log_failure("flow-run", *end.error);
    std::optional<ExecutionResult> result;
    if (outcome) {
        // The nodes the execution knew are the document's, which the task holds.
        result = execution_result(std::move(*outcome), {});
        result->flow_nodes = &task.document->graph.nodes();
    }
    finish_run(run, std::move(end.state), std::move(result), std::move(end.error));
    co_await save(task, RunKind::whole_flow);
}

asio::awaitable<void> run_node_task(FlowRunTask task, NodeRunRequest request) {
    const RecordedWhenDone recorded(task.run);
    FlowRun& run = *task.run;
    const auto started = std::chrono::steady_clock::now();
    executor::SingleNodeInputs inputs = executor::GivenInputs(std::move(request.inputs));
    if (request.replay) {
        const auto store = run.with_state([](const FlowRunState& s) { return s.output_store; });
        inputs = executor::ReplayValues{store->snapshot()};
    }
    auto prepared =
        executor::prepare_single_node(*task.document, request.node_id, task.variables, inputs);
    if (!prepared) {
        const std::string& message = prepared.error().message;
        task.hub->log_failure("flow-run-node", message);
        const auto elapsed = executor::elapsed_ms(std::chrono::steady_clock::now() - started);
        apply_node_outcome(run, request.node_id, std::nullopt, message, elapsed);
    } else {
        auto limits = flow::ExecutionLimits::defaults();
        limits.variables = task.variables;
        flow::NodeInvocation invocation{.base_directory = task.base_directory,
                                        .inputs = std::move(prepared->inputs),
                                        .parameters = std::move(prepared->parameters),
                                        .stop = run.stop()};
        std::string node_id = prepared->node.id;
        std::string type_id = prepared->node.typeId;
        std::shared_ptr<const executor::ExecutionControl> control = run.control();
        const flow::NodeOutcome outcome = co_await executor::run_node_observed(
            std::move(node_id), std::move(type_id), std::move(invocation), task.context,
            std::move(limits), std::move(control));
        const auto elapsed = executor::elapsed_ms(std::chrono::steady_clock::now() - started);
        // A node that failed because its run was cancelled ends the run "cancelled".
        std::optional<std::string> error;
        if (outcome.failed_flag && stop_requested(run)) error = "cancelled";
        apply_node_outcome(run, request.node_id, outcome, error, elapsed);
    }
    co_await save(task, RunKind::single_node);
}

}  // namespace brelk::host::flows
