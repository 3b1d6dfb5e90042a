// Qt Test of the rail, offscreen. Run one class by name: brelk-tov-rail-tests RailApplyTest.

#include <QGuiApplication>
#include <QLocale>
#include <QtQml/QQmlExtensionPlugin>

#include "rail_test_support.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

namespace brelk::desktop::test {

std::vector<std::pair<QString, TestFactory>>& Registry() {
    static std::vector<std::pair<QString, TestFactory>> registry;
    return registry;
}

}  // namespace brelk::desktop::test

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    brelk::desktop::theme::install(app);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString only =
        argc > 1 && argv[1][0] != '-' ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        if (i == 1 && !only.isEmpty()) continue;
        args << QString::fromLocal8Bit(argv[i]);
    }
    int failures = 0;
    bool ran = false;
    for (const auto& [name, make] : brelk::desktop::test::Registry()) {
        if (!only.isEmpty() && only != name) continue;
        ran = true;
        auto test = make();
        failures += QTest::qExec(test.get(), args);
    }
    return ran ? failures : 1;
}
