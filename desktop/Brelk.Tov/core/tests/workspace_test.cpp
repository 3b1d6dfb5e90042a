#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/desktop/workspace_store.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

class WorkspaceStoreTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path data = tmp / "brelk-tov-data";
    void SetUp() override { fs::create_directories(data); }
    TovPaths paths(TovMode mode) const { return TovPaths{data.string(), mode, std::nullopt}; }
};

TEST_F(WorkspaceStoreTest, NoFileGivesTheDefaultsAndTheFirstSaveWritesElevenKeys) {
    for (const TovMode mode : {TovMode::Portable, TovMode::Isolated}) {
        WorkspaceStore store(paths(mode));
        WorkspaceTabs ws = store.Restore();
        EXPECT_EQ(ws.Project, "");
        ASSERT_EQ(ws.Projects.size(), 1u);
        EXPECT_TRUE(ws.Projects.contains(""));
        EXPECT_TRUE(ws.SessionsExpanded && ws.RoutinesExpanded && ws.HooksExpanded &&
                    ws.FlowsExpanded);
        EXPECT_EQ(ws.Language, "en");
        EXPECT_EQ(ws.Placement, std::nullopt);
        EXPECT_EQ(ws.StopOnExit, mode == TovMode::Portable);
        ASSERT_TRUE(store.Save(ws));
        EXPECT_EQ(
            read_text(store.Path()),
            std::string(
                R"({"project":"","projects":{"":{"items":[],"selected":null}},"sessionsExpanded":true,)"
                R"("routinesExpanded":true,"hooksExpanded":true,"flowsExpanded":true,"language":"en",)"
                R"("autostart":false,"stopOnExit":)") +
                (mode == TovMode::Portable ? "true" : "false") +
                R"(,"skipArchiveConfirmation":false,"placement":null})");
        EXPECT_EQ(test_support::mode_of(store.Path()), 0600u);
        fs::remove(store.Path());
    }
}

TEST_F(WorkspaceStoreTest, RestoreAdjustsWhatTheFileSays) {
    const fs::path project = tmp / "project";
    fs::create_directories(project);
    struct Case {
        std::string file;
        std::string language;
        bool stop_on_exit;
        bool autostart;
        std::string project;
    };
    const std::vector<Case> cases = {
        {R"({"language":"DE"})", "de", false, false, ""},
        {R"({"language":"xx"})", "en", false, false, ""},
        {R"({"language":"pt-br","autostart":true})", "pt-BR", false, false, ""},
        {R"({"project":")" + (tmp / "gone").string() + R"("})", "en", false, false, ""},
        {R"({"Project":")" + project.string() + R"(","StopOnExit":"true"})", "en", true, false, ""},
        {R"({"project":")" + project.string() + R"(","stopOnExit":true})", "en", true, false,
         project.string()},
        {R"({"sessionsExpanded":null})", "en", true, false, ""},  // unreadable: the defaults
        {R"({"placement":{"x":1.5}})", "en", true, false, ""},    // a fraction for "x": unreadable
        {"not json", "en", true, false, ""},
    };
    WorkspaceStore store(paths(TovMode::Portable));
    for (const Case& c : cases) {
        write_text(store.Path(), c.file);
        const WorkspaceTabs ws = store.Restore();
        EXPECT_EQ(ws.Language, c.language) << c.file;
        EXPECT_EQ(ws.StopOnExit, c.stop_on_exit) << c.file;
        EXPECT_EQ(ws.Autostart, c.autostart) << c.file;
        EXPECT_EQ(ws.Project, c.project) << c.file;
    }
    // Outside the portable folder autostart is kept.
    write_text(store.Path(), R"({"autostart":true})");
    EXPECT_TRUE(WorkspaceStore(paths(TovMode::Isolated)).Restore().Autostart);
}

TEST_F(WorkspaceStoreTest, ADeletedProjectKeepsItsTabsInTheFile) {
    const std::string gone = (tmp / "gone").string();
    WorkspaceStore store(paths(TovMode::Portable));
    write_text(
        store.Path(),
        R"({"project":")" + gone + R"(","projects":{")" + gone +
            R"(":{"items":[{"kind":"session","id":"a"}],"selected":{"kind":"session","id":"a"}}}})");
    WorkspaceTabs ws = store.Restore();
    EXPECT_EQ(ws.Project, "");
    ASSERT_TRUE(store.Save(ws));
    const std::string saved = read_text(store.Path());
    EXPECT_NE(saved.find(R"(")" + gone + R"(":{"items":[{"kind":"session","id":"a"}])"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.rfind(R"({"project":"","projects":{")" + gone, 0), 0u) << saved;
}

// The worktree a project's Git tab showed is kept with its tabs, after "selected", and read back;
// a project whose Git tab showed none writes nothing for it.
TEST_F(WorkspaceStoreTest, TheGitTabsWorktreeIsKeptPerProject) {
    WorkspaceStore store(paths(TovMode::Portable));
    WorkspaceTabs ws = store.Restore();
    ws.Select("/work/a");
    ws.Open({"git", "/work/a"});
    ws.Current().GitWorktree = "/work/a-feature";
    ws.Select("/work/b");
    ASSERT_TRUE(store.Save(ws));
    const std::string saved = read_text(store.Path());
    EXPECT_NE(saved.find(R"("/work/a":{"items":[{"kind":"git","id":"/work/a"}],"selected":)"
                         R"({"kind":"git","id":"/work/a"},"gitWorktree":"/work/a-feature"})"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find(R"("/work/b":{"items":[],"selected":null})"), std::string::npos) << saved;
    WorkspaceTabs back = store.Restore();
    back.Select("/work/a");
    EXPECT_EQ(back.Current().GitWorktree, "/work/a-feature");
    back.Select("/work/b");
    EXPECT_EQ(back.Current().GitWorktree, std::nullopt);
}

TEST_F(WorkspaceStoreTest, NullCollectionsReadAsEmpty) {
    WorkspaceStore store(paths(TovMode::Portable));
    for (const char* file :
         {R"({"projects":null,"language":"fr"})", R"({"projects":{"/p":null},"language":"fr"})",
          R"({"projects":{"/p":{"items":null,"selected":null}},"language":"fr"})",
          R"({"projects":{"/p":{"items":[null,{"kind":"file","id":"x"}]}},"language":"fr"})"}) {
        write_text(store.Path(), file);
        WorkspaceTabs ws = store.Restore();
        EXPECT_EQ(ws.Language, "fr") << file;  // the file was read
        ws.Select("/p");
        ws.Open({"session", "s"});
        EXPECT_EQ(ws.Active(), TabKey("session", "s")) << file;
        ws.Close(std::nullopt);
    }
}

TEST_F(WorkspaceStoreTest, TwoSavesOfOneRecordGiveIdenticalBytes) {
    WorkspaceStore store(paths(TovMode::Portable));
    WorkspaceTabs ws = store.Restore();
    ws.Select("/work/ä \"quoted\"");
    ws.Open({"file", "/work/a.txt"});
    ws.Placement = WindowPlacement{-8, 20, 1280, 800.5, true};
    ASSERT_TRUE(store.Save(ws));
    const std::string first = read_text(store.Path());
    ASSERT_TRUE(store.Save(ws));
    EXPECT_EQ(read_text(store.Path()), first);
    EXPECT_NE(
        first.find(R"("placement":{"x":-8,"y":20,"width":1280,"height":800.5,"maximized":true})"),
        std::string::npos)
        << first;
    // And what was saved reads back the same.
    auto back = DesktopWebJsonContext::Default.Read<WorkspaceTabs>(first);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, ws);
}

TEST(WorkspaceTabs, SelectReusesTheStoredKeyOfTheSameFolder) {
    WorkspaceTabs ws;
    ws.Select("/work/App");
    ws.Open({"git", "/work/App"});
    ws.Select("");
    ws.Select("/work/App");
    EXPECT_EQ(ws.Projects.size(), 2u);
    EXPECT_EQ(ws.Tabs().size(), 1u);
    // Letter case tells folders apart, as on the file system and in the host.
    ws.Select("/work/app");
    EXPECT_EQ(ws.Project, "/work/app");
    EXPECT_EQ(ws.Projects.size(), 3u);
    EXPECT_TRUE(ws.Tabs().empty());
}

TEST(WorkspaceTabs, OpenAndClose) {
    const TabKey a{"session", "a"}, b{"session", "b"}, c{"session", "c"}, d{"file", "d"};
    struct Case {
        const char* what;
        std::optional<TabKey> selected;  // before the close
        std::optional<TabKey> closed;
        std::vector<TabKey> items;  // after
        std::optional<TabKey> selection;
    };
    const std::vector<Case> cases = {
        {"selected in the middle", b, b, {a, c}, c},
        {"selected last", c, c, {a, b}, b},
        {"none given: the selected", b, std::nullopt, {a, c}, c},
        {"not selected", a, c, {a, b}, a},
        {"not in the list", a, d, {a, b, c}, a},
    };
    for (const Case& x : cases) {
        WorkspaceTabs ws;
        ws.Select("");
        for (const TabKey& k : {a, b, c}) ws.Open(k);
        ws.Open(*x.selected);  // already present: no duplicate
        ASSERT_EQ(ws.Tabs().size(), 3u);
        ws.Close(x.closed);
        EXPECT_EQ(ws.Tabs(), x.items) << x.what;
        EXPECT_EQ(ws.Active(), x.selection) << x.what;
    }
    WorkspaceTabs only;
    only.Select("");
    only.Open(a);
    only.Close(a);
    EXPECT_TRUE(only.Tabs().empty());
    EXPECT_EQ(only.Active(), std::nullopt);
    only.Close(std::nullopt);  // nothing selected: nothing happens
}

}  // namespace
}  // namespace brelk::desktop
