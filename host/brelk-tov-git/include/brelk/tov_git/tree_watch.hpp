#pragma once

// Tells when the files of a project folder change from anywhere: another terminal, an
// editor, a build. The folders of the tree are watched for changes (inotify) on a
// thread of the watch's own; a burst of changes is told once, after it has been quiet
// for a moment (and at the latest shortly after its first change).
//
//     git::TreeWatch watch(service, "/home/ada/project", [] { announce(); });
//
// Every worktree of the folder's repository is watched the same way, the program's own
// below .worktrees and any the person added elsewhere, each with its own ignore rules;
// a worktree added, removed or deleted by hand is told too. What git ignores costs
// nothing: ignored folders are not watched at all, and a burst whose files are all
// ignored is not told. Inside the git folders only what the pane shows counts: every
// worktree's HEAD and index, the refs and the packed refs, so git's own bookkeeping
// (objects, logs, lock files) does not. A folder outside any repository has no ignore
// rules beyond its ".git" folders.
//
// The callback runs on the watch's thread. Destroying the watch stops it and waits
// for the thread (at most one git run of a few seconds): do that off the threads
// that answer requests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "brelk/platform/fd_io.hpp"

namespace brelk::git {

class GitService;

struct TreeWatchOptions {
    std::chrono::milliseconds quiet{120};    // a burst ends after this long without a change
    std::chrono::milliseconds longest{450};  // and at the latest this long after its first change
    std::size_t folder_limit = 10'000;       // folders watched at most; deeper ones are not
    std::size_t worktree_limit = 256;        // worktrees watched besides the folder itself
};

// What the watch has done so far, for tests and the log.
struct TreeWatchCounts {
    std::uint64_t events = 0;     // changes the system reported in watched folders
    std::uint64_t bursts = 0;     // bursts looked at, settled and told when they count
    std::uint64_t announced = 0;  // bursts told to the callback
    std::uint64_t git_runs = 0;   // git runs asked what is ignored
    std::uint64_t folders = 0;    // folders watched now
    bool ready = false;           // the first walk has ended: a change from now on is seen
    bool failed = false;          // no watch could be set up; nothing will be told
};

class TreeWatch {
  public:
    using Changed = std::function<void()>;

    TreeWatch(std::shared_ptr<GitService> service, std::string folder, Changed changed,
              TreeWatchOptions options = {});
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    const std::string& folder() const { return folder_; }
    TreeWatchCounts counts() const;

    struct Counters {
        std::atomic<std::uint64_t> events{0}, bursts{0}, announced{0}, git_runs{0}, folders{0};
        std::atomic<bool> ready{false}, failed{false};
    };

  private:
    std::string folder_;
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
    std::shared_ptr<platform::WakeFd> stop_ = std::make_shared<platform::WakeFd>();
    std::jthread thread_;
};

}  // namespace brelk::git
