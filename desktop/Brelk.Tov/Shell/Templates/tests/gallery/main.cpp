// brelk-tov-shell-templates-gallery: the shell templates in one test-only window (a rail of every
// entry kind, a tab strip with an active tab, a long file path, a dirty tab and a drop mark, the
// branch picker and the model picker), for screenshots. A test tool, never staged.
//
//     brelk-tov-shell-templates-gallery [--grab shot.png] [--open branch|model]

#include <QtQml/qqmlextensionplugin.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include "local_network.hpp"
#include "rail_item.hpp"
#include "tab_view_model.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)

using namespace brelk::desktop;

namespace {

class GalleryTab : public TabViewModel {
  public:
    GalleryTab(TabKey key, QString title, std::optional<SessionIndicator> indicator = std::nullopt,
               bool dirty = false)
        : TabViewModel(std::move(key), std::move(title)),
          indicator_(std::move(indicator)),
          dirty_(dirty) {}
    std::optional<SessionIndicator> indicator() const override { return indicator_; }
    QString titleText() const override {
        return dirty_ ? QStringLiteral("\u25cf ") + title() : title();
    }

  private:
    std::optional<SessionIndicator> indicator_;
    bool dirty_;
};

brelk::tov::Attention attention(std::string reason, std::string session) {
    brelk::tov::Attention a;
    a.project = "/p";
    a.session = std::move(session);
    a.reason = std::move(reason);
    return a;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    theme::install(app);
    QString grab;
    QString open;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--grab")
            grab = args[++i];
        else if (args[i] == "--open")
            open = args[++i];
    }

    const RailItem session({"session", "s1"}, "Fix the failing build", std::nullopt);
    const QVariantList rail{
        QVariant::fromValue(
            RailItem::ForAttention(attention("permission", "s2"), QString("Review the API"))),
        QVariant::fromValue(RailItem::ForAttention(attention("end_turn", "s3"),
                                                   QString("Write the release notes"))),
        QVariant::fromValue(
            RailItem::ForAttention(attention("error", "s4"), QString("Migrate the database"))),
        QVariant::fromValue(session.WithActive(true).WithIndicator(SessionIndicator("running"))),
        QVariant::fromValue(RailItem({"session", "s5"}, "Refactor the parser", std::nullopt)
                                .WithWorktreeBadge("parser-v2")),
        QVariant::fromValue(
            RailItem({"session", "s6"}, "Idle session without a state", std::nullopt)),
        QVariant::fromValue(RailItem({"session", "s7"}, "A failed one", std::nullopt)
                                .WithIndicator(SessionIndicator("error"))),
        QVariant::fromValue(RailItem({"subagent", "s1/a"}, "sub::Explore the tests", std::nullopt)
                                .WithIndicator(SessionIndicator("permission"))),
        QVariant::fromValue(RailItem({"subagent", "s1/b"}, "hook::lint", std::nullopt)),
        QVariant::fromValue(RailItem::Flow("/p", "/p/flows/deploy.brelkflow")),
        QVariant::fromValue(RailItem::Flow("/p", "/p/ops/nightly/release.brelkflow")
                                .WithIndicator(SessionIndicator("flow_paused"))),
        QVariant::fromValue(RailItem({"session", "s8"},
                                     "A very long session title that does not fit the rail at all",
                                     std::nullopt)),
    };

    GalleryTab active({"session", "s1"}, "Fix the failing build", SessionIndicator("running"));
    GalleryTab asking({"session", "s2"}, "Review the API", SessionIndicator("permission"));
    GalleryTab failed({"session", "s4"}, "Migrate", SessionIndicator("error"));
    GalleryTab path({"file", "/p/src/components/editor/panels/settings/FileTreeView.cpp"},
                    "src/components/editor/panels/settings/FileTreeView.cpp");
    GalleryTab dirty({"file", "/p/notes.md"}, "notes.md", std::nullopt, true);
    GalleryTab sub({"subagent", "s1/a"}, "Explore the tests");
    GalleryTab git({"git", "git"}, "Git");
    active.setIsActive(true);

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    engine.setInitialProperties(
        {{"railEntries", rail},
         {"tabs", QVariant::fromValue(
                      QList<QObject*>{&active, &asking, &failed, &path, &dirty, &sub, &git})},
         {"openPicker", open}});
    engine.load(QUrl("qrc:/gallery/Gallery.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    if (!grab.isEmpty()) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        // Time for the popups to open and the first frames to settle.
        QTimer::singleShot(1200, window, [window, grab] {
            const bool saved = window->grabWindow().save(grab);
            QCoreApplication::exit(saved ? 0 : 2);
        });
    }
    return QApplication::exec();
}
