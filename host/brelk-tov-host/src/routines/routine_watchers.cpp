/*
 * Watches project folders by walking them again and again and comparing each file's size and time
 * with the walk before. A refresh groups the enabled file routines by project and starts one watch
 * loop per group, all under one cancellation token that marks the generation. Each loop passes its
 * snapshot into a walk on a blocking thread and takes the updated one back. Changed paths restart
 * a debounce per routine, and the debounce that is left undisturbed starts the run. The watcher
 * token and the debounce tokens live in the service state and are swapped under its locks.
 */
#include "routines/routine_watchers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "routines/routine_fire.hpp"

namespace brelk::host::routines {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kSkippedFolders = {".git",         "bin", "obj",
                                                             "node_modules", ".vs", ".idea"};

bool is_skipped(std::string_view name) {
    return std::any_of(
        kSkippedFolders.begin(), kSkippedFolders.end(),
        [name](std::string_view skipped) { return common::text::iequals_ascii(name, skipped); });
}

bool matches_any(const std::vector<CompiledGlob>& globs, std::string_view path) {
    return std::any_of(globs.begin(), globs.end(),
                       [path](const CompiledGlob& glob) { return glob_matches(glob, path); });
}

// Joins both parts into one number to compare: 2 seconds and 5 nanoseconds give 2,000,000,005.
std::int64_t modified_ns(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
           status.st_mtim.tv_nsec;
}

// Restarts the routine's debounce with the changed file.
void restart_debounce(const std::shared_ptr<AutomationService>& service,
                      const tov::FlowTriggerView& routine, const std::string& path) {
    // Each restart makes a new token and puts it in the routine's slot; the token it displaces is
    // cancelled after the lock is released. Of several quick changes, only the last one's wait can
    // therefore run to its end.
    common::CancellationToken token;
    auto replaced = service->state().debounces.with([&](auto& debounces) {
        auto [entry, added] = debounces.try_emplace(routine.id, token);
        return added ? std::optional<common::CancellationToken>()
                     : std::exchange(entry->second, token);
    });
    if (replaced) replaced->cancel();
    asio::co_spawn(service->settings().executor,
                   debounce_file_fire(service, routine, path, debounce_delay(routine), token),
                   asio::detached);
}

}  // namespace

WalkResult walk_project_files(const std::string& folder, const std::vector<CompiledGlob>& globs,
                              FileSnapshot snapshot) {
    // Every matching file met is stamped with this walk's number, and entries left with an older
    // number are removed at the end. That finds deleted files without a second list.
    const std::uint64_t walk = snapshot.walk + 1;
    snapshot.walk = walk;
    WalkResult result;
    std::size_t counted = 0;
    struct Pending {
        std::string path;
        std::string prefix;
    };
    // A stack instead of recursion, so deep trees don't use up the thread's stack. The folder
    // pushed last is taken first: of subfolders a and b, b is walked before a.
    std::vector<Pending> stack{{folder, {}}};
    while (!stack.empty()) {
        const Pending next = std::move(stack.back());
        stack.pop_back();
        // Tested between folders, so a folder once begun is read to its end: with 19,990 entries
        // counted, a folder of 500 is still taken whole and the walk stops at 20,490.
        if (counted > kWalkEntryLimit) break;
        // The project folder itself may be reached through a link; nothing below it is.
        const int flags =
            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (next.prefix.empty() ? 0 : O_NOFOLLOW);
        const platform::UniqueFd fd(::open(next.path.c_str(), flags));
        // A folder that can't be opened, for instance because it was just removed or is now a
        // link, is passed over and the walk goes on.
        if (fd.get() < 0) continue;
        auto entries = platform::list_dir(fd.get());
        std::sort(entries.begin(), entries.end(),
                  [](const platform::DirEntry& a, const platform::DirEntry& b) {
                      return a.name < b.name;
                  });
        for (const platform::DirEntry& entry : entries) {
            // Counted before any filter, so skipped and unmatched entries use up the limit too.
            ++counted;
            // The name is tested before the type, so a plain file called "bin" is left out as
            // well.
            if (is_skipped(entry.name) || S_ISLNK(entry.status.st_mode)) continue;
            std::string relative =
                next.prefix.empty() ? entry.name : next.prefix + "/" + entry.name;
            if (S_ISDIR(entry.status.st_mode)) {
                stack.push_back({next.path + "/" + entry.name, std::move(relative)});
                continue;
            }
            if (!S_ISREG(entry.status.st_mode) || !matches_any(globs, relative)) continue;
            const std::int64_t size = entry.status.st_size;
            const std::int64_t modified = modified_ns(entry.status);
            // The path is copied into the map, which leaves the local string free to be moved into
            // the result below.
            auto [known, added] =
                snapshot.files.try_emplace(relative, SnapshotEntry{size, modified, walk});
            if (!added) {
                const bool changed =
                    known->second.size != size || known->second.modified_ns != modified;
                // Stamped even when nothing changed; without this the cleanup below would drop the
                // file and the next walk would report it as added.
                known->second = SnapshotEntry{size, modified, walk};
                if (!changed) continue;
            }
            // On walk 1 every file is new to the snapshot, and reporting them would fire routines
            // for files that were there before.
            if (walk > 1) result.changed.push_back(std::move(relative));
        }
    }
    // A deletion isn't reported, but a file that comes back later counts as added.
    std::erase_if(snapshot.files, [walk](const auto& file) { return file.second.walk != walk; });
    result.snapshot = std::move(snapshot);
    return result;
}

// Ends the watch loops only; debounces already waiting have tokens of their own.
void stop_file_watchers(AutomationService& service) {
    auto token =
        service.state().watchers.with([](auto& slot) { return std::exchange(slot, std::nullopt); });
    if (token) token->cancel();
}

void refresh_file_watchers(const std::shared_ptr<AutomationService>& service) {
    // Done before the stopping check, so a refresh during shutdown still ends the running
    // watchers.
    stop_file_watchers(*service);
    if (service->stopping()) return;
    std::vector<WatchGroup> groups;
    std::map<std::string, std::size_t, std::less<>> by_project;
    for (auto& row : service->store().list_triggers(std::nullopt)) {
        if (!row.enabled || row.kind != tov::trigger_kind::file) continue;
        if (!is_project_trusted(*service, row.project) ||
            service->store().is_project_paused(row.project))
            continue;
        std::error_code ec;
        if (!fs::is_directory(row.project, ec)) continue;
        // Projects that differ only in ASCII case share a group, whose folder is spelled as in the
        // first row.
        auto [slot, added] =
            by_project.try_emplace(common::text::ascii_lower(row.project), groups.size());
        if (added) groups.push_back(WatchGroup{row.project, {}, {}});
        WatchGroup& group = groups[slot->second];
        // Pattern and routine are appended together, since watch_project pairs them by index.
        group.globs.push_back(compile_glob(row.spec));
        group.routines.push_back(std::move(row));
    }
    const common::CancellationToken token;
    // Another refresh may have stored its token since the stop above; cancelling it leaves one
    // generation in charge.
    auto previous =
        service->state().watchers.with([&](auto& slot) { return std::exchange(slot, token); });
    if (previous) previous->cancel();
    for (WatchGroup& group : groups) {
        asio::co_spawn(service->settings().executor,
                       watch_project(service, std::move(group), token), asio::detached);
    }
}

asio::awaitable<void> watch_project(std::shared_ptr<AutomationService> service, WatchGroup group,
                                    common::CancellationToken token) {
    const common::Duration interval = service->settings().poll_interval;
    FileSnapshot snapshot;
    while (!token.is_cancelled() && !service->stopping()) {
        const auto began = service->clock().steady_now();
        WalkResult walked;
        try {
            // The group is borrowed from the suspended coroutine, while the snapshot is moved in
            // and comes back with the result, so no file map is copied.
            auto walk = [&group, taken = std::move(snapshot)]() mutable {
                return walk_project_files(group.folder, group.globs, std::move(taken));
            };
            walked = co_await service->blocking(std::move(walk));
        } catch (const std::exception& e) {
            // A failed walk ends this watcher, and the project is watched again only after a
            // refresh.
            service->log_failure("file-watcher", e.what());
            co_return;
        }
        snapshot = std::move(walked.snapshot);
        // The generation may have been replaced during the walk; its findings must not restart
        // debounces then.
        if (token.is_cancelled() || service->stopping()) co_return;
        if (snapshot.walk >= 2) {
            for (const std::string& path : walked.changed) {
                // The walk tells that some pattern matched, not which, so each routine's own
                // pattern is tried. One file can restart several routines.
                for (std::size_t i = 0; i < group.routines.size(); ++i) {
                    if (glob_matches(group.globs[i], path))
                        restart_debounce(service, group.routines[i], path);
                }
            }
        }
        // The next tick; a walk that overran its tick is followed by the next at once.
        const auto spent = service->clock().steady_now() - began;
        // With an interval of 250 ms, a walk of 80 ms is followed by a wait of 170 ms and one of
        // 300 ms by none.
        const common::Duration wait =
            spent >= interval ? common::Duration::zero() : interval - spent;
        auto sleeping = service->clock().sleep_for(wait, token);
        if (!co_await std::move(sleeping)) co_return;
    }
}

common::Duration debounce_delay(const tov::FlowTriggerView& routine) {
    // Zero, negative and small values up to 50 give 50 ms; 51 is the first value used as it
    // stands.
    if (routine.debounce_ms < 51) return kShortestDebounce;
    return std::chrono::milliseconds(routine.debounce_ms);
}

asio::awaitable<void> debounce_file_fire(std::shared_ptr<AutomationService> service,
                                         tov::FlowTriggerView routine, std::string path,
                                         common::Duration delay, common::CancellationToken token) {
    auto sleeping = service->clock().sleep_for(delay, token);
    // The token is checked once more because a newer change may cancel it after the sleep has
    // ended but before this coroutine goes on.
    if (!co_await std::move(sleeping) || token.is_cancelled()) co_return;
    spawn_trigger_run(service, std::move(routine), tov::codec::TextMap{{"file", std::move(path)}});
}

}  // namespace brelk::host::routines
