#pragma once

// Starts a program that must outlive the desktop and not be tied to it: the
// host, or after a hand-over the desktop of another build.
//
//     auto started = DetachedProcessLauncher::Start(host, {"--endpoint", address}, bundle);
//     if (started) lease(started->Id);
//
// The program gets an argument list (no shell), a session of its own, /dev/null
// for its standard streams, the desktop's environment, none of the desktop's
// descriptors and no parent-death signal; it is not the desktop's child, so it
// never waits as a zombie. Nothing is kept of it but its pid.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

struct DetachedProcess {
    std::int32_t Id = 0;
    // True when the program runs outside the desktop's process group and is not
    // ended with it (always so here).
    bool IsolatedFromParentJob = true;

    friend bool operator==(const DetachedProcess&, const DetachedProcess&) = default;
};

struct DetachedProcessLauncher {
    // Errors: Io "command not found or could not be started: <program>".
    static Result<DetachedProcess> Start(std::string_view program,
                                         std::span<const std::string> arguments,
                                         std::string_view workingDirectory);
};

}  // namespace brelk::desktop
