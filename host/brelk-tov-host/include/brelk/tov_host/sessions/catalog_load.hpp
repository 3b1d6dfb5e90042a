#pragma once

// The session catalogue load at host start: every folder of "sessions" becomes a
// catalogue session, and what an interrupted run of the host left half done is
// settled on the way.
//
//     CatalogSources sources{.sessions_dir = data / "sessions", .store = store, .report = report};
//     if (auto ok = sessions::load_catalog(*hub, sources); !ok) return ok;   // folder errors
//     only
//
// Per folder: "<id>.deleted" leftovers are removed, stale temporary copies of
// session.json deleted, an unreadable record or one naming another id is left on
// disk untouched, an archive transfer cut short is settled from what is on disk,
// and a session whose agent history vanished is retired ("missing-session").
// Subagent records are never loaded; coordinator and swarm records are set aside
// for the purge of their agent sessions. Loaded sessions leave "running" and
// "running_hook" for "idle" (an interrupted turn gets the host-restart notice
// first in its queue), an idle session whose last round failed is offered a retry,
// and sessions left with queued messages start sending them. A record is written
// only when the load changed it. Links in the sessions folder are never followed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_purge.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"

namespace brelk::host::sessions {

// What the load reads and writes besides the hub.
struct CatalogSources {
    std::filesystem::path sessions_dir;
    // Saves changed records and learns the unchanged ones; without it nothing is written.
    std::shared_ptr<sessions::SessionStore> store;
    sessions::FailureReporter report;  // "delete", "missing-session"
    // Starts the purge of the set-aside sessions' agent sessions in the background
    // (sessions::purge_agent_sessions); without it they stay in the hub's purge set.
    std::function<void(std::vector<PurgeRecord>)> purge;
    // The load time; the system clock when empty.
    std::function<tov::codec::UtcTime()> clock;
};

// Fills the catalogue from the sessions folder. Fails only when the folder cannot
// be created ("Cannot create sessions directory '<p>': <e>") or listed ("Cannot
// read sessions directory '<p>': <e>").
Status load_catalog(SessionHub& hub, const CatalogSources& sources);

// Deletes the entries of "<data folder>/temp" last written at or before the cutoff
// (folders with their trees); a linked temp folder and linked entries are left
// alone. Every error is ignored.
void clean_temp_folder(const std::filesystem::path& data_folder,
                       std::chrono::system_clock::time_point cutoff);

}  // namespace brelk::host::sessions
