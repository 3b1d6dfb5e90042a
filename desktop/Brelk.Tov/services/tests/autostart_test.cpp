/*
 * Tests how the program registers itself to start at login, and how the desktop policy uses that
 * registration. Profile mode writes a desktop entry below the configuration folder, isolated mode
 * writes a JSON file in the data folder, and portable mode writes nothing. The tests write through
 * Set or Remove, then compare the raw file with what Registration reads back. Folders and
 * environment variables come from the fixture, so the user's real autostart folder is not touched.
 */
#include "brelk/desktop/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "brelk/desktop/desktop_policy.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "test_files.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using services_test::write_text;
using test_support::read_text;
using test_support::TempDir;

// The paths are built from `tmp`, so it has to stay the first member. `config` is deliberately not
// created: tests take its absence as proof that nothing was registered there.
class AutostartTest : public ::testing::Test {
  protected:
    TempDir tmp{"brelk-autostart"};
    fs::path data = tmp / "data";
    fs::path config = tmp / "config";
    fs::path entry = config / "autostart" / "brelk-tov.desktop";
    // Answers for one variable and reports others, HOME included, as unset. It captures `this`, so
    // it must not outlive the fixture.
    tov::local::EnvironmentLookup environment =
        [this](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_CONFIG_HOME") return config.string();
        return std::nullopt;
    };

    void SetUp() override { fs::create_directories(data); }
    TovPaths paths(TovMode mode) const { return TovPaths{data.string(), mode, std::nullopt}; }
    Autostart autostart(TovMode mode, std::optional<std::string> exe) const {
        return Autostart(tmp / "bundle", paths(mode), std::move(exe), environment);
    }
};

TEST_F(AutostartTest, EnablingRegistersExactlyTheQuotedProgramAndBackground) {
    struct Case {
        std::string name;
        std::string exec;  // the Exec line's value in the entry file
    };
    // Two layers of escaping meet here. Quoting the argument puts a backslash before a quote,
    // dollar, backtick or backslash, and the entry file's string rules then double each backslash.
    // So one backslash in the name becomes four in the file, a quote becomes two backslashes and a
    // quote, and a percent sign is doubled so that it is not read as a field code.
    const Case cases[] = {
        {"Brelk TOV \"beta\" 100%", R"("DIR/Brelk TOV \\"beta\\" 100%%/Brelk.Tov" --background)"},
        {"cost $HOME `id`", R"("DIR/cost \\$HOME \\`id\\`/Brelk.Tov" --background)"},
        {"back\\slash", R"("DIR/back\\\\slash/Brelk.Tov" --background)"},
        {"plain", R"("DIR/plain/Brelk.Tov" --background)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string exe = (tmp / c.name / "Brelk.Tov").string();
        // The cases share one entry file, so each pass after the first also shows that an existing
        // entry is replaced.
        ASSERT_TRUE(autostart(TovMode::Profile, exe).Set(true));
        // Registration undoes the escaping: it returns the command with the plain path between
        // quotes.
        EXPECT_EQ(Autostart::Registration(paths(TovMode::Profile), environment).value(),
                  "\"" + exe + "\" --background");
        // The temporary folder is known only at run time, so it takes the place of DIR here. It is
        // expected unescaped, which holds while its path has no special characters.
        std::string exec = c.exec;
        exec.replace(exec.find("DIR"), 3, tmp.path().string());
        EXPECT_EQ(read_text(entry), "[Desktop Entry]\nType=Application\nName=Brelk TOV\nExec=" +
                                        exec + "\nTerminal=false\n");
        EXPECT_EQ(test_support::mode_of(entry), 0600u);
    }
    // Nothing was left beside the entry by the atomic writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(AutostartTest, WithoutAnExecutableTheBundlesDesktopProgramIsRegistered) {
    ASSERT_TRUE(autostart(TovMode::Profile, std::nullopt).Set(true));
    EXPECT_EQ(Autostart::Registration(paths(TovMode::Profile), environment).value(),
              "\"" + (tmp / "bundle" / "desktop" / "Brelk.Tov").string() + "\" --background");
}

TEST_F(AutostartTest, ACommandOf260UnitsPassesAnd261FailsWhenEnabling) {
    // The command adds 15 units to the program path: two quotes and " --background".
    const auto program = [](std::size_t units) {
        // For 245 units this gives a slash, 243 letters and one accented letter. That letter is
        // one UTF-16 unit but two UTF-8 bytes, so the path has 246 bytes. A limit that counted
        // bytes would refuse it.
        return "/" + std::string(units - 1 - 1, 'a') + "\xC3\xA9";
    };
    // 245 and 15 make exactly 260 units, the longest command accepted; in bytes the same command
    // is 261 long.
    ASSERT_TRUE(autostart(TovMode::Profile, program(245)).Set(true));
    EXPECT_EQ(Autostart::Registration(paths(TovMode::Profile), environment).value().size(),
              261u);  // bytes

    // One unit more gives 261, which is refused before the entry is changed.
    const auto refused = autostart(TovMode::Profile, program(246)).Set(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::io("The path is too long for a Windows autostart entry."));
    // The old entry stays; disabling never checks the length.
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(autostart(TovMode::Profile, program(246)).Set(false));
    EXPECT_FALSE(fs::exists(entry));
}

// A missing entry is a normal state: Registration gives an empty string, not an error, and both
// ways of removing it succeed.
TEST_F(AutostartTest, DisablingWithoutAnEntrySucceeds) {
    EXPECT_TRUE(autostart(TovMode::Profile, "/opt/brelk/Brelk.Tov").Set(false));
    EXPECT_EQ(Autostart::Registration(paths(TovMode::Profile), environment).value(), "");
    EXPECT_TRUE(Autostart::Remove(paths(TovMode::Profile), environment));
}

// The isolated registration holds the bare program path, so Registration returns it without quotes
// or the background switch, unlike in profile mode.
TEST_F(AutostartTest, AnIsolatedFolderKeepsTheEntryInItsTestFile) {
    const std::string exe = "/opt/brelk tov/Brelk.Tov";
    ASSERT_TRUE(autostart(TovMode::Isolated, exe).Set(true));
    EXPECT_EQ(read_text(data / "test-autostart.json"),
              R"({"enabled":true,"exe":"/opt/brelk tov/Brelk.Tov"})");
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(Autostart::Registration(paths(TovMode::Isolated), environment).value(), exe);

    // Remove keeps the file and marks it disabled. It is given no program, so the path written is
    // the one below the data folder, not the one registered before.
    ASSERT_TRUE(Autostart::Remove(paths(TovMode::Isolated), environment));
    EXPECT_EQ(read_text(data / "test-autostart.json"),
              R"({"enabled":false,"exe":")" + (data / "desktop" / "Brelk.Tov").string() + "\"}");
    EXPECT_EQ(Autostart::Registration(paths(TovMode::Isolated), environment).value(), "");

    // A truncated file must give an error; an empty result would pass for "not registered".
    write_text(data / "test-autostart.json", "{\"enabled\": tru");
    const auto unreadable = Autostart::Registration(paths(TovMode::Isolated), environment);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), Error::io("Could not read the autostart entry."));
}

TEST_F(AutostartTest, ThePortableEditionRegistersNothing) {
    // Enabling reports success although nothing is written, so a caller cannot use the result to
    // tell whether an entry exists.
    EXPECT_TRUE(autostart(TovMode::Portable, "/opt/Brelk.Tov").Set(true));
    EXPECT_TRUE(Autostart::Remove(paths(TovMode::Portable), environment));
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(data / "test-autostart.json"));

    WorkspaceTabs workspace;
    // With the last argument false, the request for autostart is accepted but the stored value
    // stays false, while the other setting is still applied.
    DesktopPolicy policy(workspace, std::make_shared<DisabledAutostart>(), false);
    ASSERT_TRUE(policy.Configure(true, true));
    EXPECT_FALSE(workspace.Autostart);
    EXPECT_TRUE(workspace.StopOnExit);
    EXPECT_FALSE(fs::exists(config));
}

// Records the call before it returns the configured failure, so refused attempts are counted too.
class CountingAutostart final : public IAutostart {
  public:
    std::vector<bool> calls;
    std::optional<Error> failure;
    Status Set(bool enabled) override {
        calls.push_back(enabled);
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

TEST(DesktopPolicyTest, OnlyAChangedValueIsRegisteredAndAFailureChangesNothing) {
    WorkspaceTabs workspace;
    auto autostart = std::make_shared<CountingAutostart>();
    DesktopPolicy policy(workspace, autostart, true);

    ASSERT_TRUE(policy.Configure(false, true));  // unchanged autostart
    EXPECT_TRUE(autostart->calls.empty());
    EXPECT_TRUE(workspace.StopOnExit);

    ASSERT_TRUE(policy.Configure(true, false));
    EXPECT_EQ(autostart->calls, std::vector<bool>{true});
    EXPECT_TRUE(workspace.Autostart);
    EXPECT_FALSE(workspace.StopOnExit);

    // Autostart is already true, so the call count stays at one and only StopOnExit changes.
    ASSERT_TRUE(policy.Configure(true, true));
    EXPECT_EQ(autostart->calls.size(), 1u);

    // The registration comes before the workspace is changed. When it fails, StopOnExit must keep
    // its old value too, although it has nothing to do with the registration.
    autostart->failure = Error::io("denied");
    const auto failed = policy.Configure(false, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "denied");
    EXPECT_TRUE(workspace.Autostart);
    EXPECT_TRUE(workspace.StopOnExit);

    // The disabled registration is never called, but the value is kept.
    DesktopPolicy disabled(workspace, std::make_shared<DisabledAutostart>(), true);
    ASSERT_TRUE(disabled.Configure(false, false));
    EXPECT_FALSE(workspace.Autostart);
}

// The result is a path that stays valid after updates: links are resolved, and a program inside
// the versions folder is refused because such copies can be pruned.
TEST_F(AutostartTest, TheInstalledExecutableIsThePhysicalProgramOutsideTheStagedCopies) {
    write_text(tmp / "opt" / "Brelk.Tov", "program");
    fs::create_directory_symlink(tmp / "opt", tmp / "linked");
    write_text(data / "versions" / "0123456789ABCDEF01234567" / "desktop" / "Brelk.Tov", "copy");
    const std::string real = (tmp / "opt" / "Brelk.Tov").string();
    const std::string linked = (tmp / "linked" / "Brelk.Tov").string();
    const std::string staged =
        (data / "versions" / "0123456789ABCDEF01234567" / "desktop" / "Brelk.Tov").string();

    struct Case {
        TovMode mode;
        bool flag;
        std::string process;
        std::optional<std::string> appimage;
        std::optional<std::string> expected;
    };
    // The first three rows fail on the flag or the mode, the next two on a blank and a relative
    // path. A linked path yields its real target. An AppImage path wins over the process path,
    // which need not exist then, and an empty one counts as absent.
    const Case cases[] = {
        {TovMode::Profile, false, real, std::nullopt, std::nullopt},
        {TovMode::Isolated, true, real, std::nullopt, std::nullopt},
        {TovMode::Portable, true, real, std::nullopt, std::nullopt},
        {TovMode::Profile, true, "  ", std::nullopt, std::nullopt},
        {TovMode::Profile, true, "opt/Brelk.Tov", std::nullopt, std::nullopt},
        {TovMode::Profile, true, real, std::nullopt, real},
        {TovMode::Profile, true, linked, std::nullopt, real},
        {TovMode::Profile, true, staged, std::nullopt, std::nullopt},
        {TovMode::Profile, true, "/tmp/.mount_x/Brelk.Tov", "/home/me/Brelk.AppImage",
         "/home/me/Brelk.AppImage"},
        {TovMode::Profile, true, real, "", real},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process);
        std::optional<std::string_view> appimage;
        if (c.appimage) appimage = *c.appimage;
        EXPECT_EQ(Autostart::ResolveInstalledExecutable(paths(c.mode), c.flag, c.process, appimage),
                  c.expected);
    }
}

TEST(AutostartEntryTest, TheEntryFolderFollowsTheConfigurationVariables) {
    const auto lookup = [](std::map<std::string, std::string> values) {
        // Captures the map by value, because the parameter is gone by the time the returned
        // function is called.
        return [values](const char* name) -> std::optional<std::string> {
            if (auto it = values.find(name); it != values.end()) return it->second;
            return std::nullopt;
        };
    };
    EXPECT_EQ(Autostart::EntryPath(lookup({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
              fs::path("/c/autostart/brelk-tov.desktop"));
    // A relative XDG_CONFIG_HOME is ignored and the folder below HOME is used, as if the variable
    // were unset. With neither variable there is no path at all.
    EXPECT_EQ(Autostart::EntryPath(lookup({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
              fs::path("/h/.config/autostart/brelk-tov.desktop"));
    EXPECT_EQ(Autostart::EntryPath(lookup({})), std::nullopt);
    // An Exec line counts only inside the Desktop Entry group. Spaces around the equals sign are
    // dropped, but the quotes stay part of the command.
    EXPECT_EQ(Autostart::ReadCommand("[Other]\nExec=x\n"), std::nullopt);
    EXPECT_EQ(Autostart::ReadCommand("[Desktop Entry]\nExec = \"/a b/p\" --background\n"),
              "\"/a b/p\" --background");
}

}  // namespace
}  // namespace brelk::desktop
