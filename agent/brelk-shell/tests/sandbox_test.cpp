#include "brelk/shell/sandbox.hpp"

#include <gtest/gtest.h>

#include "brelk/platform/landlock.hpp"
#include "brelk/shell/runner.hpp"
#include "test_support.hpp"

namespace brelk::shell {
namespace {

using testing::TempDir;

TEST(SandboxChoice, FollowsTheSettings) {
    struct Case {
        SandboxSettings settings;
        bool sandboxed;
        std::vector<std::string> roots;
    };
    const std::vector<Case> cases{
        {{"/w", "/s", std::nullopt, false, false}, false, {}},
        {{"/w", "/s", std::nullopt, true, false, true}, false, {}},
        {{"/w", "/s", std::nullopt, true, true, false, true}, false, {}},
        {{"/w", "/s", std::nullopt, true, false, false, false, true}, true, {}},
        {{"/w", "/s", std::nullopt, true, true}, true, {}},
        {{"/w", "/s", std::string("/f"), false, true}, true, {"/w", "/f"}},
        {{"  ", "/s", std::string(""), false, true}, true, {}},
        {{"/w", "/s", std::nullopt, false, false, false, false, true}, false, {}},
        // A read-only session is sandboxed even when the write-sandbox switch is off.
        {{"/w", "/s", std::nullopt, true, false}, true, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto launcher = sandbox::prepare(cases[i].settings);
        EXPECT_EQ(launcher->sandboxed(), cases[i].sandboxed) << i;
        if (const auto* landlock = dynamic_cast<const LandlockLauncher*>(launcher.get())) {
            EXPECT_EQ(landlock->scratch_folder(), "/s");
            EXPECT_EQ(landlock->write_roots(), cases[i].roots) << i;
        }
    }
}

TEST(SandboxChoice, StartFailureTexts) {
    EXPECT_EQ(sandbox::spawn_failure("/bin/nothing").display(),
              "/bin/nothing could not be started (/bin/nothing).");
    std::string upper = runner::powershell_path();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(sandbox::spawn_failure(upper).display(),
              "Windows PowerShell 5.1 could not be started (" + upper + ").");
}

TEST(SandboxChoice, RequirePlainDir) {
    TempDir dir;
    EXPECT_EQ(sandbox::require_plain_dir((dir.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(sandbox::require_plain_dir(dir.path().string()), std::nullopt);
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");
    const auto link = (dir.path() / "link").string();
    EXPECT_EQ(sandbox::require_plain_dir(link),
              "Expected a directory without a link: " + link + ".");
}

class LandlockSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto abi = platform::landlock_abi_version(); !abi) {
            GTEST_SKIP() << "the kernel has no Landlock: " << abi.error().message();
        }
    }
};

TEST_F(LandlockSandbox, WriteSandboxAllowsOnlyItsRoots) {
    TempDir dir;
    const auto scratch = dir.path() / "session" / "scratch";
    const auto work = dir.path() / "work";
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    SandboxSettings settings{work.string(), scratch.string(), std::nullopt, false, true};
    auto launcher = sandbox::prepare(settings);
    ASSERT_TRUE(launcher->sandboxed());
    ASSERT_TRUE(launcher->prepare());
    EXPECT_TRUE(std::filesystem::is_directory(scratch));  // created by prepare

    ShellRunnerOptions options;
    options.working_directory = work.string();
    auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
    ShellRunRequest request;
    request.script =
        "echo in > inside.txt && echo ok-work\n"
        "echo s > '" +
        scratch.string() +
        "/s.txt' && echo ok-scratch\n"
        "echo out > '" +
        outside.string() +
        "/bad.txt' 2>/dev/null || echo refused\n"
        "(sh -c \"echo x > '" +
        outside.string() +
        "/child.txt'\") 2>/dev/null || echo child-refused\n"
        "mkdir '" +
        outside.string() +
        "/d' 2>/dev/null || echo mkdir-refused\n"
        "echo n > /dev/null && echo null-ok\n";
    auto result = runner->run_blocking(request);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->out.text(),
              "ok-work\nok-scratch\nrefused\nchild-refused\nmkdir-refused\nnull-ok\n");
    EXPECT_TRUE(std::filesystem::exists(work / "inside.txt"));
    EXPECT_TRUE(std::filesystem::exists(scratch / "s.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(LandlockSandbox, ReadOnlySessionMayWriteOnlyItsScratch) {
    TempDir dir;
    const auto scratch = dir.path() / "scratch";
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    auto launcher = sandbox::prepare(
        SandboxSettings{work.string(), scratch.string(), std::nullopt, true, true});
    ShellRunnerOptions options;
    options.working_directory = work.string();
    auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
    ShellRunRequest request;
    request.script =
        "cat /etc/hostname >/dev/null && echo read-ok; echo x > w.txt 2>/dev/null || echo refused; "
        "echo y > '" +
        scratch.string() + "/y.txt' && echo scratch-ok";
    auto result = runner->run_blocking(request);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->out.text(), "read-ok\nrefused\nscratch-ok\n");
    EXPECT_FALSE(std::filesystem::exists(work / "w.txt"));
}

TEST_F(LandlockSandbox, TemporaryFilesGoToTheSessionsTempFolder) {
    TempDir dir;
    const auto scratch = dir.path() / "scratch";
    const auto temp = scratch / "temp";
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(temp);
    for (const bool read_only : {true, false}) {
        auto launcher = sandbox::prepare(
            SandboxSettings{work.string(), scratch.string(), std::nullopt, read_only, true});
        ASSERT_TRUE(launcher->sandboxed());
        ShellRunnerOptions options;
        options.working_directory = work.string();
        options.temp_folder = temp;
        auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
        ShellRunRequest request;
        // Bash keeps a here-document beyond a pipe's 64 KiB in a temporary file.
        request.script = "echo \"$TMPDIR|$TMP|$TEMP\"\ncat <<'EOF' | wc -c\n" +
                         std::string(70000, 'x') + "\nEOF\n";
        auto result = runner->run_blocking(request);
        ASSERT_TRUE(result) << result.error().display();
        const std::string t = temp.string();
        EXPECT_EQ(result->out.text(), t + "|" + t + "|" + t + "\n70001\n") << result->err.text();
    }
    // Without the sandbox the inherited temp folder stays.
    ShellRunnerOptions plain;
    plain.working_directory = work.string();
    plain.temp_folder = temp;
    EXPECT_EQ(runner::build_child_environment(plain, {"TMPDIR=/tmp"}).at("TMPDIR"), "/tmp");
}

TEST(ShellLaunchers, CommandsHaveNoControllingTerminal) {
    TempDir dir;
    std::vector<ProcessLauncherPtr> launchers{std::make_shared<PlainLauncher>()};
    if (platform::landlock_abi_version()) {
        launchers.push_back(sandbox::prepare(SandboxSettings{
            dir.path().string(), (dir.path() / "scratch").string(), std::nullopt, false, true}));
    }
    for (const auto& launcher : launchers) {
        ShellRunnerOptions options;
        options.working_directory = dir.path().string();
        auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
        ShellRunRequest request;
        request.script =
            "(exec 3</dev/tty) 2>/dev/null && echo has-tty || echo no-tty; "
            "read -r _ _ _ _ _ session _ < /proc/$$/stat; [ \"$session\" = $$ ] && echo leader";
        auto result = runner->run_blocking(request);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->out.text(), "no-tty\nleader\n") << launcher->sandboxed();
    }
}

TEST_F(LandlockSandbox, LinkedWorkspaceIsRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "real");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    LandlockLauncher launcher((dir.path() / "scratch").string(), {(dir.path() / "link").string()});
    auto prepared = launcher.prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().display(),
              "Windows Low Integrity sandbox cannot label a symbolic link or junction workspace.");
    auto spawned = launcher.spawn(runner::shell_command_spec(ShellKind::Bash, "", {}));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), prepared.error());
}

}  // namespace
}  // namespace brelk::shell
