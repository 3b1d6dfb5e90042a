#pragma once

// File routines: one watcher per project with enabled file routines walks the
// project folder four times a second on a blocking thread, compares it with its
// snapshot of the matching files and, for every added or changed file, restarts
// the debounce of each routine whose pattern matches. A routine fires once its
// debounce time passed without a further change, with the path of the file
// changed last. A watcher's first walk only records what it finds. Links are
// neither followed nor matched; ".git", "bin", "obj", "node_modules", ".vs" and
// ".idea" are never entered; a walk takes no further folder once it counted more
// than 20,000 entries (each folder's entries are taken in name order, so the cut
// is the same every walk).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelk/tov_host/routines/automation.hpp"
#include "routines/routine_globs.hpp"

namespace brelk::host::routines {

inline constexpr std::size_t kWalkEntryLimit = 20'000;
inline constexpr std::chrono::milliseconds kShortestDebounce{50};

struct SnapshotEntry {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t walk = 0;
};

// The matching files of a project as the last walk saw them, by relative path.
struct FileSnapshot {
    std::unordered_map<std::string, SnapshotEntry> files;
    std::uint64_t walk = 0;  // 0 before the first walk
};

struct WalkResult {
    FileSnapshot snapshot;
    std::vector<std::string> changed;  // added or changed files, in walk order
};

// The watched routines of one project, with their compiled patterns.
struct WatchGroup {
    std::string folder;
    std::vector<tov::FlowTriggerView> routines;
    std::vector<CompiledGlob> globs;  // one per routine
};

// Rebuilds every watcher from the enabled file routines of trusted, unpaused
// projects whose folders exist.
void refresh_file_watchers(const std::shared_ptr<AutomationService>& service);
// Ends the current generation of watchers.
void stop_file_watchers(AutomationService& service);

// One walk of the project folder; blocks.
WalkResult walk_project_files(const std::string& folder, const std::vector<CompiledGlob>& globs,
                              FileSnapshot snapshot);

boost::asio::awaitable<void> watch_project(std::shared_ptr<AutomationService> service,
                                           WatchGroup group, common::CancellationToken token);

// The quiet time of a routine: its debounce_ms, at least 50 ms.
common::Duration debounce_delay(const tov::FlowTriggerView& routine);
// Waits `delay` (nothing when the token fires first), then fires the routine with
// the context {"file": path}.
boost::asio::awaitable<void> debounce_file_fire(std::shared_ptr<AutomationService> service,
                                                tov::FlowTriggerView routine, std::string path,
                                                common::Duration delay,
                                                common::CancellationToken token);

}  // namespace brelk::host::routines
