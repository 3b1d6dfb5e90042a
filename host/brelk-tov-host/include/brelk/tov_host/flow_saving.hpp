#pragma once

// The end of every hosted flow run, after its final state is set: the run and its log go
// to automation.sqlite once, the hub forgets what it no longer needs, and the listeners
// hear of it.
//
//     co_await flows::save_finished_run(hub, run, flows::RunKind::whole_flow,
//                                       flows::journal_of(store), pool);
//
// A run that cannot be written keeps its lines in memory (the view keeps counting them);
// the failure goes to the hub's failure log under "flow-journal".

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_host/automation_db.hpp"
#include "brelk/tov_host/flows.hpp"

namespace brelk::host::flows {

enum class RunKind { whole_flow, single_node };

// A save of more lines than this, or a whole flow's result JSON longer than
// kShrinkResultBytes, releases the store's cache memory afterwards.
inline constexpr std::size_t kShrinkLineCount = 500;
inline constexpr std::size_t kShrinkResultBytes = 65536;

bool should_shrink(std::size_t saved_lines, const tov::FlowRunView& view, RunKind kind);

// Where ended runs are written.
struct RunJournal {
    std::function<Status(const tov::FlowRunView&, const std::vector<FlowLogRow>&)> save;
    std::function<void()> shrink_memory;
    // The store's upkeep the save left for later (its log's checkpoint).
    std::function<void()> after_save;
};

// The automation store's journal; an empty one (nothing is written) without a store.
RunJournal journal_of(std::shared_ptr<AutomationDb> store);

// Enters a whole-flow run as the last finished of its (flow, routine) pair, builds the
// final view, writes it with the buffered lines (on the pool when one is given), marks the
// lines saved, prunes the hub, then calls the change callback and, for a whole flow, the
// run-finished callback with the view, and raises the run's `recorded` token. A save that
// asks for it releases the store's cache memory only then, off the waiting caller's path, as
// the store's upkeep after the save does.
// Returns the final view.
boost::asio::awaitable<tov::FlowRunView> save_finished_run(FlowHub& hub, std::shared_ptr<FlowRun> run,
                                                           RunKind kind, RunJournal journal,
                                                           common::BlockingPool* pool);

}  // namespace brelk::host::flows
