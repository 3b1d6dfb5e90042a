// The board's test program: the board tab's view model and rows, and the board panel. Run one
// class by name: brelk-tov-board-tests BoardTabTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_BoardViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

namespace board_tests {
int RunTests(int argc, char* argv[]);
}
namespace board_panel_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {board_tests::RunTests, {"BoardItemsTest", "BoardTabTest"}},
            {board_panel_tests::RunTests, {"BoardPanelTest"}},
        });
}
