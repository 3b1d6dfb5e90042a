#pragma once

// Keeping the data folder from growing without bound: the retention sweep deletes
// agent sessions inactive for longer than the user's retention period (with the
// agent history only they used) and prunes old rows of the shared stores; storage
// compaction runs the sweep, empties the temporary folder and compacts every store.
//
//     maintenance::sweep_retention(hub, stores, std::chrono::system_clock::now());
//     auto summary = maintenance::compact_storage(hub, stores, now);  // reclaimed bytes set
//
// Both block (file walks, SQLite, VACUUM): run them on the blocking pool. Neither
// waits for a session: a session whose command lock is held is left for the next
// run. The hub lock is held only while copying the focus set and the session list.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::git::attribution {
class AttributionStore;
}

namespace brelk::host::stores {
class AutomationDb;
class BoardDb;
class PeerDb;
class UsageDb;
}  // namespace brelk::host::stores

namespace brelk::host::sessions {
class SessionHub;
class SessionStore;
}  // namespace brelk::host::sessions

namespace brelk::host::maintenance {

// What the sweep, the compaction and the session verbs reach beside the hub; an
// empty member is a store this host does not keep (its steps are skipped).
struct MaintenanceStores {
    std::filesystem::path data_dir;
    std::shared_ptr<sessions::SessionStore> sessions;          // deletes sessions
    std::optional<std::filesystem::path> agent_sessions_root;  // the agent's saved sessions
    std::shared_ptr<stores::AutomationDb> automation;
    std::shared_ptr<stores::UsageDb> usage;
    std::shared_ptr<stores::BoardDb> board;
    std::shared_ptr<stores::PeerDb> peers;
    std::shared_ptr<const brelk::git::attribution::AttributionStore> attribution;
};

using SystemTime = std::chrono::system_clock::time_point;

// Finished flow runs kept per flow and routine, whatever their age.
inline constexpr std::int32_t kKeptFlowRuns = 200;
// Entries of the temporary folder older than this go at every sweep.
inline constexpr std::chrono::hours kTempEntryAge{24};

// One sweep at `now` with the period of `<data>/retention.json` (tov::SessionRetention:
// 90 days without the file, for ever for a damaged one). Does nothing at all while the hub stops or
// serves a command. With a period: deletes every catalogue session inactive since the cutoff unless
// a desktop shows it, a routine names it, its command lock is held, or it is deleted, moving to or
// from the archive, linked to an agent or busy; then the agent histories (32-hex ids, not links)
// that no remaining session uses. Always: prunes the remaining sessions' queued files, flow runs
// beyond the newest 200 (and older than the cutoff), temporary entries a day old; with a period
// also board entries, peer messages and commit attributions up to the cutoff. Step failures are
// skipped.
void sweep_retention(sessions::SessionHub& hub, const MaintenanceStores& stores, SystemTime now);

// Measures the data folder, sweeps, empties the temporary folder up to `now`,
// compacts the four stores and git-attribution.sqlite and measures again: the
// second measurement, with the bytes reclaimed (0 when the folder did not shrink).
tov::StorageSummary compact_storage(sessions::SessionHub& hub, const MaintenanceStores& stores,
                                    SystemTime now);

// Bytes reclaimed between two totals: never negative, never wrapped.
std::int64_t reclaimed_bytes(std::int64_t before, std::int64_t after);

}  // namespace brelk::host::maintenance
