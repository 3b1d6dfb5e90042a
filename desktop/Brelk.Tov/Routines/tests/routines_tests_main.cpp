// The routines' test program: the schedule, editor and rail view models, and the routine
// editor's view. Run one class by name: brelk-tov-routines-tests ScheduleTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RoutineViewsPlugin)

namespace routines_tests {
int RunTests(int argc, char* argv[]);
}
namespace routine_views_tests {
int RunTests(int argc, char** argv);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {routines_tests::RunTests, {"ScheduleTest", "EditorTest", "RailTest"}},
            {routine_views_tests::RunTests, {"PanelTest", "--grab"}},
        });
}
