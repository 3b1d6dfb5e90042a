// Brelk.Tov: the desktop program's entry.

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "preparation_view_model.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_TovPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brelk TOV");
    QQuickStyle::setStyle("Fusion");

    brelk::desktop::PreparationViewModel preparation({});
    QQmlApplicationEngine engine;
    engine.addImportPath("qrc:/qt/qml");
    engine.setInitialProperties({
        {"title", "Brelk TOV (Portable)"},
        {"viewModel", QVariant::fromValue(static_cast<QObject*>(&preparation))},
    });
    engine.load(QUrl("qrc:/qt/qml/Brelk/Tov/Views/MainWindow.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    preparation.setMotionAllowed(true);
    return QApplication::exec();
}
