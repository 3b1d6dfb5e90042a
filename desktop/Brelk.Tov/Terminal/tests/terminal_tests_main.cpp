// The terminal's test program: the terminal tab and its host connection, and the terminal view
// and panel. Run one class by name: brelk-tov-terminal-ui-tests TabTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_TerminalViewsPlugin)

namespace terminal_tab_tests {
int RunTests(int argc, char* argv[]);
}
namespace terminal_views_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {terminal_tab_tests::RunTests, {"TabTest", "ConnectionTest"}},
            {terminal_views_tests::RunTests, {"ViewTest", "PanelTest"}},
        });
}
