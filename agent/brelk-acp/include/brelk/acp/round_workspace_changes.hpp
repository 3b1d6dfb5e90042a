#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brelk/acp/workspace_snapshot.hpp"
#include "brelk/common/error.hpp"

namespace brelk::acp {

// What the tracker needs of a tool call: its id, its command and whether it asks
// for workspace tracking.
struct TrackedCall {
    std::string id;
    std::string command;
    bool tracks_workspace = true;
};

struct CommandChangeEntry {
    TrackedCall call;
    std::vector<WorkspaceFileChange> changes;
};

// The file changes of one round, shared by the event handler and every comparison
// of the round. All members are guarded by `mutex`.
struct RoundChangeLog {
    static constexpr std::uint64_t initial_change_slots = 250;
    static constexpr std::uint64_t initial_text_budget = 4194304;
    static constexpr std::size_t max_net_paths = 250;

    static std::shared_ptr<RoundChangeLog> create() { return std::make_shared<RoundChangeLog>(); }

    mutable std::mutex mutex;
    std::vector<CommandChangeEntry> commands;
    std::optional<std::string> message_id;
    std::map<std::string, WorkspaceFileChange> net;
    std::set<std::string> poisoned;
    std::uint64_t change_slots = initial_change_slots;
    std::uint64_t text_budget = initial_text_budget;
    std::int32_t pending = 0;
    bool final = false;
    bool incomplete = false;
};

// What a finished comparison asks the caller to send.
struct ToolCallComparison {
    // The diff-only "tool_call_update" and its items (also to be appended to the call's
    // remembered report); absent when the call changed nothing.
    std::optional<nlohmann::json> diff_update;
    nlohmann::json diff_items = nlohmann::json::array();
    // An updated "round_file_changes" when the round has already ended.
    std::optional<nlohmann::json> round_update;
};

// Per-session tracking of which tool calls changed which files. Blocking: snapshots
// and comparisons walk the workspace, so call these from a blocking worker.
class WorkspaceTracker {
  public:
    // Takes a snapshot of the workspace; one given `abandon` stops early once it is set. With
    // `defer_settled` it may leave settled files to be read later
    // (`workspace_snapshot::read_late`), and tells `making`, when given, once its folders are
    // listed.
    using SnapshotFactory = std::function<Result<SnapshotHandle>(
        const std::atomic<bool>* abandon, bool defer_settled, SnapshotInMaking* making)>;
    // A call's snapshot that starts from the one being taken ahead (`workspace_snapshot::join`).
    using AheadJoiner =
        std::function<std::optional<SnapshotHandle>(const std::shared_ptr<SnapshotInMaking>&)>;

    WorkspaceTracker(SnapshotFactory snapshot_factory, std::shared_ptr<PreviewStore> preview_store,
                     AheadJoiner join_ahead = {});

    static std::shared_ptr<WorkspaceTracker> for_workspace(
        std::filesystem::path root, std::shared_ptr<PreviewStore> preview_store,
        std::shared_ptr<ShapeSlot> shape_slot, ExclusionOptions options = {});

    ~WorkspaceTracker();
    WorkspaceTracker(const WorkspaceTracker&) = delete;
    WorkspaceTracker& operator=(const WorkspaceTracker&) = delete;

    // Takes the workspace's snapshot ahead of the tool calls, so that a call's own snapshot
    // reads only the files changed since. In a large tree the files that have long been as
    // they are are read after the snapshot, while a call's snapshot may already be taken
    // from it. Blocking.
    void prepare();
    // The same on a thread of its own, unless one is still at it (when a session opens,
    // when a round starts). A call beginning meanwhile waits until its folders are listed
    // and, when nothing changed since, starts from it while the rest is taken in; shutdown
    // abandons it.
    void prepare_ahead();
    void begin_tool_call(const std::shared_ptr<RoundChangeLog>& round, const TrackedCall& call);
    void mark_background(const std::string& call_id);
    Result<ToolCallComparison> compare_tool_call(const TrackedCall& call, bool background);
    void shutdown();

    const std::shared_ptr<PreviewStore>& preview_store() const { return preview_store_; }

  private:
    struct PendingBaseline {
        std::optional<SnapshotHandle> snapshot;
        std::shared_ptr<RoundChangeLog> round;
        bool background = false;
    };

    // Abandons the snapshot taken ahead, if any, and waits for its thread.
    void stop_ahead();
    // The snapshot ahead itself, its settled files left to be read later; none once stopping.
    std::shared_ptr<const WorkspaceSnapshot> snapshot_ahead();

    SnapshotFactory snapshot_factory_;
    std::shared_ptr<PreviewStore> preview_store_;
    AheadJoiner join_ahead_;
    // The snapshot being taken ahead, while it is.
    std::mutex making_mutex_;
    std::shared_ptr<SnapshotInMaking> making_;
    // Snapshots are taken one at a time, so each finds the one before it done.
    std::mutex snapshot_mutex_;
    std::atomic<bool> stopping_{false};
    std::mutex pending_mutex_;
    std::map<std::string, PendingBaseline> pending_;
    std::mutex ahead_mutex_;
    std::atomic<bool> ahead_running_{false};
    std::jthread ahead_;  // last: joined before the rest goes
};

namespace round_workspace_changes {

inline constexpr std::uint64_t report_budget = 160000;

WorkspaceFileChange strip_texts(const WorkspaceFileChange& change);

// Merges one change into the round's net changes; the log's mutex must be held.
void record_net(RoundChangeLog& log, const WorkspaceFileChange& change);

// The "round_file_changes" update; the log's mutex must be held.
nlohmann::json round_file_changes_update(const RoundChangeLog& log);

// Marks the round ended; gives the update to send, if any.
std::optional<nlohmann::json> end_round(RoundChangeLog& log);

}  // namespace round_workspace_changes
}  // namespace brelk::acp
