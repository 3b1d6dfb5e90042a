// The settings test program: the providers page, the settings tab's model, the command-policy
// editor, the Project section, the settings page and the providers panel. Run one class by name:
// brelk-tov-settings-tests SaveTest.

#include <QtQml/qqmlextensionplugin.h>

#include "test_files.hpp"

// The QML modules the files' views import, linked in statically.
Q_IMPORT_QML_PLUGIN(Brelk_SettingsViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ProviderViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

int RunProviderSettingsTests(int argc, char* argv[]);
int RunSettingsViewModelTests(int argc, char* argv[]);
int RunCommandPolicyTests(int argc, char* argv[]);
int RunProjectSettingsTests(int argc, char* argv[]);
int RunSettingsTemplateTests(int argc, char** argv);
int RunProviderPanelTests(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    return brelk::desktop::RunTestFiles(
        argc, argv,
        {
            {RunProviderSettingsTests,
             {"FormTest", "ApplyTest", "StepsTest", "RunTest", "ContextTest", "DerivedTest",
              "CatalogTest", "SecretTest", "ViewSurfaceTest"}},
            {RunSettingsViewModelTests,
             {"RecordsTest", "SectionTest", "SaveTest", "StorageTest", "StatusTest", "ResetTest"}},
            {RunCommandPolicyTests, {"PolicyRowsTest", "PolicyTest"}},
            {RunProjectSettingsTests, {"ProjectTrustTest", "ProjectSkillsTest"}},
            {RunSettingsTemplateTests, {"TemplateTest", "PolicyPanelTest", "ProjectPanelTest"}},
            {RunProviderPanelTests, {"LayoutTest", "PanelTest"}},
        });
}
