/*
 * Turns project snapshots and flow runs into analytics reports, and does nothing while analytics
 * is absent or inactive. Sessions and runs that ended before the creation time are left out, so
 * old history is not reported at start. Finished runs and diagnostics are remembered under a mutex
 * to avoid repeats.
 */
#include "brelk/desktop/workspace_analytics.hpp"

#include <chrono>
#include <utility>

namespace brelk::desktop {

WorkspaceAnalytics::WorkspaceAnalytics(std::shared_ptr<TovAnalytics> analytics,
                                       std::optional<tov::codec::UtcTime> created)
    : analytics_(std::move(analytics)),
      created_(created ? *created
                       : std::chrono::time_point_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now())) {}

void WorkspaceAnalytics::Observe(const tov::ProjectView& snapshot) {
    if (!analytics_ || !analytics_->Active()) return;
    for (const tov::SessionView& session : snapshot.sessions) {
        // Counts a failure only while it is the session's last row: failed row 4 with 5 rows
        // passes, with 6 rows it does not.
        if (!session.failed_row || session.count != *session.failed_row + 1) continue;
        if (!session.last_activity_utc || *session.last_activity_utc < created_) continue;
        analytics_->ReportError(AnalyticsErrorSource::AgentSession,
                                session.failed_connection ? "access_denied" : "failed",
                                std::nullopt, std::nullopt);
    }
    std::lock_guard lock(mutex_);
    for (const tov::FlowRunView& run : snapshot.flows) ObserveRun(run);
    for (const tov::HostDiagnosticEvent& event : snapshot.diagnostics) {
        // Ids must rise within and across snapshots; a lower id arriving later is skipped.
        if (event.id <= highest_diagnostic_) continue;
        highest_diagnostic_ = event.id;
        analytics_->ReportHostDiagnostic(event);
    }
}

void WorkspaceAnalytics::Observe(const tov::FlowRunView& run) {
    if (!analytics_ || !analytics_->Active()) return;
    std::lock_guard lock(mutex_);
    ObserveRun(run);
}

// The caller holds mutex_. The key includes the finish time, so a run that finishes again is
// reported again. Beyond kRememberedRuns the oldest key is forgotten.
void WorkspaceAnalytics::ObserveRun(const tov::FlowRunView& run) {
    if (!run.finished_at || *run.finished_at < created_) return;
    auto key = std::make_pair(run.run_id, *run.finished_at);
    if (!reported_runs_.insert(key).second) return;
    run_order_.push_back(std::move(key));
    if (run_order_.size() > kRememberedRuns) {
        reported_runs_.erase(run_order_.front());
        run_order_.pop_front();
    }
    analytics_->FlowFinished(run.state);
}

}  // namespace brelk::desktop
