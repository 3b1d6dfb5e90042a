#pragma once

// The stand-in of a kill-on-close job: a small process that outlives the host and
// ends the host's process groups when the host dies without cleaning up.
//
// The host starts itself as "brelk-tov-host --internal-process-group-watchdog 0" with
// a pipe on standard input and without the parent-death signal, then writes "+<pgid>"
// for every group it spawns and "-<pgid>" once it has killed one. When the pipe
// closes (the host ended, however), the watchdog kills the groups still listed, and
// for a group that leads a session (a terminal's shell) every process of that
// session, whatever group it moved to.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::host::base::watchdog {

// The watchdog process's own run; `fd_text` names the pipe descriptor to read.
// Returns 1 at once, silently, when it is not an open pipe; else 0 when the pipe closes.
int run(std::string_view fd_text);

// The host's side: starts the watchdog and reports every spawned group to it.
class GroupWatchdog {
  public:
    static Result<GroupWatchdog> start(const std::filesystem::path& host_program);

    GroupWatchdog(GroupWatchdog&&) noexcept;
    GroupWatchdog& operator=(GroupWatchdog&&) noexcept;
    GroupWatchdog(const GroupWatchdog&) = delete;
    GroupWatchdog& operator=(const GroupWatchdog&) = delete;
    // Stops reporting, closes the pipe and lets the watchdog end.
    ~GroupWatchdog();

    struct State;

  private:
    explicit GroupWatchdog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace brelk::host::base::watchdog
