// The look's test program: the palette, icons, style sheet, components and code colours, and
// the feed templates, their cards and the links of a rendered reply. Run one class by name:
// brelk-tov-theme-tests PaletteTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)

namespace theme_tests {
int RunTests(int argc, char* argv[]);
}
namespace feed_templates_tests {
int RunTests(int argc, char* argv[]);
}
namespace feed_cards_tests {
int RunTests(int argc, char* argv[]);
}
namespace reply_links_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {theme_tests::RunTests,
             {"PaletteTest", "IconTest", "StyleSheetTest", "LoadingMarkTest", "ComponentsTest",
              "CodeColoursTest", "ResourceSelectorTest"}},
            {feed_templates_tests::RunTests,
             {"ChooserTest", "PreviewTest", "PlacementTest", "RowTemplateTest"}},
            {feed_cards_tests::RunTests,
             {"MarksTest", "FileChangeTest", "RoundChangesTest", "PermissionTest", "RowFrameTest",
              "ToolRowTest", "AgentRowTest"}},
            {reply_links_tests::RunTests, {"LinkMenuTest", "LinkActionTest", "FilePickerTest"}},
        });
}
