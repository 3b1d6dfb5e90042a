/*
 * Checks on a real process that a launched program is cut off from its launcher: own session and
 * group, another parent, no inherited descriptors, and standard input from /dev/null. A shell
 * script reports what it sees in a file, then waits for a release file so that it is still alive
 * while the test examines it. Failed starts are checked by their message.
 */
#include "brelk/desktop/detached_process_launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DetachedProcessLauncher, StartsAProgramInItsOwnSessionWithNothingOfOurs) {
    test_support::TempDir dir;
    const fs::path report = dir.path() / "report.txt";
    const fs::path script = dir.path() / "child.sh";
    // Writes its arguments, session and group ids, parent, working folder and open
    // descriptors, then waits for its release.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "{ printf '%s|' \"$@\"; echo; cut -d' ' -f4-6 /proc/$$/stat; pwd; "
           "ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; readlink /proc/$$/fd/0; } > \"$0.tmp\"\n"
           "mv \"$0.tmp\" " +
               report.string() +
               "\n"
               "while [ ! -e " +
               (dir.path() / "release").string() + " ]; do sleep 0.05; done\n";
    fs::permissions(script, fs::perms::owner_all);
    // A space, an empty argument and a leading dash show whether arguments pass through unsplit
    // and complete; the script ends each with a bar, giving "a b||--x|".
    const std::vector<std::string> args{"a b", "", "--x"};

    // A descriptor without close-on-exec must still not reach the program.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    const int leaked = ::dup2(null_fd, 57);
    ::close(null_fd);
    ASSERT_EQ(leaked, 57);
    auto started = DetachedProcessLauncher::Start(script.string(), args, dir.path().string());
    ::close(leaked);
    ASSERT_TRUE(started) << started.error().message;
    // The script writes to another name and renames it when done, so once the report exists it is
    // complete.
    ASSERT_TRUE(test_support::wait_for_change(dir.path(), [&] { return fs::exists(report); }));
    std::istringstream lines(read_file(report));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "a b||--x|");
    long sid = 0, pgid = 0, ppid = 0;
    std::getline(lines, line);
    // Fields 4 to 6 of /proc stat are the parent, process group and session ids. Group and session
    // both equal to the process's own id mean that it leads a new session.
    std::istringstream(line) >> ppid >> pgid >> sid;
    EXPECT_EQ(sid, started->Id);
    EXPECT_EQ(pgid, started->Id);
    EXPECT_NE(ppid, ::getpid());
    std::getline(lines, line);
    EXPECT_EQ(fs::path(line), dir.path());
    std::getline(lines, line);
    // The descriptors are sorted and each is followed by a space; 0 comes first, so 57 would have
    // a space on both sides.
    EXPECT_EQ(line.find(" 57 "), std::string::npos) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "/dev/null");
    EXPECT_TRUE(started->IsolatedFromParentJob);
    // Not our child: nothing for us to reap.
    EXPECT_EQ(::waitpid(started->Id, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The file ends the script's waiting loop; the negative id below then signals the whole group,
    // including a sleep still running.
    std::ofstream(dir.path() / "release") << "";
    ::kill(-started->Id, SIGKILL);
}

// Both failures give the same message with the program's path, even when the working folder is
// what is missing.
TEST(DetachedProcessLauncher, AMissingProgramFailsWithItsPath) {
    test_support::TempDir dir;
    const std::string missing = (dir.path() / "missing").string();
    auto started = DetachedProcessLauncher::Start(missing, {}, dir.path().string());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "command not found or could not be started: " + missing);
    // A working folder that does not exist fails the start too.
    auto elsewhere =
        DetachedProcessLauncher::Start("/bin/true", {}, (dir.path() / "nowhere").string());
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message, "command not found or could not be started: /bin/true");
}

}  // namespace
}  // namespace brelk::desktop
