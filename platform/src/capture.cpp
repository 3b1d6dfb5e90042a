/*
 * Runs a command in a process group of its own and collects what it writes to stdout, with stdin
 * and stderr on /dev/null. The child reports a failed chdir or exec through a second pipe, which
 * the parent reads before it turns to the output. Reading the output and waiting for the exit then
 * share one deadline.
 */
#include "brelk/platform/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace brelk::platform {

namespace {

// Closes its descriptor on every return path; -1 marks one that was already closed by hand.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Gives nullopt when the command cannot be started or waited for, or runs past the limit. A
// command that starts and then fails still gives a result, with its exit code.
std::optional<CaptureResult> run_and_capture(const CaptureRequest& request) {
    if (request.argv.empty()) return std::nullopt;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.fd < 0) return std::nullopt;
    // Exec-error reporting: the child writes errno here when exec fails.
    int err_fds[2];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd err_read(err_fds[0]);
    Fd err_write(err_fds[1]);

    // Built before the fork: in a process with several threads the child must not allocate memory
    // between fork and exec.
    std::vector<char*> argv;
    argv.reserve(request.argv.size() + 1);
    for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string cwd = request.cwd.string();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; the changed
        // parent id reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(null_fd.fd, 0);
        ::dup2(write_end.fd, 1);
        ::dup2(null_fd.fd, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            const int e = errno;
            (void)!::write(err_write.fd, &e, sizeof e);
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        const int e = errno;
        (void)!::write(err_write.fd, &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(write_end.fd);
    // Stops the destructor from closing the number twice. The parent must give up its write end,
    // or the read loop would never see end of file.
    write_end.fd = -1;
    ::close(err_write.fd);
    err_write.fd = -1;

    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(err_read.fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // A successful exec closes the pipe with nothing in it, so got is 0; a whole int means the
    // child failed before the command ran.
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        reap(pid, &status);
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    CaptureResult result;
    char buf[65536];
    bool timed_out = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait.
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{read_end.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            timed_out = true;
            break;
        }
        if (r == 0) continue;
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // End of file comes once every holder of the write end has closed it, including processes
        // the command started that inherited it.
        if (n == 0) break;
        result.stdout_bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        reap(pid, &status);
        return std::nullopt;
    }
    // Output is closed; the exit must follow within what is left of the time limit.
    int status = 0;
    // A command may close stdout and run on, so this checks about every 5 ms instead of blocking
    // in waitpid.
    while (true) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            reap(pid, &status);
            return std::nullopt;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);
    }
    // A command ended by a signal has no exit code and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace brelk::platform
