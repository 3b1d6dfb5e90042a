#pragma once

// Checks that a child process has really ended.
//
//     EXPECT_TRUE(test_support::wait_gone(pid));
//
// A process counts as gone when it no longer exists or is a zombie (ended, not
// yet reaped by its parent).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace brelk::test_support {

inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // The process may end while its stat file is read: a failed read counts as gone.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return true;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls for the process to disappear, within a generous bound: the kernel
// delivers SIGKILL asynchronously.
inline bool wait_gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_gone(pid)) return true;
        std::this_thread::yield();
    }
    return process_gone(pid);
}

}  // namespace brelk::test_support
