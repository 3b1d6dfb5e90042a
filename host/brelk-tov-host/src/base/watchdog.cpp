/*
 * Kills the process groups a host leaves behind, using a helper process that outlives it. The host
 * side reports groups as they start and end, one signed line each, over a pipe. The helper's run
 * loop keeps the set of live groups from those lines, and the closing of the pipe is its cue to
 * kill what remains. That covers both a host that dies and a GroupWatchdog that is destroyed.
 */
#include "brelk/tov_host/base/watchdog.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>

#include "brelk/platform/pseudo_terminal.hpp"
#include "brelk/tov_host/base/command_line.hpp"

namespace brelk::host::base::watchdog {

namespace {

// The whole text must be a number of zero or more: "0" gives 0, while "3x", "-1" and an empty text
// give nothing.
std::optional<int> parse_fd(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
    return fd;
}

void apply_line(std::string_view line, std::set<pid_t>& groups) {
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return;
    pid_t group = 0;
    const auto digits = line.substr(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), group);
    // Groups 0 and 1 must never enter the set: kill(-0) would hit the watchdog's own group and
    // kill(-1) every process it may signal. So "+4321" adds 4321 and "+1" is ignored.
    if (error != std::errc() || end != digits.data() + digits.size() || group <= 1) return;
    if (line[0] == '+') {
        groups.insert(group);
    } else {
        groups.erase(group);
    }
}

}  // namespace

int run(std::string_view fd_text) {
    const auto fd = parse_fd(fd_text);
    struct stat st {};
    if (!fd || ::fstat(*fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 1;
    // The host's terminal or session manager may signal its whole session; the
    // watchdog stays until the host's pipe closes.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    std::set<pid_t> groups;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that no write end is open any more. A read error other than EINTR ends the
        // loop the same way, and the kill below follows.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            apply_line(std::string_view(pending).substr(start, end - start), groups);
        }
        // A read can end in the middle of a line. From "+412\n+9" the first line is applied, start
        // becomes 5, and "+9" waits for the next read.
        pending.erase(0, start);
    }
    // A group that leads a session (a terminal's shell) may have put its jobs in
    // groups of their own: every process of that session goes too.
    for (const pid_t group : groups) {
        ::kill(-group, SIGKILL);
        platform::signal_session(group, SIGKILL);
    }
    return 0;
}

// The pipe to the watchdog; lines are shorter than PIPE_BUF, so concurrent writes
// never interleave.
struct Reporter {
    std::mutex mutex;
    platform::PipeEnd pipe;

    void send(char sign, pid_t group) {
        const std::string line = sign + std::to_string(group) + "\n";
        const std::lock_guard lock(mutex);
        if (pipe) static_cast<void>(pipe.write_all(line));
    }
};

struct GroupWatchdog::State {
    std::shared_ptr<Reporter> reporter;
    platform::Process process;
};

GroupWatchdog::GroupWatchdog(std::unique_ptr<State> state) : state_(std::move(state)) {}
GroupWatchdog::GroupWatchdog(GroupWatchdog&&) noexcept = default;
GroupWatchdog& GroupWatchdog::operator=(GroupWatchdog&&) noexcept = default;

// Order matters: the observer is removed first, but a callback already running may still hold the
// reporter. Closing the pipe under the reporter's mutex lets that send finish or find the pipe
// closed. A moved-from object has no state and does nothing.
GroupWatchdog::~GroupWatchdog() {
    if (!state_) return;
    platform::set_process_group_observer(nullptr);
    {
        const std::lock_guard lock(state_->reporter->mutex);
        state_->reporter->pipe.reset();
    }
    // The watchdog ends on its own once the pipe is closed; then it is reaped.
    static_cast<void>(state_->process.wait_for(std::chrono::seconds(1)));
}

Result<GroupWatchdog> GroupWatchdog::start(const std::filesystem::path& host_program) {
    auto pipe = platform::make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    platform::SpawnOptions options;
    options.program = host_program.string();
    // The "0" names the watchdog's standard input, which is the pipe's read end.
    options.arguments = {kWatchdogOption, "0"};
    options.environment = platform::current_environment();
    options.in = platform::Stdio::from_fd(pipe->read.get());
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    // The helper must survive the host's death, since that is when it has work to do.
    options.die_with_parent = false;
    auto process = platform::Process::spawn(options);
    if (!process) return fail(ErrorKind::Io, process.error().message());
    // The host drops its read end so that the watchdog is the reader; writes then fail once it is
    // gone instead of filling a pipe nobody empties.
    pipe->read.reset();

    auto reporter = std::make_shared<Reporter>();
    reporter->pipe = std::move(pipe->write);
    auto observer = std::make_shared<platform::ProcessGroupObserver>();
    observer->started = [reporter](pid_t group) { reporter->send('+', group); };
    observer->ended = [reporter](pid_t group) { reporter->send('-', group); };
    platform::set_process_group_observer(std::move(observer));
    return GroupWatchdog(std::make_unique<State>(State{std::move(reporter), std::move(*process)}));
}

}  // namespace brelk::host::base::watchdog
