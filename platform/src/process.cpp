/*
 * Starts programs in their own process group or session, exchanges data with them and ends them.
 * Process::spawn() prepares descriptors and strings and has the SpawnThread run start_child(); the
 * child follows its ChildPlan and reports a failed step over a close-on-exec pipe, where end of
 * file means that the program was started. Process shares its State with kill handles, and the
 * State's mutex keeps signals away from a group id that has been reaped. run_process() adds a poll
 * loop on top, while spawn_detached() takes a separate path with two forks and no Process.
 */
#include "brelk/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "brelk/platform/child_reaper.hpp"
#include "brelk/platform/detached_spawn.hpp"
#include "spawn_gate.hpp"

extern char** environ;

namespace brelk::platform {

// Blocks SIGPIPE for the calling thread, so that writing to a pipe without a reader returns EPIPE
// instead of killing the process. The mask belongs to the thread, so a guard has to end on the
// thread that made it. A nested guard finds the signal blocked and changes nothing.
PipeSignalGuard::PipeSignalGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    sigemptyset(&previous);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    was_blocked_ = sigismember(&previous, SIGPIPE) == 1;
}

PipeSignalGuard::~PipeSignalGuard() {
    if (was_blocked_) return;  // the caller blocks it already and keeps what is pending
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE raised under the guard is still pending and would be delivered on unblocking, so
    // it is taken off first. The zero timeout keeps this from waiting.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

void set_nonblocking(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// ---------------------------------------------------------------------------------------------
// PipeEnd

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
    // Without the self check, reset() would close the descriptor that is about to be taken over.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int PipeEnd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void PipeEnd::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Returns 0 at end of file, and a broken or reset connection counts as one. On a non-blocking
// descriptor without data the EAGAIN comes back as an error, so callers poll first.
Result<std::size_t> PipeEnd::read_some(std::span<char> buffer) const {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return std::size_t{0};
        return fail(ErrorKind::Io, std::strerror(errno));
    }
}

Status PipeEnd::write_all(std::string_view bytes) const {
    const PipeSignalGuard guard;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // A non-blocking pipe is full; this waits without a limit until the reader makes
                // room.
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return fail(ErrorKind::Io, std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec keeps the ends out of other programs. Otherwise a stray copy of a write end
    // would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(ErrorKind::Io, std::strerror(errno));
    return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

std::string SpawnFailure::message() const { return step + ": " + std::strerror(code); }

// ---------------------------------------------------------------------------------------------
// The spawning thread.
//
// The parent-death signal is tied to the thread that forked, not to the process: a child
// forked from a short-lived worker thread would be killed when that thread ends. Every fork
// therefore happens on one thread that lives as long as the process.

namespace {

class SpawnThread {
  public:
    static SpawnThread& instance() {
        static SpawnThread thread;
        return thread;
    }

    // Runs `job` on the spawning thread and hands back its result or exception. It blocks until
    // then, so a job must not call run() itself: the thread would wait for its own queue.
    template <class F>
    auto run(F job) -> decltype(job()) {
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto result = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            // std::function needs a copyable target and a packaged_task can only be moved, so the
            // queue gets a lambda that refers to the task on the caller's stack.
            queue_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

    ~SpawnThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

  private:
    SpawnThread() : thread_([this] { loop(); }) {}

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait ends with an empty queue only when stopping, so jobs queued before the
            // shutdown are still run.
            if (queue_.empty()) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked while the job runs, so that other callers can queue theirs meanwhile.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last because members are initialised in this order: loop() starts at once and uses
    // the others.
    std::thread thread_;
};

// Travels as a plain int through the report pipe; step_name() turns it back into the name of the
// failed call.
enum ChildStep : int {
    StepSignals,
    StepGroup,
    StepSession,
    StepDeathSignal,
    StepStdio,
    StepChdir,
    StepNoNewPrivs,
    StepLandlock,
    StepExec,
    StepTerminal
};

const char* step_name(int step) {
    switch (step) {
        case StepSignals:
            return "sigaction";
        case StepGroup:
            return "setpgid";
        case StepSession:
            return "setsid";
        case StepDeathSignal:
            return "prctl(PR_SET_PDEATHSIG)";
        case StepStdio:
            return "dup2";
        case StepChdir:
            return "chdir";
        case StepNoNewPrivs:
            return "prctl(PR_SET_NO_NEW_PRIVS)";
        case StepLandlock:
            return "landlock_restrict_self";
        case StepTerminal:
            return "ioctl(TIOCSCTTY)";
        default:
            return "execve";
    }
}

// In a forked child: an empty signal mask and every handler back to its default.
bool reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    return true;
}

// In a forked child: every descriptor above the standard three closes at exec.
void close_above_stdio_at_exec() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
    const long max_fd = ::sysconf(_SC_OPEN_MAX);
    // The descriptors are marked rather than closed, so a report pipe still works if execve fails.
    for (int fd = 3; fd < (max_fd > 0 ? max_fd : 4096); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// ---------------------------------------------------------------------------------------------
// The start of a spawned child
//
// The child shares the parent's memory until its exec, as after vfork, and the spawning thread
// waits meanwhile: no copy of a large parent's page tables per command. Sharing memory, the
// child makes only raw system calls from code without sanitizer hooks, and never returns: it
// touches no library state the parent owns (the signal mask of every signal, set by the parent
// before the start, keeps the parent's handlers from running in it).

// What the child does before it runs the program, all prepared by the parent.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    // A Landlock ruleset descriptor; a negative value means no restriction.
    int ruleset;
    bool new_session;
    bool controlling_terminal;
    bool die_with_parent;
    std::array<int, 3> fds;
    // Write end of the report pipe. It stays open until exec closes it, which is what tells the
    // parent of success.
    int report_fd;
    pid_t parent;
};

#define BRELK_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

// The kernel's form of a signal action, for resetting one to its default.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

[[noreturn]] BRELK_CHILD_CODE void child_failed(int report_fd, int step) {
    // The parent takes these two ints as a failure once both have arrived. errno is read before
    // the writes below can change it.
    const int report[2] = {step, errno};
    ::syscall(SYS_write, report_fd, report, sizeof report);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

BRELK_CHILD_CODE int child_start(void* arg) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
    // Every handler back to its default, then an empty signal mask.
    const KernelSigaction default_action{reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
    // Handlers are reset while signals are still blocked. With the mask emptied first, a pending
    // signal would run a handler of the parent in the memory both share.
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(unsigned long));
    }
    const unsigned long none = 0;
    if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none) != 0)
        child_failed(plan.report_fd, StepSignals);
    // setsid() also makes a new group, so the two are alternatives; after setpgid() it would fail,
    // as a group leader cannot start a session.
    if (plan.new_session) {
        if (::syscall(SYS_setsid) < 0) child_failed(plan.report_fd, StepSession);
    } else if (::syscall(SYS_setpgid, 0, 0) != 0) {
        child_failed(plan.report_fd, StepGroup);
    }
    if (plan.die_with_parent) {
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            child_failed(plan.report_fd, StepDeathSignal);
        // The parent may have died before the death signal was set, in which case it would not
        // arrive. A changed parent id reveals that, and the child ends itself.
        if (::syscall(SYS_getppid) != plan.parent) ::syscall(SYS_exit_group, 127);
    }
    // All three are first copied to numbers from 3 up, because a target may also be a later
    // source. With out = 2 and err = 1, moving 2 onto 1 directly would destroy the source for err.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = static_cast<int>(
            ::syscall(SYS_fcntl, plan.fds[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, 3));
        if (moved[i] < 0) child_failed(plan.report_fd, StepStdio);
    }
    for (int i = 0; i < 3; ++i) {
        // Flag 0 leaves close-on-exec off, so the three standard descriptors survive the exec
        // while the copies above do not.
        if (::syscall(SYS_dup3, moved[i], i, 0) < 0) child_failed(plan.report_fd, StepStdio);
    }
    // Works on descriptor 0, so stdin must already be in place, and needs the session made above;
    // spawn() allows it for new sessions only.
    if (plan.controlling_terminal && ::syscall(SYS_ioctl, 0, TIOCSCTTY, 0) != 0)
        child_failed(plan.report_fd, StepTerminal);
    if (plan.cwd != nullptr && ::syscall(SYS_chdir, plan.cwd) != 0)
        child_failed(plan.report_fd, StepChdir);
    if (plan.ruleset >= 0) {
        // Landlock demands this flag from a process without CAP_SYS_ADMIN, so it has to come
        // before the restriction.
        if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            child_failed(plan.report_fd, StepNoNewPrivs);
#ifdef SYS_landlock_restrict_self
        if (::syscall(SYS_landlock_restrict_self, plan.ruleset, 0) != 0)
            child_failed(plan.report_fd, StepLandlock);
#else
        errno = ENOSYS;
        child_failed(plan.report_fd, StepLandlock);
#endif
    }
    // Every descriptor above the standard three closes at exec.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
        for (int fd = 3; fd < 65536; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
    // Reached only if execve returned, which it does on failure alone.
    child_failed(plan.report_fd, StepExec);
}

#undef BRELK_CHILD_CODE

// Starts the child of `plan` and waits until it ran its program or failed: its pid, or -1.
pid_t start_child(const ChildPlan& plan) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's bookkeeping cannot follow a child that shares the parent's memory (it
    // reports races on what the spawning thread and its caller hand over): a plain fork, whose
    // child takes the same steps.
    const pid_t pid = ::fork();
    if (pid == 0) child_start(const_cast<ChildPlan*>(&plan));
#else
    constexpr std::size_t kStack = 64 * 1024;
    const auto stack = std::make_unique<char[]>(kStack);
    // The stack grows downwards on the usual platforms, so the child is given its upper end.
    // CLONE_VFORK holds this thread until the exec or exit, which is why the stack can be freed on
    // return.
    const pid_t pid = ::clone(child_start, stack.get() + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              const_cast<ChildPlan*>(&plan));
#endif
    // Kept aside because restoring the mask may change errno, which the caller reads.
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return pid;
}

// Searches the PATH of the environment meant for the child, not the parent's own, and takes the
// first such entry. A name with a slash is returned unchecked, so a missing file shows up at
// execve. An empty result means not found.
std::string find_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) {
            path = entry.substr(5);
            break;
        }
    }
    std::size_t start = 0;
    // "<=" lets a trailing empty part count, and empty parts mean the current folder: "/bin:" is
    // searched as /bin and then ".".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// `fds` holds bare numbers that the entries of `owned` keep open, so this must outlive the start
// of the child.
struct ChildFds {
    std::array<int, 3> fds{-1, -1, -1};  // -1: inherit
    std::array<PipeEnd, 3> parent_ends;
    std::vector<PipeEnd> owned;  // child ends and /dev/null, closed after the fork
};

std::expected<ChildFds, SpawnFailure> prepare_fds(const SpawnOptions& options) {
    ChildFds out;
    const std::array<Stdio, 3> specs{options.in, options.out, options.err};
    for (int i = 0; i < 3; ++i) {
        const Stdio& spec = specs[static_cast<std::size_t>(i)];
        switch (spec.kind) {
            case Stdio::Kind::Inherit:
                // The standard descriptor stands for itself, so child_start() copies all three the
                // same way.
                out.fds[static_cast<std::size_t>(i)] = i;
                break;
            case Stdio::Kind::Fd:
                out.fds[static_cast<std::size_t>(i)] = spec.fd;
                break;
            case Stdio::Kind::Null: {
                const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                if (fd < 0) return std::unexpected(SpawnFailure{"open", errno});
                out.owned.emplace_back(fd);
                out.fds[static_cast<std::size_t>(i)] = fd;
                break;
            }
            case Stdio::Kind::Pipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0)
                    return std::unexpected(SpawnFailure{"pipe2", errno});
                auto pipe = std::optional<Pipe>(Pipe{PipeEnd(ends[0]), PipeEnd(ends[1])});
                // The child reads from stdin and writes to the other two, so the ends are shared
                // out the other way round for index 0.
                if (i == 0) {
                    out.fds[0] = pipe->read.get();
                    out.owned.push_back(std::move(pipe->read));
                    out.parent_ends[0] = std::move(pipe->write);
                } else {
                    out.fds[static_cast<std::size_t>(i)] = pipe->write.get();
                    out.owned.push_back(std::move(pipe->write));
                    out.parent_ends[static_cast<std::size_t>(i)] = std::move(pipe->read);
                }
                break;
            }
        }
    }
    return out;
}

// The result points into `texts`, which must neither change nor go away while it is used. The
// closing null marks the end for execve; an empty list gives just that null.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A pidfd becomes readable when the process exits. Without one the result is -1, and
// State::wait_for() looks every few milliseconds instead.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// The observer of spawned process groups, shared by every Process of this process.
class GroupObserverSlot {
  public:
    static GroupObserverSlot& instance() {
        static GroupObserverSlot slot;
        return slot;
    }
    void set(std::shared_ptr<const ProcessGroupObserver> observer) {
        const std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }
    // Hands out a shared pointer, so an observer replaced meanwhile lives on for those who fetched
    // it.
    std::shared_ptr<const ProcessGroupObserver> get() const {
        const std::lock_guard lock(mutex_);
        return observer_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ProcessGroupObserver> observer_;
};

}  // namespace

// Applies to processes spawned from now on; running ones keep the observer they were started with.
void set_process_group_observer(std::shared_ptr<const ProcessGroupObserver> observer) {
    GroupObserverSlot::instance().set(std::move(observer));
}

// ---------------------------------------------------------------------------------------------
// Process

struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    mutable std::mutex mutex;
    bool reaped = false;
    std::optional<int> exit_code;
    std::shared_ptr<const ProcessGroupObserver> observer;  // told when the group is gone
    std::array<PipeEnd, 3> pipes;

    void signal_group(int sig) {
        const std::lock_guard lock(mutex);
        // The negative pid addresses the whole group. It is still reached when its leader has
        // exited but is not reaped, so remaining descendants get the signal too.
        if (!reaped) ::kill(-pid, sig);
    }

    // Looks at the exit without reaping, so the group id cannot be reused meanwhile.
    std::optional<int> peek(bool block) {
        {
            const std::lock_guard lock(mutex);
            if (exit_code) return exit_code;
            if (reaped) return -1;
        }
        // Zeroed because waitid with WNOHANG also returns 0 when nothing has exited yet, and the
        // pid left at 0 tells the cases apart.
        siginfo_t info{};
        for (;;) {
            // Runs without the mutex, so a blocking wait does not hold up a kill from another
            // thread.
            const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                   WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
            if (r == 0) break;
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (info.si_pid != pid) return std::nullopt;
        // Follows the shell's convention: a child ended by SIGKILL (9) yields 137.
        const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        const std::lock_guard lock(mutex);
        exit_code = code;
        return code;
    }

    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        if (auto code = peek(false)) return code;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a millisecond left counts as zero, and one last look catches an exit that
            // fell together with the deadline.
            if (left.count() <= 0) return peek(false);
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                const int r =
                    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
                if (r < 0 && errno != EINTR) return peek(false);
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
            }
            if (auto code = peek(false)) return code;
        }
    }

    // Ends whatever is left of the group and collects the child. The lock is held throughout, so
    // signal_group() cannot hit the id between the reaping and the setting of `reaped`. Calling it
    // again does nothing.
    void kill_and_reap() {
        const std::lock_guard lock(mutex);
        if (reaped) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The observer hears of the end before waitpid frees the id, so a new group with the same
        // number cannot be reported first. It runs under the mutex and must not call back into
        // this process's State.
        if (observer && observer->ended) observer->ended(pid);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        if (pidfd >= 0) {
            ::close(pidfd);
            pidfd = -1;
        }
    }
};

Process::Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The process held so far is killed before the other is taken over, just as in the
        // destructor.
        if (state_) state_->kill_and_reap();
        state_ = std::move(other.state_);
    }
    return *this;
}
Process::~Process() {
    // A Process that was moved from has no state and ends nothing. Otherwise dropping the object
    // kills the program, even one that would have finished by itself.
    if (state_) state_->kill_and_reap();
}

pid_t Process::id() const noexcept { return state_->pid; }
int Process::exit_fd() const noexcept { return state_->pidfd; }

// Passes ownership to the caller, so a second call yields an empty end. Closing the stdin end is
// what lets the program see end of file.
PipeEnd Process::take_stdin() {
    const std::lock_guard lock(state_->mutex);
    return std::move(state_->pipes[0]);
}
PipeEnd Process::take_stdout() {
    const std::lock_guard lock(state_->mutex);
    return std::move(state_->pipes[1]);
}
PipeEnd Process::take_stderr() {
    const std::lock_guard lock(state_->mutex);
    return std::move(state_->pipes[2]);
}

// Empty while the program runs. Learning the exit code does not reap the child; that is left to
// the destructor.
std::optional<int> Process::try_wait() const { return state_->peek(false); }

Result<int> Process::wait() const {
    if (auto code = state_->peek(true)) return *code;
    return fail(ErrorKind::Io, std::string("waitid: ") + std::strerror(errno));
}

Result<std::optional<int>> Process::wait_for(std::chrono::milliseconds timeout) const {
    return state_->wait_for(timeout);
}

void Process::kill() const { state_->signal_group(SIGKILL); }

void Process::terminate(std::chrono::milliseconds grace, int first_signal) const {
    state_->signal_group(first_signal);
    // A stopped process would not act on the first signal, so the group is also told to continue.
    state_->signal_group(SIGCONT);
    state_->wait_for(grace);
    // Sent even if the leader ended within the grace period, because its descendants may still
    // run.
    state_->signal_group(SIGKILL);
}

std::function<void()> Process::kill_handle() const {
    // The weak reference lets the handle outlive the Process: once the State is gone, a call does
    // nothing.
    return [weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) state->signal_group(SIGKILL);
    };
}

// Returns after the child has run its program or failed to. Errors found before the start and
// steps reported by the child come back in the same SpawnFailure form, so a program that cannot be
// executed is not mistaken for one that exited with 127.
std::expected<Process, SpawnFailure> Process::spawn(const SpawnOptions& options) {
    const std::string path = find_program(options.program, options.environment);
    if (path.empty()) return std::unexpected(SpawnFailure{"execve", ENOENT});

    auto fds = prepare_fds(options);
    if (!fds) return std::unexpected(fds.error());
    auto report = make_pipe();
    if (!report) return std::unexpected(SpawnFailure{"pipe2", errno});

    // Everything the child touches is prepared before its start (see child_start).
    std::vector<std::string> argv_text;
    argv_text.reserve(options.arguments.size() + 1);
    argv_text.push_back(options.program);
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env_text = options.environment;
    std::vector<char*> argv = c_strings(argv_text);
    std::vector<char*> envp = c_strings(env_text);
    const char* cwd =
        options.working_directory.empty() ? nullptr : options.working_directory.c_str();
    const int ruleset = options.landlock_ruleset;
    const bool new_session = options.new_session;
    const bool controlling_terminal = options.new_session && options.controlling_terminal;
    const std::array<int, 3> child_fds = fds->fds;
    const int report_fd = report->write.get();
    const bool die_with_parent = options.die_with_parent;

    struct Forked {
        pid_t pid;
        int error;
    };
    // Until the child is reported, it is not taken for an orphan that came back.
    std::shared_lock gate(detail::spawn_gate());
    const Forked forked = SpawnThread::instance().run([&]() -> Forked {
        const ChildPlan plan{
            path.c_str(),         argv.data(),     envp.data(), cwd,       ruleset,   new_session,
            controlling_terminal, die_with_parent, child_fds,   report_fd, ::getpid()};
        const pid_t pid = start_child(plan);
        // errno belongs to a thread, so it is carried back to the caller as part of the result.
        return {pid, pid < 0 ? errno : 0};
    });
    if (forked.pid < 0) return std::unexpected(SpawnFailure{"fork", forked.error});

    const pid_t pid = forked.pid;
    // The parent sets the group too, so that a kill right after spawn reaches it; a session
    // leader makes its group itself (setsid refuses a process that already leads a group).
    if (!new_session) ::setpgid(pid, pid);
    // The parent drops its copies of the child's ends. If it kept a write end of stdout, reading
    // the other end would not reach end of file.
    fds->owned.clear();
    // Needed for the loop below to finish: it sees end of file once no write end is left.
    report->write.reset();

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->pidfd = open_pidfd(pid);
    // Stored in the State so that `started` and `ended` go to the same observer.
    state->observer = GroupObserverSlot::instance().get();
    if (state->observer && state->observer->started) state->observer->started(pid);
    gate.unlock();
    // From here on the Process owns the child, so each return below also cleans up after it.
    Process process(state);

    std::array<int, 2> failure{};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(report->read.get(), reinterpret_cast<char*>(failure.data()) + got,
                                 sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof failure) break;
    }
    // A full report of two ints is a failure; for example {StepChdir, ENOENT} becomes "chdir" with
    // that code. After a successful exec, `got` stays 0.
    if (got == sizeof failure) {
        // The destructor of `process` reaps the failed child.
        return std::unexpected(SpawnFailure{step_name(failure[0]), failure[1]});
    }
    for (std::size_t i = 0; i < 3; ++i) state->pipes[i] = std::move(fds->parent_ends[i]);
    return process;
}

// ---------------------------------------------------------------------------------------------
// Blocking variant

std::expected<CompletedProcess, SpawnFailure> run_process(
    SpawnOptions options, std::string_view input,
    std::optional<std::chrono::milliseconds> timeout) {
    options.in = Stdio::pipe();
    options.out = Stdio::pipe();
    options.err = Stdio::pipe();
    auto process = Process::spawn(options);
    if (!process) return std::unexpected(process.error());

    PipeEnd in = process->take_stdin();
    PipeEnd out = process->take_stdout();
    PipeEnd err = process->take_stderr();
    for (const PipeEnd* end : {&in, &out, &err}) {
        ::fcntl(end->get(), F_SETFL, ::fcntl(end->get(), F_GETFL) | O_NONBLOCK);
    }
    // With nothing to send, the program gets end of file on stdin right away.
    if (input.empty()) in.reset();

    CompletedProcess result;
    // Turns a write to a program that has closed its stdin into EPIPE, which ends the input below.
    const PipeSignalGuard guard;
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    std::array<char, 8192> block{};
    while (in || out || err) {
        std::array<pollfd, 3> polls{};
        // Rebuilt in each round, because closed ends drop out and the positions shift; entries are
        // therefore matched by descriptor.
        nfds_t count = 0;
        if (in) polls[count++] = {in.get(), POLLOUT, 0};
        if (out) polls[count++] = {out.get(), POLLIN, 0};
        if (err) polls[count++] = {err.get(), POLLIN, 0};
        int wait_ms = -1;
        if (timeout) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        const int r = ::poll(polls.data(), count, wait_ms);
        if (r < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (polls[i].revents == 0) continue;
            if (in && polls[i].fd == in.get()) {
                const ssize_t n = ::write(in.get(), input.data(), input.size());
                if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
                // Input ends when all of it is written or the program no longer reads. The latter
                // is no error, as a program may ignore its input.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.reset();
                continue;
            }
            PipeEnd& end = (out && polls[i].fd == out.get()) ? out : err;
            std::string& sink = (&end == &out) ? result.out : result.err;
            const ssize_t n = ::read(end.get(), block.data(), block.size());
            if (n > 0) {
                sink.append(block.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Reached at end of file or on a real error. The loop is over once all three ends
                // are closed.
                end.reset();
            }
        }
    }
    // Output read before the deadline is kept in the result; `timed_out` tells this -1 from one
    // caused by a failed wait.
    if (result.timed_out) {
        process->terminate(std::chrono::milliseconds(500));
        result.exit_code = -1;
        return result;
    }
    auto code = process->wait();
    result.exit_code = code ? *code : -1;
    return result;
}

// Starts a program that is to outlive its caller. The intermediate process forks it and exits at
// once, which leaves the program with a new parent. Its pid therefore comes back through the
// report pipe, and its three standard descriptors are /dev/null.
std::expected<pid_t, SpawnFailure> spawn_detached(const DetachedSpawn& options) {
    const std::string path = find_program(options.program, options.environment);
    if (path.empty()) return std::unexpected(SpawnFailure{"execve", ENOENT});
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(SpawnFailure{"open", errno});
    const PipeEnd null_end(null_fd);
    auto report = make_pipe();
    if (!report) return std::unexpected(SpawnFailure{"pipe2", errno});

    std::vector<std::string> argv_text;
    argv_text.reserve(options.arguments.size() + 1);
    argv_text.push_back(options.program);
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env_text = options.environment;
    std::vector<char*> argv = c_strings(argv_text);
    std::vector<char*> envp = c_strings(env_text);
    const char* cwd =
        options.working_directory.empty() ? nullptr : options.working_directory.c_str();
    const int report_fd = report->write.get();

    // The program comes back to the child reaper when the intermediate process ends: it is
    // told to keep it before any search for orphans.
    const auto reaper = ChildReaper::installed();
    const ChildReaper::SpawnGuard guard;
    // Messages on the report pipe, each written whole: {0, pid} from the intermediate
    // process, {1, step, errno} from a step that failed.
    const pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(SpawnFailure{"fork", errno});
    if (middle == 0) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            const std::array<int, 3> message{1, -1, errno};
            [[maybe_unused]] const ssize_t ignored =
                ::write(report_fd, message.data(), sizeof message);
            ::_exit(127);
        }
        if (pid > 0) {
            // Sent by the intermediate process, since its own parent has no other way to learn
            // this pid.
            const std::array<int, 3> message{0, static_cast<int>(pid), 0};
            [[maybe_unused]] const ssize_t ignored =
                ::write(report_fd, message.data(), sizeof message);
            ::_exit(0);
        }
        const auto step_failed = [report_fd](int step) {
            const std::array<int, 3> message{1, step, errno};
            [[maybe_unused]] const ssize_t ignored =
                ::write(report_fd, message.data(), sizeof message);
            ::_exit(127);
        };
        if (!reset_signals()) step_failed(StepSignals);
        if (::setsid() < 0) step_failed(StepSession);
        for (int i = 0; i < 3; ++i) {
            if (::dup2(null_fd, i) < 0) step_failed(StepStdio);
        }
        if (cwd != nullptr && ::chdir(cwd) != 0) step_failed(StepChdir);
        // Marks the report pipe along with the rest, so it closes when the exec succeeds and can
        // still carry an execve error otherwise.
        close_above_stdio_at_exec();
        ::execve(path.c_str(), argv.data(), envp.data());
        step_failed(StepExec);
    }

    // The parent's copy has to go, or the reading loop below would not see end of file.
    report->write.reset();
    int status = 0;
    // The intermediate process exits right after its fork, so this wait is short and leaves no
    // zombie.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = -1;
    std::optional<SpawnFailure> failure;
    // Reads until end of file and not just one message, because the pid and a failed step come
    // from two processes and may arrive in either order. The end of file comes when the program is
    // running or its process has ended.
    for (;;) {
        std::array<int, 3> message{};
        std::size_t got = 0;
        while (got < sizeof message) {
            const ssize_t n =
                ::read(report->read.get(), reinterpret_cast<char*>(message.data()) + got,
                       sizeof message - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof message) break;
        if (message[0] == 0) {
            pid = message[1];
        } else if (!failure) {
            // Step -1 stands for the second fork, which step_name() does not know.
            failure = SpawnFailure{message[1] < 0 ? "fork" : step_name(message[1]), message[2]};
        }
    }
    // A reported failure outweighs the pid: the process existed but did not get to run the
    // program.
    if (failure) return std::unexpected(*failure);
    if (pid <= 0) return std::unexpected(SpawnFailure{"fork", ECHILD});
    if (reaper) reaper->keep(pid);
    return pid;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    // Copies the entries, so later changes to the environment do not affect the returned list.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        out.emplace_back(*entry);
    return out;
}

}  // namespace brelk::platform
