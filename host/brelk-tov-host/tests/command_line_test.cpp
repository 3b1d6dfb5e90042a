/*
 * Checks the host program from outside and its start-up helpers from within. Command-line rows run
 * the real program to its end through run_program and compare exit code and both output streams,
 * while tests of a serving host start it with HostRun, wait until it serves, send SIGTERM and
 * expect exit code 0. Parsing and folder layout are tested by calling base::parse_command_line and
 * base::resolve_layout directly. Tests that start a program build their own HostBundle, so what
 * one does to its bundle or data folder does not carry over.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/tov_host/base/layout.hpp"
#include "brelk/tov_host/frame/main.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::HostBundle;
using test_support::HostRun;

// Compared with the program's output as a whole, so a change to spacing, wrapping or the final
// newline of the help text has to be made here too.
const std::string kUsage =
    "Brelk TOV Host runs the per-user background runtime for TOV sessions, flows, Git, and "
    "terminals.\n"
    "\n"
    "Usage:\n"
    "  brelk-tov-host [options]\n"
    "\n"
    "Options:\n"
    "  --endpoint <address>       Override the IPC pipe name (Windows) or Unix socket path\n"
    "  --version                  Show version information\n"
    "  -h, --help                 Show help and usage information\n";

// Runs the real program in a fresh bundle; these rows never reach the data folder.
platform::CompletedProcess run_program(const HostBundle& bundle, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = bundle.host_program().string();
    options.arguments = std::move(args);
    auto done = platform::run_process(options, "", std::chrono::seconds(10));
    EXPECT_TRUE(done);
    return done ? *done : platform::CompletedProcess{};
}

TEST(HostCommandLine, RowsOfTheRealProgram) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    const std::string version = base::version_text() + "\n";
    const std::string state_dir =
        "The portable edition stores data beside the application and does not accept "
        "--state-dir.\n";
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // Arguments are taken from left to right and the first decisive one settles the answer:
    // --version before --bogus prints the version with code 0, the reverse order fails with code
    // 1. The long names --version and --help tolerate an attached value, -h does not. --state-dir
    // is refused with code 2 in each spelling here, unlike the other refusals, which use 1. The
    // watchdog option is recognised only with exactly one argument after it; z then fails
    // silently, while none or two give the ordinary message.
    const Row rows[] = {
        {{"--version"}, 0, version, ""},
        {{"--version=x"}, 0, version, ""},
        {{"--version", "--bogus"}, 0, version, ""},
        {{"--bogus", "--version"}, 1, "", "Unrecognized command or argument '--bogus'.\n"},
        {{"-h"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"-?"}, 0, kUsage, ""},
        {{"--help=1", "x"}, 0, kUsage, ""},
        {{"-h=1"}, 1, "", "Unrecognized command or argument '-h=1'.\n"},
        {{"--state-dir"}, 2, "", state_dir},
        {{"--state-dir=/x"}, 2, "", state_dir},
        {{"--state-dir", "/x"}, 2, "", state_dir},
        {{"--endpoint"}, 1, "", "Required argument missing for option: '--endpoint'.\n"},
        {{"--endpoint=a", "--endpoint", "b"},
         1,
         "",
         "Option '--endpoint' cannot be specified more than once.\n"},
        {{"--nope=value"}, 1, "", "Unrecognized command or argument '--nope=value'.\n"},
        {{"plain"}, 1, "", "Unrecognized command or argument 'plain'.\n"},
        {{"--internal-process-group-watchdog", "z"}, 1, "", ""},
        {{"--internal-process-group-watchdog"},
         1,
         "",
         "Unrecognized command or argument '--internal-process-group-watchdog'.\n"},
        {{"--internal-process-group-watchdog", "0", "x"},
         1,
         "",
         "Unrecognized command or argument '--internal-process-group-watchdog'.\n"},
    };
    for (const auto& row : rows) {
        const auto done = run_program(bundle, row.args);
        const std::string label = ::testing::PrintToString(row.args);
        EXPECT_EQ(done.exit_code, row.code) << label;
        EXPECT_EQ(done.out, row.out) << label;
        EXPECT_EQ(done.err, row.err) << label;
    }
    EXPECT_FALSE(fs::exists(bundle.data_dir()));  // nothing above reached the data folder
    EXPECT_TRUE(version.starts_with("0.1.13+"));
    // Forty characters stand between the plus sign and the suffix: 7 + 40 + 12 makes 59, the
    // newline added above included.
    EXPECT_EQ(version.size(),
              std::string("0.1.13+").size() + 40 + std::string(" (portable)\n").size());
}

// The program answers the command line by itself and loads the host only for a run: with
// the module taken out of the bundle, the answers stay and a run fails before it
// touches the data folder.
TEST(HostCommandLine, TheProgramAnswersWithoutTheHostModule) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    const fs::path module = bundle.host_program().parent_path() / "brelk-tov-host-run.so";
    // Asserted first because fs::remove does not fail on a missing file, so a renamed module would
    // otherwise leave the test running against a complete bundle.
    ASSERT_TRUE(fs::exists(module));
    fs::remove(module);
    const auto version = run_program(bundle, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, base::version_text() + "\n");
    const auto help = run_program(bundle, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, kUsage);
    const auto bogus = run_program(bundle, {"--bogus"});
    EXPECT_EQ(bogus.exit_code, 1);
    EXPECT_EQ(bogus.err, "Unrecognized command or argument '--bogus'.\n");

    const auto run = run_program(bundle, bundle.endpoint_args());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Cannot load " + module.string() + ": ")) << run.err;
    EXPECT_FALSE(fs::exists(bundle.data_dir()));
}

// The program holds the command line and the watchdog, not the host: a run maps the host's code
// once, from the module.
TEST(HostCommandLine, TheProgramHoldsNotTheHostsCode) {
    const fs::path program = BRELK_TOV_HOST_PROGRAM;
    const fs::path module = program.parent_path() / "brelk-tov-host-run.so";
    ASSERT_TRUE(fs::exists(module));
    // The factor is a coarse bound: a program of 300 KB needs a module of more than 1200 KB. Host
    // code linked into the program as well would raise the left side and could break the bound.
    EXPECT_LT(fs::file_size(program) * 4, fs::file_size(module))
        << fs::file_size(program) << " bytes of program beside " << fs::file_size(module)
        << " of module";
}

TEST(HostCommandLine, EndpointValues) {
    // No option gives nullopt and an empty value gives an empty string, two results the optional
    // keeps apart. The word after --endpoint is taken as its value whatever it looks like, and
    // only the first equals sign splits, so --endpoint=a=b yields a=b.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{}, std::nullopt},
        {{"--endpoint="}, ""},
        {{"--endpoint", "--version"}, "--version"},
        {{"--endpoint=a=b"}, "a=b"},
        {{"--endpoint", "abc"}, "abc"},
    };
    for (const auto& [args, endpoint] : cases) {
        const auto parsed = base::parse_command_line(args);
        ASSERT_TRUE(std::holds_alternative<base::HostOptions>(parsed))
            << ::testing::PrintToString(args);
        EXPECT_EQ(std::get<base::HostOptions>(parsed).endpoint, endpoint);
    }
}

// The same argument pair as in EndpointValues, now through a whole run: had --version been taken
// as an option, the program would have printed the version and ended instead of serving.
TEST(HostCommandLine, EndpointThatLooksLikeAnOptionStartsTheHost) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, {"--endpoint", "--version"});
    const auto info = host->wait_serving();
    ASSERT_TRUE(info) << host->err();
    EXPECT_EQ((*info)["address"], "--version");
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST(HostLayout, FoldersFromTheExecutable) {
    struct Case {
        const char* executable;
        const char* data;
    };
    // Two parts are dropped from the executable's path, its own name and host, so
    // /B/host/brelk-tov-host gives /B. If what remains ends in Contents/MacOS inside a folder with
    // the .app suffix, the data goes beside that folder, in /X; letter case does not matter.
    // Without the suffix, or with no folder above Contents, the ordinary rule holds.
    const Case cases[] = {
        {"/B/host/brelk-tov-host", "/B/brelk-tov-data"},
        {"/X/Y.app/Contents/MacOS/host/brelk-tov-host", "/X/brelk-tov-data"},
        {"/X/y.APP/contents/macos/host/brelk-tov-host", "/X/brelk-tov-data"},
        {"/X/Y/Contents/MacOS/host/brelk-tov-host", "/X/Y/Contents/MacOS/brelk-tov-data"},
        {"/Contents/MacOS/host/brelk-tov-host", "/Contents/MacOS/brelk-tov-data"},
    };
    for (const auto& c : cases) {
        const auto layout = base::resolve_layout(c.executable);
        ASSERT_TRUE(layout) << c.executable;
        EXPECT_EQ(layout->data_dir, fs::path(c.data)) << c.executable;
    }
    const auto layout = base::resolve_layout("/B/host/brelk-tov-host");
    EXPECT_EQ(layout->sessions_dir, fs::path("/B/brelk-tov-data/sessions"));
    EXPECT_EQ(layout->agent_data_dir, fs::path("/B/brelk-tov-data/agent-data"));
    EXPECT_EQ(layout->temp_dir, fs::path("/B/brelk-tov-data/temp"));
    EXPECT_EQ(layout->mcp_dir, fs::path("/B/brelk-tov-data/mcp"));
    // The two refusals differ: a program directly under the root has a parent folder but none
    // above that, and a bare name has no parent at all.
    EXPECT_EQ(base::resolve_layout("/brelk-tov-host").error().message,
              "Cannot locate bundle directory above /.");
    EXPECT_EQ(base::resolve_layout("brelk-tov-host").error().message,
              "Cannot locate parent directory of brelk-tov-host.");
}

// The data folder as it stands: mode, owner and the names inside.
std::string describe(const fs::path& dir) {
    // lstat looks at a link itself, so a linked data folder is described by the link's own mode
    // and owner and its target is not listed. The mode is printed in decimal: 0700 appears as 448.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return "missing";
    std::string out = std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid);
    if (S_ISDIR(st.st_mode)) {
        for (const auto& entry : fs::directory_iterator(dir))
            out += " " + entry.path().filename().string();
    }
    return out;
}

TEST(HostDataFolder, UnusableFoldersAreRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const HostBundle&)> arrange;
        std::string reason;  // after "Cannot use portable data directory <folder>: "
    };
    const std::string not_private =
        "The data directory requires a private inheritable access list for the current user.";
    std::vector<Case> cases = {
        {"open to others",
         [](const HostBundle& b) {
             fs::create_directory(b.data_dir());
             ::chmod(b.data_dir().c_str(), 0755);
         },
         not_private},
        {"a link to a private folder",
         [](const HostBundle& b) {
             // The target is private, so the link itself is the only ground for refusal.
             fs::create_directory(b.root() / "target");
             ::chmod((b.root() / "target").c_str(), 0700);
             fs::create_directory_symlink(b.root() / "target", b.data_dir());
         },
         "TOV state path cannot be a symbolic link or junction: "},
        {"a linked temp folder",
         [](const HostBundle& b) {
             fs::create_directory(b.data_dir());
             ::chmod(b.data_dir().c_str(), 0700);
             fs::create_directory_symlink("/tmp", b.data_dir() / "temp");
         },
         "TOV state path cannot be a symbolic link or junction: "},
    };
    // Giving a folder to another user takes root rights, so this case joins the table only then.
    if (::geteuid() == 0) {
        cases.push_back({"owned by another user",
                         [](const HostBundle& b) {
                             fs::create_directory(b.data_dir());
                             ::chmod(b.data_dir().c_str(), 0700);
                             ASSERT_EQ(::chown(b.data_dir().c_str(), 65534, 65534), 0);
                         },
                         not_private});
    }
    for (const auto& c : cases) {
        const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
        c.arrange(bundle);
        // Taken after arranging and compared after the exit: a refused folder must keep its mode,
        // its owner and its names, with nothing created or repaired in it.
        const std::string before = describe(bundle.data_dir());
        auto host = HostRun::start(bundle, bundle.endpoint_args());
        EXPECT_EQ(host->wait_exit(), 2) << c.name;
        const std::string prefix =
            "Cannot use portable data directory " + bundle.data_dir().string() + ": ";
        EXPECT_TRUE(host->err().starts_with(prefix + c.reason)) << c.name << ": " << host->err();
        EXPECT_EQ(describe(bundle.data_dir()), before) << c.name;
    }
}

TEST(HostDataFolder, AMissingFolderIsCreatedPrivate) {
    const HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    auto host = HostRun::start(bundle, bundle.endpoint_args());
    // Once the host serves, the folder, temp and the three files must all exist, so their modes
    // are read now rather than after the signal.
    ASSERT_TRUE(host->wait_serving()) << host->err();
    EXPECT_EQ(test_support::mode_of(bundle.data_dir()), 0700u);
    EXPECT_EQ(test_support::mode_of(bundle.data_dir() / "temp"), 0700u);
    for (const char* file : {"host.json", "host.lock", "host.log"}) {
        EXPECT_EQ(test_support::mode_of(bundle.data_dir() / file), 0600u) << file;
    }
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait_exit(), 0);
}

}  // namespace
}  // namespace brelk::host
