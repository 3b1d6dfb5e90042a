// brelk-tov-queued-editor: the queued-message editor on its own, for driving it through the
// accessibility tree. A test tool, never staged.
//
// It edits the message "Check the build" with the attachment "shot.png". The first save is
// refused with "The message was already sent."; a later one succeeds, prints the saved text
// and ends the program with 0. Closing the editor without saving ends it with 3.

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "edit_pending_dialog.hpp"
#include "local_network.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

int main(int argc, char* argv[]) {
    using namespace brelk;
    using namespace brelk::desktop;
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    theme::install(app);
    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);

    tov::PendingMessage message{.key = "k1", .text = "Check the build"};
    message.attachments = {{"shot.png", "h1"}};
    int saves = 0;
    bool saved = false;
    QWindow* window = EditPendingDialog::Open(
        engine, nullptr, message, [&](const QString& text, EditPendingDialog::SaveDone done) {
            if (++saves == 1)
                return done(tov::CommandReply::failure("The message was already sent."));
            saved = true;
            std::printf("saved: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
            done(tov::CommandReply::success());
        });
    if (!window) return 1;
    QObject::connect(window, &QObject::destroyed, &app,
                     [&] { QGuiApplication::exit(saved ? 0 : 3); });
    return QGuiApplication::exec();
}
