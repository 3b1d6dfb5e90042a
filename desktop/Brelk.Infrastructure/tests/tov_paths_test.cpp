/*
 * Checks how the program's own path becomes a bundle folder, a data folder and the paths below it,
 * and what Prepare demands of the data folder before use. The tests work on real files in a
 * TempDir, so links, modes and owners are the file system's own. Results are compared as whole
 * strings with paths below that TempDir, so its own path must not contain links, or the resolved
 * paths would differ.
 */
#include "brelk/desktop/tov_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

// Puts a stub where the program would be. Only its place matters, since nothing here runs it.
void make_program(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    write_text(exe, "#!/bin/sh\n");
}

TEST(PortableTovRoot, ResolvesTheBundleAndDataFolder) {
    TempDir tmp;
    struct Case {
        std::string program;  // below tmp
        std::string bundle;   // expected, below tmp
        std::string data;     // expected, below tmp
    };
    // The bundle is the folder above desktop, and data normally goes inside it. Below a folder
    // named *.app/Contents/MacOS, in any letter case, data goes beside the .app folder:
    // Apps/X.app/Contents/MacOS gives Apps/brelk-tov-data. X without the .app ending is an
    // ordinary folder, so its data stays in the bundle.
    const std::vector<Case> cases = {
        {"tools/tov/desktop/Brelk.Tov", "tools/tov", "tools/tov/brelk-tov-data"},
        {"Apps/X.app/Contents/MacOS/desktop/Brelk.Tov", "Apps/X.app/Contents/MacOS",
         "Apps/brelk-tov-data"},
        {"Apps2/X.APP/contents/macos/desktop/Brelk.Tov", "Apps2/X.APP/contents/macos",
         "Apps2/brelk-tov-data"},
        {"Apps3/X/Contents/MacOS/desktop/Brelk.Tov", "Apps3/X/Contents/MacOS",
         "Apps3/X/Contents/MacOS/brelk-tov-data"},
    };
    for (const Case& c : cases) {
        make_program(tmp / c.program);
        auto layout = PortableTovRoot::Resolve((tmp / c.program).string());
        ASSERT_TRUE(layout) << c.program << ": " << layout.error().message;
        EXPECT_EQ(layout->BundleDirectory, (tmp / c.bundle).string()) << c.program;
        EXPECT_EQ(layout->DataDirectory, (tmp / c.data).string()) << c.program;
    }
}

TEST(PortableTovRoot, FollowsALinkToTheRealProgram) {
    TempDir tmp;
    make_program(tmp / "real/desktop/Brelk.Tov");
    fs::create_directories(tmp / "elsewhere/bin");
    fs::create_symlink(tmp / "real/desktop/Brelk.Tov", tmp / "elsewhere/bin/tov");
    // A linked folder on the way resolves too.
    fs::create_directory_symlink(tmp / "real", tmp / "linked-bundle");
    // One start is a link to the program, the other passes through a linked folder. Taken without
    // following the link, the first would give "elsewhere" as the bundle.
    for (const fs::path& start :
         {tmp / "elsewhere/bin/tov", tmp / "linked-bundle/desktop/Brelk.Tov"}) {
        auto layout = PortableTovRoot::Resolve(start.string());
        ASSERT_TRUE(layout) << layout.error().message;
        EXPECT_EQ(layout->DataDirectory, (tmp / "real/brelk-tov-data").string());
        EXPECT_EQ(layout->BundleDirectory, (tmp / "real").string());
    }
}

TEST(PortableTovRoot, RefusesABlankPathOrOneWithoutBundle) {
    // A path of spaces alone counts as blank and gets the same message as an empty one.
    for (const char* blank : {"", "   "}) {
        auto r = PortableTovRoot::Resolve(blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "Cannot locate the portable TOV executable. (Parameter 'executablePath')");
    }
    // The program's folder is the root itself, and nothing lies above it to be the bundle.
    auto r = PortableTovRoot::Resolve("/Brelk.Tov");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Cannot locate bundle directory above /. (Parameter 'executablePath')");
}

TEST(PhysicalPath, MoreThanFortyLinksFail) {
    TempDir tmp;
    // l0 -> l1 -> ... -> l41 -> target: 42 nested resolutions.
    write_text(tmp / "target", "x");
    fs::create_symlink(tmp / "target", tmp / "l41");
    // Each link names the next higher number. A link may be made before or after its target, so
    // the order of this loop does not matter.
    for (int i = 40; i >= 0; --i) {
        fs::create_symlink(tmp / ("l" + std::to_string(i + 1)), tmp / ("l" + std::to_string(i)));
    }
    // From l0 the way passes l0 to l41, which is 42 links.
    auto r = PhysicalPath::Resolve((tmp / "l0").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Too many levels of links: ", 0), 0u) << r.error().message;
    // Forty nested links resolve.
    auto ok = PhysicalPath::Resolve((tmp / "l2").string());
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(*ok, (tmp / "target").string());
    // A loop ends the same way.
    fs::create_symlink(tmp / "loop-b", tmp / "loop-a");
    fs::create_symlink(tmp / "loop-a", tmp / "loop-b");
    // Each link points to the other, so no target is ever reached, and the call must end with an
    // error instead of running on.
    auto loop = PhysicalPath::Resolve((tmp / "loop-a").string());
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().message.rfind("Too many levels of links: ", 0), 0u);
}

TEST(PhysicalPath, RelativeTargetsAndMissingPartsResolve) {
    TempDir tmp;
    fs::create_directories(tmp / "a/b");
    // The target is relative and has to be read from the link's own folder, not from the working
    // directory.
    fs::create_directory_symlink("a/b", tmp / "rel");
    auto r = PhysicalPath::Resolve((tmp / "rel/missing/file").string());
    ASSERT_TRUE(r);
    // The link is resolved, and the parts that do not exist are appended as they were written,
    // without an error.
    EXPECT_EQ(*r, (tmp / "a/b/missing/file").string());
}

TEST(TovPaths, FromPortableTakesTheEndpointAndRefusesStateDir) {
    TempDir tmp;
    make_program(tmp / "b/desktop/Brelk.Tov");
    const std::string exe = (tmp / "b/desktop/Brelk.Tov").string();
    // Options that do not concern the paths, such as --background, are passed over.
    const std::vector<std::string> args = {"--background", "--endpoint", "pipe-1"};
    auto paths = TovPaths::FromPortable(exe, args);
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths->Root, (tmp / "b/brelk-tov-data").string());
    EXPECT_EQ(paths->Mode, TovMode::Portable);
    // The endpoint's value is taken as it stands and is not turned into a path.
    EXPECT_EQ(paths->Address, "pipe-1");
    EXPECT_EQ(paths->AgentData(), (tmp / "b/brelk-tov-data/agent-data").string());
    EXPECT_EQ(paths->AgentSessions(), (tmp / "b/brelk-tov-data/agent-data/code").string());

    // The option is refused even though the value after it is well formed.
    const std::vector<std::string> state = {"--project", "x", "--state-dir", "y"};
    auto refused = TovPaths::FromPortable(exe, state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "The portable edition stores data beside the application and does not accept --state-dir.");

    const std::vector<std::string> dangling = {"--endpoint"};
    auto last = TovPaths::FromPortable(exe, dangling);
    ASSERT_FALSE(last);
    // With no value after the option, the message is just the option's name.
    EXPECT_EQ(last.error().message, "--endpoint");
}

TEST(TovPaths, ExecutionLogNeedsAThirtyTwoDigitId) {
    const TovPaths paths{"/d/brelk-tov-data", TovMode::Portable, std::nullopt};
    // The digits are accepted in upper case but written in lower case, so both spellings of an id
    // lead to one folder.
    EXPECT_EQ(paths.ExecutionLog("0123456789ABCDEF0123456789ABCDEF"),
              "/d/brelk-tov-data/agent-data/code/0123456789abcdef0123456789abcdef/execution.log");
    // The first has the right 32 digits but also hyphens, the second is too short, the third ends
    // in a g, and the last is empty. The id becomes a folder name, so nothing but hex digits may
    // reach the path.
    for (const char* id :
         {"01234567-89ab-cdef-0123-456789abcdef", "0123", "0123456789abcdef0123456789abcdeg", ""}) {
        EXPECT_EQ(paths.ExecutionLog(id), std::nullopt) << id;
    }
    // In the Profile layout the agent's home comes from the environment.
    const TovPaths profile{"/d", TovMode::Profile, std::nullopt};
    const std::map<std::string, std::string> env = {{"HOME", "/home/u"}};
    // Stands in for the environment, so the result does not depend on the machine. It knows HOME
    // alone; other names come back as not set.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(profile.ExecutionLog("0123456789abcdef0123456789abcdef", lookup),
              "/home/u/.local/share/brelk/code/0123456789abcdef0123456789abcdef/execution.log");
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    // The Isolated layout keeps the sessions below its root, so an empty environment does not
    // matter.
    EXPECT_EQ(TovPaths({"/d", TovMode::Isolated, std::nullopt}).AgentSessions(none),
              "/d/agent-data/code");
    // The Profile layout has no folder to fall back on when the environment gives no home, so
    // there is no path at all.
    EXPECT_EQ(profile.AgentSessions(none), std::nullopt);
}

TEST(TovPaths, TextFormListsEveryMember) {
    const TovPaths paths{"/d/brelk-tov-data", TovMode::Portable, std::nullopt};
    std::ostringstream out;
    out << paths;
    // An address that is not set prints as nothing after the equals sign, and the derived paths
    // are listed along with the stored members.
    EXPECT_EQ(out.str(),
              "TovPaths { Root = /d/brelk-tov-data, Mode = Portable, Address = , Isolated = False, "
              "Portable = True, "
              "AgentData = /d/brelk-tov-data/agent-data, TempDirectory = /d/brelk-tov-data/temp, "
              "AgentHome = /d/brelk-tov-data/agent-data, AgentSessions = "
              "/d/brelk-tov-data/agent-data/code }");
    EXPECT_EQ(TovPaths::Binary("brelk-tov-host"), "brelk-tov-host");
}

// The members are built in the order they are declared: root needs tmp, and paths needs root. The
// folder itself does not exist until a test or Prepare makes it.
class PrepareTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "brelk-tov-data";
    TovPaths paths{root.string(), TovMode::Portable, std::nullopt};

    // An empty string means that Prepare succeeded.
    std::string prepare_error() {
        auto r = TovPaths::Prepare(paths);
        return r ? std::string() : r.error().message;
    }
    // Built from root and not from paths.Root, so a test that changes paths.Root has to write its
    // message out.
    std::string prefix() const {
        return "Cannot use portable data directory " + root.string() + ": ";
    }
};

TEST_F(PrepareTest, CreatesAPrivateFolderWithTempAndLeavesNoProbe) {
    ASSERT_EQ(prepare_error(), "");
    EXPECT_EQ(test_support::mode_of(root), 0700u);
    EXPECT_TRUE(fs::is_directory(root / "temp"));
    EXPECT_FALSE(fs::exists(root / "mcp"));  // only checked
    // The one entry is temp. A probe file left behind, or a created mcp folder, would raise the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    ASSERT_EQ(prepare_error(), "");  // a second start accepts its own folder
}

TEST_F(PrepareTest, RefusesLinksAndFoldersThatAreNotPrivate) {
    // A linked data folder.
    fs::create_directories(tmp / "elsewhere");
    ::chmod((tmp / "elsewhere").c_str(), 0700);
    // The target has mode 0700, so the link is the sole reason to refuse it.
    fs::create_directory_symlink(tmp / "elsewhere", root);
    EXPECT_EQ(prepare_error(),
              prefix() + "Expected a directory without a link: " + root.string() + ".");
    // Removes the link and leaves its target, which is linked again further down.
    fs::remove(root);

    // A folder open to others, never repaired.
    fs::create_directory(root);
    ::chmod(root.c_str(), 0755);
    EXPECT_EQ(prepare_error(),
              prefix() +
                  "The data directory requires a private inheritable access list for the "
                  "current user.");
    EXPECT_EQ(test_support::mode_of(root), 0755u);

    // A linked sessions folder.
    ::chmod(root.c_str(), 0700);
    // The root is private again by now; otherwise the mode would be refused first and the linked
    // folder would not be reached.
    fs::create_directory_symlink(tmp / "elsewhere", root / "sessions");
    EXPECT_EQ(prepare_error(), prefix() + "Expected a directory without a link: " +
                                   (root / "sessions").string() + ".");
}

TEST_F(PrepareTest, RefusesAFolderOfAnotherOwner) {
    if (::geteuid() == 0) {
        // Root can hand the folder to someone else.
        fs::create_directory(root);
        ::chmod(root.c_str(), 0700);
        // The mode is already 0700, so only the owner is wrong.
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        EXPECT_EQ(prepare_error(),
                  prefix() +
                      "The data directory requires a private inheritable access list for "
                      "the current user.");
        return;
    }
    // Otherwise a system folder owned by root stands in.
    paths.Root = "/";
    auto r = TovPaths::Prepare(paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Cannot use portable data directory /: The data directory requires a private "
              "inheritable access list "
              "for the current user.");
}

TEST_F(PrepareTest, AReadOnlyFolderFailsTheWriteProbe) {
    // Mode bits do not stop root from writing, so the failure could not be produced.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0500);
    // The error is kept first and checked last, so the folder is writable again before an
    // assertion runs and the temporary folder can be removed.
    const std::string error = prepare_error();
    ::chmod(root.c_str(), 0700);
    EXPECT_EQ(error.rfind(prefix(), 0), 0u) << error;
}

}  // namespace
}  // namespace brelk::desktop
