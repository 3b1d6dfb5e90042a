// The sessions' test program: the session view model, its cards, slash list and queued-message
// editor, the session feed, and the session panel. Run one class by name:
// brelk-tov-sessions-ui-tests SendTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)

namespace session_tests {
int RunTests(int argc, char* argv[]);
}
namespace feed_tests {
int RunTests(int argc, char* argv[]);
}
namespace panel_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {session_tests::RunTests,
             {"SessionTabTest", "SendTest", "ComposerTest", "PendingCardTest", "SlashListTest",
              "PickerTest", "DraftImageTest", "EditPendingTest", "ShellTabTest",
              "ComposerDraftTest"}},
            {feed_tests::RunTests, {"WindowTest", "RowTest", "GroupTest", "ImageTest"}},
            {panel_tests::RunTests,
             {"RulesTest", "KeysTest", "ScrollTest", "PanelTest", "BadgeTest", "PickerViewTest"}},
        });
}
