#pragma once

// Watches the host's project snapshots for failed agent sessions, finished flow
// runs and new host diagnostics, and reports them to the analytics client once.
//
//     WorkspaceAnalytics observer(analytics);
//     observer.Observe(snapshot);          // every snapshot, on the link's loop thread
//     observer.Observe(*reply.flow_run);   // the flow run a command reply carries
//
// Only what ends after the observer was made is reported. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "brelk/desktop/tov_analytics.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

class WorkspaceAnalytics {
  public:
    static constexpr std::size_t kRememberedRuns = 4096;

    // `created`: the time before which nothing is reported (now when none).
    explicit WorkspaceAnalytics(std::shared_ptr<TovAnalytics> analytics,
                                std::optional<tov::codec::UtcTime> created = std::nullopt);

    void Observe(const tov::ProjectView& snapshot);
    void Observe(const tov::FlowRunView& run);

  private:
    void ObserveRun(const tov::FlowRunView& run);  // under mutex_

    std::shared_ptr<TovAnalytics> analytics_;
    tov::codec::UtcTime created_;
    std::mutex mutex_;
    std::int64_t highest_diagnostic_ = 0;
    std::set<std::pair<std::string, tov::codec::UtcTime>> reported_runs_;
    std::deque<std::pair<std::string, tov::codec::UtcTime>> run_order_;
};

}  // namespace brelk::desktop
