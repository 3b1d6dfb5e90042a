// The Git panel's layout rules over text sizes: conflict grouping and filter, the banner
// preview's columns and drawer decision, the width classes, the agent-pane split threshold and
// the middle-cut of dirty paths.
#include "git_panel_layout.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <vector>

#include "conflict_file_rows.hpp"

namespace brelk::desktop {

void PrintTo(const ConflictFileRow& row, std::ostream* out) {
    *out << (row.IsFolder ? "folder " : "file ") << row.Text.toStdString() << " ("
         << row.FullPath.toStdString() << ")";
}

namespace {

ConflictFileRow Folder(const char* key) {
    return {QString::fromUtf8(key), QString::fromUtf8(key), true};
}
ConflictFileRow File(const char* name, const char* path) {
    return {QString::fromUtf8(name), QString::fromUtf8(path), false};
}

struct GroupCase {
    const char* name;
    QStringList paths;
    QString filter;
    std::vector<ConflictFileRow> rows;
};

TEST(ConflictFileRows, GroupsByFolderAndFilters) {
    const QStringList mixed{"b.txt", "src/a.cs", "src/B.cs", "Src/c.cs"};
    const GroupCase cases[] = {
        {"ordinal folders and files",
         mixed,
         "",
         {File("b.txt", "b.txt"), Folder("Src/"), File("c.cs", "Src/c.cs"), Folder("src/"),
          File("B.cs", "src/B.cs"), File("a.cs", "src/a.cs")}},
        {"trimmed, ignoring case",
         {"src/a.cs", "readme.md"},
         " CS ",
         {Folder("src/"), File("a.cs", "src/a.cs")}},
        {"folder names match too",
         mixed,
         "src/",
         {Folder("Src/"), File("c.cs", "Src/c.cs"), Folder("src/"), File("B.cs", "src/B.cs"),
          File("a.cs", "src/a.cs")}},
        {"no match", mixed, "zzz", {}},
        {"no paths", {}, "", {}},
        {"blank filter keeps all", {"a", "a"}, "  ", {File("a", "a"), File("a", "a")}},
        {"nested folder is its own group",
         {"a/b/c.txt", "a/d.txt"},
         "",
         {Folder("a/"), File("d.txt", "a/d.txt"), Folder("a/b/"), File("c.txt", "a/b/c.txt")}},
    };
    for (const GroupCase& c : cases) {
        EXPECT_EQ(GroupConflictFiles(c.paths, c.filter), c.rows) << c.name;
    }
}

TEST(ConflictFileRows, PreviewRowsStopAtTenPaths) {
    QStringList paths;
    for (int i = 0; i < 9; ++i) paths.append(QStringLiteral("f%1.txt").arg(i));
    EXPECT_EQ(ConflictPreviewRows(paths).size(), 9u);
    paths.append(QStringLiteral("f9.txt"));
    EXPECT_TRUE(ConflictPreviewRows(paths).empty());
}

// Rows measured as a monospace font would: 7 per character, 16 high.
std::vector<MeasuredConflictRow> Measure(const std::vector<ConflictFileRow>& rows) {
    std::vector<MeasuredConflictRow> measured;
    for (const ConflictFileRow& row : rows)
        measured.push_back({row.IsFolder, {7.0 * row.Text.size(), 16}});
    return measured;
}

QStringList Paths(const char* folder, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(QString::fromUtf8(folder) + QStringLiteral("f%1.cs").arg(i));
    return paths;
}

struct PreviewCase {
    const char* name;
    QStringList paths;
    double available;
    int columns;
    PreviewSize content;
    bool needs_drawer;
};

TEST(ConflictPreview, PlacesColumnsAndDecidesTheDrawer) {
    // File names "fN.cs" are 35 wide: three columns need 137, two need 86.
    QStringList too_long{"docs/a-very-long-file-name-that-does-not-fit-the-banner.md"};
    QStringList ten = Paths("", 10);
    const PreviewCase cases[] = {
        {"nine root files in three lines", Paths("", 9), 400, 3, {137, 52}, false},
        {"six files under a folder", Paths("src/", 6), 400, 3, {137, 52}, false},
        {"nine files under a folder take four lines", Paths("src/", 9), 400, 3, {137, 70}, true},
        {"ten paths always need the drawer", ten, 400, 3, {0, 0}, true},
        {"no paths", {}, 400, 3, {0, 0}, false},
        {"a path wider than the banner", too_long, 200, 1, {0, 0}, true},
        {"four files under a folder in two columns", Paths("src/", 4), 100, 2, {86, 52}, false},
        {"six files under a folder in two columns", Paths("src/", 6), 100, 2, {86, 70}, true},
        {"one column exactly at two columns less one", Paths("", 2), 85, 1, {35, 34}, false},
    };
    for (const PreviewCase& c : cases) {
        const auto rows = ConflictPreviewRows(c.paths);
        const auto placed = PlaceConflictPreview(c.paths.size(), Measure(rows), c.available);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(placed.Cells.size(), rows.size());
        if (!rows.empty()) {
            EXPECT_EQ(placed.Columns, c.columns);
        }
        if (c.content.Width > 0) {
            EXPECT_EQ(placed.Content, c.content);
        }
        EXPECT_EQ(placed.NeedsDrawer, c.needs_drawer);
        EXPECT_EQ(placed.Desired(), c.needs_drawer ? PreviewSize{} : c.content);
    }
}

TEST(ConflictPreview, FolderHeadsItsOwnLineAndFilesFollowInAGrid) {
    const auto rows = GroupConflictFiles({"a.txt", "src/x.cs", "src/y.cs", "src/z.cs", "src/w.cs"});
    // a.txt; src/; w.cs x.cs y.cs z.cs would be 4 lines in three columns, so use two wide.
    const auto placed = PlaceConflictPreview(5, Measure(rows), 100);
    ASSERT_EQ(placed.Columns, 2);
    const std::vector<PreviewCell> cells{
        {0, 0, 35, 16},   // a.txt
        {0, 18, 28, 16},  // src/ on a new line, its own width
        {0, 36, 35, 16}, {51, 36, 35, 16}, {0, 54, 35, 16}, {51, 54, 35, 16},
    };
    EXPECT_EQ(placed.Cells, cells);
    EXPECT_TRUE(placed.NeedsDrawer);  // four lines
}

TEST(GitPanelLayout, WidthClassesFollowTheWorkspacePane) {
    struct Case {
        double width;
        WorkspaceWidthClasses classes;
    };
    const Case cases[] = {
        {600, {false, false}}, {580, {false, false}}, {579, {true, false}}, {460, {true, false}},
        {459, {true, true}},   {1, {true, true}},     {0, {false, false}},  {-3, {false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkspaceWidthClassesFor(c.width), c.classes) << c.width;
}

TEST(GitPanelLayout, AgentPaneMovesBelowUnder760) {
    struct Case {
        double width;
        bool pane_open;
        bool stacked;
        double workspace_width;  // width left to the workspace pane beside the agent pane
    };
    const Case cases[] = {
        {900, true, false, 515},  // 900 - 380 - 5: compact although the layout is wider than 580
        {760, true, false, 375}, {759, true, true, 759},
        {759, false, true, 759}, {760, false, false, 760},
    };
    for (const Case& c : cases) {
        AdaptiveSplitLayout split(GitPanelSplitOptions());
        split.setSecondaryVisible(c.pane_open);
        split.setSize(c.width, 700);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(split.stacked(), c.stacked);
        const double workspace =
            split.stacked() ? c.width : c.width - split.secondarySize() - split.splitterSize();
        EXPECT_EQ(workspace, c.workspace_width);
    }
    AdaptiveSplitLayout split(GitPanelSplitOptions());
    split.setSize(900, 700);
    EXPECT_EQ(WorkspaceWidthClassesFor(900 - split.secondarySize() - split.splitterSize()),
              (WorkspaceWidthClasses{true, false}));
}

TEST(GitPanelLayout, DirtyPathKeepsItsHeadAndEnd) {
    const TextWidth mono = [](QStringView text) { return 10.0 * text.size(); };
    struct Case {
        QString path;
        double width;
        QString shown;
    };
    const Case cases[] = {
        {"src/main.cpp", 200, "src/main.cpp"},
        {"desktop/Brelk.Tov/Git/view.qml", 180, QString::fromUtf8("desktop/\u2026/view.qml")},
        {"desktop/Brelk.Tov/Git/view.qml", 90, QString::fromUtf8("desktop/\u2026")},
        {"short", 10, "short"},
        // never half a surrogate pair, at the head's end or the tail's start
        {QString::fromUtf8("abcdefgh\U0001F600xyz"), 120, QString::fromUtf8("abcdefgh\u2026xyz")},
        {QString::fromUtf8("abcdefg\U0001F600xyz"), 110,
         QString::fromUtf8("abcdefg\U0001F600\u2026z")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenDirtyPath(c.path, c.width, mono), c.shown) << c.path.toStdString();
}

}  // namespace
}  // namespace brelk::desktop
