#include "brelk/platform/child_reaper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "spawn_gate.hpp"

namespace brelk::platform {

namespace {

// The process ids whose parent is `parent`, from /proc (the kernel's `children` lists are
// not always built in).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    char buf[512];
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const char* close = std::strrchr(buf, ')');
        if (!close) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent) out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(dir);
    return out;
}

std::mutex& installed_mutex() {
    static std::mutex m;
    return m;
}
std::weak_ptr<ChildReaper>& installed_slot() {
    static std::weak_ptr<ChildReaper> slot;
    return slot;
}

}  // namespace

namespace detail {
std::shared_mutex& spawn_gate() {
    static std::shared_mutex gate;
    return gate;
}
}  // namespace detail

Result<std::shared_ptr<ChildReaper>> ChildReaper::install() {
    const std::lock_guard lock(installed_mutex());
    if (auto existing = installed_slot().lock()) return existing;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return fail(ErrorKind::Io,
                    std::string("prctl(PR_SET_CHILD_SUBREAPER): ") + std::strerror(errno));
    std::shared_ptr<ChildReaper> reaper(new ChildReaper());
    auto observer = std::make_shared<ProcessGroupObserver>();
    observer->started = [weak = std::weak_ptr<ChildReaper>(reaper)](pid_t pid) {
        if (auto r = weak.lock()) r->spawned(pid);
    };
    observer->ended = [weak = std::weak_ptr<ChildReaper>(reaper)](pid_t pid) {
        if (auto r = weak.lock()) r->ended(pid);
    };
    set_process_group_observer(std::move(observer));
    installed_slot() = reaper;
    return reaper;
}

std::shared_ptr<ChildReaper> ChildReaper::installed() {
    const std::lock_guard lock(installed_mutex());
    return installed_slot().lock();
}

void ChildReaper::spawned(pid_t pid) {
    const std::lock_guard lock(mutex_);
    spawned_.insert(pid);
}

void ChildReaper::ended(pid_t pid) {
    const std::lock_guard lock(mutex_);
    spawned_.erase(pid);
}

ChildReaper::Command::Command(std::shared_ptr<ChildReaper> reaper) : reaper_(std::move(reaper)) {
    const std::lock_guard lock(reaper_->mutex_);
    ++reaper_->running_;
}

ChildReaper::Command::~Command() {
    if (!reaper_) return;
    bool last = false;
    {
        const std::lock_guard lock(reaper_->mutex_);
        last = --reaper_->running_ == 0;
    }
    if (last) reaper_->end_orphans();
}

ChildReaper::Command ChildReaper::command_started() { return Command(shared_from_this()); }

std::size_t ChildReaper::end_orphans() {
    std::size_t ended = 0;
    for (int pass = 0; pass < 64; ++pass) {
        std::vector<pid_t> orphans;
        {
            // No spawn is between its fork and its report while the children are told apart.
            const std::unique_lock gate(detail::spawn_gate());
            const std::lock_guard lock(mutex_);
            for (const pid_t pid : children_of(::getpid()))
                if (!spawned_.contains(pid)) orphans.push_back(pid);
        }
        if (orphans.empty()) break;
        // What an orphan started comes back in turn once it is gone.
        for (const pid_t pid : orphans) ::kill(pid, SIGKILL);
        for (const pid_t pid : orphans) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ++ended;
        }
    }
    return ended;
}

void ChildReaper::end_all() {
    std::vector<pid_t> children;
    {
        const std::lock_guard lock(mutex_);
        children.assign(spawned_.begin(), spawned_.end());
    }
    for (const pid_t pid : children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : children) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
    end_orphans();
}

}  // namespace brelk::platform
