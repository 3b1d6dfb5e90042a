#pragma once

// The desktop program's entry and the order of its start-up:
//
//     command line → data folder → pending reset → single instance → log and diagnostics → toolkit
//     → App
//
// --help and --version answer before anything else and end with 0, an unknown
// option ends with 2. Until the log exists, failures go to standard error only; an
// unusable data folder ends the start with exit code 2, a second desktop for the
// folder hands its project over and ends with 0.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_paths.hpp"

namespace brelk::desktop {

struct Program {
    // The whole run; returns the exit code.
    static int Main(int argc, char** argv);

    // Applies a reset the settings screen asked for: stops the host of the folder,
    // then deletes what the scope covers. Reports on `err` ("TOV reset could not
    // delete <entry>", "TOV reset failed: <message>"); never stops start-up. A host
    // that would not stop leaves the request for the next start.
    static void ApplyPendingReset(const TovPaths& paths, std::ostream& err,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Asks the folder's host to stop and waits until none runs or the time is up;
    // the caller looks once more. A refused or failed request is no error.
    static void StopHost(const std::filesystem::path& root, std::chrono::milliseconds timeout);
};

}  // namespace brelk::desktop
