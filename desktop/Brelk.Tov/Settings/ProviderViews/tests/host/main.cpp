// brelk-tov-provider-host-view [--shots <folder>]: the providers panel against a real host with
// the real agent behind it and a scripted model server that lists the models "alpha", "beta"
// and "gamma". A test tool, never staged.
//
// Without --shots it shows the panel in a window for a test that drives it through the
// accessibility tree, and tells on standard output what it needs:
//   server <address>        the model server's loopback address, ending in /v1
//   data <folder>           the host's data folder
//   root <folder>           the temporary folder holding the host, its socket and its data
//   sent <verb>             for every command the panel sends
// With --shots it connects the model server through the panel's model (the way the wizard
// does), then draws offscreen and saves providers-wide.png (1000 px, the models step),
// providers-stacked.png (575 px), providers-catalogue.png, providers-access.png (a typed key)
// and providers-confirm.png (the disconnect question) in the folder.

#include <QtQml/qqmlextensionplugin.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "local_network.hpp"
#include "provider_settings_view_model.hpp"
#include "theme.hpp"
#include "tool_lines.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ProviderViewsPlugin)

using namespace brelk;
using namespace brelk::desktop;
namespace fs = std::filesystem;

namespace {

using brelk::desktop::testing::Say;

class HostSide {
  public:
    HostSide() : bundle_(BRELK_TOV_HOST_PROGRAM, BRELK_CODE_PROGRAM) {
        project_ = bundle_.root() / "project";
        fs::create_directories(project_);
        const std::string listing =
            R"({"object":"list","data":[{"id":"alpha","object":"model"},{"id":"beta","object":"model"},)"
            R"({"id":"gamma","object":"model"}]})";
        for (int i = 0; i < 40; ++i)
            server_.push(test_support::ScriptedResponse::body(200, listing));
        host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving();
        if (!info) throw std::runtime_error("the host did not start: " + host_->err());
        instance_.address = host_->socket().string();
        instance_.token = (*info)["token"].get<std::string>();
    }

    ~HostSide() {
        for (auto& worker : workers_) worker.join();
        if (host_) {
            host_->signal(SIGTERM);
            host_->wait_exit();
        }
    }

    std::string ServerAddress() const { return server_.url("/v1"); }
    fs::path DataFolder() const { return bundle_.data_dir(); }
    fs::path Root() const { return bundle_.root().parent_path(); }

    // The shell's provider send: the command for the project, on a worker thread; the answer
    // (a failure as a reply with its text) on the interface thread.
    SendCancellableCommand Send() {
        return [this](const tov::TovCommand& command, const common::CancellationToken& token,
                      CommandDone done) {
            auto routed = command;
            routed.project = project_.string();
            Say("sent " + routed.action);
            workers_.emplace_back(
                [instance = instance_, routed = std::move(routed), token, done = std::move(done)] {
                    auto reply = TovHostClient(instance).CommandBlocking(routed, token);
                    if (!reply && !token.is_cancelled())
                        reply = tov::CommandReply::failure(reply.error().message);
                    QMetaObject::invokeMethod(qApp,
                                              HandOver([reply = std::move(reply), done]() mutable {
                                                  done(std::move(reply));
                                              }),
                                              Qt::QueuedConnection);
                });
        };
    }

  private:
    test_support::HostBundle bundle_;
    test_support::ScriptedServer server_;
    fs::path project_;
    std::unique_ptr<test_support::HostRun> host_;
    HostInstance instance_;
    std::vector<std::thread> workers_;
};

// Runs the loop until `done` holds (at most 60 s).
bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Runs an operation of the model and waits for its end.
template <class Start>
bool Await(Start start) {
    bool finished = false;
    start([&] { finished = true; });
    return Until([&] { return finished; });
}

void Save(QQuickWindow& window, const QString& path) {
    // A few frames for the layout to settle.
    const auto start = std::chrono::steady_clock::now();
    Until(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
    window.grabWindow().save(path);
    Say("shot " + path.toStdString());
}

QQuickItem* Named(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = Named(inner, name)) return found;
    return nullptr;
}

// The wizard's road to a connection of the model server: the custom endpoint, its name,
// address and key, the check; then the first model marked. False when a step failed.
bool Connect(ProviderSettingsViewModel& providers, const std::string& address) {
    const auto& catalogue = providers.Catalogue();
    const auto custom = std::ranges::find(catalogue, "custom", &tov::ProviderKind::kind);
    if (custom == catalogue.end()) return false;
    providers.Pick(*custom);
    ProviderAccessForm* form = providers.form();
    if (!form) return false;
    form->setName(QStringLiteral("home-server"));
    form->setAddress(QString::fromStdString(address));
    form->setSecret(QStringLiteral("sk-gallery-not-a-real-key"));
    if (!Await([&](auto done) { providers.VerifyAsync(done); }) || !providers.showModels())
        return false;
    return Await([&](auto done) {
        providers.ModelAsync(providers.Rows().at(0), "provider-mark", std::nullopt, done);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    const bool shots = argc > 2 && QByteArray(argv[1]) == "--shots";
    const QString folder = shots ? QString::fromLocal8Bit(argv[2]) : QString();

    HostSide host;
    // The bundle is portable: its keys lie sealed in the data folder.
    auto providers = std::make_unique<ProviderSettingsViewModel>(host.Send(), 2);
    if (!shots) {
        Say("server " + host.ServerAddress());
        Say("data " + host.DataFolder().string());
        Say("root " + host.Root().string());
    }

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Brelk.Theme
import Brelk.ProviderViews
Window {
    id: root
    required property ProviderSettingsViewModel providers
    title: "Providers"
    width: 1000; height: 720; visible: true
    color: BrelkPalette.background
    ProviderPanel { objectName: "panel"; anchors.fill: parent; anchors.margins: 12; providers: root.providers }
})",
                      QUrl());
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"providers", QVariant::fromValue(providers.get())}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        Say("the panel did not load: " + component.errorString().toStdString());
        return 2;
    }

    // What the settings do when the tab opens.
    bool loaded = false;
    providers->LoadCatalogAsync([&] { loaded = true; });

    if (!shots) {
        const int code = QGuiApplication::exec();
        object.reset();
        providers->Dispose();
        providers.reset();
        return code;
    }

    QDir().mkpath(folder);
    if (!Until([&] { return loaded && !providers->searching(); })) {
        Say("the catalogue did not come");
        return 2;
    }
    Save(*window, folder + "/providers-catalogue.png");

    if (!Connect(*providers, host.ServerAddress())) {
        Say("the connection failed: " + providers->message().toStdString());
        return 3;
    }
    // A second, manually added model shows the row notes and "Remove".
    providers->setNewModel(QStringLiteral("delta-preview"));
    Await([&](auto done) { providers->AddAsync(done); });
    Save(*window, folder + "/providers-wide.png");
    window->setWidth(575);
    Save(*window, folder + "/providers-stacked.png");
    window->setWidth(1000);

    providers->setConfirm(true);
    Save(*window, folder + "/providers-confirm.png");
    providers->setConfirm(false);

    providers->Edit();
    if (auto* form = providers->form()) form->setSecret(QStringLiteral("sk-typed-key"));
    // The box shows a dot for each character a person typed.
    if (auto* key = Named(window->contentItem(), QStringLiteral("KeyBox")))
        key->setProperty("text", QString(12, QChar(0x25CF)));
    Save(*window, folder + "/providers-access.png");
    object.reset();
    providers->Dispose();
    return 0;
}
