// The text files' test program: the reader, the draft store and the tab, and the text file view.
// Run one class by name: brelk-tov-textfiles-tests ReaderTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_TextFileViewsPlugin)

namespace textfiles_tests {
int RunTests(int argc, char* argv[]);
}
namespace textfile_views_tests {
int RunTests(int argc, char* argv[]);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {textfiles_tests::RunTests, {"ReaderTest", "DraftStoreTest", "TabTest"}},
            {textfile_views_tests::RunTests, {"FindTest", "ViewTest"}},
        });
}
