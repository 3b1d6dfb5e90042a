#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::shell::testing {

// A fresh folder for one test ("brelk-shell-XXXXXX"), removed with everything in it.
class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("brelk-shell") {}
};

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

// The kernel delivers SIGKILL asynchronously: poll with a generous bound.
inline bool wait_gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_gone(pid)) return true;
        std::this_thread::yield();
    }
    return process_gone(pid);
}

inline std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace brelk::shell::testing
