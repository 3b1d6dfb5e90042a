#include "brelk/tov_terminal/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "brelk/platform/pseudo_terminal.hpp"

namespace brelk::terminal::pty {
namespace {

constexpr std::chrono::milliseconds kHangupGrace{250};
// What is still read after the shell has exited: what it wrote last, and a bounded part of
// what jobs it left behind go on writing.
constexpr std::size_t kMostAfterExit = 1024 * 1024;

std::unexpected<Error> system_error(const char* step) {
    return fail(ErrorKind::Io, std::string(step) + ": " + std::strerror(errno));
}

}  // namespace

Pty::Pty(platform::Process process, platform::PipeEnd terminal, platform::Pipe wake)
    : pid_(process.id()),
      exit_fd_(process.exit_fd()),
      process_(std::move(process)),
      reader_(std::move(terminal)),
      wake_(std::move(wake)) {
    writer_ = platform::PipeEnd(::fcntl(reader_.get(), F_DUPFD_CLOEXEC, 3));
}

Pty::~Pty() { close(); }

Result<std::size_t> Pty::read(std::span<char> buffer) {
    for (;;) {
        auto got = read_for(buffer, std::chrono::milliseconds(-1));
        if (!got) return std::unexpected(got.error());
        if (*got) return **got;
    }
}

std::size_t Pty::read_now(std::span<char> buffer) {
    if (closed_.load() || buffer.empty()) return 0;
    pollfd poll_reader{reader_.get(), POLLIN, 0};
    if (::poll(&poll_reader, 1, 0) <= 0 || (poll_reader.revents & POLLIN) == 0) return 0;
    const ssize_t n = ::read(reader_.get(), buffer.data(), buffer.size());
    if (n <= 0) return 0;
    if (shell_gone_) after_exit_ += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

Result<std::optional<std::size_t>> Pty::read_for(std::span<char> buffer,
                                                 std::chrono::milliseconds idle) {
    for (;;) {
        if (closed_.load()) return std::size_t{0};
        // Once the shell has gone, what it wrote is read without waiting, and the output
        // ends there: jobs it left behind must not keep an exited shell open (and unreaped).
        const bool watch_exit = !shell_gone_ && exit_fd_ >= 0;
        std::array<pollfd, 3> polls{pollfd{reader_.get(), POLLIN, 0},
                                    pollfd{wake_.read.get(), POLLIN, 0},
                                    pollfd{watch_exit ? exit_fd_ : -1, POLLIN, 0}};
        const int timeout = shell_gone_ ? 0 : static_cast<int>(idle.count());
        const int ready = ::poll(polls.data(), polls.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return system_error("poll");
        }
        if (polls[1].revents != 0) return std::size_t{0};
        if (polls[0].revents == 0) {
            if (polls[2].revents != 0) {
                shell_gone_ = true;
                continue;
            }
            if (shell_gone_) return std::size_t{0};
            if (ready == 0) return std::nullopt;
            continue;
        }
        if (polls[2].revents != 0) shell_gone_ = true;
        const ssize_t n = ::read(reader_.get(), buffer.data(), buffer.size());
        if (n > 0) {
            if (shell_gone_) {
                after_exit_ += static_cast<std::size_t>(n);
                // A job that goes on writing after its shell left ends the output all the same.
                if (after_exit_ > kMostAfterExit) return std::size_t{0};
            }
            return static_cast<std::size_t>(n);
        }
        if (n == 0) return std::size_t{0};
        if (errno == EINTR || errno == EAGAIN) continue;
        // EIO: every holder of the shell's side has closed it.
        if (errno == EIO) return std::size_t{0};
        return system_error("read");
    }
}

Status Pty::write(std::string_view bytes) {
    const std::lock_guard lock(writer_mutex_);
    if (!writer_) return fail(ErrorKind::Closed, kPtyClosedMessage);
    while (!bytes.empty()) {
        const ssize_t n = ::write(writer_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error("write");
        }
        if (n == 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status Pty::resize(unsigned cols, unsigned rows) {
    const std::lock_guard lock(control_mutex_);
    if (closed_.load()) return {};
    return platform::set_window_size(
        reader_.get(), {static_cast<unsigned short>(cols), static_cast<unsigned short>(rows)});
}

void Pty::close() {
    const std::lock_guard lock(control_mutex_);
    if (closed_.exchange(true)) return;
    if (process_) {
        // The whole group goes, and every job of the shell with it. Once no process holds
        // the shell's side, a write blocked on a full terminal fails, so the writer lock
        // below is free soon.
        process_->terminate(kHangupGrace, SIGHUP);
        // Jobs that the shell moved to groups of their own stay in its session.
        platform::signal_session(pid_, SIGKILL);
    }
    [[maybe_unused]] const ssize_t woken = ::write(wake_.write.get(), "x", 1);
    const std::lock_guard writer_lock(writer_mutex_);
    writer_.reset();
}

std::optional<int> Pty::exit_code() const {
    const std::lock_guard lock(control_mutex_);
    if (!process_) return released_code_;
    return process_->try_wait();
}

int Pty::wait_exit() const {
    // Only the reader thread waits and releases, so the process is there while it waits.
    if (!process_) return released_code_.value_or(-1);
    const auto code = process_->wait();
    return code ? *code : -1;
}

void Pty::release() {
    const std::lock_guard lock(control_mutex_);
    if (!process_ || !process_->try_wait()) return;
    released_code_ = process_->try_wait();
    // The shell's id stays reserved until it is reaped: its session is ended first.
    platform::signal_session(pid_, SIGKILL);
    process_.reset();
}

std::vector<std::string> terminal_environment(std::vector<std::string> environment) {
    // What the desktop's terminal draws: 256 colours and 24-bit colour, so that programs read
    // from terminfo and COLORTERM what they may use.
    std::erase_if(environment, [](const std::string& entry) {
        return entry.starts_with("TERM=") || entry.starts_with("COLORTERM=");
    });
    environment.emplace_back("TERM=xterm-256color");
    environment.emplace_back("COLORTERM=truecolor");
    return environment;
}

Result<std::shared_ptr<Pty>> spawn(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& working_directory, unsigned cols,
                                   unsigned rows) {
    auto wake = platform::make_pipe();
    if (!wake) return std::unexpected(wake.error());
    platform::SpawnOptions options;
    options.program = program;
    options.arguments = arguments;
    options.environment = terminal_environment(platform::current_environment());
    options.working_directory = working_directory;
    auto child = platform::spawn_on_pseudo_terminal(
        std::move(options), {static_cast<unsigned short>(cols), static_cast<unsigned short>(rows)});
    if (!child) return fail(ErrorKind::Io, child.error().message());
    return std::make_shared<Pty>(std::move(child->process), std::move(child->terminal),
                                 std::move(*wake));
}

std::string quote_arg(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace brelk::terminal::pty
