#pragma once

// Starting a program that outlives this process (the desktop starting the host).
//
//     auto pid = platform::spawn_detached({"/b/host/brelk-tov-host", {"--endpoint", a}, env,
//     "/b"});

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"

namespace brelk::platform {

// A program started to outlive this process: no parent-death signal, a session of its own
// (its session and group ids are its pid), standard streams on /dev/null, no descriptor of
// ours, and not our child (an intermediate process that ends at once is reaped here), so it
// never becomes our zombie.
struct DetachedSpawn {
    std::string program;  // a path; a name without '/' is looked up in the PATH of `environment`
    std::vector<std::string> arguments;    // argv[1..]
    std::vector<std::string> environment;  // "NAME=value" entries: exactly what the program gets
    std::string working_directory;         // empty: ours
};

// The program's pid once it has been executed, or the step that failed.
std::expected<pid_t, SpawnFailure> spawn_detached(const DetachedSpawn& options);

}  // namespace brelk::platform
