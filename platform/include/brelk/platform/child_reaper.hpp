#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Makes this process the reaper of its descendants' orphans (PR_SET_CHILD_SUBREAPER): a
// process whose parent ends comes back to this one instead of to init, also one that left
// its group and session (setsid). The children this process spawns itself (Process::spawn,
// told through the process-group observer, whose slot it takes) are known; any other child
// is such an orphan. While commands run, what they leave behind is kept; once the last
// running command has ended, the orphans are killed and reaped.
class ChildReaper : public std::enable_shared_from_this<ChildReaper> {
  public:
    // One per process; a second call gives the installed one.
    static Result<std::shared_ptr<ChildReaper>> install();
    // The installed reaper, or none.
    static std::shared_ptr<ChildReaper> installed();

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Held while a command runs; the end of the last one ends the orphans.
    class Command {
      public:
        explicit Command(std::shared_ptr<ChildReaper> reaper);
        Command(Command&&) noexcept = default;
        Command& operator=(Command&&) noexcept = default;
        ~Command();

      private:
        std::shared_ptr<ChildReaper> reaper_;
    };
    Command command_started();

    // Kills (SIGKILL) and reaps every child this process did not spawn, and those that come
    // back while doing so; returns how many.
    std::size_t end_orphans();
    // At the end of this process: kills the groups of the children it spawned (as their
    // parent-death signal would), waits for them to end and then ends their orphans.
    void end_all();

  private:
    ChildReaper() = default;
    void spawned(pid_t pid);
    void ended(pid_t pid);

    std::mutex mutex_;
    std::set<pid_t> spawned_;
    int running_ = 0;
};

}  // namespace brelk::platform
