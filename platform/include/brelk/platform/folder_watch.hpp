#pragma once

// Change notification for folders (inotify): watch folders by their open descriptor and
// collect, without blocking, which of them saw a change since the last look.
//
//     auto watch = platform::FolderWatch::open();
//     auto id = watch->add(folder_fd);             // before listing the folder
//     ...
//     for (const auto& e : watch->read_events()) { if (e.overflow) forget_all(); ... }
//
// An event is queued by the kernel within the system call that made the change, so a
// change made before `read_events` is called is always among its events (unless the
// queue overflowed, which is reported).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::platform {

struct FolderEvent {
    int watch = -1;            // the watched folder; -1 with `overflow`
    std::string name;          // the entry of the folder that changed; empty for the folder itself
    bool overflow = false;     // events were lost: every folder may have changed
    bool watch_ended = false;  // the folder is gone (or unwatched): its id means nothing now
    bool folder_itself = false;  // the folder was deleted or moved
    bool is_folder = false;      // the entry that changed is a folder
    bool content_only = false;   // only the entry's content or attributes changed (no create,
                                 // delete or move)
};

class FolderWatch {
  public:
    // Fails when the system gives no more watch instances.
    static Result<FolderWatch> open();

    // Starts watching the folder open at `folder_fd` for entries created, deleted, moved,
    // written or changed in their attributes, and for the folder's own deletion or move.
    // Gives the folder's watch id: the same id for the same folder, however reached.
    // Fails at the system's watch limit.
    Result<int> add(int folder_fd);
    void remove(int watch);

    // The events queued so far; none when nothing changed. Never blocks.
    Result<std::vector<FolderEvent>> read_events();

    // Blocks until events are queued, `wake` is signalled or `limit` passes (none: no
    // limit). Events take precedence over a time-out, the wake over both.
    enum class Woke { events, wake, time_out };
    Woke wait(std::optional<std::chrono::milliseconds> limit, const WakeFd& wake) const;

    int fd() const { return fd_.get(); }

  private:
    explicit FolderWatch(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace brelk::platform
