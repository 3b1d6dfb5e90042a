#include "brelk/acp/round_workspace_changes.hpp"

#include <algorithm>

#include "brelk/acp/workspace_diff_excerpt.hpp"
#include "brelk/platform/system_info.hpp"
#include "brelk/shell/captured_output.hpp"

namespace brelk::acp {

namespace rwc = round_workspace_changes;
using nlohmann::json;

WorkspaceTracker::WorkspaceTracker(SnapshotFactory snapshot_factory,
                                   std::shared_ptr<PreviewStore> preview_store,
                                   AheadJoiner join_ahead)
    : snapshot_factory_(std::move(snapshot_factory)),
      preview_store_(std::move(preview_store)),
      join_ahead_(std::move(join_ahead)) {}

std::shared_ptr<WorkspaceTracker> WorkspaceTracker::for_workspace(
    std::filesystem::path root, std::shared_ptr<PreviewStore> preview_store,
    std::shared_ptr<ShapeSlot> shape_slot, ExclusionOptions options) {
    if (!shape_slot) shape_slot = std::make_shared<ShapeSlot>();
    auto factory = [root, preview_store, shape_slot, options](const std::atomic<bool>* abandon,
                                                              bool defer_settled,
                                                              SnapshotInMaking* making) {
        return workspace_snapshot::take_snapshot(root, preview_store, shape_slot, options, abandon,
                                                 defer_settled, making);
    };
    auto join = [root, preview_store, shape_slot,
                 options](const std::shared_ptr<SnapshotInMaking>& making) {
        return workspace_snapshot::join(making, root, preview_store, shape_slot, options);
    };
    return std::make_shared<WorkspaceTracker>(std::move(factory), std::move(preview_store),
                                              std::move(join));
}

std::shared_ptr<const WorkspaceSnapshot> WorkspaceTracker::snapshot_ahead() {
    std::lock_guard lock(snapshot_mutex_);
    if (stopping_.load()) return nullptr;
    auto making = std::make_shared<SnapshotInMaking>();
    {
        std::lock_guard own(making_mutex_);
        making_ = making;
    }
    // What it finds stays with the session's tree shape, which later snapshots start from.
    auto handle = snapshot_factory_(&stopping_, true, making.get());
    std::shared_ptr<const WorkspaceSnapshot> taken = handle ? std::move(handle->snapshot) : nullptr;
    making->finish(taken);
    {
        std::lock_guard own(making_mutex_);
        making_.reset();
    }
    return taken;
}

void WorkspaceTracker::prepare() {
    // The files left for later are read while calls may already take their snapshots.
    if (const auto taken = snapshot_ahead())
        workspace_snapshot::read_late(*taken, *preview_store_, &stopping_);
}

void WorkspaceTracker::prepare_ahead() {
    std::lock_guard lock(ahead_mutex_);
    if (stopping_.load() || ahead_running_.load()) return;
    if (ahead_.joinable()) ahead_.join();
    ahead_running_.store(true);
    ahead_ = std::jthread([this] {
        if (const auto taken = snapshot_ahead()) {
            // Nothing waits on these reads: the session's round, its model and its commands go
            // first.
            (void)platform::lower_thread_priority();
            workspace_snapshot::read_late(*taken, *preview_store_, &stopping_);
        }
        ahead_running_.store(false);
    });
}

void WorkspaceTracker::stop_ahead() {
    // A snapshot taken ahead stops at its next file.
    stopping_.store(true);
    std::lock_guard lock(ahead_mutex_);
    if (ahead_.joinable()) ahead_.join();
}

WorkspaceTracker::~WorkspaceTracker() { stop_ahead(); }

void WorkspaceTracker::begin_tool_call(const std::shared_ptr<RoundChangeLog>& round,
                                       const TrackedCall& call) {
    if (!round || !call.tracks_workspace) return;
    bool overlapping = false;
    {
        std::lock_guard lock(pending_mutex_);
        {
            std::lock_guard round_lock(round->mutex);
            round->pending += 1;
        }
        if (!pending_.empty()) {
            // Calls that run together cannot be told apart: none of them gets a baseline.
            for (auto& [id, entry] : pending_) entry.snapshot.reset();
            overlapping = true;
            pending_.insert_or_assign(call.id, PendingBaseline{std::nullopt, round, false});
        }
    }
    if (overlapping) return;

    std::optional<SnapshotHandle> snapshot;
    std::shared_ptr<SnapshotInMaking> making;
    {
        std::lock_guard own(making_mutex_);
        making = making_;
    }
    // The snapshot ahead, once its folders are listed, is the tree as the call finds it.
    if (making && join_ahead_) snapshot = join_ahead_(making);
    if (!snapshot) {
        std::lock_guard snapshot_lock(snapshot_mutex_);
        if (auto taken = snapshot_factory_(nullptr, false, nullptr)) snapshot = std::move(*taken);
    }

    std::lock_guard lock(pending_mutex_);
    if (!pending_.empty()) {
        for (auto& [id, entry] : pending_) entry.snapshot.reset();
        snapshot.reset();
    }
    pending_.insert_or_assign(call.id, PendingBaseline{std::move(snapshot), round, false});
}

void WorkspaceTracker::mark_background(const std::string& call_id) {
    std::lock_guard lock(pending_mutex_);
    if (const auto it = pending_.find(call_id); it != pending_.end()) it->second.background = true;
}

Result<ToolCallComparison> WorkspaceTracker::compare_tool_call(const TrackedCall& call,
                                                               bool background) {
    PendingBaseline entry;
    bool left_empty = false;
    {
        std::lock_guard lock(pending_mutex_);
        const auto it = pending_.find(call.id);
        if (it == pending_.end() || it->second.background != background)
            return ToolCallComparison{};
        entry = std::move(it->second);
        pending_.erase(it);
        left_empty = pending_.empty();
    }
    RoundChangeLog& log = *entry.round;
    {
        std::lock_guard lock(log.mutex);
        log.pending -= 1;
    }

    ToolCallComparison out;
    if (!entry.snapshot) {
        {
            std::lock_guard lock(log.mutex);
            log.incomplete = true;
        }
        if (left_empty) preview_store_->trim();
    } else {
        auto compared = workspace_snapshot::compare_after(*entry.snapshot);
        // The baseline's texts are read by now; release it before a trim.
        entry.snapshot.reset();
        if (!compared) return std::unexpected(compared.error());
        {
            std::lock_guard lock(log.mutex);
            if (compared->incomplete || compared->changes.size() > log.change_slots)
                log.incomplete = true;
            std::vector<WorkspaceFileChange> kept;
            for (const auto& change : compared->changes) {
                WorkspaceFileChange copy;
                if (log.change_slots > 0) {
                    log.change_slots -= 1;
                    const auto cost = workspace_diff_excerpt::preview_cost(change);
                    if (cost <= log.text_budget) {
                        log.text_budget -= cost;
                        copy = change;
                    } else {
                        copy = rwc::strip_texts(change);
                    }
                    kept.push_back(copy);
                } else {
                    copy = rwc::strip_texts(change);
                }
                rwc::record_net(log, copy);
            }
            if (!kept.empty()) log.commands.push_back({call, std::move(kept)});
        }
        if (left_empty) preview_store_->trim();
        if (!compared->changes.empty()) {
            std::uint64_t budget = rwc::report_budget;
            out.diff_items = workspace_diff_excerpt::diff_items(compared->changes, budget);
            out.diff_update = json{{"sessionUpdate", "tool_call_update"},
                                   {"toolCallId", call.id},
                                   {"diffsOnly", true},
                                   {"content", out.diff_items}};
        }
    }
    std::lock_guard lock(log.mutex);
    if (log.final && log.message_id) out.round_update = rwc::round_file_changes_update(log);
    return out;
}

void WorkspaceTracker::shutdown() {
    stop_ahead();
    {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    preview_store_->close();
}

namespace round_workspace_changes {

WorkspaceFileChange strip_texts(const WorkspaceFileChange& change) {
    WorkspaceFileChange out{change.path, change.before, change.after};
    if (out.before) out.before->text.reset();
    if (out.after) out.after->text.reset();
    return out;
}

void record_net(RoundChangeLog& log, const WorkspaceFileChange& change) {
    const std::string& key = change.path;
    if (log.poisoned.contains(key)) return;
    if (const auto it = log.net.find(key); it != log.net.end()) {
        WorkspaceFileChange& e = it->second;
        const bool chain_holds = (!e.after && !change.before) ||
                                 (e.after && change.before && e.after->hash == change.before->hash);
        if (chain_holds) {
            e.after = change.after;
        } else {
            // Something else changed the file between two tracked calls.
            log.net.erase(it);
            log.poisoned.insert(key);
            log.incomplete = true;
        }
        return;
    }
    if (log.net.size() + log.poisoned.size() < RoundChangeLog::max_net_paths) {
        log.net.emplace(key, change);
    } else {
        log.incomplete = true;
    }
}

json round_file_changes_update(const RoundChangeLog& log) {
    std::vector<WorkspaceFileChange> real;
    for (const auto& [key, change] : log.net) {
        if (change.is_real_change()) real.push_back(change);
    }
    // The map is ordered by the bytes of its keys already.
    std::uint64_t net_budget = report_budget;
    json net = workspace_diff_excerpt::diff_items(real, net_budget);

    std::uint64_t commands_budget = report_budget;
    json commands = json::array();
    for (const auto& entry : log.commands) {
        commands.push_back(
            {{"toolCallId", entry.call.id},
             {"command", shell::captured_output::one_line_preview(entry.call.command)},
             {"content", workspace_diff_excerpt::diff_items(entry.changes, commands_budget)}});
    }
    return json{{"sessionUpdate", "round_file_changes"},
                {"messageId", log.message_id ? json(*log.message_id) : json(nullptr)},
                {"pending", log.pending > 0},
                {"incomplete", log.pending > 0 || log.incomplete},
                {"net", std::move(net)},
                {"commands", std::move(commands)}};
}

std::optional<json> end_round(RoundChangeLog& log) {
    std::lock_guard lock(log.mutex);
    log.final = true;
    if (!log.message_id) return std::nullopt;
    if (log.commands.empty() && log.pending < 1 && !log.incomplete) return std::nullopt;
    return round_file_changes_update(log);
}

}  // namespace round_workspace_changes
}  // namespace brelk::acp
