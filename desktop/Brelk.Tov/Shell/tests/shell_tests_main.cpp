// The shell's test program: the shell view model and its tab strip, the subagent titles,
// browsers, catalog and tab, the subagent views, the shell templates and the shell view. Run one
// class by name: brelk-tov-shell-tests LinkTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SubagentViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellViewsPlugin)

namespace shell_view_model_test {
int RunTests(int argc, char* argv[]);
}
namespace shell_tabs_test {
int RunTests(int argc, char* argv[]);
}
namespace subagent_tests {
int RunTests(int argc, char* argv[]);
}
namespace subagent_views_tests {
int RunTests(int argc, char* argv[]);
}
namespace shell_templates_tests {
int RunTests(int argc, char* argv[]);
}
namespace shell_views_tests {
int RunTests(int argc, char** argv);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {shell_view_model_test::RunTests,
             {"LinkTest", "SnapshotTest", "ProjectTest", "ServicesTest"}},
            {shell_tabs_test::RunTests,
             {"OpenTest", "OpenerTest", "FileTest", "ReplyFileTest", "CloseTest",
              "TitleNumberTest"}},
            {subagent_tests::RunTests,
             {"TitleTest", "BrowserTest", "CatalogTest", "TabTest", "ArchivedTabTest"}},
            {subagent_views_tests::RunTests, {"SubagentViewsTest", "ArchivedSessionViewsTest"}},
            {shell_templates_tests::RunTests,
             {"ModelRowsTest", "ElideTest", "RailTemplateTest", "TabTemplateTest", "PickerTest"}},
            {shell_views_tests::RunTests,
             {"WidthTest", "TaskPaneTest", "PaneKeysTest", "ScrollMemoryTest", "RemoveButtonTest",
              "TriggerMenuTest", "HookTest", "--grab-routines"}},
        });
}
