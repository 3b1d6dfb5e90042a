// The usage test program: the charts, and the usage statistics view model and panel. Run one
// class by name: brelk-tov-usage-tests TokenChartTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

namespace usage_chart_tests {
int RunTests(int argc, char* argv[]);
}
namespace usage_stats_tests {
int RunTests(int argc, char** argv);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {usage_chart_tests::RunTests,
             {"UsageCultureTest", "ChartGeometryTest", "TokenChartTest", "CacheChartTest",
              "ModelChartTest", "ChartItemTest", "ChildrenExtentTest"}},
            {usage_stats_tests::RunTests, {"StatsTest", "ZoneTest", "PanelTest"}},
        });
}
