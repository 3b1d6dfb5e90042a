// Field tables of the flow-run, routine and hook records.
#include "brelk/tov_contracts/automation_records.hpp"

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::required;

constexpr codec::Field kFlowNodeSnapshot[] = {
    field<&FlowNodeSnapshot::node_id>("nodeId", required),
    field<&FlowNodeSnapshot::status>("status", required),
    field<&FlowNodeSnapshot::elapsed_ms>("elapsedMs"),
    field<&FlowNodeSnapshot::error>("error"),
};
constexpr codec::RecordSpec kFlowNodeSnapshotSpec{"FlowNodeSnapshot", kFlowNodeSnapshot};

using Run = FlowRunView;
constexpr codec::Field kFlowRunView[] = {
    field<&Run::run_id>("runId", required),
    field<&Run::project>("project", required),
    field<&Run::flow_path>("flowPath", required),
    field<&Run::state>("state", required),
    field<&Run::flow_name>("flowName"),
    field<&Run::trigger_source>("triggerSource"),
    field<&Run::trigger_id>("triggerId"),
    field<&Run::triggered_by_session>("triggeredBySession"),
    field<&Run::started_at>("startedAt"),
    field<&Run::finished_at>("finishedAt"),
    field<&Run::elapsed_ms>("elapsedMs"),
    field<&Run::error>("error"),
    field<&Run::failed_node_id>("failedNodeId"),
    field<&Run::paused_node_id>("pausedNodeId"),
    field<&Run::paused_inputs>("pausedInputs"),
    field<&Run::has_result>("hasResult"),
    field<&Run::result_json>("resultJson"),
    field<&Run::nodes>("nodes"),
    field<&Run::breakpoints>("breakpoints"),
    field<&Run::log_count>("logCount"),
    field<&Run::output_revision>("outputRevision"),
    field<&Run::finished>("finished"),
};
constexpr codec::RecordSpec kFlowRunViewSpec{"FlowRunView", kFlowRunView};

using Trigger = FlowTriggerView;
constexpr codec::Field kFlowTriggerView[] = {
    field<&Trigger::id>("id"),
    field<&Trigger::project>("project"),
    field<&Trigger::flow_path>("flowPath"),
    field<&Trigger::kind>("kind"),
    field<&Trigger::name>("name"),
    field<&Trigger::target_kind>("targetKind"),
    field<&Trigger::prompt>("prompt"),
    field<&Trigger::session_id>("sessionId"),
    field<&Trigger::last_outcome>("lastOutcome"),
    field<&Trigger::enabled>("enabled"),
    field<&Trigger::spec>("spec"),
    field<&Trigger::model_filter>("modelFilter"),
    field<&Trigger::concurrency>("concurrency"),
    field<&Trigger::debounce_ms>("debounceMs"),
    field<&Trigger::max_consecutive_failures>("maxConsecutiveFailures"),
    field<&Trigger::consecutive_failures>("consecutiveFailures"),
    field<&Trigger::auto_paused>("autoPaused"),
    field<&Trigger::next_run_utc>("nextRunUtc"),
    field<&Trigger::last_run_utc>("lastRunUtc"),
    field<&Trigger::last_error>("lastError"),
};
constexpr codec::RecordSpec kFlowTriggerViewSpec{"FlowTriggerView", kFlowTriggerView};

using Hook = SessionHookView;
constexpr codec::Field kSessionHookView[] = {
    field<&Hook::id>("id"),
    field<&Hook::project>("project"),
    field<&Hook::name>("name"),
    field<&Hook::event>("event"),
    field<&Hook::model_filter>("modelFilter"),
    field<&Hook::target_kind>("targetKind"),
    field<&Hook::model>("model"),
    field<&Hook::prompt>("prompt"),
    field<&Hook::permission_mode>("permissionMode"),
    field<&Hook::flow_path>("flowPath"),
    field<&Hook::max_iterations>("maxIterations"),
    field<&Hook::enabled>("enabled"),
    field<&Hook::last_outcome>("lastOutcome"),
    field<&Hook::last_run_utc>("lastRunUtc"),
    field<&Hook::last_error>("lastError"),
};
constexpr codec::RecordSpec kSessionHookViewSpec{"SessionHookView", kSessionHookView};

}  // namespace

BRELK_TOV_CODEC_RECORD(FlowNodeSnapshot, kFlowNodeSnapshotSpec)
BRELK_TOV_CODEC_RECORD(FlowRunView, kFlowRunViewSpec)
BRELK_TOV_CODEC_RECORD(FlowTriggerView, kFlowTriggerViewSpec)
BRELK_TOV_CODEC_RECORD(SessionHookView, kSessionHookViewSpec)

}  // namespace brelk::tov
