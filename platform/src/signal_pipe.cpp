#include "brelk/platform/signal_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace brelk::platform {

namespace {

// The open pipe's write end, read by the handler; -1 while none is open.
std::atomic<int> g_write_fd{-1};
std::array<struct sigaction, 65> g_previous{};
std::mutex g_open_mutex;

extern "C" void write_signal_to_pipe(int signal_number) {
    const int saved_errno = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        // A full pipe already holds enough to wake the reader.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

Error io_error(const std::string& what) { return Error::io(what + ": " + std::strerror(errno)); }

// Puts the previous actions back and closes the pipe; the caller holds g_open_mutex.
void close_locked(int read, int write, const std::vector<int>& numbers) {
    for (const int sig : numbers)
        ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
    g_write_fd.store(-1);
    ::close(write);
    ::close(read);
}

}  // namespace

SignalPipe::SignalPipe(int read, int write, std::vector<int> numbers)
    : read_(read), write_(write), signals_(std::move(numbers)) {}

Result<SignalPipe> SignalPipe::Open(std::initializer_list<int> numbers) {
    std::lock_guard lock(g_open_mutex);
    if (g_write_fd.load() >= 0) return fail(ErrorKind::Conflict, "Another signal pipe is open.");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(io_error("Cannot open a signal pipe"));
    g_write_fd.store(fds[1]);
    std::vector<int> installed;
    for (const int sig : numbers) {
        if (sig <= 0 || sig >= static_cast<int>(g_previous.size())) continue;
        struct sigaction ours {};
        ours.sa_handler = write_signal_to_pipe;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        if (::sigaction(sig, &ours, &g_previous[static_cast<std::size_t>(sig)]) != 0) {
            auto error = io_error("Cannot handle signal " + std::to_string(sig));
            close_locked(fds[0], fds[1], installed);
            return std::unexpected(std::move(error));
        }
        installed.push_back(sig);
    }
    return SignalPipe(fds[0], fds[1], std::move(installed));
}

SignalPipe::SignalPipe(SignalPipe&& other) noexcept
    : read_(std::exchange(other.read_, -1)),
      write_(std::exchange(other.write_, -1)),
      signals_(std::move(other.signals_)) {
    other.signals_.clear();
}

SignalPipe::~SignalPipe() {
    if (write_ < 0) return;
    std::lock_guard lock(g_open_mutex);
    close_locked(read_, write_, signals_);
}

std::vector<int> SignalPipe::Take() {
    std::vector<int> received;
    unsigned char buffer[64];
    for (;;) {
        const auto count = ::read(read_, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) continue;
            break;
        }
        received.insert(received.end(), buffer, buffer + count);
    }
    return received;
}

}  // namespace brelk::platform
