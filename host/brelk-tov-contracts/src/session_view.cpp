// The field table of the session view and its session.json form.
#include "brelk/tov_contracts/session_view.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::required;
using V = SessionView;

constexpr codec::Field kSessionView[] = {
    field<&V::id>("id", required),
    field<&V::project>("project", required),
    field<&V::background_tasks>("backgroundTasks"),
    field<&V::current_task>("currentTask"),
    field<&V::live_phase>("livePhase"),
    field<&V::live_text>("liveText"),
    field<&V::live_reply>("liveReply"),
    field<&V::live_chars>("liveChars"),
    field<&V::last_activity_utc>("lastActivityUtc"),
    field<&V::last_step_utc>("lastStepUtc"),
    field<&V::last_message_utc>("lastMessageUtc"),
    field<&V::agent_id>("agentId"),
    field<&V::working_directory>("workingDirectory"),
    field<&V::flow_path>("flowPath"),
    field<&V::role>("role"),
    field<&V::archive_transfer_pending>("archiveTransferPending"),
    field<&V::archived>("archived"),
    field<&V::has_history>("hasHistory"),
    field<&V::needs_replay>("needsReplay"),
    field<&V::unknown_cost>("unknownCost"),
    field<&V::estimated_cost>("estimatedCost"),
    field<&V::title>("title"),
    field<&V::choice>("choice"),
    field<&V::next>("next"),
    field<&V::state>("state"),
    field<&V::error>("error"),
    field<&V::failed_connection>("failedConnection"),
    field<&V::failed_version>("failedVersion"),
    field<&V::retry_message>("retryMessage"),
    field<&V::failed_row>("failedRow"),
    field<&V::allow_always>("allowAlways"),
    field<&V::count>("count"),
    field<&V::feed_revision>("feedRevision"),
    field<&V::context_used>("contextUsed"),
    field<&V::observed_input_estimate>("observedInputEstimate"),
    field<&V::context_size>("contextSize"),
    field<&V::usage_input_tokens>("usageInputTokens"),
    field<&V::usage_cached_input_tokens>("usageCachedInputTokens"),
    field<&V::usage_output_tokens>("usageOutputTokens"),
    field<&V::usage_turns>("usageTurns"),
    field<&V::usage_cache_hit_turns>("usageCacheHitTurns"),
    field<&V::cost>("cost"),
    field<&V::question>("question"),
    field<&V::finished>("finished"),
    field<&V::pending>("pending"),
    field<&V::hook_id>("hookId"),
    field<&V::active_hook_name>("activeHookName"),
    field<&V::active_hook_iteration>("activeHookIteration"),
    field<&V::active_hook_max_iterations>("activeHookMaxIterations"),
};
constexpr codec::RecordSpec kSessionViewSpec{"SessionView", kSessionView};

}  // namespace

std::string default_session_title() { return tov_text::text("Session"); }

BRELK_TOV_CODEC_RECORD(SessionView, kSessionViewSpec)

const std::string& SessionView::effective_working_directory() const {
    if (working_directory && !common::text::is_blank(*working_directory)) return *working_directory;
    return project;
}

bool SessionView::is_empty_draft() const {
    return uses_agent_title() && !archived && !archive_transfer_pending && !has_history && !needs_replay &&
           !agent_id && count == 0 && state == "idle" && pending.empty() && !retry_message && !question &&
           background_tasks.empty();
}

void SessionView::serialize_for_file(std::string& out) const {
    SessionView saved = *this;
    saved.live_phase.reset();
    saved.live_text.reset();
    saved.live_reply.reset();
    saved.live_chars = 0;
    saved.active_hook_name.reset();
    saved.active_hook_iteration = 0;
    saved.active_hook_max_iterations = 0;
    saved.serialize(out);
}

}  // namespace brelk::tov
