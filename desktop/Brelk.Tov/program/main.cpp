// Brelk.Tov: the desktop program's entry.

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "local_network.hpp"
#include "preparation_view_model.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_TovPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brelk TOV");
    // The look is in place before the first window, the preparation screen's included.
    brelk::desktop::theme::install(app);

    brelk::desktop::PreparationViewModel preparation({});
    brelk::desktop::theme::LocalOnlyNetworkFactory network(std::make_shared<brelk::desktop::theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    brelk::desktop::theme::prepare(engine, network);
    engine.setInitialProperties({
        {"title", "Brelk TOV (Portable)"},
        {"viewModel", QVariant::fromValue(static_cast<QObject*>(&preparation))},
    });
    engine.load(QUrl("qrc:/qt/qml/Brelk/Tov/Views/MainWindow.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    preparation.setMotionAllowed(true);
    return QApplication::exec();
}
