// brelk-tov-navigation-gallery: the navigation controls in one window (toasts of every kind, a
// tab strip with an active and a dragged-over tab, an image tab), for screenshots. A test
// tool, never staged.
//
//     brelk-tov-navigation-gallery [--grab shot.png] [picture.png]

#include <QtQml/qqmlextensionplugin.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "file_tab_view_model.hpp"
#include "local_network.hpp"
#include "tab_view_model.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)

using namespace brelk::desktop;

namespace {

// A session tab with a state badge, as the gallery shows one.
class BadgedTab : public TabViewModel {
  public:
    BadgedTab(TabKey key, QString title, const char* kind)
        : TabViewModel(std::move(key), std::move(title)), kind_(kind) {}
    std::optional<SessionIndicator> indicator() const override { return SessionIndicator(kind_); }

  private:
    const char* kind_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    theme::install(app);
    QString grab;
    QString picture;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--grab" && i + 1 < args.size())
            grab = args[++i];
        else
            picture = args[i];
    }

    BadgedTab session({"session", "s1"}, "Fix the failing build", "running");
    BadgedTab asking({"session", "s2"}, "Review the API", "permission");
    TabViewModel history({"history", "history"}, "Session history");
    session.setIsActive(true);
    ImageFileTabViewModel image(picture.toStdString(), nullptr);

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    engine.rootContext()->setContextProperty(
        "galleryTabs", QVariant::fromValue(QList<QObject*>{&session, &asking, &history}));
    engine.rootContext()->setContextProperty("imageTab", picture.isEmpty() ? nullptr : &image);
    engine.load(QUrl("qrc:/gallery/Gallery.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    if (!grab.isEmpty()) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        // Time for the picture to decode and the first frames to settle.
        QTimer::singleShot(1500, window, [window, grab] {
            const bool saved = window->grabWindow().save(grab);
            QCoreApplication::exit(saved ? 0 : 2);
        });
    }
    return QApplication::exec();
}
