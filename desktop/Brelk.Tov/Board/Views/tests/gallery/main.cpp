// brelk-tov-board-gallery <folder>: the board panel over sample entries and messages, saved as
// PNG files for looking at: board-1000.png (every kind, STALE and ARCHIVE, one unfolded detail,
// session links), board-messages.png (DM and Channel), board-compact-520.png and
// board-toast.png (a refused post). A test tool, never staged; run it offscreen
// (QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software).

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>
#include <memory>

#include "board_samples.hpp"
#include "local_network.hpp"
#include "theme.hpp"

// Plugins linked statically register themselves only through these imports; without them the QML
// engine could not resolve the modules.
Q_IMPORT_QML_PLUGIN(Brelk_BoardViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk::desktop;
using namespace brelk::desktop::board_samples;

int main(int argc, char* argv[]) {
    // Set before any text is formatted, so the pictures do not depend on the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication app(argc, argv);
    theme::install(app);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    // Declared before the board, and so destroyed after it, because the board's send function
    // points into this object.
    ImmediateSend send;
    Fill(send);
    send.replies["board-write"].error = "Summary is longer than 100 characters.";
    BoardTabViewModel board("/work/demo", send.Function(), [](const std::string&, Done done) {
        if (done) done();
    });
    // Must come before Apply, which loads the visible section only while the tab is active.
    board.setIsActive(true);
    board.Apply(Snapshot());

    // Outlives the engine that is prepared with it, by order of declaration.
    theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Brelk.BoardViews
Window {
    id: root
    required property BoardTabViewModel board
    width: 1000; height: 900; visible: true
    color: "black"
    BoardPanel { anchors.fill: parent; model: root.board }
})",
                      QUrl());
    // The board goes in as an initial property because the root declares it required. The pointer
    // is null when creation fails or the root is no window.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{"board", QVariant::fromValue(&board)}})));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window.get())) return 1;

    int failures = 0;
    // Waits 150 ms so that pending layout and drawing settle, then grabs the window. A failed save
    // is counted and the run goes on.
    const auto shoot = [&](const char* name) {
        QTest::qWait(150);
        const QString path = folder.filePath(QString::fromLatin1(name));
        const bool saved = window->grabWindow().save(path);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        failures += saved ? 0 : 1;
    };
    shoot("board-1000.png");
    window->resize(520, 900);
    shoot("board-compact-520.png");
    window->resize(1000, 900);
    // The summary must not be blank, or the post would end without a send. The refusal sets the
    // fault and keeps the draft.
    board.setDraftKind("CLAIM");
    board.setDraftSummary("a summary the host refuses");
    board.postBoardCommand()->execute();
    shoot("board-toast.png");
    // Clears the refusal, so that the message pictures show no toast.
    board.tabStatus()->dismissFaultCommand()->execute();
    board.messagesSectionCommand()->execute();
    shoot("board-messages.png");
    window->resize(520, 700);
    shoot("board-messages-compact-520.png");
    // Zero when all pictures were saved, otherwise the number that failed.
    return failures;
}
