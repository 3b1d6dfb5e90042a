// The real program in a private bundle: what its command line does before any window,
// the hand-over to a running desktop, and resets applied against a running host.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/test_support/undeletable.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// The tests compare this with the whole error output, final newline included, so one extra line
// printed by the program fails them.
constexpr const char* kStateDirMessage =
    "The portable edition stores data beside the application and does not accept --state-dir.\n";

// The parent folders are created first, so a test can name a nested file such as
// sessions/p/s/session.json in a folder that does not exist yet.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
}

// Places the built program at <bundle>/desktop/Brelk.Tov.
fs::path place_desktop(const fs::path& bundle) {
    fs::create_directories(bundle / "desktop");
    const fs::path target = bundle / "desktop" / "Brelk.Tov";
    // The program is copied, not run from the build folder, because it looks for its data beside
    // itself: a copy in <bundle>/desktop works on <bundle>/brelk-tov-data, so each test gets a
    // data folder of its own.
    fs::copy_file(BRELK_TOV_DESKTOP_PROGRAM, target, fs::copy_options::overwrite_existing);
    return target;
}

// The environment of this process; without a display when `display` is false.
std::vector<std::string> desktop_environment(bool display) {
    auto environment = platform::current_environment();
    if (display) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return environment;
    }
    // Each name is matched together with its equals sign, from the start of the entry. "DISPLAY="
    // therefore does not cover "WAYLAND_DISPLAY=", which needs a test of its own. With all three
    // gone, a run that tried to open a window would have no display to open it on.
    std::erase_if(environment, [](const std::string& entry) {
        return entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
               entry.starts_with("QT_QPA_PLATFORM=");
    });
    return environment;
}

// Runs the program to its end and returns its exit code and both outputs. A hanging program is
// caught by the 90 second limit, which counts as a test failure.
platform::CompletedProcess run_desktop(const fs::path& program, std::vector<std::string> args,
                                       const fs::path& cwd, bool display = true) {
    platform::SpawnOptions options;
    options.program = program.string();
    options.arguments = std::move(args);
    options.environment = desktop_environment(display);
    options.working_directory = cwd.string();
    auto done = platform::run_process(options, "", std::chrono::seconds(90));
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. When the program could not be run, the caller gets an empty result and the test is
    // already marked as failed.
    EXPECT_TRUE(done) << (done ? "" : done.error().message());
    if (!done) return {};
    EXPECT_FALSE(done->timed_out);
    return *done;
}

// Only the prefix is checked, so any stray "open-" entry is counted too. The order is whatever the
// directory gives, and a missing root throws.
std::vector<fs::path> program_binary_requests_in(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with("open-")) files.push_back(entry.path());
    return files;
}

// The members depend on each other from top to bottom: each path is built from an earlier one, and
// the program is copied last. Keep this order, since members are initialized as declared. The data
// folder is only named here, not created, so a test can tell whether the program made it.
class DesktopCommandLine : public ::testing::Test {
  protected:
    TempDir tmp_{"brelk-desktop"};
    fs::path bundle_ = tmp_ / "bundle";
    fs::path data_ = bundle_ / "brelk-tov-data";
    fs::path program_ = place_desktop(bundle_);
};

// The option is tried in first place, where the value of --project would stand, and after a stray
// argument. The second case matters most: being in a value's place does not hide it.
TEST_F(DesktopCommandLine, StateDirIsRefusedWhereverItStandsBeforeAnythingIsWritten) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--state-dir", "x"},
                                               {"--project", "--state-dir"},
                                               {"--background", "x", "--state-dir"}}) {
        const auto done = run_desktop(program_, args, tmp_.path());
        EXPECT_EQ(done.exit_code, 2) << done.err;
        EXPECT_EQ(done.err, kStateDirMessage);
        EXPECT_FALSE(fs::exists(data_ / "desktop.log"));
    }
}

TEST_F(DesktopCommandLine, HelpAndVersionAnswerWithoutADisplayOrTheDataFolder) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--background", "--version"}}) {
        // Running without a display proves that the answer comes before any window is attempted.
        const auto done = run_desktop(program_, args, tmp_.path(), false);
        EXPECT_EQ(done.exit_code, 0) << done.err;
        EXPECT_EQ(done.err, "");
        // The last argument decides which text is expected, so {"--background", "--version"} is
        // checked as a version request although another option precedes it.
        if (args.back() == "--version") {
            EXPECT_TRUE(done.out.ends_with(" (portable)\n")) << done.out;
        } else {
            EXPECT_NE(done.out.find("Usage:\n  Brelk.Tov [options]"), std::string::npos)
                << done.out;
        }
        EXPECT_FALSE(fs::exists(data_)) << args.front();
    }
}

// The bad option follows a valid "--project p", so the message has to pick out the offending
// argument and not simply the first. "--Background" shows that option names are case-sensitive.
TEST_F(DesktopCommandLine, AnUnknownOptionShowsTheUsageAndEndsWithCodeTwo) {
    for (const char* option : {"--bogus", "--Background"}) {
        const auto done = run_desktop(program_, {"--project", "p", option}, tmp_.path(), false);
        EXPECT_EQ(done.exit_code, 2);
        EXPECT_TRUE(done.err.starts_with("Unrecognized command or argument '" +
                                         std::string(option) + "'.\n"))
            << done.err;
        EXPECT_NE(done.err.find("Usage:"), std::string::npos);
        EXPECT_EQ(done.out, "");
        EXPECT_FALSE(fs::exists(data_));
    }
}

TEST_F(DesktopCommandLine, EndpointWithoutAValueEndsWithCodeTwo) {
    // This run keeps a display because a missing endpoint value is not settled by the early check
    // of the command line; the start itself reports it, with the option's name as the entire error
    // text.
    const auto done = run_desktop(program_, {"--project", "p", "--endpoint"}, tmp_.path());
    EXPECT_EQ(done.exit_code, 2);
    EXPECT_EQ(done.err, "--endpoint\n");
}

TEST_F(DesktopCommandLine, ADataFolderOthersCanReadIsRefused) {
    // The mode is set by a separate chmod because the one given at creation depends on the umask.
    // 0755 lets group and others read and enter the folder, which is what the program must refuse.
    fs::create_directories(data_);
    ::chmod(data_.c_str(), 0755);
    const auto done = run_desktop(program_, {}, tmp_.path());
    EXPECT_EQ(done.exit_code, 2);
    // Only the start of the message is compared; the reason after the colon is left open.
    EXPECT_TRUE(done.err.starts_with("Cannot use portable data directory " + data_.string() + ": "))
        << done.err;
    EXPECT_FALSE(fs::exists(data_ / "desktop.log"));
}

// The test process holds the window lock itself and so plays the running desktop. The folder must
// have mode 0700 first, or the program would refuse it before getting as far as the lock.
TEST_F(DesktopCommandLine, ASecondStartHandsItsProjectOverAndEndsWithZero) {
    fs::create_directories(data_);
    ::chmod(data_.c_str(), 0700);
    auto held = platform::FileLock::try_lock(data_ / "window.lock");
    ASSERT_TRUE(held);

    auto done = run_desktop(program_, {"--project", "./r"}, tmp_.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.err, "");
    auto files = program_binary_requests_in(data_);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // The name is "open-", 32 lowercase hex digits and ".json": 10 + 32 = 42 characters. The
    // digits fill positions 5 to 36, so the first character that is not a hex digit must be the
    // dot at 37.
    EXPECT_EQ(name.size(), std::string("open-.json").size() + 32) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), 37u) << name;
    // "./r" was resolved against the working directory of the second start, since the receiving
    // desktop may have another one. The folder r does not exist, and the request is written all
    // the same.
    EXPECT_EQ(read_text(files[0]), R"({"project":")" + (tmp_ / "r").string() + R"("})");
    EXPECT_FALSE(fs::exists(data_ / "desktop.log"));
    // Removed so that the next run's request is again the only one and the count of 1 still holds.
    fs::remove(files[0]);

    // --project as the last argument: a request without a project.
    done = run_desktop(program_, {"repo", "--project"}, tmp_.path());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    files = program_binary_requests_in(data_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_text(files[0]), R"({"project":null})");
}

#ifdef BRELK_TOV_HOST_PROGRAM

// A real host serving the bundle's data folder, and a desktop that finds the folder
// taken (so it applies the reset, hands over and ends without a window).
class ResetOnStart : public ::testing::Test {
  protected:
    // The host must be serving before the reset is tried, or there would be nothing to stop. The
    // files then cover history, settings, a host file in unusual case and one file of no known
    // kind, so each scope shows both what it deletes and what it keeps.
    void SetUp() override {
        program_ = place_desktop(bundle_.root());
        host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args());
        ASSERT_TRUE(host_->wait_serving()) << host_->err();
        put(data_ / "sessions" / "p" / "s" / "session.json",
            R"({"AgentId":"0123456789abcdef0123456789abcdef"})");
        put(data_ / "drafts" / "d.json", "{}");
        put(data_ / "usage.sqlite", "db");
        put(data_ / "usage.sqlite-wal", "db");
        put(data_ / "window.json", "{}");
        put(data_ / "providers.json", "{}");
        put(data_ / "HOST.JSON", "{}");
        put(data_ / "stray.txt", "x");
        held_ = platform::FileLock::try_lock(data_ / "window.lock");
        ASSERT_TRUE(held_);
    }

    // The scope is written exactly as given, without a newline, and the desktop is started with no
    // arguments: the file alone triggers the reset.
    platform::CompletedProcess reset(std::string_view scope) {
        put(data_ / "pending-reset.txt", scope);
        return run_desktop(program_, {}, bundle_.root());
    }

    // Waits up to 20 seconds, so the host need not be gone at the moment the desktop ends. An
    // empty result means it is still running.
    bool host_ended() { return host_->wait_exit(std::chrono::seconds(20)).has_value(); }

    // Declared before the host so that it is destroyed after it; the host's folder outlives the
    // host run.
    test_support::HostBundle bundle_{BRELK_TOV_HOST_PROGRAM};
    fs::path data_ = bundle_.data_dir();
    fs::path program_;
    std::unique_ptr<test_support::HostRun> host_;
    // A member and not a local of SetUp, so that the lock lasts through every desktop run of a
    // test.
    std::optional<Result<platform::FileLock>> held_;
};

// History removes named items only: the window settings and the unknown stray.txt survive. The
// -wal file has to go with its database.
TEST_F(ResetOnStart, HistoryStopsTheHostAndDeletesSessionsDraftsAndDatabases) {
    const auto done = reset("History");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_TRUE(host_ended());
    EXPECT_FALSE(fs::exists(data_ / "pending-reset.txt"));
    EXPECT_FALSE(fs::exists(data_ / "sessions"));
    EXPECT_FALSE(fs::exists(data_ / "drafts"));
    EXPECT_FALSE(fs::exists(data_ / "usage.sqlite"));
    EXPECT_FALSE(fs::exists(data_ / "usage.sqlite-wal"));
    EXPECT_TRUE(fs::exists(data_ / "window.json"));
    EXPECT_TRUE(fs::exists(data_ / "stray.txt"));
}

TEST_F(ResetOnStart, EverythingKeepsOnlyLocksAndHostFilesInAnyCase) {
    // "2" is accepted as another spelling of "Everything" and must have the same effect.
    for (const char* scope : {"Everything", "2"}) {
        SCOPED_TRACE(scope);
        const auto done = reset(scope);
        EXPECT_EQ(done.exit_code, 0) << done.err;
        EXPECT_EQ(done.err, "");
        EXPECT_TRUE(host_ended());
        EXPECT_TRUE(fs::exists(data_ / "HOST.JSON"));
        EXPECT_TRUE(fs::exists(data_ / "window.lock"));
        EXPECT_FALSE(fs::exists(data_ / "pending-reset.txt"));
        // In the second round only stray.txt is there to be deleted again; the other names are
        // still absent from the first.
        for (const char* gone :
             {"sessions", "drafts", "usage.sqlite", "window.json", "providers.json", "stray.txt"})
            EXPECT_FALSE(fs::exists(data_ / gone)) << gone;
        // The second round runs without a host: nothing to stop, nothing left to fail.
        put(data_ / "stray.txt", "x");
    }
}

// The host is stopped for this scope too, although its history stays.
TEST_F(ResetOnStart, SettingsDeletesTheSettingsFilesAndKeepsTheHistory) {
    const auto done = reset("Settings");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_TRUE(host_ended());
    EXPECT_FALSE(fs::exists(data_ / "window.json"));
    EXPECT_FALSE(fs::exists(data_ / "providers.json"));
    EXPECT_TRUE(fs::exists(data_ / "sessions" / "p" / "s" / "session.json"));
    EXPECT_TRUE(fs::exists(data_ / "usage.sqlite"));
}

// An unknown scope must have no side effects: the file keeps its text, nothing is deleted, and the
// host both answers and has not exited 200 ms later.
TEST_F(ResetOnStart, AScopeInTheWrongCaseIsIgnoredAndStays) {
    const auto done = reset("settings");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(read_text(data_ / "pending-reset.txt"), "settings");
    EXPECT_TRUE(fs::exists(data_ / "window.json"));
    EXPECT_TRUE(host_->wait_serving(std::chrono::milliseconds(100)));
    EXPECT_FALSE(host_->wait_exit(std::chrono::milliseconds(200)));
}

TEST_F(ResetOnStart, WhatCannotBeDeletedIsReportedAndTheStartGoesOn) {
    // The guard has to live until the end of the test, since the file must resist deletion while
    // the desktop runs.
    test_support::Undeletable kept(data_ / "sessions" / "p" / "s" / "session.json");
    if (!kept.held()) GTEST_SKIP() << "no way to keep a file from root here";
    const auto done = reset("History");
    EXPECT_EQ(done.exit_code, 0);
    // The blocked file lies three levels down, but the report names the top folder "sessions",
    // once. Being the whole error output, it also shows that the other deletions went through
    // without complaint.
    EXPECT_EQ(done.err, "TOV reset could not delete " + (data_ / "sessions").string() + "\n");
    EXPECT_FALSE(fs::exists(data_ / "drafts"));
    EXPECT_FALSE(fs::exists(data_ / "usage.sqlite"));
}

#endif

}  // namespace
}  // namespace brelk::desktop
