/*
 * Checks which launcher the sandbox settings lead to and what a command started through it can
 * write. sandbox::prepare chooses the launcher, the launcher's own prepare() readies its folders,
 * and ShellRunner starts Bash through it. The fixture tests do this against the real kernel and
 * are skipped where Landlock is absent. refused_write_note covers the other half: it looks for
 * permission errors in a command's output and names a path only if the sandbox accounts for the
 * refusal, and the runner puts that note in the result and its JSON.
 */
#include "brelk/shell/sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
        // The write roots expected of a Landlock launcher. A read-only session has none, and blank
        // paths such as two spaces or an empty string are left out.
        std::vector<std::string> roots;
    };
    // The settings are given by position: working folder, scratch folder, an optional further
    // root, the read-only flag, the write-sandbox flag, then three more flags. Either of the first
    // two of those three turns the sandbox off, even for a read-only session. The last one makes
    // no difference to the choice in these rows.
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
        // The cast gives null for an unsandboxed launcher, so the folders are compared only where
        // there are some.
        if (const auto* landlock = dynamic_cast<const LandlockLauncher*>(launcher.get())) {
            EXPECT_EQ(landlock->scratch_folder(), "/s");
            EXPECT_EQ(landlock->write_roots(), cases[i].roots) << i;
        }
    }
}

TEST(SandboxChoice, StartFailureTexts) {
    // Other programs get the general wording, which repeats the path in brackets.
    EXPECT_EQ(sandbox::spawn_failure("/bin/nothing").display(),
              "/bin/nothing could not be started (/bin/nothing).");
    // The PowerShell path is recognised whatever its case, and the message still shows the
    // spelling that was passed in.
    std::string upper = runner::powershell_path();
    // std::toupper is undefined for negative values, so the character passes through unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(sandbox::spawn_failure(upper).display(),
              "Windows PowerShell 5.1 could not be started (" + upper + ").");
}

TEST(SandboxChoice, RequirePlainDir) {
    TempDir dir;
    // An empty optional means no objection. A folder that does not exist yet is accepted, since
    // there is no link to refuse.
    EXPECT_EQ(sandbox::require_plain_dir((dir.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(sandbox::require_plain_dir(dir.path().string()), std::nullopt);
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");
    const auto link = (dir.path() / "link").string();
    // The link leads to an ordinary directory and is refused all the same: the path itself is
    // judged, not its target.
    EXPECT_EQ(sandbox::require_plain_dir(link),
              "Expected a directory without a link: " + link + ".");
}

TEST(SandboxRefusals, NameTheRefusedPathOnlyWhenItLiesOutside) {
    TempDir dir;
    const auto work = (dir.path() / "work").string();
    const auto outside = (dir.path() / "outside").string();
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(outside);
    // The first place ends in a slash, which must not stop it from matching the paths below it.
    // The true says that the workspace is writable, which selects the wording used in `kept`.
    const sandbox::WritablePlaces writable{{work + "/", (dir.path() / "scratch").string()}, true};
    const std::string kept = "The sandbox kept this command's writes inside the workspace: ";
    struct Case {
        std::string output;
        std::optional<std::string> note;
    };
    // The rows copy the wording of different tools. The path may stand before or after the
    // refusal, bare or in quotes, and the phrase counts in either case of its first letter. Paths
    // are normalised before they are compared, so outside/../work/y.txt lands in the workspace and
    // gets no note.
    const std::vector<Case> cases{
        {"bash: line 3: " + outside + "/bad.txt: Permission denied\n",
         kept + outside + "/bad.txt is outside it."},
        {"mkdir: cannot create directory '" + outside + "/d': Permission denied\n",
         kept + outside + "/d is outside it."},
        {"sh: 1: cannot create " + outside + "/c.txt: Permission denied\n",
         kept + outside + "/c.txt is outside it."},
        {"PermissionError: [Errno 13] Permission denied: '" + outside + "/p.txt'\n",
         kept + outside + "/p.txt is outside it."},
        {"Error: EACCES: permission denied, open '" + outside + "/n.txt'\n",
         kept + outside + "/n.txt is outside it."},
        {"touch: can't touch '" + outside + "/t.txt': Permission denied\n",
         kept + outside + "/t.txt is outside it."},
        // Relative paths are read from the working folder.
        {"bash: line 1: ../outside/r.txt: Permission denied\n",
         kept + outside + "/r.txt is outside it."},
        // The first outside path of several lines.
        {"ok\nbash: w.txt: Permission denied\nbash: " + outside + "/a: Permission denied\n",
         kept + outside + "/a is outside it."},
        // Inside the workspace or the scratch folder: never claimed.
        {"bash: line 1: " + work + "/x.sh: Permission denied\n", std::nullopt},
        {"bash: ./run.sh: Permission denied\n", std::nullopt},
        {"bash: " + outside + "/../work/y.txt: Permission denied\n", std::nullopt},
        {"bash: " + (dir.path() / "scratch" / "s.txt").string() + ": Permission denied\n",
         std::nullopt},
        // No path, or no refusal.
        {"error: Permission denied\n", std::nullopt},
        {"fatal: could not read " + outside + "/a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The last argument is the folder that relative paths are resolved against:
        // ../outside/r.txt read from work becomes outside/r.txt.
        EXPECT_EQ(sandbox::refused_write_note(cases[i].output, writable, work), cases[i].note)
            << i << ": " << cases[i].output;
    }
    // A place this process cannot write either: the file system refused it, not the sandbox.
    // (Permission bits do not hold back root.)
    if (::geteuid() != 0) {
        const auto locked = dir.path() / "locked";
        std::filesystem::create_directories(locked);
        // Without the write bit this process cannot create files there either, which is how an
        // ordinary refusal is told apart from one by the sandbox.
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        // The folder a does not exist in the second path, so the decision has to rest on a folder
        // further up.
        for (const auto& path : {locked.string() + "/new.txt", locked.string() + "/a/b"}) {
            EXPECT_EQ(sandbox::refused_write_note("bash: " + path + ": Permission denied\n",
                                                  writable, work),
                      std::nullopt)
                << path;
        }
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
    // A read-only session's sandbox keeps even the workspace out.
    const sandbox::WritablePlaces read_only{{(dir.path() / "scratch").string()}, false};
    EXPECT_EQ(
        sandbox::refused_write_note("bash: w.txt: Permission denied\n", read_only, work),
        "The sandbox of this read-only session kept this command from writing " + work + "/w.txt.");
}

// Tests in this fixture need a kernel with Landlock.
class LandlockSandbox : public ::testing::Test {
  protected:
    // GTEST_SKIP here also keeps the test body from running, so a kernel without Landlock gives a
    // skip rather than a failure.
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
    // This folder must exist beforehand. Otherwise the writes into it would fail for want of a
    // folder, and the test would prove nothing about the sandbox.
    std::filesystem::create_directories(outside);
    // No further root, not read-only, write sandbox on: the work folder becomes the one root
    // besides scratch.
    SandboxSettings settings{work.string(), scratch.string(), std::nullopt, false, true};
    auto launcher = sandbox::prepare(settings);
    ASSERT_TRUE(launcher->sandboxed());
    ASSERT_TRUE(launcher->prepare());
    EXPECT_TRUE(std::filesystem::is_directory(scratch));  // created by prepare

    ShellRunnerOptions options;
    options.working_directory = work.string();
    auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
    ShellRunRequest request;
    // Each step prints a word for success or refusal, so the output records every decision in
    // order. The sh step checks that a child process is held by the same rules, and the last step
    // that /dev/null stays writable although it is not among the roots.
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
    // Not even an empty file or folder may appear: a refusal has to come before anything is
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(LandlockSandbox, AFailedCommandSaysTheSandboxRefusedItsWrite) {
    TempDir dir;
    const auto scratch = dir.path() / "scratch";
    const auto work = dir.path() / "work";
    const auto outside = dir.path() / "outside";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(outside);
    auto launcher = sandbox::prepare(
        SandboxSettings{work.string(), scratch.string(), std::nullopt, false, true});
    ShellRunnerOptions options;
    options.working_directory = work.string();
    auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
    struct Case {
        std::string script;
        std::optional<std::string> note;
    };
    const std::string kept = "The sandbox kept this command's writes inside the workspace: ";
    // The mkdir row sends its refusal to standard output, so both streams must be searched for it.
    // In the t.sh row the script has no execute bit: that refusal is the file system's and
    // concerns a path inside the workspace.
    const std::vector<Case> cases{
        {"echo out > '" + outside.string() + "/bad.txt'",
         kept + outside.string() + "/bad.txt is outside it."},
        {"mkdir '" + outside.string() + "/d' 2>&1", kept + outside.string() + "/d is outside it."},
        {"touch ../outside/made.txt", kept + outside.string() + "/made.txt is outside it."},
        // A relative path after the command changed folder cannot be placed: said nothing of.
        {"cd ../outside && touch made.txt", std::nullopt},
        // Writes inside succeed; an unrelated failure says nothing of the sandbox.
        {"echo in > inside.txt && exit 3", std::nullopt},
        {"printf '#!/bin/sh\\n' > t.sh && ./t.sh", std::nullopt},
        // A refusal that did not fail the command is the command's own business.
        {"echo out > '" + outside.string() + "/quiet.txt' || true", std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ShellRunRequest request;
        request.script = cases[i].script;
        auto result = runner->run_blocking(request);
        ASSERT_TRUE(result) << result.error().display();
        // A note needs a command that failed as well as an outside path. The quiet.txt row prints
        // a refusal but ends with exit code 0, so it gets none.
        EXPECT_EQ(result->sandbox_note, cases[i].note) << i << ": " << result->err.text();
        const auto json = result->to_json();
        // The key is left out when there is no note, rather than written as null.
        EXPECT_EQ(json.contains("sandbox"), cases[i].note.has_value()) << i;
        if (cases[i].note) {
            EXPECT_EQ(json.at("sandbox"), *cases[i].note);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    // The same refusal without the sandbox is the file system's, and says nothing of one.
    auto plain = ShellRunner::create(options, std::make_shared<PlainLauncher>(), ShellKind::Bash);
    ShellRunRequest request;
    // This write fails with no sandbox involved, so a note here would blame the wrong thing.
    request.script = "echo x > /proc/version";
    auto result = plain->run_blocking(request);
    ASSERT_TRUE(result);
    EXPECT_NE(result->exit_code, 0);
    EXPECT_EQ(result->sandbox_note, std::nullopt);
}

TEST_F(LandlockSandbox, ReadOnlySessionMayWriteOnlyItsScratch) {
    TempDir dir;
    const auto scratch = dir.path() / "scratch";
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    // Both flags are on, and read-only wins: the work folder is no longer a write root. The test
    // does not create scratch or call prepare(), so the write to y.txt also shows that starting a
    // command gets the folder ready.
    auto launcher = sandbox::prepare(
        SandboxSettings{work.string(), scratch.string(), std::nullopt, true, true});
    ShellRunnerOptions options;
    options.working_directory = work.string();
    auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
    ShellRunRequest request;
    // The first step reads a file outside every root, since the sandbox limits writes and leaves
    // reading open.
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
    // The temp folder lies inside scratch, which is writable in both kinds of session, so no extra
    // root is needed for it.
    const auto temp = scratch / "temp";
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(temp);
    // Read-only sessions and write-sandboxed ones must behave alike here, although their write
    // roots differ.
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
        // All three variables name the session's folder. The count is the 70,000 characters plus
        // the newline that ends the here-document's line; if Bash could not write its temporary
        // file, the count would be wrong.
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
    // The plain launcher is tested on every kernel and the Landlock one is added where possible.
    // That is why this test stays out of the fixture, which would skip both.
    if (platform::landlock_abi_version()) {
        launchers.push_back(sandbox::prepare(SandboxSettings{
            dir.path().string(), (dir.path() / "scratch").string(), std::nullopt, false, true}));
    }
    for (const auto& launcher : launchers) {
        ShellRunnerOptions options;
        options.working_directory = dir.path().string();
        auto runner = ShellRunner::create(options, launcher, ShellKind::Bash);
        ShellRunRequest request;
        // Opening /dev/tty fails for a process without a controlling terminal. The sixth field of
        // /proc/$$/stat is the session id; when it equals the shell's own process id, the shell
        // leads a session of its own and has left the caller's terminal behind.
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
    // Built directly, with the link as its write root, so the refusal comes from the launcher's
    // own prepare().
    LandlockLauncher launcher((dir.path() / "scratch").string(), {(dir.path() / "link").string()});
    auto prepared = launcher.prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().display(),
              "Windows Low Integrity sandbox cannot label a symbolic link or junction workspace.");
    // A launcher that could not be prepared must report the same error again here instead of
    // starting the command without its sandbox.
    auto spawned = launcher.spawn(runner::shell_command_spec(ShellKind::Bash, "", {}));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), prepared.error());
}

}  // namespace
}  // namespace brelk::shell
