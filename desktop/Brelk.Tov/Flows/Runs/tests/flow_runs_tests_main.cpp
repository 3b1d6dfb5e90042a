// The flow runs' test program: the run history, run details, routine history and active flows
// view models, and the run views. Run one class by name: brelk-tov-flow-runs-tests HistoryTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_FlowRunViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

namespace flow_runs_tests {
int RunTests(int argc, char* argv[]);
}
namespace flow_run_views_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {flow_runs_tests::RunTests,
             {"HistoryTest", "DetailsTest", "ItemTest", "RoutineHistoryTest", "ActiveFlowsTest"}},
            {flow_run_views_tests::RunTests, {"PanelTest", "--grab"}},
        });
}
