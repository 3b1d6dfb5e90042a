// brelk-tov-settings-host-view [--shots <folder>]: the settings tab against a real host, made
// the way the program makes it: the host found or started in a private portable bundle, the
// shell over its link on a project, and the settings tab from the shell's tab factory. A test
// tool, never staged.
//
// Without --shots it shows the tab's page in a window for a test that drives it through the
// accessibility tree, and tells on standard output what happens:
//   data <folder>                 the data folder (window.json, retention.json, pending-reset.txt)
//   snapshot cap=<n|none>         the context cap of every provider state the host sends
// Closing the window stops the host. With --shots it draws offscreen and saves
// settings-general.png (the whole General section), settings-reset-confirm.png, and the
// Permissions section over the host's policy: settings-permissions.png, and
// settings-permissions-narrow.png below the width where a rule's options wrap; the Project
// section over the project's role skills: settings-project.png, settings-project-narrow.png below
// the width where the list goes above the editor, and settings-project-permissions.png with the
// project's own policy customized.

#include <QtQml/qqmlextensionplugin.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "brelk/desktop/autostart.hpp"
#include "brelk/desktop/desktop_policy.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "brelk/desktop/workspace_store.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "local_network.hpp"
#include "settings_view_model.hpp"
#include "shell_view_model.hpp"
#include "theme.hpp"
#include "tool_lines.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SettingsViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ProviderViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;
namespace fs = std::filesystem;

namespace {

using brelk::desktop::testing::Say;

// Runs the loop until `done` holds (at most 30 s).
bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void Settle() {
    const auto start = std::chrono::steady_clock::now();
    Until(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
}

constexpr const char* kPage = R"(
import QtQuick
import Brelk.Theme
import Brelk.SettingsViews

Window {
    id: window
    required property SettingsViewModel settings
    title: "Settings"
    color: BrelkPalette.background
    SettingsTemplate {
        anchors.fill: parent
        model: window.settings
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    const bool shots = argc > 2 && QByteArray(argv[1]) == "--shots";
    const QString folder = shots ? QString::fromLocal8Bit(argv[2]) : QString();

    // A private portable bundle with one key-less provider connection, and a project.
    test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    test_support::seed_default_provider(bundle);
    test_support::TempDir projects("brelk-settings-view");
    const fs::path project = projects.path() / "app";
    fs::create_directories(project);
    TovPaths paths{
        .Root = bundle.data_dir().string(), .Mode = TovMode::Portable, .Address = std::nullopt};
    if (auto ready = TovPaths::Prepare(paths); !ready) {
        Say("data folder refused: " + ready.error().message);
        return 2;
    }
    Say("data " + paths.Root);

    // The host, found or started as the program's preparation does, off the interface thread.
    auto connector = std::make_shared<const HostConnector>(paths, bundle.root());
    std::optional<std::expected<HostInstance, ConnectError>> found;
    std::thread prepare([&] {
        auto host = connector->ConnectAsync(project.string(), common::CancellationToken());
        QMetaObject::invokeMethod(qApp,
                                  HandOver([&found, host = std::move(host)] { found = host; }),
                                  Qt::QueuedConnection);
    });
    const bool prepared = Until([&] { return found.has_value(); });
    prepare.join();
    if (!prepared || !*found) {
        Say("the host did not start");
        return 2;
    }

    auto link = std::make_shared<ShellLink>(
        connector,
        [](std::function<void()> action) {
            QMetaObject::invokeMethod(qApp, HandOver(std::move(action)), Qt::QueuedConnection);
        },
        "Information", ShellLink::Options{});
    WorkspaceStore store(paths);
    auto autostart = std::make_shared<DisabledAutostart>();
    std::unique_ptr<ShellViewModel> shell;
    ShellServices services{
        .Create = [&](const TabKey& key) -> Result<std::unique_ptr<TabViewModel>> {
            if (key.Kind != "settings") return std::unexpected(Error::parse("Unknown tab type."));
            return std::make_unique<SettingsViewModel>(
                *shell, DesktopPolicy(shell->Workspace(), autostart, !shell->Paths().Portable()));
        },
        .PruneDrafts = {}};
    shell = std::make_unique<ShellViewModel>(
        paths, *link, store,
        std::make_shared<spdlog::logger>("settings-view",
                                         std::make_shared<spdlog::sinks::null_sink_mt>()),
        std::move(services));
    QObject::connect(shell.get(), &ShellViewModel::snapshotChanged, [&] {
        const auto& snapshot = shell->Snapshot();
        if (!snapshot || !snapshot->providers) return;
        const auto& cap = snapshot->providers->context_cap;
        Say("snapshot cap=" + (cap ? std::to_string(*cap) : std::string("none")));
    });
    shell->SelectProject(project.string());
    if (!Until([&] { return shell->Connected() && shell->Snapshot().has_value(); })) {
        Say("the shell did not connect");
        return 2;
    }
    shell->openSettings();
    auto* settings = qobject_cast<SettingsViewModel*>(shell->activeTab());
    if (!settings) {
        Say("no settings tab");
        return 2;
    }

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    auto engine = std::make_unique<QQmlApplicationEngine>();
    theme::prepare(*engine, network);
    engine->setInitialProperties(
        {{"settings", QVariant::fromValue(static_cast<QObject*>(settings))}});
    engine->loadData(kPage);
    auto* window = engine->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    if (!window) {
        Say("the page did not load");
        return 2;
    }

    int code = 0;
    if (shots) {
        QDir().mkpath(folder);
        // Tall enough for the whole General section.
        window->resize(760, 1720);
        window->show();
        settings->generalSection();
        Until([&] {
            return !settings->storageSummaryText().isEmpty() ||
                   !settings->storageStatus().isEmpty();
        });
        Settle();
        window->grabWindow().save(folder + "/settings-general.png");
        settings->requestFullReset();
        window->resize(760, 900);
        Settle();
        // Scrolled to the end, where the confirmation stands.
        if (auto* general = window->findChild<QQuickItem*>("GeneralSection")) {
            const qreal end = general->property("contentHeight").toReal() - general->height();
            general->setProperty("contentY", std::max<qreal>(0, end));
        }
        Settle();
        window->grabWindow().save(folder + "/settings-reset-confirm.png");
        settings->cancelReset();
        window->resize(900, 1500);
        settings->permissionsSection();
        Until([&] {
            return settings->PolicySettings().IsLoaded() || settings->PolicySettings().hasFault();
        });
        Settle();
        window->grabWindow().save(folder + "/settings-permissions.png");
        window->resize(560, 1500);
        Settle();
        window->grabWindow().save(folder + "/settings-permissions-narrow.png");
        window->resize(1000, 760);
        settings->projectSection();
        ProjectSettingsViewModel& project = settings->ProjectSettings();
        Until([&] { return project.IsLoaded() || project.hasFault(); });
        Settle();
        window->grabWindow().save(folder + "/settings-project.png");
        window->resize(560, 760);
        Settle();
        window->grabWindow().save(folder + "/settings-project-narrow.png");
        window->resize(1000, 1100);
        if (auto* tab = window->findChild<QQuickItem*>("ProjectPermissionsTab"))
            QMetaObject::invokeMethod(tab, "clicked");
        project.Policy().CustomizeForProject();
        Settle();
        window->grabWindow().save(folder + "/settings-project-permissions.png");
        Say("shots " + folder.toStdString());
    } else {
        window->resize(900, 1000);
        window->show();
        code = app.exec();
    }

    // The page goes before the models it binds; the host this tool started ends with it.
    engine.reset();
    bool stopped = false;
    shell->Stop([&] { stopped = true; });
    Until([&] { return stopped; });
    shell.reset();
    link.reset();
    return code;
}
