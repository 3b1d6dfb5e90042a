// brelk-tov-gallery: a window of every look of the theme (palette, text classes, borders, icons,
// marks, the style's controls, sections and the loading mark), for screenshots and for driving
// the style's controls through the accessibility tree. A test tool, never staged.

#include <QtQml/qqmlextensionplugin.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <memory>

#include "local_network.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    brelk::desktop::theme::install(app);
    brelk::desktop::theme::LocalOnlyNetworkFactory network(
        std::make_shared<brelk::desktop::theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    brelk::desktop::theme::prepare(engine, network);
    engine.load(QUrl("qrc:/gallery/Gallery.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    return QApplication::exec();
}
