#pragma once

// Programs on a pseudo-terminal of their own.
//
//     auto child = spawn_on_pseudo_terminal(options, {120, 30});   // like Process::spawn
//     read(child->terminal.get(), ...);     // what the program writes to its terminal
//     set_window_size(child->terminal.get(), {80, 24});
//
// The program leads a new session (and process group) whose controlling terminal is the
// pseudo-terminal's child side; its standard input, output and error are that side. It is
// started like every child (`Process::spawn`): it gets the parent-death signal and its group
// is reported to the process-group observer. The options' standard streams, `new_session`
// and `controlling_terminal` are set here.
//
// Reading the parent side gives EIO once every holder of the child side has closed it:
// that is the end of the output.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::platform {

struct WindowSize {
    unsigned short cols = 80;
    unsigned short rows = 24;
};

struct PseudoTerminalChild {
    Process process;
    // The parent side of the terminal (close-on-exec), for reading output and writing input.
    PipeEnd terminal;
};

std::expected<PseudoTerminalChild, SpawnFailure> spawn_on_pseudo_terminal(SpawnOptions options,
                                                                          WindowSize size);

// Sets the terminal's size (TIOCSWINSZ); the program gets SIGWINCH.
Status set_window_size(int terminal_fd, WindowSize size);

// The processes of the session `session` (its leader's pid) that have not ended, the jobs
// that a shell with job control moved to groups of their own included; none for 0.
std::vector<pid_t> session_processes(pid_t session);

// Sends `signal` to every process of session_processes(session). Gives how many
// processes were signalled.
std::size_t signal_session(pid_t session, int signal);

// The terminal's size as the kernel holds it.
Result<WindowSize> window_size(int terminal_fd);

}  // namespace brelk::platform
