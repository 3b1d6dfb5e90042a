#include "brelk/tov_host/flow_saving.hpp"

#include "brelk/tov_host/flow_logs.hpp"

namespace brelk::host::flows {

namespace {

namespace asio = boost::asio;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(common::BlockingPool* pool, F work) {
    if (pool) co_return co_await common::run_blocking(*pool, std::move(work));
    co_return work();
}

}  // namespace

bool should_shrink(std::size_t saved_lines, const tov::FlowRunView& view, RunKind kind) {
    if (saved_lines > kShrinkLineCount) return true;
    return kind == RunKind::whole_flow && view.result_json && view.result_json->size() > kShrinkResultBytes;
}

RunJournal journal_of(std::shared_ptr<AutomationDb> store) {
    if (!store) return {};
    return RunJournal{
        .save = [store](const tov::FlowRunView& view,
                        const std::vector<FlowLogRow>& lines) { return store->save_flow_run(view, lines); },
        .shrink_memory = [store] { store->store().shrink_memory(); },
        // A checkpoint that cannot be taken now is taken after a later commit.
        .after_save = [store] { static_cast<void>(store->checkpoint_saved_runs()); },
    };
}

asio::awaitable<tov::FlowRunView> save_finished_run(FlowHub& hub, std::shared_ptr<FlowRun> run, RunKind kind,
                                                    RunJournal journal, common::BlockingPool* pool) {
    const bool whole_flow = kind == RunKind::whole_flow;
    // 1. The hub's record of the end, the final view and the listeners, under the hub's lock.
    std::shared_ptr<const FlowChangeCallback> changed;
    std::shared_ptr<const FlowRunFinishedCallback> finished;
    const tov::FlowRunView view = hub.with_state([&](FlowHubState& state) {
        if (whole_flow) {
            state.last_finished_by_trigger.insert_or_assign(
                FlowTriggerKey{flow_key(run->flow_path()), run->header().trigger_id}, run);
            finished = state.run_finished_callback;
        }
        changed = state.change_callback;
        return run_view(*run, breakpoints_of(state, run->flow_path()));
    });
    // 2. and 3. The row and its lines, outside the hub's lock.
    bool shrink = false;
    std::vector<FlowLogRow> lines;
    std::vector<FlowLogRow> held;
    if (journal.save) {
        lines = buffered_log_entries(*run);
        const Status saved = co_await on_pool(pool, [&] { return journal.save(view, lines); });
        if (saved) {
            held = mark_logs_saved(*run, static_cast<std::uint32_t>(lines.size()));
            shrink = journal.shrink_memory && should_shrink(lines.size(), view, kind);
        } else {
            hub.log_failure("flow-journal", saved.error().message);
        }
    }
    // 4. Bounded memory.
    PrunedRunData pruned;
    hub.with_state([&pruned](FlowHubState& state) { prune_runs(state, pruned); });
    // 5. The listeners, with no lock held.
    if (changed) (*changed)();
    if (finished) (*finished)(view);
    // The run is stored and told: whoever waits for it goes on while the lines, the runs the
    // pruning let go and the store's cache memory the write grew are given back.
    run->recorded().cancel();
    lines = {};
    held = {};
    pruned = {};
    if (journal.after_save) co_await on_pool(pool, [&] { journal.after_save(); });
    if (shrink) co_await on_pool(pool, [&] { journal.shrink_memory(); });
    co_return view;
}

}  // namespace brelk::host::flows
