#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Blocks SIGPIPE on the calling thread while it lives, so that writing to a pipe whose reader
// is gone gives EPIPE instead of ending the program; a SIGPIPE raised meanwhile is consumed.
class PipeSignalGuard {
  public:
    PipeSignalGuard();
    ~PipeSignalGuard();
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

  private:
    bool was_blocked_ = false;
};

// Sets O_NONBLOCK on a descriptor.
void set_nonblocking(int fd);

// One owned file descriptor; closed on destruction.
class PipeEnd {
  public:
    PipeEnd() = default;
    explicit PipeEnd(int fd) noexcept : fd_(fd) {}
    PipeEnd(PipeEnd&& other) noexcept : fd_(other.release()) {}
    PipeEnd& operator=(PipeEnd&& other) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

    // Reads what is available (blocking); 0 at the end of the stream. EINTR is retried,
    // a broken pipe or reset counts as the end.
    Result<std::size_t> read_some(std::span<char> buffer) const;
    // Writes every byte; EINTR retried. A closed reader gives an Io error.
    Status write_all(std::string_view bytes) const;

  private:
    int fd_ = -1;
};

// A close-on-exec pipe: `read` and `write` ends.
struct Pipe {
    PipeEnd read;
    PipeEnd write;
};
Result<Pipe> make_pipe();

// How one standard stream of a child is connected.
struct Stdio {
    enum class Kind { Pipe, Null, Inherit, Fd };
    Kind kind = Kind::Pipe;
    int fd = -1;  // borrowed descriptor for Kind::Fd; stays open in the parent

    static Stdio pipe() { return {Kind::Pipe, -1}; }
    static Stdio null() { return {Kind::Null, -1}; }
    static Stdio inherit() { return {Kind::Inherit, -1}; }
    static Stdio from_fd(int borrowed) { return {Kind::Fd, borrowed}; }
};

struct SpawnOptions {
    // Absolute or relative path; a name without '/' is looked up in the PATH of `environment`.
    std::string program;
    std::vector<std::string> arguments;    // argv[1..]; argv[0] is `program`
    std::vector<std::string> environment;  // "NAME=value" entries: exactly what the child gets
    std::string working_directory;         // empty: the parent's
    Stdio in = Stdio::pipe();
    Stdio out = Stdio::pipe();
    Stdio err = Stdio::pipe();
    // A Landlock ruleset descriptor applied in the child before exec (after no_new_privs);
    // -1 for none. The descriptor stays owned by the caller.
    int landlock_ruleset = -1;
    // The child gets SIGKILL when the spawning process ends. Only a watchdog that must
    // outlive its parent turns this off.
    bool die_with_parent = true;
    // Starts the child in a session of its own (setsid) instead of only a process group: it
    // has no controlling terminal, so it cannot open /dev/tty, push input into the user's
    // terminal or be stopped by terminal job control. The group id is still the child's pid.
    bool new_session = false;
    // With `new_session`: standard input, a terminal, becomes the session's controlling
    // terminal (the child of a pseudo-terminal, so that it gets job control and hang-ups).
    bool controlling_terminal = false;
};

// Told of every process group that `Process::spawn` creates: `started` right after the
// spawn, `ended` once the group has been killed for good (before its leader is reaped,
// so the id cannot have been reused). A watchdog outside the process uses this to end
// the groups when the process dies abruptly. Calls come from any thread.
struct ProcessGroupObserver {
    std::function<void(pid_t group)> started;
    std::function<void(pid_t group)> ended;
};

// Installs the observer of this process (nothing: none); groups spawned earlier are not
// reported again.
void set_process_group_observer(std::shared_ptr<const ProcessGroupObserver> observer);

// Why a spawn failed: the step and the errno value.
struct SpawnFailure {
    std::string step;  // "execve", "chdir", "landlock_restrict_self", "fork", ...
    int code = 0;      // errno
    std::string message() const;
};

// A child process in its own process group (or session) with the parent-death signal set.
// All operations are thread-safe: one thread may block in `wait` while another kills.
// Destruction kills the whole group (SIGKILL) and reaps the child.
class Process {
  public:
    static std::expected<Process, SpawnFailure> spawn(const SpawnOptions& options);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t id() const noexcept;
    // A pidfd that becomes readable when the child exits (for async waiting); -1 when the
    // kernel has none. Owned by the process object.
    int exit_fd() const noexcept;

    // Each pipe end is given once; later calls give an empty end.
    PipeEnd take_stdin();
    PipeEnd take_stdout();
    PipeEnd take_stderr();

    // Exit code once the child has ended (128 + signal for a signal), without reaping:
    // the group id stays reserved until the object is destroyed.
    std::optional<int> try_wait() const;
    Result<int> wait() const;
    Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) const;

    // SIGKILL to the whole process group, now.
    void kill() const;
    // `first_signal` (SIGTERM unless given) to the group, up to `grace` for the leader to end,
    // then SIGKILL to the group.
    void terminate(std::chrono::milliseconds grace, int first_signal = SIGTERM) const;
    // Kills the group later from any thread; does nothing once the process object is gone.
    std::function<void()> kill_handle() const;

    struct State;

  private:
    explicit Process(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The blocking variant: runs a child to completion, feeding `input` on standard input and
// collecting both outputs. On time-out the group is terminated and timed_out is set.
struct CompletedProcess {
    int exit_code = -1;
    std::string out;
    std::string err;
    bool timed_out = false;
};
std::expected<CompletedProcess, SpawnFailure> run_process(
    SpawnOptions options, std::string_view input,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The environment of this process as "NAME=value" entries, in the order the system keeps them.
std::vector<std::string> current_environment();

}  // namespace brelk::platform
