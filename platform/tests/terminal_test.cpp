/*
 * Checks raw mode, line reading and waiting for input on a pseudo-terminal pair and a pipe. The
 * tests type on the master end and put the slave end into raw mode, then compare its settings with
 * a copy taken before.
 */
#include "brelk/platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace brelk::platform {
namespace {

using namespace std::chrono_literals;

struct TerminalPty {
    TerminalPty() {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~TerminalPty() {
        ::close(master);
        ::close(slave);
    }
    termios mode() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        return t;
    }
    int master = -1;
    int slave = -1;
};

// Waits up to two seconds for the first bytes, then goes on just as long as more are already
// there, so a normal read ends without the full wait.
std::string read_now(int fd) {
    std::string out;
    while (*wait_readable(fd, 2000ms)) {
        char buf[64];
        auto n = read_available(fd, buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
        if (!*wait_readable(fd, 0ms)) break;
    }
    return out;
}

TEST(Terminal, RawModeDeliversControlKeysAsBytesAndRestoresExactly) {
    TerminalPty pty;
    EXPECT_TRUE(is_terminal(pty.slave));
    const termios before = pty.mode();
    ASSERT_FALSE(*is_raw(pty.slave));
    {
        auto raw = RawMode::enter(pty.slave);
        ASSERT_TRUE(raw) << raw.error().message;
        EXPECT_TRUE(raw->changed());
        EXPECT_TRUE(*is_raw(pty.slave));
        // A nested enter sees a raw terminal and changes nothing.
        auto nested = RawMode::enter(pty.slave);
        ASSERT_TRUE(nested);
        EXPECT_FALSE(nested->changed());
        nested->leave();
        EXPECT_TRUE(*is_raw(pty.slave));

        // Outside raw mode the terminal would act on 0x03, 0x04 and 0x1a as interrupt, end of
        // input and suspend, and turn the carriage return into a newline.
        ASSERT_EQ(::write(pty.master, "a\x03\x04\x1a\r", 5), 5);
        EXPECT_EQ(read_now(pty.slave), std::string("a\x03\x04\x1a\r", 5));
    }
    // Leaving the block destroyed the outer guard, which is what puts the old settings back.
    const termios after = pty.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_FALSE(*is_raw(pty.slave));
}

TEST(Terminal, FatalSignalRestoresTheTerminal) {
    TerminalPty pty;
    const termios before = pty.mode();
    // The signal has to end a process, so a child takes it. Both share one terminal, so the parent
    // can see whether the settings came back.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto raw = RawMode::enter(pty.slave);
        if (!raw || !raw->changed()) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(4);  // not reached: SIGTERM's default action ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Restoring is not enough: the child must still die of the signal. Exit status 3 would mean
    // that raw mode was not entered.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const termios after = pty.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_FALSE(*is_raw(pty.slave));
}

TEST(Terminal, LineReaderSplitsLinesAndKeepsALastLineWithoutEnd) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string input = "one\ntwo\r\nthree";
    // These 14 bytes fit into the pipe's buffer, so writing them before there is a reader does not
    // block.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    LineReader reader(fds[0]);
    // The outer dereference unwraps the result and the inner one the optional line, which keeps
    // its line ending.
    EXPECT_EQ(**reader.next(), "one\n");
    EXPECT_EQ(**reader.next(), "two\r\n");
    EXPECT_EQ(**reader.next(), "three");
    // The end of input is a success without a line, and asking again gives the same answer.
    EXPECT_FALSE(reader.next()->has_value());
    EXPECT_FALSE(reader.next()->has_value());
    ::close(fds[0]);
}

TEST(Terminal, WaitReadableTimesOutWithoutInput) {
    TerminalPty pty;
    EXPECT_FALSE(*wait_readable(pty.slave, 1ms));
    // The terminal is still in line mode, so input becomes readable with the newline and not
    // before.
    ASSERT_EQ(::write(pty.master, "x\n", 2), 2);
    EXPECT_TRUE(*wait_readable(pty.slave, 2000ms));
}

}  // namespace
}  // namespace brelk::platform
