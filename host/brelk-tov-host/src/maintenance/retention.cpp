/*
 * Deletes sessions past the retention cutoff, then the agent folders they alone used, and trims
 * queued files, temporary entries and store rows. A sweep copies the session handles under the hub
 * lock and works through them without it; each session is checked once cheaply and again under its
 * own locks before it is deleted. The hub is then read a second time, because which agent folders
 * may go depends on the sessions that are left. Compaction wraps a sweep between two measurements
 * of the data folder.
 */
#include "maintenance/retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/retention.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_host/sessions/catalog_load.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"

namespace brelk::host::maintenance {

namespace fs = std::filesystem;

namespace {

using tov::codec::UtcTime;

UtcTime utc(SystemTime time) {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

// What the sweep copies under the hub lock.
struct CatalogueCopy {
    std::set<std::string, std::less<>> focused;
    std::vector<links::SessionHandle> sessions;
};

// Nothing while the hub stops or serves a command.
std::optional<CatalogueCopy> copy_catalogue(sessions::SessionHub& hub) {
    // An empty optional means "do not sweep now", which differs from a copy that holds no
    // sessions: with that one the sweep goes on to files and stores.
    return hub.with_state([](const sessions::HubState& state) -> std::optional<CatalogueCopy> {
        if (state.stopping || state.active_commands != 0) return std::nullopt;
        CatalogueCopy copy;
        // Focus is kept per client, but only the sessions matter here; two clients on one session
        // give a single entry.
        for (const auto& [client, session] : state.focus) copy.focused.insert(session);
        for (const auto& [id, session] : state.sessions) copy.sessions.push_back(session);
        return copy;
    });
}

bool named_by_routine(const MaintenanceStores& stores, const tov::SessionView& view) {
    if (!stores.automation) return false;
    const auto routines = stores.automation->list_triggers(std::string_view(view.project));
    return std::any_of(
        routines.begin(), routines.end(),
        [&view](const tov::FlowTriggerView& routine) { return routine.session_id == view.id; });
}

// Deletes the session when it is old enough and nothing holds on to it; its
// agent session id when it went.
std::optional<std::string> expire_session(sessions::SessionHub& hub,
                                          const MaintenanceStores& stores,
                                          const links::SessionHandle& session, UtcTime cutoff,
                                          const std::set<std::string, std::less<>>& focused) {
    std::optional<tov::SessionView> candidate;
    session->inspect([&](const tov::SessionView& view) {
        // A session without a recorded activity is kept. One last active exactly at the cutoff may
        // go; one active a moment later stays.
        if (!view.last_activity_utc || *view.last_activity_utc > cutoff ||
            focused.contains(view.id))
            return;
        candidate = view;
    });
    if (!candidate) return std::nullopt;
    if (candidate->is_routine() && named_by_routine(stores, *candidate)) return std::nullopt;
    const std::optional<std::string> agent_id = candidate->agent_id;

    // Held until the function returns, so the checks and the deletion happen under one permit. A
    // session whose lock is taken is left for a later sweep instead of being waited for.
    const auto permit = session->try_lock_commands();
    if (!permit) return std::nullopt;
    {
        // The first look was taken without the permit, so the state is checked again here. The
        // block ends the state lock before the store and the hub are called, and the last step
        // takes the same lock again.
        const auto locked = session->state().lock();
        if (locked->deleted || locked->view.archive_transfer_pending || locked->connection ||
            locked->is_busy()) {
            return std::nullopt;
        }
        // The deletion works on the view as it stood when these checks passed, not on the earlier
        // copy.
        candidate = locked->view;
    }
    stores.sessions->delete_session(*candidate);
    // The store forgets the session through the hub it is attached to; a store that
    // runs without one leaves the catalogue to this step.
    const bool still_listed = hub.with_state(
        [&](const sessions::HubState& state) { return state.sessions.contains(candidate->id); });
    if (still_listed) hub.forget_session(candidate->id);
    // Others may still hold this handle; the flag tells them the session is gone, as the check
    // above does for a later sweep.
    session->state().lock()->deleted = true;
    if (!agent_id || agent_id->empty()) return std::nullopt;
    return agent_id;
}

// Removes the agent's saved sessions that no remaining session uses.
void remove_agent_histories(const MaintenanceStores& stores,
                            const std::vector<std::string>& agent_ids,
                            const std::set<std::string, std::less<>>& in_use) {
    if (!stores.agent_sessions_root) return;
    for (const std::string& id : agent_ids) {
        // The id becomes a folder name below the root, so a text of another form, such as one with
        // slashes, is never joined to the path.
        if (!tov::local::is_hex_id(id)) continue;
        // The ids in use are stored in lower case too, so "AB…" and "ab…" count as the same agent.
        const std::string name = common::text::ascii_lower(id);
        if (in_use.contains(name)) continue;
        const fs::path folder = *stores.agent_sessions_root / name;
        struct stat status {};
        // lstat does not follow links, so a link to a folder is not a directory here and is left
        // alone.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// Compacting and notifying follow only when rows were really deleted; a failed prune or a count of
// zero skips both.
void prune_store_rows(const MaintenanceStores& stores, UtcTime cutoff) {
    if (stores.board) {
        if (const auto deleted = stores.board->prune_entries(cutoff); deleted && *deleted > 0) {
            stores.board->store().compact();
            stores.board->notify_changed();
        }
    }
    if (stores.peers) {
        if (const auto deleted = stores.peers->prune_messages(cutoff); deleted && *deleted > 0) {
            stores.peers->store().compact();
            stores.peers->notify_changed();
        }
    }
    if (stores.attribution) brelk::git::attribution::prune(*stores.attribution, cutoff);
}

// The pointers are borrowed from `stores` and valid only while it keeps those databases.
std::vector<base::SqliteStore*> sqlite_stores(const MaintenanceStores& stores) {
    std::vector<base::SqliteStore*> out;
    if (stores.automation) out.push_back(&stores.automation->store());
    if (stores.usage) out.push_back(&stores.usage->store());
    if (stores.board) out.push_back(&stores.board->store());
    if (stores.peers) out.push_back(&stores.peers->store());
    return out;
}

}  // namespace

void sweep_retention(sessions::SessionHub& hub, const MaintenanceStores& stores, SystemTime now) {
    const tov::SessionRetention retention =
        tov::SessionRetention::load(stores.data_dir / "retention.json");
    std::optional<UtcTime> cutoff;
    // A period of 0 days leaves the cutoff empty, which turns off every deletion by age below
    // except that of temporary entries; 90 gives `now` minus 90 days.
    if (retention.days != 0) cutoff = utc(now) - std::chrono::days(retention.days);

    const auto catalogue = copy_catalogue(hub);
    if (!catalogue) return;

    std::vector<std::string> expired_agents;
    if (cutoff && stores.sessions) {
        for (const links::SessionHandle& session : catalogue->sessions) {
            if (auto agent = expire_session(hub, stores, session, *cutoff, catalogue->focused)) {
                expired_agents.push_back(std::move(*agent));
            }
        }
    }

    std::set<std::string, std::less<>> agents_in_use;
    // Read after the deletions on purpose: in the first copy the expired sessions would still
    // count as users of their own agents, and no history would be removed. Sessions added since
    // then are counted as well.
    const std::vector<links::SessionHandle> remaining =
        hub.with_state([&agents_in_use](const sessions::HubState& state) {
            std::vector<links::SessionHandle> out;
            for (const auto& [id, session] : state.sessions) {
                session->inspect([&agents_in_use](const tov::SessionView& view) {
                    if (view.agent_id)
                        agents_in_use.insert(common::text::ascii_lower(*view.agent_id));
                });
                out.push_back(session);
            }
            return out;
        });
    remove_agent_histories(stores, expired_agents, agents_in_use);

    // Works on the copied handles, so the hub lock is not held during the file work.
    for (const links::SessionHandle& session : remaining)
        session->state().lock()->prune_queued_files();

    if (stores.automation) {
        if (const auto deleted = stores.automation->prune_flow_runs(cutoff, kKeptFlowRuns);
            deleted && *deleted > 0) {
            stores.automation->store().compact();
        }
    }
    sessions::clean_temp_folder(stores.data_dir, now - kTempEntryAge);
    if (cutoff) prune_store_rows(stores, *cutoff);
    for (base::SqliteStore* store : sqlite_stores(stores)) store->shrink_memory();
}

tov::StorageSummary compact_storage(sessions::SessionHub& hub, const MaintenanceStores& stores,
                                    SystemTime now) {
    // Measured before the sweep, so what the sweep deletes counts as reclaimed.
    const std::int64_t before = sessions::storage_stats(stores.data_dir).total_bytes;
    sweep_retention(hub, stores, now);
    // The sweep spares temporary entries younger than a day; this pass moves the limit up to
    // `now`. It also runs when the sweep returned early.
    sessions::clean_temp_folder(stores.data_dir, now);
    for (base::SqliteStore* store : sqlite_stores(stores)) store->compact();
    if (stores.attribution) brelk::git::attribution::compact(*stores.attribution);
    tov::StorageSummary after = sessions::storage_stats(stores.data_dir);
    after.reclaimed_bytes = reclaimed_bytes(before, after.total_bytes);
    return after;
}

// 100 before and 60 after give 40; 60 before and 100 after give 0, not -40.
std::int64_t reclaimed_bytes(std::int64_t before, std::int64_t after) {
    return before > after ? before - after : 0;
}

}  // namespace brelk::host::maintenance
