// The field table of the session view and its session.json form.
#include "brelk/tov_contracts/session_view.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::required;
using SessionV = SessionView;

// Reading and writing share this one table, so a member without an entry here is neither saved nor
// loaded. Only id and project are required. The live and active hook fields are listed too, since
// the normal form carries them; serialize_for_file clears them before it uses the same table.
constexpr codec::Field kSessionView[] = {
    field<&SessionV::id>("id", required),
    field<&SessionV::project>("project", required),
    field<&SessionV::background_tasks>("backgroundTasks"),
    field<&SessionV::current_task>("currentTask"),
    field<&SessionV::live_phase>("livePhase"),
    field<&SessionV::live_text>("liveText"),
    field<&SessionV::live_reply>("liveReply"),
    field<&SessionV::live_chars>("liveChars"),
    field<&SessionV::last_activity_utc>("lastActivityUtc"),
    field<&SessionV::last_step_utc>("lastStepUtc"),
    field<&SessionV::last_message_utc>("lastMessageUtc"),
    field<&SessionV::agent_id>("agentId"),
    field<&SessionV::working_directory>("workingDirectory"),
    field<&SessionV::flow_path>("flowPath"),
    field<&SessionV::role>("role"),
    field<&SessionV::archive_transfer_pending>("archiveTransferPending"),
    field<&SessionV::archived>("archived"),
    field<&SessionV::has_history>("hasHistory"),
    field<&SessionV::needs_replay>("needsReplay"),
    field<&SessionV::unknown_cost>("unknownCost"),
    field<&SessionV::estimated_cost>("estimatedCost"),
    field<&SessionV::title>("title"),
    field<&SessionV::choice>("choice"),
    field<&SessionV::next>("next"),
    field<&SessionV::state>("state"),
    field<&SessionV::error>("error"),
    field<&SessionV::failed_connection>("failedConnection"),
    field<&SessionV::failed_version>("failedVersion"),
    field<&SessionV::retry_message>("retryMessage"),
    field<&SessionV::failed_row>("failedRow"),
    field<&SessionV::allow_always>("allowAlways"),
    field<&SessionV::count>("count"),
    field<&SessionV::feed_revision>("feedRevision"),
    field<&SessionV::context_used>("contextUsed"),
    field<&SessionV::observed_input_estimate>("observedInputEstimate"),
    field<&SessionV::context_size>("contextSize"),
    field<&SessionV::usage_input_tokens>("usageInputTokens"),
    field<&SessionV::usage_cached_input_tokens>("usageCachedInputTokens"),
    field<&SessionV::usage_output_tokens>("usageOutputTokens"),
    field<&SessionV::usage_turns>("usageTurns"),
    field<&SessionV::usage_cache_hit_turns>("usageCacheHitTurns"),
    field<&SessionV::cost>("cost"),
    field<&SessionV::question>("question"),
    field<&SessionV::finished>("finished"),
    field<&SessionV::pending>("pending"),
    field<&SessionV::hook_id>("hookId"),
    field<&SessionV::active_hook_name>("activeHookName"),
    field<&SessionV::active_hook_iteration>("activeHookIteration"),
    field<&SessionV::active_hook_max_iterations>("activeHookMaxIterations"),
};
constexpr codec::RecordSpec kSessionViewSpec{"SessionView", kSessionView};

}  // namespace

// The title is looked up at the time of the call in the language of the current request scope, so
// two calls under different scopes can return different strings. If no text is found, the key
// "Session" itself is the title.
std::string default_session_title() { return tov_text::text("Session"); }

BRELK_TOV_CODEC_RECORD(SessionView, kSessionViewSpec)

const std::string& SessionView::effective_working_directory() const {
    // An unset directory and one that is merely blank are treated alike, and both give the
    // project. The result is a reference to a member of this object, so it must not be kept after
    // the view is destroyed or that member is changed.
    if (working_directory && !common::text::is_blank(*working_directory)) return *working_directory;
    return project;
}

bool SessionView::is_empty_draft() const {
    // True only while nothing shows that the session was used: a single queued message, a count of
    // 1, an open question or a state other than idle is enough to make it false. A new member that
    // records user work or activity belongs in this condition too, or a session holding it would
    // still pass as empty.
    return uses_agent_title() && !archived && !archive_transfer_pending && !has_history &&
           !needs_replay && !agent_id && count == 0 && state == session_state::idle &&
           pending.empty() && !retry_message && !question && background_tasks.empty();
}

void SessionView::serialize_for_file(std::string& out) const {
    // The method is const and the running session still needs its live values, so they are cleared
    // on a full copy.
    SessionView saved = *this;
    // What is reset from here on describes a reply or hook in progress, which would be stale when
    // the file is loaded later. Optionals go back to unset and counters to 0. A new member of this
    // kind needs its own reset here, because the table alone would write it out.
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
