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
#include <span>
#include <string>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"

namespace brelk::host::flows {

enum class RunKind { whole_flow, single_node };

// A save of more lines than this, or a whole flow's result JSON longer than
// kShrinkResultBytes, releases the store's cache memory afterwards.
inline constexpr std::size_t kShrinkLineCount = 500;
inline constexpr std::size_t kShrinkResultBytes = 65536;

bool should_shrink(std::size_t saved_lines, const tov::FlowRunView& view, RunKind kind);

// The lines of a longer log that go with the run's row when the journal stores the rest
// apart: a run with no more is stored in one piece.
inline constexpr std::size_t kLinesWithTheRow = 64;

// Where ended runs are written.
struct RunJournal {
    // The run's row with its lines, or with its first kLinesWithTheRow when `save_lines` is set
    // and there are more.
    std::function<Status(const tov::FlowRunView&, const std::vector<stores::FlowLogRow>&)> save;
    // The lines after those, once the run is recorded: a caller told of the run's end does not
    // wait for them. They serve the run's log until stored.
    std::function<Status(const std::string& run_id, std::span<const stores::FlowLogRow>)>
        save_lines;
    std::function<void()> shrink_memory;
    // The store's upkeep the save left for later (its log's checkpoint).
    std::function<void()> after_save;
};

// The automation store's journal; an empty one (nothing is written) without a store.
RunJournal journal_of(std::shared_ptr<stores::AutomationDb> store);

// Enters a whole-flow run as the last finished of its (flow, routine) pair, builds the
// final view, writes it with the buffered lines (on the pool when one is given), marks the
// lines saved, prunes the hub, then calls the change callback and, for a whole flow, the
// run-finished callback with the view, and raises the run's `recorded` token. A journal with
// `save_lines` writes the lines of a longer log past the first kLinesWithTheRow only after
// the token, and marks the lines saved then. A save that asks for it releases the store's cache
// memory only then, off the waiting caller's path, as the store's upkeep after the save does. A
// caller waiting to answer with the run's view (FlowRunState::view_awaited) is handed the final
// view's node list. Returns the final view (without that node list when it was handed over).
boost::asio::awaitable<tov::FlowRunView> save_finished_run(FlowHub& hub,
                                                           std::shared_ptr<FlowRun> run,
                                                           RunKind kind, RunJournal journal,
                                                           common::BlockingPool* pool);

// Completes once no ended run's longer log is being stored (its row, then the lines after
// those that went with it): the host awaits it before it closes the store.
boost::asio::awaitable<void> lines_stored(FlowHub& hub);

}  // namespace brelk::host::flows
