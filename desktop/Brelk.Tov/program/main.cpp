// Brelk.Tov: the desktop program's entry.

#include <QtQml/qqmlextensionplugin.h>

#include "program.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_TovPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SubagentViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SettingsViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ProviderViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_TextFileViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FlowViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_GitViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_BoardViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_TerminalViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RoutineViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FlowRunViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_HookViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

int main(int argc, char* argv[]) { return brelk::desktop::Program::Main(argc, argv); }
