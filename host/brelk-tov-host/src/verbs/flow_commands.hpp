#pragma once

// The flow verbs of POST /command that the dispatcher hands on: runs started, waited
// for, debugged, cancelled and inspected; flow documents validated, laid out and
// created; run history read from the automation store.
//
//     verbs.flow = verbs::command_handler();
//     auto reply = co_await verbs::handle_flow_command(command, flow_hub);
//
// The handler keeps no state. It takes the hub's lock and a run's lock only for short
// sections and holds none while "flow-run" with `wait` waits for the run's end. A
// verb that addresses a run succeeds quietly when none matches; history reads give an
// empty list when the store fails.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/links/session_runtime.hpp"
#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"

namespace brelk::host::flows {
class FlowHub;
class FlowRun;
struct FlowRunState;
}  // namespace brelk::host::flows

namespace brelk::host::verbs {

// Serves one "flow-" verb; the text of "UnknownFlowCommand" for any other. Only
// "flow-run" with `wait` suspends; the short file and store work of the other verbs
// runs in place, inside the request, so its texts come out in the request's language.
boost::asio::awaitable<links::CommandOutcome> handle_flow_command(
    tov::TovCommand command, std::shared_ptr<flows::FlowHub> hub);

// The flow verbs the flow service serves, in its rows' order.
std::span<const std::string_view> flow_verb_names();

// The verb family for the dispatcher: the hub's flow service, or the unknown-verb text
// when the host runs none. "flow-run" reads, checks and starts its run on the session
// hub's blocking pool (in the request's language), not on the request's thread.
links::VerbHandler command_handler();

// The filter of the history queries: the project, the resolved `flowPath` when the
// command names a non-blank one (its error returned) and the command's `triggerId`.
Result<stores::FlowRunFilter> request_flow_path(std::string_view project,
                                                const tov::TovCommand& command);

// The run a verb addresses: by a non-empty `runId` (of the project, and of the flow
// path and routine the command names), else the latest run of the named flow file in
// the project; none otherwise.
std::shared_ptr<flows::FlowRun> find_run_for_request(flows::FlowHub& hub, std::string_view project,
                                                     const tov::TovCommand& command);

// One page of a run's buffered log (run lock held): `offset` clamped to the lines plus
// the log-limit line, `limit` to 1..500; the log-limit line follows the last buffered
// line when lines were dropped and the page has room for it. Lines handed to the store are
// paged the same way until they are stored.
std::vector<stores::FlowLogRow> page_buffered_log(const flows::FlowRunState& state,
                                                  std::int32_t offset, std::int32_t limit);

}  // namespace brelk::host::verbs
