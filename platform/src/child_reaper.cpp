/*
 * Makes this process the one that inherits orphaned descendants, and kills and reaps those that
 * commands leave behind. An observer reports spawned and ended children, so whatever else turns up
 * as a child is an orphan unless it was kept. A session collects the groups of its commands and
 * sweeps for them when it ends; the last counted session to end sweeps for all remaining orphans.
 * Each sweep takes the spawn gate exclusively, then the reaper's mutex.
 */
#include "brelk/platform/child_reaper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/platform/process.hpp"
#include "spawn_gate.hpp"

namespace brelk::platform {

namespace {

// The process ids in a text of numbers separated by blanks.
void parse_ids(const char* text, std::vector<pid_t>& out) {
    while (*text != '\0') {
        char* end = nullptr;
        const long id = std::strtol(text, &end, 10);
        // With no number here, step one character on so the loop moves. In "12 34 " strtol skips
        // the blank before 34 by itself, and this branch passes the last one.
        if (end == text) {
            ++text;
            continue;
        }
        if (id > 0) out.push_back(static_cast<pid_t>(id));
        text = end;
    }
}

// The whole text of a small file of this process, or none.
std::optional<std::string> read_own_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The children of this process: the kernel's `children` list of each of its threads (an
// orphan comes back to one of them). None when the kernel keeps no such lists.
std::optional<std::vector<pid_t>> own_children() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return std::nullopt;
    std::vector<pid_t> out;
    // Tells a process without children (an empty list) from a kernel without the lists (none).
    bool listed = false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const auto text = read_own_file(std::string("/proc/self/task/") + e->d_name + "/children");
        // A thread can end between the directory read and this open; its list is then left out.
        if (!text) continue;
        listed = true;
        parse_ids(text->c_str(), out);
    }
    ::closedir(dir);
    if (!listed) return std::nullopt;
    return out;
}

std::mutex& installed_mutex() {
    static std::mutex m;
    return m;
}
// Weak, so the slot does not keep the reaper alive: once its last owner lets go, the next
// install() makes a new one. Use it only under installed_mutex().
std::weak_ptr<ChildReaper>& installed_slot() {
    static std::weak_ptr<ChildReaper> slot;
    return slot;
}

}  // namespace

namespace detail {
// SpawnGuards hold this shared, so spawns may overlap; a sweep holds it alone and so waits for
// those under way.
std::shared_mutex& spawn_gate() {
    static std::shared_mutex gate;
    return gate;
}
}  // namespace detail

Result<std::shared_ptr<ChildReaper>> ChildReaper::install() {
    // Held to the end, so two callers at once cannot both create a reaper.
    const std::lock_guard lock(installed_mutex());
    if (auto existing = installed_slot().lock()) return existing;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return fail(ErrorKind::Io,
                    std::string("prctl(PR_SET_CHILD_SUBREAPER): ") + std::strerror(errno));
    std::shared_ptr<ChildReaper> reaper(new ChildReaper());
    auto observer = std::make_shared<ProcessGroupObserver>();
    // A strong pointer here would let the observer keep the reaper alive. With a weak one the
    // callbacks do nothing once it is gone.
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

// From here on the pid, if it is still a child and not kept, counts as an orphan in the next
// sweep.
void ChildReaper::ended(pid_t pid) {
    const std::lock_guard lock(mutex_);
    spawned_.erase(pid);
}

// Spares pid from the orphan sweeps, and also any child whose session id is pid; such children are
// only reaped once they have exited.
void ChildReaper::keep(pid_t pid) {
    const std::lock_guard lock(mutex_);
    kept_.insert(pid);
}

ChildReaper::SpawnGuard::SpawnGuard() { detail::spawn_gate().lock_shared(); }
ChildReaper::SpawnGuard::~SpawnGuard() { detail::spawn_gate().unlock_shared(); }

ChildReaper::Session::Session(std::shared_ptr<ChildReaper> reaper) : reaper_(std::move(reaper)) {}

ChildReaper::Session::~Session() { end(); }

void ChildReaper::Session::command_started(pid_t group) {
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        if (ended_) return;
        groups_.insert(group);
        // True for the first command alone, so a session raises open_sessions_ once however many
        // commands it runs.
        first = !std::exchange(counted_, true);
    }
    if (!first) return;
    // The session's own mutex is already released, so the two are never held together here.
    const std::lock_guard lock(reaper_->mutex_);
    ++reaper_->open_sessions_;
    reaper_->commands_seen_ = true;
}

void ChildReaper::Session::end() {
    std::set<pid_t> groups;
    bool counted = false;
    {
        const std::lock_guard lock(mutex_);
        // Makes a second call harmless, as when the destructor follows an explicit end(). The
        // sweep runs after the lock is released because it waits for processes to die.
        if (std::exchange(ended_, true)) return;
        groups = std::move(groups_);
        counted = counted_;
    }
    reaper_->session_ended(groups, counted);
}

std::shared_ptr<ChildReaper::Session> ChildReaper::open_session() {
    return std::make_shared<Session>(shared_from_this());
}

void ChildReaper::session_ended(const std::set<pid_t>& groups, bool counted) {
    if (!counted) return;  // it ran no command: nothing of it to look for
    // The session id is compared too, since a process can move to a new group and still be in the
    // command's session.
    end_orphans_if(
        [&groups](pid_t pgid, pid_t sid) { return groups.contains(pgid) || groups.contains(sid); });
    bool last = false;
    {
        const std::lock_guard lock(mutex_);
        // Only counted sessions reach this, matching the increment in command_started. With two
        // open, the first to end leaves 1 and the second leaves 0 and is the last.
        last = --open_sessions_ == 0;
    }
    // What left its command's group and session can be told apart by no session.
    if (last) end_orphans();
}

std::size_t ChildReaper::end_orphans() {
    return end_orphans_if([](pid_t, pid_t) { return true; });
}

std::size_t ChildReaper::end_orphans_if(const std::function<bool(pid_t, pid_t)>& taken) {
    std::size_t ended = 0;
    // Each pass can uncover a new generation. If A started B and B started C, killing A brings B
    // here, killing B brings C, and a fourth pass finds nothing. The limit keeps endless
    // respawning from holding the caller forever.
    for (int pass = 0; pass < 64; ++pass) {
        std::vector<pid_t> orphans;
        {
            // No spawn is between its fork and its report while the children are told apart.
            const std::unique_lock gate(detail::spawn_gate());
            const auto children = own_children();
            if (!children) break;
            // Taken after the gate: a spawner holding the gate needs this mutex to report its
            // child, so the reverse order could deadlock.
            const std::lock_guard lock(mutex_);
            for (const pid_t pid : *children) {
                if (spawned_.contains(pid) || kept_.contains(pid)) continue;
                const pid_t sid = ::getsid(pid);
                const pid_t pgid = ::getpgid(pid);
                if (sid < 0 || pgid < 0) continue;  // already gone
                if (kept_.contains(sid)) {
                    // What a kept program left: ours to reap once it has ended.
                    siginfo_t info{};
                    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
                    continue;
                }
                if (taken(pgid, sid)) orphans.push_back(pid);
            }
        }
        // Gate and mutex are released by now, so the waits below hold up no spawn.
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
    bool search = false;
    {
        const std::lock_guard lock(mutex_);
        // Copied so that the signals and waits run without the mutex, which ended() needs.
        children.assign(spawned_.begin(), spawned_.end());
        search = commands_seen_;
    }
    for (const pid_t pid : children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : children) {
        siginfo_t info{};
        // WNOWAIT leaves the exit status in place, so the code that spawned the child can still
        // collect it.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
    // Without a command in any session there is nothing to sweep for.
    if (search) end_orphans();
}

}  // namespace brelk::platform
