// brelk-tov-usage-host-view [--shots <folder>]: the usage panel against a real host whose usage
// store holds turns of two models from two sources. A test tool, never staged.
//
// Without --shots it shows the panel in a window for a test that drives it through the
// accessibility tree, and tells on standard output what happens:
//   expected <host's own 7d figures: total tokens, model turns, the two models>
//   sent <verb> <range>           for every command the panel sends
//   cleared requests=<n>          at exit: the host's own report over all time after a clear
// With --shots it draws offscreen and saves usage-1000.png, usage-hovered.png,
// usage-compact-500.png, usage-error.png and usage-empty.png in the folder.
//
// For the program's own end-to-end test, without a window or a host of its own:
//   --seed <data folder> <project>           writes the same turns into that data folder's usage
//                                            store (before its host starts)
//   --expect <socket> <token> <project> <range>
//                                            asks that running host's usage-stats and prints
//                                            "expected total-tokens=… model-turns=… model=…"

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "local_network.hpp"
#include "theme.hpp"
#include "tool_lines.hpp"
#include "usage_chart.hpp"
#include "usage_culture.hpp"
#include "usage_stats_view_model.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;
namespace fs = std::filesystem;

namespace {

using brelk::desktop::testing::Say;

// Turns of two models from two sources within the last day, in the host's usage store.
void SeedUsage(const fs::path& dataFolder, const std::string& project) {
    auto usage = host::stores::UsageDb::open(dataFolder, {});
    if (!usage) throw std::runtime_error("usage store: " + usage.error().message);
    const auto now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    struct Turn {
        const char* Source;
        const char* Provider;
        const char* Model;
        int HoursAgo;
        std::int64_t Input, Cached, Output, Elapsed;
        std::optional<double> Cost;
    };
    const Turn turns[] = {
        {"session", "anthropic", "claude-sonnet-4-5", 2, 42'000, 30'000, 2'100, 4'200, 0.031},
        {"session", "anthropic", "claude-sonnet-4-5", 3, 51'000, 44'000, 3'400, 5'100, 0.036},
        {"session", "anthropic", "claude-sonnet-4-5", 20, 18'000, 0, 900, 2'300, 0.019},
        {"flow", "openai", "gpt-5-mini", 5, 12'500, 6'000, 1'800, 1'900, std::nullopt},
        {"flow", "openai", "gpt-5-mini", 30, 9'000, 0, 1'200, 1'600, std::nullopt},
        {"session", "openai", "gpt-5-mini", 50, 15'000, 7'500, 2'600, 2'800, std::nullopt},
        // Ten days old: counted in "30d", not in "7d".
        {"session", "anthropic", "claude-sonnet-4-5", 240, 30'000, 10'000, 1'500, 3'000, 0.022},
    };
    int session = 0;
    for (const auto& turn : turns) {
        tov::UsageEvent event;
        event.timestamp = now - std::chrono::hours(turn.HoursAgo);
        event.project = project;
        event.source = turn.Source;
        event.provider = turn.Provider;
        event.model = turn.Model;
        event.session_id = "s" + std::to_string(++session % 2);
        event.input_tokens = turn.Input;
        event.cached_input_tokens = turn.Cached;
        event.output_tokens = turn.Output;
        event.elapsed_ms = turn.Elapsed;
        event.tokens_complete = true;
        event.cost_usd = turn.Cost;
        (*usage)->record_event(event);
    }
}

class HostSide {
  public:
    HostSide() : bundle_(BRELK_TOV_HOST_PROGRAM) {
        project_ = root_.path() / "project";
        fs::create_directories(project_);
        test_support::seed_default_provider(bundle_);
        SeedUsage(bundle_.data_dir(), project_.string());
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

    const fs::path& Project() const { return project_; }

    // The host's own report, asked directly and waited for.
    Result<tov::CommandReply> Stats(const std::string& range) const {
        auto command = tov::TovCommand::For(project_.string(), "usage-stats");
        command.usage_query = tov::UsageQuery{};
        command.usage_query->range = range;
        command.usage_query->time_zone_offset_minutes =
            UsageStatsViewModel::TimeZoneOffsetMinutes();
        return TovHostClient(instance_).CommandBlocking(command, common::CancellationToken());
    }

    // The shell's send: the command for the routing root, on a worker thread; the answer (a
    // failure as a reply with its text) on the interface thread.
    SendCancellableCommand Send() {
        return [this](const tov::TovCommand& command, const common::CancellationToken& token,
                      CommandDone done) {
            auto routed = command;
            routed.project = project_.string();
            Say("sent " + routed.action + " " +
                (routed.usage_query ? routed.usage_query->range : std::string("-")));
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

    // Ends the host, as a crash or an update would: later commands fail.
    void Stop() {
        host_->signal(SIGTERM);
        host_->wait_exit();
        host_.reset();
    }

  private:
    test_support::TempDir root_;
    test_support::HostBundle bundle_;
    fs::path project_;
    std::unique_ptr<test_support::HostRun> host_;
    HostInstance instance_;
    std::vector<std::thread> workers_;
};

// The host's own figures of a range, as the panel writes them.
std::string Expected(const tov::CommandReply& reply) {
    const auto format = CurrentUsageFormat();
    std::string models;
    for (const auto& row : reply.usage->models) models += " model=" + row.model;
    return "expected total-tokens=" + format.Tokens(reply.usage->summary.total_tokens()) +
           " model-turns=" + format.Count(reply.usage->summary.requests) + models;
}

// --expect: a running host's own report of `range` over all projects.
int SayExpected(const std::string& socket, const std::string& token, const std::string& project,
                const std::string& range) {
    HostInstance instance;
    instance.address = socket;
    instance.token = token;
    auto command = tov::TovCommand::For(project, "usage-stats");
    command.usage_query = tov::UsageQuery{};
    command.usage_query->range = range;
    command.usage_query->time_zone_offset_minutes = UsageStatsViewModel::TimeZoneOffsetMinutes();
    const auto reply =
        TovHostClient(instance).CommandBlocking(command, common::CancellationToken());
    if (!reply || !reply->usage) {
        Say("host refused usage-stats");
        return 2;
    }
    Say(Expected(*reply) + " requests=" + std::to_string(reply->usage->summary.requests));
    return 0;
}

// Runs the loop until `done` holds (at most 20 s).
bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void Save(QQuickWindow& window, const QString& path) {
    // A few frames for the layout and the charts to settle.
    const auto start = std::chrono::steady_clock::now();
    Until(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
    window.grabWindow().save(path);
    Say("shot " + path.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--seed") {
        SeedUsage(argv[2], argv[3]);
        return 0;
    }
    if (argc == 6 && QByteArray(argv[1]) == "--expect") {
        QCoreApplication core(argc, argv);
        return SayExpected(argv[2], argv[3], argv[4], argv[5]);
    }
    QGuiApplication app(argc, argv);
    theme::install(app);
    const bool shots = argc > 2 && QByteArray(argv[1]) == "--shots";
    const QString folder = shots ? QString::fromLocal8Bit(argv[2]) : QString();

    HostSide host;
    std::optional<UsageStatsViewModel> usage;
    usage.emplace(host.Send(), [&] { return host.Project().string(); });

    if (!shots) {
        const auto own = host.Stats("7d");
        if (!own || !own->usage) {
            Say("host refused usage-stats");
            return 2;
        }
        Say(Expected(*own));
    }

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Brelk.Theme
import Brelk.Usage
Window {
    id: root
    required property UsageStatsViewModel usage
    title: "Usage"
    width: 1000; height: 1000; visible: true
    color: BrelkPalette.background
    UsagePanel { objectName: "panel"; anchors.fill: parent; anchors.margins: 12; usage: root.usage }
})",
                      QUrl());
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"usage", QVariant::fromValue(&*usage)}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        Say("the panel did not load: " + component.errorString().toStdString());
        return 2;
    }

    // What the settings do when the user switches to the Usage section.
    bool loaded = false;
    usage->RefreshAsync([&] { loaded = true; });

    if (!shots) {
        const int code = QGuiApplication::exec();
        usage->Dispose();
        const auto after = host.Stats("all");
        Say("cleared requests=" + (after && after->usage
                                       ? std::to_string(after->usage->summary.requests)
                                       : std::string("unknown")));
        return code;
    }

    QDir().mkpath(folder);
    if (!Until([&] { return loaded; }) || !usage->HasData()) {
        Say("no usage came back");
        return 2;
    }
    Save(*window, folder + "/usage-1000.png");

    auto* chart = window->findChild<brelk::desktop::UsageChart*>("tokenChart");
    if (chart) {
        const QPointF middle(chart->width() * 0.8, chart->height() * 0.5);
        chart->pointerMoved(middle);
    }
    usage->SetModelMetric("cost");
    Save(*window, folder + "/usage-hovered.png");
    if (chart) chart->pointerExited();
    usage->SetModelMetric("tokens");

    window->setWidth(500);
    Save(*window, folder + "/usage-compact-500.png");
    window->setWidth(1000);

    host.Stop();
    loaded = false;
    usage->RefreshAsync([&] { loaded = true; });
    Until([&] { return loaded; });
    Save(*window, folder + "/usage-error.png");

    object.reset();
    usage.reset();
    HostSide fresh;
    // An empty store: the second host's project has rows, so clear them first.
    UsageStatsViewModel empty(fresh.Send(), [&] { return fresh.Project().string(); });
    object.reset(component.createWithInitialProperties({{"usage", QVariant::fromValue(&empty)}}));
    window = qobject_cast<QQuickWindow*>(object.get());
    loaded = false;
    empty.requestClear();
    empty.ClearAsync([&] { loaded = true; });
    Until([&] { return loaded; });
    Save(*window, folder + "/usage-empty.png");
    const bool shown = empty.ShowEmpty();
    object.reset();
    return shown ? 0 : 3;
}
