/*
 * Runs a flow as one coroutine that owns the execution state and reacts to cancellation, debug
 * commands and completions. Executor::create validates the flow and builds the state;
 * Executor::run gives it to a Loop, which seeds the flow inputs, makes a first scheduling pass and
 * then handles events one at a time. Node runs and timers are separate tasks that report over one
 * channel instead of changing the state themselves. During a pause their reports are buffered and
 * applied on resume. Once seeded, a run ends by quiescence or by cancellation, and both tear down
 * open scopes and detach from the control before returning.
 */
#include "brelk/flow_engine/executor_loop.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "brelk/common/select.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "brelk/flow_engine/routing.hpp"
#include "brelk/flow_engine/validation.hpp"
#include "scheduler_support.hpp"

namespace brelk::flow::executor {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Completions that were ready at once are applied without waiting; after this many in a row
// the loop lets the other work on its executor run.
constexpr std::size_t kCompletionsBetweenYields = 64;

// The scheduling pass's way out: node runs and timers become tasks that report on the
// completion channel.
class TaskServices final : public RunServices {
  public:
    TaskServices(asio::any_io_executor io, CompletionSender completions, NodeRunner runner,
                 common::CancellationToken stop)
        : io_(std::move(io)),
          completions_(std::move(completions)),
          runner_(std::move(runner)),
          stop_(std::move(stop)) {}

    void start_node(NodeStart start) override {
        // A kind that answers at once reports as its task would, without a task.
        const auto started = Clock::now();
        // Even an immediate outcome goes through the channel, because this is called in the middle
        // of a scheduling pass that is still walking the state. Without an outcome, start must
        // still be whole, as the runner takes it below.
        if (auto outcome = run_at_once(runner_, start)) {
            const auto elapsed = elapsed_ms(Clock::now() - started);
            (void)completions_.try_send(NodeDone{start.node->id, std::move(start.context),
                                                 std::move(*outcome), elapsed, start.run_number,
                                                 start.node_index});
            return;
        }
        // These are copied out because start is moved into the runner, while the report still
        // needs them.
        std::string node_id = start.node->id;
        FrameContext scope = start.context;
        const std::uint32_t run_number = start.run_number;
        const auto node_index = start.node_index;
        auto run = runner_(std::move(start));
        asio::co_spawn(io_,
                       report_node_run(std::move(node_id), std::move(scope), run_number,
                                       std::move(run), completions_, node_index),
                       asio::detached);
    }

    void post_completion(std::string node_id, FrameContext context, NodeOutcome outcome,
                         std::uint32_t run_number) override {
        (void)completions_.try_send(
            NodeDone{std::move(node_id), std::move(context), std::move(outcome), 0, run_number});
    }

    void start_timer(DelayStart start) override {
        // The deadline counts from when the delay began, not from this call: one that began at 10
        // s with a duration of 5 s is due at 15 s even if it gets here at 11 s. It is computed
        // before start is moved.
        const auto deadline = start.started + start.duration;
        asio::co_spawn(io_, delay_task(std::move(start), "out", deadline, completions_, stop_),
                       asio::detached);
    }

  private:
    asio::any_io_executor io_;
    CompletionSender completions_;
    NodeRunner runner_;
    common::CancellationToken stop_;
};

// Puts the received result into a slot owned by the caller, so a message already taken is not lost
// when another branch wins the race. Receiver and slot are held by reference and must outlive the
// wait.
template <class T>
asio::awaitable<void> receive_into(common::Receiver<T>& receiver, std::optional<Result<T>>& slot) {
    slot.emplace(co_await receiver.receive());
}

// Delivers the invocation values on the flow.input node's ports; a required port without a
// value ends the start.
Status seed_flow_inputs(Executor& executor) {
    // A flow without an input node starts all the same, and values given to it are left unread.
    if (!executor.flow_input_node) return {};
    ExecutionState& state = executor.state;
    // Both lookups are dereferenced unchecked because create took flow_input_node from this very
    // state.
    const auto node = *state.index_of(*executor.flow_input_node);
    const auto model = state.nodes[node].model;
    for (const auto& port : model->outputs) {
        std::optional<nlohmann::json> value;
        if (auto entry = executor.inputs.find(port.Name); entry != executor.inputs.end()) {
            value = std::move(entry->second);
            executor.inputs.erase(entry);
        }
        // A value that is present but null still counts as given, since only the outer optional is
        // tested.
        if (value) {
            deliver_output_quiet(state, model->id, port.Name,
                                 InputItem{std::move(*value), {}, {}, {}}, FrameContext{});
        } else if (port.Required) {
            return fail(ErrorKind::Input, "Missing required flow input '" + port.Name + "'.");
        } else {
            // Closing an optional port that got no value lets the nodes depending on it be skipped
            // instead of waiting for good.
            close_output(state, model->id, port.Name, FrameContext{});
        }
    }
    // The input node delivers here and not through a run, so it is claimed as done by hand, as
    // complete_node does after a success.
    state.claimed.insert_or_assign(detail::PairKey{node, FrameContext{}}, true);
    return {};
}

// A run can be stopped from two sides: by the caller's token, or by abort through the control.
bool is_stopped(const Executor& executor, const common::CancellationToken& cancel) {
    return cancel.is_cancelled() ||
           (executor.state.control && executor.state.control->stop_signal().is_cancelled());
}

// One run of one executor. The optional members are empty until run fills them, so the other
// methods rely on run having set them up.
class Loop {
  public:
    Loop(Executor executor, common::CancellationToken cancel)
        : executor_(std::move(executor)), cancel_(std::move(cancel)) {}

    asio::awaitable<Result<ExecutionReport>> run() {
        started_ = Clock::now();
        auto [completions, completion_receiver] =
            common::make_unbounded_channel<CompletionMessage>();
        completions_.emplace(std::move(completions));
        completion_receiver_.emplace(std::move(completion_receiver));
        ExecutionState& state = executor_.state;
        // Node tasks and timers stop with the control's stop signal or with this run's cancel.
        tasks_stop_ =
            state.control ? state.control->stop_signal().child() : common::CancellationToken{};
        // start_node hands this token to the nodes. Under a control it is a child, so cancelling
        // it ends this run's tasks and leaves the control's own stop signal alone.
        state.stop = tasks_stop_;
        if (state.control) {
            auto [commands, command_receiver] = common::make_unbounded_channel<bool>();
            state.control->set_resume_channel(std::move(commands));
            command_receiver_.emplace(std::move(command_receiver));
        }
        auto io = co_await asio::this_coro::executor;
        services_.emplace(std::move(io), *completions_, executor_.runner, tasks_stop_);

        if (auto seeded = seed_flow_inputs(executor_); !seeded) {
            // A failed start must detach as well, or the control would keep the sender of a
            // channel that nobody reads.
            if (state.control) detach_observer(*state.control);
            co_return std::unexpected(std::move(seeded.error()));
        }
        // The first pass must come before the loop: with nothing running and no timer set, the
        // loop would take the flow for finished at once.
        run_loop(state, *services_);

        std::minstd_rand order(std::random_device{}());
        std::size_t applied_in_a_row = 0;
        for (;;) {
            // A node that answered at once stays in running until its message is applied, so empty
            // sets mean that no run or timer has a report outstanding. A pause keeps the flow open
            // because a resume can still start nodes.
            if (!state.paused && state.running.empty() && state.timers.empty())
                co_return co_await finish_by_quiescence();
            if (is_stopped(executor_, cancel_)) co_return co_await finish_by_cancellation();
            // Picks which event source is asked first, so that a steady stream of one kind cannot
            // starve another. With 2 a waiting command goes before a completion, with 3 the
            // completion goes first.
            const auto first = static_cast<std::size_t>(order() % 4);
            Ready ready = take_ready(first);
            if (ready.cancel) co_return co_await finish_by_cancellation();
            if (ready.command) {
                co_await on_command(*ready.command);
                continue;
            }
            if (ready.completion) {
                if (!complete_at_once(*ready.completion))
                    co_await on_completion(std::move(*ready.completion));
                // Nodes that answer at once can feed each other without the loop ever suspending.
                // Posting to the executor lets node tasks and timers on it make headway.
                if (++applied_in_a_row >= kCompletionsBetweenYields) {
                    applied_in_a_row = 0;
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                }
                continue;
            }
            applied_in_a_row = 0;
            const Step step = co_await wait_step();
            if (step == Step::cancel) co_return co_await finish_by_cancellation();
            if (step == Step::closed) co_return co_await finish_by_quiescence();
        }
    }

  private:
    enum class Step { again, cancel, closed };

    // The first event ready now, in rotating order from `first`; none of them when nothing is.
    struct Ready {
        bool cancel = false;
        std::optional<bool> command;
        std::optional<CompletionMessage> completion;
    };

    Ready take_ready(std::size_t first) {
        Ready ready;
        for (std::size_t i = 0; i < 4; ++i) {
            // Two of the four slots test for a stop, one the command channel and one the
            // completions. Starting at 3, the order is completion, stop, stop, command.
            switch ((first + i) % 4) {
                case 0:
                case 1:
                    if (is_stopped(executor_, cancel_)) {
                        ready.cancel = true;
                        return ready;
                    }
                    break;
                case 2:
                    if (command_receiver_) {
                        if (auto command = command_receiver_->try_receive()) {
                            ready.command = *command;
                            return ready;
                        }
                    }
                    break;
                default:
                    if (auto message = completion_receiver_->try_receive()) {
                        ready.completion.emplace(std::move(*message));
                        return ready;
                    }
                    break;
            }
        }
        return ready;
    }

    // Applies a completion that needs no waiting as on_completion would; false for any other,
    // and while paused.
    bool complete_at_once(CompletionMessage& message) {
        if (executor_.state.paused) return false;
        // When this returns false the message must be untouched, because the callers then move it
        // into on_completion.
        if (!handle_completion_at_once(executor_, message)) return false;
        if (!executor_.state.has_errors) run_loop(executor_.state, *services_);
        return true;
    }

    // Waits for the next event when none was ready.
    asio::awaitable<Step> wait_step() {
        std::optional<Result<CompletionMessage>> completion;
        std::optional<Result<bool>> command;
        auto cancelled = cancel_.wait();
        auto completed = receive_into(*completion_receiver_, completion);
        if (const auto& control = executor_.state.control) {
            auto stopped = control->stop_signal().wait();
            // Once the command sender is gone the race runs without this branch. A closed channel
            // would answer at once each time and turn the wait into a busy loop.
            if (command_receiver_) {
                auto commanded = receive_into(*command_receiver_, command);
                co_await common::first_of(std::move(cancelled), std::move(stopped),
                                          std::move(completed), std::move(commanded));
            } else {
                co_await common::first_of(std::move(cancelled), std::move(stopped),
                                          std::move(completed));
            }
        } else {
            co_await common::first_of(std::move(cancelled), std::move(completed));
        }
        // A message taken by a branch that lost the race is applied all the same.
        if (command) {
            if (*command) {
                co_await on_command(**command);
            } else {
                command_receiver_.reset();  // the sender is gone: no command can come
            }
        }
        // The command was applied first, so if it ended a pause, a completion that arrived along
        // with it is handled now instead of being buffered.
        if (completion) {
            if (!*completion) co_return Step::closed;
            if (!complete_at_once(**completion)) co_await on_completion(std::move(**completion));
        }
        // This is also the answer when cancellation won the race; run tests for a stop itself on
        // its next turn.
        co_return Step::again;
    }

    asio::awaitable<void> on_completion(CompletionMessage message) {
        // The message is kept in arrival order and its pair stays in running or timers, so nothing
        // in the state moves while the flow is paused.
        if (executor_.state.paused) {
            executor_.buffered.push_back(std::move(message));
            co_return;
        }
        co_await handle_completion(executor_, std::move(message));
        // After an error no further pass is made; the loop only goes on collecting reports until
        // nothing is running and no timer is left.
        if (!executor_.state.has_errors) run_loop(executor_.state, *services_);
    }

    // Ends a pause; step tells resume_execution whether to stop again at the next node. A command
    // that arrives without a pause is dropped.
    asio::awaitable<void> on_command(bool step) {
        ExecutionState& state = executor_.state;
        if (!state.paused) co_return;
        state.paused = false;
        // The list is moved out before the loop, which suspends between messages, so that it is
        // not walked while it can change. The reports are applied before the resume, so the next
        // pass already sees their outputs.
        auto buffered = std::exchange(executor_.buffered, {});
        for (auto& message : buffered) co_await handle_completion(executor_, std::move(message));
        resume_execution(state, step);
        if (!state.has_errors) run_loop(state, *services_);
    }

    void detach() {
        if (executor_.state.control) detach_observer(*executor_.state.control);
    }

    // Builds the report of a run that came to rest. A node failure still returns a report, with
    // failed set; an error result is kept for bad flow inputs and cancellation.
    asio::awaitable<Result<ExecutionReport>> finish_by_quiescence() {
        co_await teardown_open_scopes(executor_, "quiescence");
        detach();
        ExecutionState& state = executor_.state;
        ExecutionReport report;
        report.elapsed_ms = elapsed_ms(Clock::now() - started_);
        report.failed = !state.errors.empty();
        // The first recorded error becomes the headline. It has to be read before the list is
        // moved into the report below.
        if (report.failed) {
            report.error_node_id = state.errors.front().first;
            report.error = state.errors.front().second;
        }
        report.captured_values = take_final_outputs(state);
        report.errors = std::exchange(state.errors, {});
        report.skipped_nodes = std::exchange(state.skipped, {});
        report.result_value = std::exchange(executor_.result_value, std::nullopt);
        report.has_result = executor_.has_result;
        detail::emit(state, events::ExecutionFinished{report.elapsed_ms, report.failed});
        co_return report;
    }

    asio::awaitable<Result<ExecutionReport>> finish_by_cancellation() {
        ExecutionState& state = executor_.state;
        // Set before anything else, so that the reports handled below count as late: they are
        // booked as cancelled and deliver nothing.
        state.has_errors = true;
        tasks_stop_.cancel();
        // What arrived during a pause is applied as late completions, like what still comes.
        auto buffered = std::exchange(executor_.buffered, {});
        for (auto& message : buffered) co_await handle_completion(executor_, std::move(message));
        // Scopes are torn down only after the drain, when the node tasks have reported or the time
        // limit has run out.
        co_await drain_running();
        co_await teardown_open_scopes(executor_, "cancel");
        detach();
        co_return std::unexpected(Error::cancelled(kExecutionCancelledMessage));
    }

    // The running node tasks have been told to stop; their reports are applied as late ones.
    asio::awaitable<void> drain_running() {
        // The limit covers the whole drain and not each message. If it were 5 s and the first
        // report took 2 s, the remaining ones would share 3 s.
        const auto deadline = Clock::now() + kCancelDrainLimit;
        while (!executor_.state.running.empty()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) co_return;
            auto receive = completion_receiver_->receive();
            auto message = co_await common::with_timeout(std::move(receive), left);
            // When nothing arrives in time the drain gives up, even with nodes still in running,
            // so a task that ignores the stop cannot block the end of the run.
            if (!message) co_return;
            co_await handle_completion(executor_, std::move(*message));
        }
    }

    Executor executor_;
    common::CancellationToken cancel_;
    common::CancellationToken tasks_stop_;
    Clock::time_point started_;
    std::optional<CompletionSender> completions_;
    std::optional<common::Receiver<CompletionMessage>> completion_receiver_;
    std::optional<common::Receiver<bool>> command_receiver_;
    std::optional<TaskServices> services_;
};

}  // namespace

// Builds an executor that is ready to run. setup.flow must not be null, and the first diagnostic
// of error severity refuses the flow, while milder ones are passed over.
Result<Executor> Executor::create(ExecutorSetup setup) {
    for (const auto& diagnostic : validation::validate_flow(*setup.flow)) {
        if (diagnostic.severity != FlowDiagnostic::Severity::error) continue;
        return std::unexpected(
            Error::input("Contract/graph defect (" + diagnostic.code + "): " + diagnostic.message));
    }
    Executor executor;
    setup.limits.variables = std::move(setup.variables);
    // The aliasing constructor yields a pointer to the graph that shares ownership of the whole
    // flow, so the graph stays valid for as long as the state holds it. setup.flow may be moved
    // only after this.
    executor.state = ExecutionState::from_graph(
        std::shared_ptr<const GraphModel>(setup.flow, &setup.flow->graph), std::move(setup.limits),
        std::move(setup.observer), std::move(setup.control));
    if (const auto node = executor.state.flow_input)
        executor.flow_input_node = executor.state.id_of(*node);
    if (const auto node = executor.state.flow_result)
        executor.flow_result_node = executor.state.id_of(*node);
    executor.flow = std::move(setup.flow);
    executor.inputs = std::move(setup.inputs);
    // Without a runner of its own the setup gets the default one, which needs base_directory; that
    // is why the path is moved only afterwards.
    executor.runner = setup.runner ? std::move(setup.runner)
                                   : node_runner(std::make_shared<const FlowRuntimeContext>(),
                                                 setup.base_directory);
    executor.base_directory = std::move(setup.base_directory);
    return executor;
}

asio::awaitable<Result<ExecutionReport>> Executor::run(Executor executor,
                                                       common::CancellationToken cancel) {
    // The Loop lives in this coroutine's frame and is awaited here. Returning loop.run() directly
    // would destroy the Loop while its coroutine still used it.
    Loop loop(std::move(executor), std::move(cancel));
    co_return co_await loop.run();
}

}  // namespace brelk::flow::executor
