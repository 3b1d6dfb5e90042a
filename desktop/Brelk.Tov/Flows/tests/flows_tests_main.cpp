// The flows' test program: the canvas, node, inspector, quick-add and catalog view models, the
// flow tab, and the flow editor's views. Run one class by name: brelk-tov-flows-tests CanvasTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FlowViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)

namespace flows_tests {
int RunTests(int argc, char* argv[]);
}
namespace flow_tab_tests {
int RunTests(int argc, char* argv[]);
}
namespace flow_views_tests {
int RunTests(int argc, char** argv);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {flows_tests::RunTests,
             {"CanvasTest", "NodeTest", "InspectorTest", "QuickAddTest", "CatalogReaderTest"}},
            {flow_tab_tests::RunTests, {"DocumentTest", "AgentTest", "RunTest", "AutomationTest"}},
            {flow_views_tests::RunTests,
             {"GeometryTest", "HighlighterTest", "PanelTest", "ParamFieldTest"}},
        });
}
