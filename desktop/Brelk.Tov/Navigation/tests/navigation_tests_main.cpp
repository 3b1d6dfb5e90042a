// The navigation test program: the navigation pieces and the navigation controls. Run one class
// by name: brelk-tov-navigation-tests HistoryTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)

namespace navigation_tests {
int RunTests(int argc, char* argv[]);
}
namespace controls_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {navigation_tests::RunTests,
             {"HistoryTest", "CollectionTest", "TabTest", "CommandTest", "IndicatorTest",
              "ActivityTest", "ImageTest", "TimerTest", "FileActionsTest", "SmallPartsTest",
              "SplitTest", "PropertyStreamTest", "DraftJournalTest"}},
            {controls_tests::RunTests,
             {"TextKeyTest", "ToastTest", "TabStripTest", "ImageViewTest"}},
        });
}
