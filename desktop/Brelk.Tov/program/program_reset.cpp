/*
 * Carries out a reset left pending by an earlier run, before this run opens the folder.
 * ApplyPendingReset() has StopHost() end the folder's host, looks once more for a host, and
 * deletes only when none is found.
 */
#include <ostream>
#include <thread>

#include "brelk/desktop/autostart.hpp"
#include "brelk/desktop/cancel_timer.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/state_reset.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "program.hpp"

namespace brelk::desktop {

void Program::StopHost(const std::filesystem::path& root, std::chrono::milliseconds timeout) {
    common::CancellationToken never;
    // One budget covers both the stop request and the wait below, so together they share `timeout`
    // instead of each having it in full.
    CancelAfter budget(never, timeout);
    if (auto host = HostDiscovery::Find(root)) {
        TovHostClient client(*host);
        // A busy answer (409) or a host that went away meanwhile: wait below all the same.
        (void)client.StopAsync(root.string(), false, budget.Token());
    }
    // Looks before it waits, so a folder without a host returns at once; otherwise it looks again
    // about every 200 ms.
    while (HostDiscovery::Find(root)) {
        if (!WaitFor(budget.Token(), std::chrono::milliseconds(200))) return;
    }
}

void Program::ApplyPendingReset(const TovPaths& paths, std::ostream& err,
                                std::chrono::milliseconds timeout) {
    const auto scope = PendingReset::Peek(paths.Root);
    if (!scope) return;
    try {
        // The portable edition registers no autostart entry: there is none to remove.
        if (*scope != ResetScope::History && !paths.Portable()) {
            // A failure here goes to the catch below before the host is stopped or anything is
            // deleted.
            if (auto removed = Autostart::Remove(paths); !removed)
                throw std::runtime_error(removed.error().message);
        }
        StopHost(paths.Root, timeout);
        if (HostDiscovery::Find(paths.Root)) return;
        // Each entry that could not be deleted gets its own line, and start-up goes on.
        for (const auto& entry : PendingReset::Apply(paths))
            err << "TOV reset could not delete " << entry << '\n';
    } catch (const std::exception& failure) {
        err << "TOV reset failed: " << failure.what() << '\n';
    }
    err.flush();
}

}  // namespace brelk::desktop
