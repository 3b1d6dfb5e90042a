#pragma once

// automation.sqlite: routines, post-round hooks, paused projects and the history of
// hosted flow runs.
//
//     auto db = AutomationDb::open(data, report);   // schema, then the cached rows
//     db->save_trigger(routine);                    // file first, then memory
//     auto due = db->due_timer_triggers(now);       // memory only
//
// Routines, hooks and paused projects are read from memory; writes change the file
// under the store lock, release it, and then change memory under the cache lock. The
// two locks are never held together. Flow runs and their log lines live only in the
// file. Every operation blocks: call it from the blocking pool.
//
// A read-modify-write of a hook row (a hook verb's edit, a hook run's outcome) holds
// the hook edit lock from its lookup to its write, so that neither loses the other's
// change; it is taken before, never inside, the other two.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_host/base/sqlite_store.hpp"

namespace brelk::host::stores {

// One log line of a flow run.
struct FlowLogRow {
    std::int64_t seq = 0;
    tov::codec::UtcTime timestamp{};
    std::string level;
    std::optional<std::string> node_id;
    std::string message;

    friend bool operator==(const FlowLogRow&, const FlowLogRow&) = default;
};

// Which runs a list or a log page may show: the project and flow path ignoring case,
// the routine exactly.
struct FlowRunFilter {
    std::string project;
    std::optional<std::string> flow_path;
    std::optional<std::string> trigger_id;
};

namespace automation_db {

inline constexpr const char* kFileName = "automation.sqlite";
inline constexpr std::int64_t kNewestVersion = 7;

// The schema steps from any older version to 7.
base::sqlite_store::DbStatus open_schema(base::sqlite_store::Connection& connection,
                                         std::int64_t version);

// A filter's condition and its parameter values, numbered from `first`.
struct FilterSql {
    std::string condition;
    std::vector<std::string> values;
};
FilterSql flow_run_filter_sql(const FlowRunFilter& filter, int first);

// The stored text of times that mostly fall in the same second, as
// `base::sqlite_store::stored_time` writes them: the date and time of day are formatted once per
// second, the fraction each time.
class StoredTimeText {
  public:
    // Writes the time's text over `out`.
    void write(tov::codec::UtcTime time, std::string& out);

  private:
    std::optional<std::int64_t> second_;
    std::string prefix_;  // "YYYY-MM-DDTHH:MM:SS" of that second
};

}  // namespace automation_db

class AutomationDb {
  public:
    explicit AutomationDb(std::shared_ptr<base::SqliteStore> store) : store_(std::move(store)) {}

    // The start-up opening of automation.sqlite with its cached rows.
    static Result<std::shared_ptr<AutomationDb>> open(
        const std::filesystem::path& data_folder,
        const base::sqlite_store::FailureReporter& report);

    base::SqliteStore& store() const { return *store_; }

    Status load_cache();

    std::vector<tov::FlowTriggerView> list_triggers(std::optional<std::string_view> project) const;
    std::optional<tov::FlowTriggerView> find_trigger(std::string_view project,
                                                     std::string_view id) const;
    Status save_trigger(const tov::FlowTriggerView& trigger);
    Result<bool> delete_trigger(std::string_view id);
    Status reset_trigger_session(std::string_view id, std::optional<std::string> session_id);
    std::vector<tov::FlowTriggerView> due_timer_triggers(tov::codec::UtcTime now) const;
    // Calls scan(routines, paused projects in ASCII lower case) under the cache lock,
    // without copying; `scan` must not call back into the store.
    template <class Scan>
    decltype(auto) scan_triggers(Scan&& scan) const {
        const std::lock_guard lock(cache_mutex_);
        return std::forward<Scan>(scan)(std::as_const(triggers_), std::as_const(paused_));
    }

    std::vector<tov::SessionHookView> list_hooks(std::string_view project) const;
    std::optional<tov::SessionHookView> find_hook(std::string_view project,
                                                  std::string_view id) const;
    Status save_hook(const tov::SessionHookView& hook);
    Result<bool> delete_hook(std::string_view id);
    // Held across a hook row's lookup and write.
    [[nodiscard]] std::unique_lock<std::mutex> lock_hook_edits() const {
        return std::unique_lock(hook_edit_mutex_);
    }

    bool is_project_paused(std::string_view project) const;
    Status set_project_paused(std::string_view project, bool paused);

    // Flow-run history.
    // The run's row and its lines in one transaction. Its commit leaves the checkpoint that
    // the write-ahead log would take after it to `checkpoint_saved_runs`.
    Status save_flow_run(const tov::FlowRunView& run, const std::vector<FlowLogRow>& lines);
    // More lines of a run whose row save_flow_run stored, in one transaction of their own
    // (none when the row is gone by then). When they cannot be stored, the row and the lines
    // stored with it are deleted: a run is stored with all its lines or not at all. The
    // checkpoint as above.
    Status save_flow_logs(const std::string& run_id, std::span<const FlowLogRow> lines);
    // The checkpoint a run's save left due (a passive one, as the log takes after a commit
    // that grew it past its limit), so that the save's caller need not wait for it.
    Status checkpoint_saved_runs();
    Result<std::vector<tov::FlowRunView>> query_flow_runs(const FlowRunFilter& filter,
                                                          std::int32_t limit, std::int32_t offset);
    std::vector<FlowLogRow> query_flow_logs(std::string_view run_id, std::int32_t offset,
                                            std::int32_t limit,
                                            const std::optional<FlowRunFilter>& filter);
    // Deletes finished runs started at or before the cutoff and those beyond the
    // newest `keep` of each project, flow and routine; the rows deleted (logs and runs).
    Result<std::int64_t> prune_flow_runs(std::optional<tov::codec::UtcTime> cutoff,
                                         std::int32_t keep);
    Status clear_flow_history();

  private:
    // Runs a one-row DELETE by id; whether a row went.
    Result<bool> delete_by_id(const std::string& sql, std::string_view id);

    std::shared_ptr<base::SqliteStore> store_;
    std::atomic<bool> checkpoint_due_{false};
    mutable std::mutex hook_edit_mutex_;
    mutable std::mutex cache_mutex_;
    std::vector<tov::FlowTriggerView> triggers_;  // by (project, flowPath, id)
    std::vector<tov::SessionHookView> hooks_;     // by (project, name, id)
    std::set<std::string> paused_;                // ASCII lower case
};

}  // namespace brelk::host::stores
