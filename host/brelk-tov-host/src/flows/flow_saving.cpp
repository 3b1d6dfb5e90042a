#include "flows/flow_saving.hpp"

#include "flows/flow_logs.hpp"

namespace brelk::host::flows {

namespace {

namespace asio = boost::asio;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(common::BlockingPool* pool, F work) {
    if (pool) co_return co_await common::run_blocking(*pool, std::move(work));
    co_return work();
}

// Counts a save of a run's lines in the hub while it lives.
class LineSave {
  public:
    explicit LineSave(FlowHub& hub) : hub_(hub) {
        hub_.with_state([](FlowHubState& state) { ++state.line_saves; });
    }
    LineSave(const LineSave&) = delete;
    LineSave& operator=(const LineSave&) = delete;
    ~LineSave() {
        hub_.with_state([](FlowHubState& state) { --state.line_saves; });
        hub_.line_saves_signal().send(true);
    }

  private:
    FlowHub& hub_;
};

}  // namespace

asio::awaitable<void> lines_stored(FlowHub& hub) {
    for (;;) {
        const auto seen = hub.line_saves_signal().borrow();
        if (hub.with_state([](const FlowHubState& state) { return state.line_saves; }) == 0)
            co_return;
        if (!co_await hub.line_saves_signal().changed(seen.version)) co_return;
    }
}

bool should_shrink(std::size_t saved_lines, const tov::FlowRunView& view, RunKind kind) {
    if (saved_lines > kShrinkLineCount) return true;
    return kind == RunKind::whole_flow && view.result_json &&
           view.result_json->size() > kShrinkResultBytes;
}

RunJournal journal_of(std::shared_ptr<stores::AutomationDb> store) {
    if (!store) return {};
    return RunJournal{
        .save =
            [store](const tov::FlowRunView& view, const std::vector<stores::FlowLogRow>& lines) {
                return store->save_flow_run(view, lines);
            },
        .save_lines =
            [store](const std::string& run_id, std::span<const stores::FlowLogRow> lines) {
                return store->save_flow_logs(run_id, lines);
            },
        .shrink_memory = [store] { store->store().shrink_memory(); },
        // A checkpoint that cannot be taken now is taken after a later commit.
        .after_save = [store] { static_cast<void>(store->checkpoint_saved_runs()); },
    };
}

asio::awaitable<tov::FlowRunView> save_finished_run(FlowHub& hub, std::shared_ptr<FlowRun> run,
                                                    RunKind kind, RunJournal journal,
                                                    common::BlockingPool* pool) {
    const bool whole_flow = kind == RunKind::whole_flow;
    // 1. The hub's record of the end, the flow's breakpoints and the listeners, under the hub's
    // lock; then the final view, under the run's lock alone.
    std::shared_ptr<const FlowChangeCallback> changed;
    std::shared_ptr<const FlowRunFinishedCallback> finished;
    std::vector<std::string> breakpoints = hub.with_state([&](FlowHubState& state) {
        if (whole_flow) {
            state.last_finished_by_trigger.insert_or_assign(
                FlowTriggerKey{flow_key(run->flow_path()), run->header().trigger_id}, run);
            finished = state.run_finished_callback;
        }
        changed = state.change_callback;
        return breakpoints_of(state, run->flow_path());
    });
    tov::FlowRunView view = run_view(*run, std::move(breakpoints));
    // 2. and 3. The row and its lines, outside the hub's lock. The lines are handed over
    // without a copy; the run serves them until they are stored.
    bool shrink = false;
    std::shared_ptr<const std::vector<stores::FlowLogRow>> lines;
    std::vector<stores::FlowLogRow> held;
    std::vector<stores::FlowLogRow>
        first;  // a copy of the lines that go with the row, freed late too
    bool lines_later = false;
    const auto stored = [&] {
        held = mark_logs_saved(*run, static_cast<std::uint32_t>(lines->size()));
        shrink = journal.shrink_memory && should_shrink(lines->size(), view, kind);
    };
    std::optional<LineSave> line_save;
    const auto not_stored = [&](const Status& saved) {
        hub.log_failure("flow-journal", saved.error().message);
        take_log_back(*run);
    };
    if (journal.save) {
        lines = hand_log_to_store(*run);
        lines_later = journal.save_lines && lines->size() > kLinesWithTheRow;
        if (lines_later) {
            first.assign(lines->begin(), lines->begin() + kLinesWithTheRow);
            // Counted from the row on: a close that begins while the row is written waits for
            // the rest too, so the row is not left with its first lines alone.
            line_save.emplace(hub);
        }
        const Status saved = co_await on_pool(
            pool, [&] { return journal.save(view, lines_later ? first : *lines); });
        if (!saved) {
            lines_later = false;
            line_save.reset();
            not_stored(saved);
        } else if (!lines_later) {
            stored();
        }
    }
    // 4. Bounded memory.
    PrunedRunData pruned;
    hub.with_state([&pruned](FlowHubState& state) { prune_runs(state, pruned); });
    // 5. The listeners, with no lock held.
    if (changed) (*changed)();
    if (finished) (*finished)(view);
    // A caller waiting to answer with the run's view gets the node list instead of a copy.
    run->with_state([&view](FlowRunState& s) {
        if (s.view_awaited) s.final_nodes = std::move(view.nodes);
    });
    // The run is stored and told: whoever waits for it goes on while the rest of a longer log is
    // stored and the lines, the runs the pruning let go and the store's cache memory the write
    // grew are given back.
    run->recorded().cancel();
    first = {};
    pruned = {};
    if (lines_later) {
        const Status saved = co_await on_pool(pool, [&] {
            return journal.save_lines(run->run_id(), std::span(*lines).subspan(kLinesWithTheRow));
        });
        if (saved) {
            stored();
        } else {
            not_stored(saved);
        }
        line_save.reset();
    }
    lines = {};
    held = {};
    if (journal.after_save) co_await on_pool(pool, [&] { journal.after_save(); });
    if (shrink) co_await on_pool(pool, [&] { journal.shrink_memory(); });
    co_return view;
}

}  // namespace brelk::host::flows
