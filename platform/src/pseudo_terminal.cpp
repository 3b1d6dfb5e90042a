#include "brelk/platform/pseudo_terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/platform/fd_io.hpp"

namespace brelk::platform {
namespace {

winsize to_winsize(WindowSize size) {
    winsize out{};
    out.ws_col = size.cols;
    out.ws_row = size.rows;
    return out;
}

}  // namespace

std::expected<PseudoTerminalChild, SpawnFailure> spawn_on_pseudo_terminal(SpawnOptions options,
                                                                          WindowSize size) {
    PipeEnd parent(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!parent) return std::unexpected(SpawnFailure{"posix_openpt", errno});
    if (::grantpt(parent.get()) != 0) return std::unexpected(SpawnFailure{"grantpt", errno});
    if (::unlockpt(parent.get()) != 0) return std::unexpected(SpawnFailure{"unlockpt", errno});
    std::array<char, 128> name{};
    if (const int error = ::ptsname_r(parent.get(), name.data(), name.size()); error != 0) {
        return std::unexpected(SpawnFailure{"ptsname_r", error});
    }
    const winsize window = to_winsize(size);
    if (::ioctl(parent.get(), TIOCSWINSZ, &window) != 0)
        return std::unexpected(SpawnFailure{"ioctl(TIOCSWINSZ)", errno});
    // The child side is opened here so that no output is lost between the start and the
    // first read; the parent's copy closes once the child holds its own.
    const PipeEnd child_side(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!child_side) return std::unexpected(SpawnFailure{"open", errno});

    options.in = Stdio::from_fd(child_side.get());
    options.out = Stdio::from_fd(child_side.get());
    options.err = Stdio::from_fd(child_side.get());
    options.new_session = true;
    options.controlling_terminal = true;
    auto process = Process::spawn(options);
    if (!process) return std::unexpected(process.error());
    return PseudoTerminalChild{std::move(*process), std::move(parent)};
}

Status set_window_size(int terminal_fd, WindowSize size) {
    const winsize window = to_winsize(size);
    if (::ioctl(terminal_fd, TIOCSWINSZ, &window) != 0) {
        return fail(ErrorKind::Io, std::string("ioctl(TIOCSWINSZ): ") + std::strerror(errno));
    }
    return {};
}

std::vector<pid_t> session_processes(pid_t session) {
    std::vector<pid_t> members;
    if (session <= 0) return members;
    std::error_code error;
    // Nothing here throws: processes come and go while the listing is read.
    const std::filesystem::directory_iterator end;
    for (std::filesystem::directory_iterator it("/proc", error); !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The process may be gone between the listing and the read: it is skipped then.
        const UniqueFd stat_fd(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
        if (!stat_fd.valid()) continue;
        const auto read = pread_all(stat_fd.get());
        if (!read) continue;
        const std::string& stat = *read;
        // After the command's closing parenthesis: state, parent, group, session.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        long group = 0;
        long sid = 0;
        if (!(fields >> state >> parent >> group >> sid) || sid != session) continue;
        // A zombie has ended already; only its parent's wait is missing.
        if (state == "Z") continue;
        members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

std::size_t signal_session(pid_t session, int signal) {
    std::size_t count = 0;
    for (const pid_t member : session_processes(session)) {
        if (::kill(member, signal) == 0) ++count;
    }
    return count;
}

Result<WindowSize> window_size(int terminal_fd) {
    winsize window{};
    if (::ioctl(terminal_fd, TIOCGWINSZ, &window) != 0) {
        return fail(ErrorKind::Io, std::string("ioctl(TIOCGWINSZ): ") + std::strerror(errno));
    }
    return WindowSize{window.ws_col, window.ws_row};
}

}  // namespace brelk::platform
