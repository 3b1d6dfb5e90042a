#include "brelk/platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace {

constexpr tcflag_t kLocalBits = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputBits = IXON | ICRNL | INLCR | IGNCR;

// What a fatal signal needs to put the terminal back: written before the
// descriptor is published, read only by the handler.
std::atomic<int> g_raw_fd{-1};
termios g_raw_saved{};

constexpr std::array<int, 4> kRestoreSignals{SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
std::array<struct sigaction, 65> g_previous_stop_handlers{};
std::mutex g_install_mutex;

extern "C" void restore_terminal_on_signal(int signal_number) {
    const int saved_errno = errno;
    const int fd = g_raw_fd.exchange(-1);
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_raw_saved);
    if (signal_number > 0 && signal_number < static_cast<int>(g_previous_stop_handlers.size())) {
        ::sigaction(signal_number,
                    &g_previous_stop_handlers[static_cast<std::size_t>(signal_number)], nullptr);
    }
    errno = saved_errno;
    // The previous action runs once this handler returns (the signal is blocked here).
    ::raise(signal_number);
}

void install_restore_handlers() {
    std::lock_guard lock(g_install_mutex);
    for (const int sig : kRestoreSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) == 0) {
            if (current.sa_handler == restore_terminal_on_signal) continue;
            if (current.sa_handler == SIG_IGN) continue;
        }
        g_previous_stop_handlers[static_cast<std::size_t>(sig)] = current;
        struct sigaction ours {};
        ours.sa_handler = restore_terminal_on_signal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = 0;
        ::sigaction(sig, &ours, nullptr);
    }
}

Error sys_error(const char* what, int err) {
    return Error::io(std::string(what) + " failed: " + system_error_text(err));
}

bool raw_already(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

}  // namespace

struct RawMode::Saved {
    termios original{};
};

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OwnedFd> open_controlling_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(sys_error("Opening the terminal", errno));
    return OwnedFd(fd);
}

Result<RawMode> RawMode::enter(int fd) {
    termios current{};
    if (::tcgetattr(fd, &current) != 0)
        return std::unexpected(sys_error("Reading the terminal mode", errno));
    RawMode mode;
    mode.fd_ = fd;
    if (raw_already(current)) return mode;

    auto saved = std::make_shared<Saved>();
    saved->original = current;
    termios raw = current;
    raw.c_lflag &= ~kLocalBits;
    raw.c_iflag &= ~kInputBits;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    install_restore_handlers();
    g_raw_saved = current;
    g_raw_fd.store(fd);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        g_raw_fd.store(-1);
        return std::unexpected(sys_error("Setting the terminal mode", err));
    }
    mode.changed_ = true;
    mode.saved_ = std::move(saved);
    return mode;
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(other.fd_), changed_(other.changed_), saved_(std::move(other.saved_)) {
    other.changed_ = false;
}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
    if (this != &other) {
        leave();
        fd_ = other.fd_;
        changed_ = other.changed_;
        saved_ = std::move(other.saved_);
        other.changed_ = false;
    }
    return *this;
}

RawMode::~RawMode() { leave(); }

void RawMode::leave() noexcept {
    if (!changed_ || !saved_) return;
    changed_ = false;
    int expected = fd_;
    g_raw_fd.compare_exchange_strong(expected, -1);
    termios current{};
    if (::tcgetattr(fd_, &current) != 0) return;
    // Put back only what enter changed; anything else someone set since stays.
    const termios& original = saved_->original;
    current.c_lflag = (current.c_lflag & ~kLocalBits) | (original.c_lflag & kLocalBits);
    current.c_iflag = (current.c_iflag & ~kInputBits) | (original.c_iflag & kInputBits);
    current.c_cc[VMIN] = original.c_cc[VMIN];
    current.c_cc[VTIME] = original.c_cc[VTIME];
    ::tcsetattr(fd_, TCSANOW, &current);
    saved_.reset();
}

Result<bool> is_raw(int fd) {
    termios current{};
    if (::tcgetattr(fd, &current) != 0)
        return std::unexpected(sys_error("Reading the terminal mode", errno));
    return raw_already(current);
}

Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys_error("Waiting for input", errno));
        }
        return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

Result<std::size_t> read_available(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // A hung-up terminal reads as the end of input.
        if (errno == EIO) return 0;
        return std::unexpected(sys_error("Reading input", errno));
    }
}

Result<std::optional<std::string>> LineReader::next() {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (eof_) {
            if (buffer_.empty()) return std::optional<std::string>{};
            std::string line = std::move(buffer_);
            buffer_.clear();
            return line;
        }
        char chunk[4096];
        ssize_t n = 0;
        do {
            n = ::read(fd_, chunk, sizeof chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(sys_error("Reading standard input", errno));
        if (n == 0) {
            eof_ = true;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace brelk::platform
