/*
 * Covers the layer that finds the git program, builds its command line, runs it and turns the
 * result into text or parsed diff files. Small shell scripts stand in for git where a test has to
 * see the arguments, the environment or the number of runs; most of them hand over to the real git
 * afterwards. The runner tests share a fixture whose script logs its arguments, and some replace
 * that script to force a time-out or a flood of error output. The last test covers the service's
 * own revision counter, change callback and trust check.
 */
#include "brelk/tov_git/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

using test_support::TempDir;

// Overwrites the first entry, so the fixture's environment has to begin with PATH.
std::vector<std::string> with_path(const TempDir& tmp, std::string path) {
    auto env = testing::fixed_git_environment(tmp.path().string());
    env[0] = "PATH=" + path;
    return env;
}

TEST(GitProcess, UnquotePathTable) {
    struct Case {
        std::string in, out;
    };
    // Only quoted input is decoded, and a lone quote mark stays as it is. An octal escape needs
    // three digits and must fit a byte: \303 is decoded, but \12 is too short and \477 is 319, so
    // both stay as written. The byte \377 is not valid UTF-8 and becomes the replacement
    // character. An unknown escape such as \q loses its backslash.
    const std::vector<Case> cases{
        {"plain name.txt", "plain name.txt"},
        {"\"caf\\303\\251\"", "caf\xc3\xa9"},
        {"\"\\q\"", "q"},
        {"\"\\477\"", "\\477"},
        {"\"a\\12\"", "a\\12"},
        {"\"tab\\there\"", "tab\there"},
        {"\"q\\\"x\\\\y\"", "q\"x\\y"},
        {"\"x\"\r\r", "x"},
        {"\"", "\""},
        {"\"\\377\"", "\xef\xbf\xbd"},
        {"\"\\9ab\"", "\\9ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(process::unquote_path(c.in), c.out) << c.in;
}

// The fields are stdout, stderr and exit code. Text made only of whitespace counts as empty, so "
// \n" on stderr falls through to the code.
TEST(GitProcess, FailureTextPrefersStderrThenStdoutThenCode) {
    EXPECT_EQ(process::failure_text({"out", "  fatal: no\n", 128}), "fatal: no");
    EXPECT_EQ(process::failure_text({"  message \n", "", 1}), "message");
    EXPECT_EQ(process::failure_text({"", " \n", 128}), "git exited with code 128.");
    EXPECT_EQ(process::failure_text({"", "", -1}), "git exited with code -1.");
}

TEST(GitProcess, CandidatesFollowPathThenFixedLocationsWithoutRepeats) {
    TempDir tmp("brelk-git");
    std::filesystem::create_directories(tmp / "a");
    std::filesystem::create_directories(tmp / "b" / "git");  // a folder named git is no candidate
    testing::write_script(tmp / "a" / "git", "exit 0\n");
    const auto a = (tmp / "a").string();
    const auto path = " " + a + " ::" + (tmp / "b").string() + ":" + a;
    const auto fixed = (tmp / "a" / "git").string();
    EXPECT_EQ(process::git_candidates(path, {fixed, "/nonexistent/git"}, "git"),
              (std::vector<std::string>{fixed, fixed}));
    // When no candidate exists on disk the bare name is returned, which leaves the lookup to
    // whoever starts the process.
    EXPECT_EQ(process::git_candidates(std::nullopt, {"/nonexistent/git"}, "git"),
              (std::vector<std::string>{"git"}));
}

TEST(GitProcess, LocatesGitOnceAndRemembersIt) {
    TempDir tmp("brelk-git");
    std::filesystem::create_directories(tmp / "bin");
    // The script adds a line to the probes file each time it runs, so the file shows how often git
    // was really started.
    testing::write_script(tmp / "bin" / "git", "echo probe >> " + (tmp / "probes").string() +
                                                   "\nexec /usr/bin/git \"$@\"\n");
    GitService service(
        {.environment = with_path(tmp, (tmp / "bin").string()), .fixed_locations = {}});
    const auto first = process::locate_git(service);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, (tmp / "bin" / "git").string());
    EXPECT_TRUE(first->version.starts_with("git version ")) << first->version;
    EXPECT_EQ(process::locate_git(service), first);
    // One line after two lookups: the second answer came from the service's memory.
    EXPECT_EQ(test_support::read_text(tmp / "probes"), "probe\n");
}

TEST(GitProcess, MissingGitIsRememberedAndRequireGitGivesTheText) {
    TempDir tmp("brelk-git");
    GitService service(
        {.environment = with_path(tmp, (tmp / "none").string()), .fixed_locations = {}});
    EXPECT_FALSE(process::locate_git(service));
    EXPECT_FALSE(process::locate_git(service));
    auto required = require_git(service);
    ASSERT_FALSE(required);
    EXPECT_FALSE(required.error().message.empty());
    // The message must be the text meant for people, not the key it is looked up by.
    EXPECT_NE(required.error().message, "GitNotInstalled");
}

// Puts a logging script in front of git. Each run appends its arguments, one per line, and then a
// "--" line as the end mark, before handing over to the real program. Commands tested this way
// can't hold an argument that ends in "--" or contains a newline, or the log would be split in the
// wrong place.
class GitRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp_ / "bin");
        testing::write_script(tmp_ / "bin" / "git", "printf '%s\\n' \"$@\" >> " + log().string() +
                                                        "\n"
                                                        "printf -- '--\\n' >> " +
                                                        log().string() +
                                                        "\nexec /usr/bin/git \"$@\"\n");
        install_ = GitInstall{(tmp_ / "bin" / "git").string(), "git version test"};
        testing::make_repo(repo());
    }
    std::filesystem::path repo() const { return tmp_ / "repo"; }
    std::filesystem::path log() const { return tmp_ / "argv.log"; }
    // Returns the arguments of the latest run only, so runs made earlier in a test don't disturb
    // the comparison. The log is cut at each end mark, and the last piece is then split into
    // lines.
    std::vector<std::string> last_argv() const {
        auto text = test_support::read_text(log());
        std::vector<std::string> runs;
        std::size_t start = 0;
        while (true) {
            auto end = text.find("--\n", start);
            if (end == std::string::npos) break;
            runs.push_back(text.substr(start, end - start));
            // Skips the three characters of the end mark, "--" and its newline.
            start = end + 3;
        }
        std::vector<std::string> argv;
        if (runs.empty()) return argv;
        std::string_view last = runs.back();
        while (!last.empty()) {
            // The script ends each argument with a newline, so the search always succeeds here. A
            // miss would make nl + 1 wrap to 0 and the loop would never advance.
            auto nl = last.find('\n');
            argv.emplace_back(last.substr(0, nl));
            last.remove_prefix(nl + 1);
        }
        return argv;
    }

    TempDir tmp_{"brelk-git"};
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string())}};
    GitInstall install_;
};

// No trust check has been set, and the service then treats each folder as trusted.
TEST_F(GitRunner, TrustedRunsCarryOnlyThePrefix) {
    auto out = process::run_git(
        service_, process::GitCommand::make(repo().string(), {"rev-parse", "HEAD"}), install_);
    EXPECT_EQ(out.code, 0);
    // Forty characters of commit id and the newline: the output is passed on untrimmed.
    EXPECT_EQ(out.stdout_text.size(), 41u);
    EXPECT_EQ(last_argv(),
              (std::vector<std::string>{"--no-pager", "-c", "core.quotepath=false", "-c",
                                        "core.editor=true", "rev-parse", "HEAD"}));
}

TEST_F(GitRunner, UntrustedRunsAreHardened) {
    std::string asked;
    // Records the folder as well as refusing it, to show that the question is asked about the
    // command's own folder.
    service_.set_trust_check([&](const std::string& folder) {
        asked = folder;
        return false;
    });
    auto out = process::run_git(
        service_, process::GitCommand::make(repo().string(), {"diff", "--stat"}), install_);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(asked, repo().string());
    // The extra -c settings override repository configuration that can make git start other
    // programs. They must stand before the subcommand, while the two diff flags are valid only
    // after it and so go between "diff" and the caller's own arguments.
    EXPECT_EQ(last_argv(),
              (std::vector<std::string>{
                  "--no-pager", "-c", "core.quotepath=false", "-c", "core.editor=true", "-c",
                  "core.fsmonitor=false", "-c", "core.hooksPath=", "-c", "diff.external=", "-c",
                  "core.pager=cat", "diff", "--no-ext-diff", "--no-textconv", "--stat"}));

    auto command = process::GitCommand::make(repo().string(), {"status"});
    // The trust callback still refuses, but this command opts out of asking. Five prefix arguments
    // and "status" make 6.
    command.check_trust = false;
    (void)process::run_git(service_, command, install_);
    EXPECT_EQ(last_argv().size(), 6u);
}

TEST_F(GitRunner, EnvironmentAndMissingFolder) {
    testing::write_script(tmp_ / "bin" / "git",
                          "echo \"$GIT_TERMINAL_PROMPT $GIT_PAGER $GIT_OPTIONAL_LOCKS $(pwd)\"\n");
    auto out = process::run_git(service_, process::GitCommand::make(repo().string(), {}), install_);
    EXPECT_EQ(out.stdout_text, "0 cat 0 " + repo().string() + "\n");
    // A folder that doesn't exist is no failure: the command runs in the current directory of the
    // calling process instead.
    out = process::run_git(service_, process::GitCommand::make((tmp_ / "missing").string(), {}),
                           install_);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.stdout_text, "0 cat 0 " + std::filesystem::current_path().string() + "\n");
}

TEST_F(GitRunner, ExitCodesAndStartFailures) {
    auto out = process::run_git(
        service_, process::GitCommand::make(repo().string(), {"rev-parse", "nosuch"}), install_);
    // 128 is git's own exit code for a fatal error, while -1 below means that no process could be
    // started. In both cases there is text to show.
    EXPECT_EQ(out.code, 128);
    EXPECT_FALSE(process::failure_text(out).empty());
    out = process::run_git(service_, process::GitCommand::make(repo().string(), {"status"}),
                           GitInstall{(tmp_ / "nope").string(), ""});
    EXPECT_EQ(out.code, -1);
    EXPECT_FALSE(out.stderr_text.empty());
}

TEST_F(GitRunner, TimeOutNamesTheCommandsOwnLimitAfterTheOneSecondFloor) {
    // exec replaces the shell with sleep, so ending the process ends the sleep too and leaves no
    // child holding the pipes open.
    testing::write_script(tmp_ / "bin" / "git", "exec sleep 30\n");
    auto command = process::GitCommand::make(repo().string(), {"status"});
    command.timeout_ms = 200;
    const auto start = std::chrono::steady_clock::now();
    auto out = process::run_git(service_, command, install_);
    // The limit asked for is 200 ms, but the run lasts at least about a second. 950 leaves some
    // slack for timers, and the message still names the 200 ms from the command.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(out.code, -1);
    EXPECT_EQ(out.stderr_text, "git command timed out after 200ms");

    auto diff = process::run_git_diff(service_, command, install_);
    EXPECT_EQ(diff.code, -1);
    EXPECT_EQ(diff.stderr_text, "git command timed out after 200ms");
}

// The script writes 100,000 bytes to stderr before git prints its diff. That is more than a Linux
// pipe holds by default, so stderr has to be read to its end even though only the capped part is
// kept; otherwise the script would block and no diff would arrive.
TEST_F(GitRunner, StreamedDiffParsesFilesAndCapsStderr) {
    testing::write_file(repo() / "README.md", "hello\nworld\n");
    testing::write_script(
        tmp_ / "bin" / "git",
        "head -c 100000 /dev/zero | tr '\\000' x >&2\nexec /usr/bin/git \"$@\"\n");
    auto out = process::run_git_diff(service_, process::GitCommand::make(repo().string(), {"diff"}),
                                     install_);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.stderr_text.size(), process::diff_stderr_cap);
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].path, "README.md");
    EXPECT_EQ(out.files[0].added, 1u);
    EXPECT_EQ(out.files[0].kind, parsers::DiffKind::Modified);

    // A diff that exits non-zero gives no files, even with parsed output.
    out = process::run_git_diff(
        service_, process::GitCommand::make(repo().string(), {"diff", "--exit-code"}), install_);
    // With --exit-code git returns 1 merely because there are differences, so the same change that
    // gave one file above now gives none.
    EXPECT_EQ(out.code, 1);
    EXPECT_TRUE(out.files.empty());
}

TEST(GitService, RevisionAndCallbacks) {
    GitService service({.environment = std::vector<std::string>{}});
    // Bumping works without a callback. The one set afterwards hears only of the second bump, so
    // there is one call at revision 2.
    service::bump_revision(service);
    EXPECT_EQ(service.revision(), 1u);
    int calls = 0;
    service.set_on_change([&] { ++calls; });
    service::bump_revision(service);
    EXPECT_EQ(service.revision(), 2u);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(service::is_trusted(service, "/x"));
    // Once a check is set, its answer replaces the default of trusting each folder.
    service.set_trust_check([](const std::string& f) { return f == "/ok"; });
    EXPECT_TRUE(service::is_trusted(service, "/ok"));
    EXPECT_FALSE(service::is_trusted(service, "/x"));
}

}  // namespace
}  // namespace brelk::git
