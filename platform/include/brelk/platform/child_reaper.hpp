#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Makes this process the reaper of its descendants' orphans (PR_SET_CHILD_SUBREAPER): a
// process whose parent ends comes back to this one instead of to init, also one that left
// its group and session (setsid). The children this process spawns itself (Process::spawn,
// told through the process-group observer, whose slot it takes) are known, and so are the
// programs it starts to outlive it (`keep`: an opener and what runs in its session); any
// other child is an orphan that a command left behind.
//
// Such orphans live on while the session whose commands started them is open (a daemon a
// command started answers the next command) and end with it: the orphans in the groups or
// sessions of that session's commands when it ends, every other one once no session that
// ran a command is left, and all of them when this process ends. Orphans are found in the
// kernel's lists of this process's own children, never by reading other processes.
class ChildReaper : public std::enable_shared_from_this<ChildReaper> {
  public:
    // One per process; a second call gives the installed one.
    static Result<std::shared_ptr<ChildReaper>> install();
    // The installed reaper, or none.
    static std::shared_ptr<ChildReaper> installed();

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // What the commands of one session leave behind; ended with `end` or the last copy.
    class Session {
      public:
        explicit Session(std::shared_ptr<ChildReaper> reaper);
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        ~Session();

        // A command of the session started in the process group (and session) `group`.
        void command_started(pid_t group);
        // Ends the orphans of the session's commands; later calls do nothing.
        void end();

      private:
        std::shared_ptr<ChildReaper> reaper_;
        std::mutex mutex_;
        std::set<pid_t> groups_;
        bool counted_ = false;
        bool ended_ = false;
    };
    std::shared_ptr<Session> open_session();

    // `pid` was started by this process to outlive it: it and everything in its session
    // are never taken. Call under the spawn gate (see `SpawnGuard`) so that no search runs
    // between the start and this call.
    void keep(pid_t pid);

    // Held while starting a process that is not reported through Process::spawn, so that
    // no orphan search runs before it is told to `keep`.
    class SpawnGuard {
      public:
        SpawnGuard();
        ~SpawnGuard();
        SpawnGuard(const SpawnGuard&) = delete;
        SpawnGuard& operator=(const SpawnGuard&) = delete;
    };

    // Kills (SIGKILL) and reaps every orphan that is not kept, and those that come back
    // while doing so; returns how many.
    std::size_t end_orphans();
    // At the end of this process: kills the groups of the children it spawned (as their
    // parent-death signal would), waits for them to end and then, when any command ran,
    // ends the orphans. A run that started no command searches for nothing.
    void end_all();

  private:
    ChildReaper() = default;
    void spawned(pid_t pid);
    void ended(pid_t pid);
    void session_ended(const std::set<pid_t>& groups, bool counted);
    // Ends the orphans for which `taken(pgid, sid)` holds.
    std::size_t end_orphans_if(const std::function<bool(pid_t, pid_t)>& taken);

    std::mutex mutex_;
    std::set<pid_t> spawned_;
    std::set<pid_t> kept_;   // session ids of programs meant to outlive this process
    int open_sessions_ = 0;  // sessions that ran a command and have not ended
    bool commands_seen_ = false;
};

}  // namespace brelk::platform
