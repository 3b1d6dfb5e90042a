// The hooks' test program: the hook editor and rail view models, and the hook editor's view.
// Run one class by name: brelk-tov-hooks-tests EditorTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_HookViewsPlugin)

namespace hooks_tests {
int RunTests(int argc, char* argv[]);
}
namespace hook_views_tests {
int RunTests(int argc, char** argv);
}

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(argc, argv,
                                        {
                                            {hooks_tests::RunTests, {"EditorTest", "RailTest"}},
                                            {hook_views_tests::RunTests, {"PanelTest", "--grab"}},
                                        });
}
