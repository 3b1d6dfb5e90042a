/*
 * Checks the steps of a desktop start in-process, without launching the desktop program. Arguments
 * are either settled early with an exit code and a text or read into launch options; a data folder
 * is then claimed, or the project is left there as a request file for the holder to collect. The
 * question whether the start may be animated goes through a process runner, which is scripted in
 * one test and real in another. Tests that touch files work in a temporary folder of their own, so
 * they share no state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/test_support/undeletable.hpp"
#include "desktop_command_line.hpp"
#include "desktop_instance.hpp"
#include "launch_options.hpp"
#include "startup_motion.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Looser than TakeRequests on purpose of counting: it also lists folders and files not ending in
// .json, so it shows what was left behind.
std::vector<fs::path> requests_in(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with("open-")) files.push_back(entry.path());
    return files;
}

// Names must match exactly, and the first exact --project wins. In the case with "--PROJECT", that
// word and its "x" are skipped, and the later "--project x" gives /home/me/work/x. A --project
// without a value counts as no project.
TEST(LaunchOptions, ReadsTheFirstProjectAndTheExactBackgroundFlag) {
    // The working directory is passed in, so the results do not depend on where the test runs and
    // the paths need not exist. "../r/" becomes /home/me/r: the dots are resolved and the trailing
    // slash is dropped.
    const fs::path cwd = "/home/me/work";
    struct Case {
        std::vector<std::string> args;
        LaunchOptions expected;
    } cases[] = {
        {{}, {}},
        {{"--project", "./r"}, {"/home/me/work/r", false, {}}},
        {{"--project", "../r/"}, {"/home/me/r", false, {}}},
        {{"--project", "/abs/p", "--project", "/other"}, {"/abs/p", false, {}}},
        {{"--project"}, {}},
        {{"--background"}, {std::nullopt, true, {}}},
        {{"--Background"}, {}},
        {{"--PROJECT", "x", "--background", "--project", "x"}, {"/home/me/work/x", true, {}}},
        {{"stray", "--endpoint", "e"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchOptions::From(c.args, cwd), c.expected) << ::testing::PrintToString(c.args);
    std::ostringstream text;
    // An empty PairedDesktop prints as nothing, which leaves two spaces before the closing brace;
    // the flag prints as "True" with a capital.
    text << LaunchOptions{"/p", true, {}};
    EXPECT_EQ(text.str(), "LaunchOptions { Project = /p, Background = True, PairedDesktop =  }");
}

// The scan has to know which options take a value: in {"--project", "--help"} the second word is
// the project, so no help is shown. Values must be separate arguments, which makes "--project=/p"
// unknown as a whole.
TEST(DesktopCommandLineEarlyExit, SettlesHelpVersionAndUnknownOptionsAndLeavesTheRestToTheStart) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> code;  // none: the start goes on
        bool usage;               // the usage text is printed
    } cases[] = {
        {{}, std::nullopt, false},
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"-?"}, 0, true},
        {{"--background", "--help"}, 0, true},
        {{"--version"}, 0, false},
        {{"--project", "/p", "--version"}, 0, false},
        // A value is never taken for an option.
        {{"--project", "--help"}, std::nullopt, false},
        {{"--endpoint", "-x"}, std::nullopt, false},
        {{"--endpoint"}, std::nullopt, false},
        // Other arguments and the toolkit's own options are left alone.
        {{"repo", "--background"}, std::nullopt, false},
        {{"-platform", "offscreen", "--style", "fusion", "-reverse", "-qmljsdebugger=port:1"},
         std::nullopt,
         false},
        {{"--bogus"}, DesktopCommandLine::kUnknownOption, true},
        {{"--Background"}, DesktopCommandLine::kUnknownOption, true},
        {{"--project=/p"}, DesktopCommandLine::kUnknownOption, true},
        {{"-platformx"}, DesktopCommandLine::kUnknownOption, true},
        // --state-dir is the layout's to refuse, whatever stands around it.
        {{"--bogus", "--state-dir"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const auto early = DesktopCommandLine::EarlyExitOf(c.args);
        // Fatal, because the lines below read both values. With no early exit expected and none
        // given, the case ends at the next line.
        ASSERT_EQ(early.has_value(), c.code.has_value());
        if (!early) continue;
        EXPECT_EQ(early->Code, *c.code);
        // Success speaks on standard output and refusal on the error output, and the other stream
        // must stay empty.
        const std::string& shown = early->Code == 0 ? early->Out : early->Err;
        EXPECT_EQ((early->Code == 0 ? early->Err : early->Out), "");
        EXPECT_EQ(shown.find("Usage:\n  Brelk.Tov [options]") != std::string::npos, c.usage)
            << shown;
        // Comparing with the first argument works because each refused case in the table puts its
        // bad option first.
        if (early->Code != 0) {
            EXPECT_TRUE(shown.starts_with("Unrecognized command or argument '" + c.args[0] + "'."));
        }
        // The cases with a code but no usage text are the version requests, whose output must be
        // the version line and nothing more.
        if (!c.usage) {
            EXPECT_EQ(shown, DesktopCommandLine::VersionText() + "\n");
        }
    }
}

// All claims are made in one process, so the lock must also hold between two instances there;
// POSIX record locks, which belong to a process, would let the second one in. The folder "other"
// does not exist beforehand, and claiming it must still succeed.
TEST(DesktopInstance, OneClaimPerFolderAndTheSecondForwardsItsProject) {
    TempDir tmp;
    DesktopInstance first(tmp.path());
    DesktopInstance second(tmp.path());
    DesktopInstance elsewhere(tmp / "other");
    EXPECT_EQ(DesktopEntry::ShouldStart(first, "/p/a"), true);
    EXPECT_EQ(DesktopEntry::ShouldStart(elsewhere, std::nullopt), true);
    EXPECT_EQ(DesktopEntry::ShouldStart(second, "/p/b"), false);
    auto files = requests_in(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // "open-" and ".json" take 5 characters each and the identifier 32, giving 42.
    EXPECT_TRUE(name.size() == 42 && name.ends_with(".json")) << name;
    EXPECT_EQ(read_text(files[0]), R"({"project":"/p/b"})");

    // Once released, the folder can be claimed again.
    first.Release();
    // The instance that was refused before can claim now, so a failed attempt does not spoil it.
    EXPECT_TRUE(second.Claim());
}

TEST(DesktopInstance, TakeRequestsConsumesReadableRequestsAndLeavesTheRest) {
    TempDir tmp;
    DesktopInstance instance(tmp.path());
    // Forwarding needs no claim on the folder; it only leaves a file there.
    ASSERT_TRUE(instance.Forward("/p/a"));
    ASSERT_TRUE(instance.Forward(std::nullopt));
    write_text(tmp / "open-broken.json", "{not json");
    write_text(tmp / "open-notes.txt", R"({"project":"/x"})");
    fs::create_directory(tmp / "open-folder.json");

    auto taken = instance.TakeRequests();
    ASSERT_FALSE(taken.Failure);
    ASSERT_EQ(taken.Requests.size(), 2u);
    std::vector<std::optional<std::string>> projects;
    for (const auto& a : taken.Requests) projects.push_back(a.Project);
    // The test does not rely on the order in which requests are returned. An empty optional sorts
    // before any string, so the request without a project comes first.
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, (std::vector<std::optional<std::string>>{std::nullopt, "/p/a"}));
    EXPECT_TRUE(fs::exists(tmp / "open-broken.json"));
    EXPECT_TRUE(fs::exists(tmp / "open-notes.txt"));
    // Left are the broken JSON, the .txt file and the folder; the two valid requests were deleted
    // when taken.
    EXPECT_EQ(requests_in(tmp.path()).size(), 3u);

    // A second call finds nothing new, and the unreadable leftovers do not turn into a failure, so
    // they cannot block later requests.
    auto again = instance.TakeRequests();
    ASSERT_FALSE(again.Failure);
    EXPECT_TRUE(again.Requests.empty());
    // A missing folder is reported as an Io failure with an empty list, which tells it apart from
    // a folder that merely has no requests.
    DesktopInstance gone(tmp / "missing");
    const auto none = gone.TakeRequests();
    EXPECT_TRUE(none.Requests.empty());
    ASSERT_TRUE(none.Failure);
    EXPECT_EQ(none.Failure->kind, ErrorKind::Io);
}

// A request whose file cannot be deleted is still handed over, with the failure beside it.
TEST(DesktopInstance, ARequestThatCannotBeDeletedIsStillTaken) {
    TempDir tmp;
    DesktopInstance instance(tmp.path());
    ASSERT_TRUE(instance.Forward("/p/a"));
    const auto files = requests_in(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    // Made after Forward because it needs the finished file's path, and kept alive until
    // TakeRequests has tried to delete that file.
    const test_support::Undeletable kept(files.front());
    if (!kept.held()) GTEST_SKIP() << "no way to keep a file from being deleted here";
    const auto taken = instance.TakeRequests();
    ASSERT_EQ(taken.Requests.size(), 1u);
    EXPECT_EQ(taken.Requests.front().Project, std::optional<std::string>("/p/a"));
    // Requests and Failure can be filled at the same time, so a caller must not drop the requests
    // on seeing a failure.
    ASSERT_TRUE(taken.Failure);
    EXPECT_EQ(taken.Failure->kind, ErrorKind::Io);
}

// Stands in for a real process: every call gives the same prepared answer, success or error, and
// records what was asked. The cancellation token is ignored, so a reaction to it must come from
// the code under test.
class ScriptedRunner final : public IProcessRunner {
  public:
    explicit ScriptedRunner(Result<std::string> answer) : answer_(std::move(answer)) {}
    std::vector<std::string> asked;
    Result<std::string> Run(std::string_view program, std::span<const std::string> arguments,
                            const common::CancellationToken&) override {
        // Program and arguments go into one flat list that grows with each call, so comparing the
        // whole list also proves that just one command was run.
        asked.emplace_back(program);
        for (const auto& a : arguments) asked.push_back(a);
        return answer_;
    }

  private:
    Result<std::string> answer_;
};

// The output is trimmed before it is compared: "  false " still means no motion. Empty or other
// text allows motion, and so does a gsettings that cannot be started, as on a system without it. A
// cancelled query is the one error that forbids it.
TEST(StartupMotion, StillForFalseOrOneAndMovingOtherwise) {
    struct Case {
        Result<std::string> answer;
        bool allowed;
    } cases[] = {
        {"true\n", true},
        {"false\n", false},
        {"  false ", false},
        {"1", false},
        {"", true},
        {"0", true},
        {std::unexpected(Error::not_found("command not found or could not be started: gsettings")),
         true},
        {std::unexpected(Error::cancelled("The operation was cancelled.")), false},
    };
    for (const auto& c : cases) {
        // Shared with the StartupMotion so that the test can read the recorded command afterwards.
        auto runner = std::make_shared<ScriptedRunner>(c.answer);
        StartupMotion motion(runner);
        EXPECT_EQ(motion.IsAllowed({}), c.allowed)
            << (c.answer ? *c.answer : c.answer.error().message);
        EXPECT_EQ(runner->asked,
                  (std::vector<std::string>{"gsettings", "get", "org.gnome.desktop.interface",
                                            "enable-animations"}));
    }
    common::CancellationToken cancelled;
    cancelled.cancel();
    // The runner would answer "true" and does not look at the token, so the refusal shows that
    // IsAllowed checks for cancellation itself.
    EXPECT_FALSE(StartupMotion(std::make_shared<ScriptedRunner>("true")).IsAllowed(cancelled));
}

TEST(SystemProcessRunner, GivesTheOutputOrWhyTheProgramDidNotStart) {
    SystemProcessRunner runner;
    // The doubled backslash reaches the shell as \n, which printf turns into a newline. The
    // expected result still has that newline: the runner does not trim, its caller does.
    const std::string args[] = {"-c", "printf 'false\\n'"};
    EXPECT_EQ(runner.Run("/bin/sh", args, {}), "false\n");
    auto missing = runner.Run("/nonexistent/gsettings", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "command not found or could not be started: /nonexistent/gsettings");
    common::CancellationToken token;
    token.cancel();
    // The token is already cancelled, and the sleep is long so that a runner ignoring it would be
    // noticed: it would return success after 30 seconds, not a Cancelled error.
    const std::string sleep_args[] = {"-c", "sleep 30"};
    auto cancelled = runner.Run("/bin/sh", sleep_args, token);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace brelk::desktop
