// brelk-tov-session-host-view: a session tab's view over a real host, the real agent program and
// the scripted model server. A test tool, never staged.
//
//   brelk-tov-session-host-view [--size WxH]
//       starts a private bundle (host, brelk-code) whose data folder it prints ("data <path>"),
//       points its provider at an in-process scripted model server, creates a session
//       ("session <id>") and shows the session tab's view in a window, linked to the host the
//       way the desktop is (a lost host is found or started again). Every chat request the
//       model server receives is told as "model-request <last user text>", followed by
//       "model-used <model>". The provider offers two models, m1 (the default) and m2, and the
//       view's pickers follow the snapshots. Lines on standard
//       input script the model's next answers: "answer <text>" or "shell <command>" (a call
//       of the shell tool), or "attach <file>" (the file added to the draft). Commands starting
//       with "touch" ask for permission. With --trusted the project is a trusted one.
//   brelk-tov-session-host-view --shots <folder>
//       draws the view offscreen over a scripted session (prompt, thoughts, intermediate calls,
//       a reply, a permission question, a queued message, the usage chip, the right pane) at
//       1280 x 810 and 330 x 500, and saves the PNG files in the folder.
//   brelk-tov-session-host-view --bench
//       times, over a scripted session of 10,000 rows: opening the tab's view until its first
//       frame, the frames of scrolling the feed, and a keystroke until it is painted while a
//       send waits for a slow host; prints the figures.

#include <QtQml/qqmlextensionplugin.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "local_network.hpp"
#include "scripted_feed.hpp"
#include "session_feed.hpp"
#include "session_tab_view_model.hpp"
#include "theme.hpp"
#include "tool_lines.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::ScriptedResponse;

namespace {

using brelk::desktop::testing::Say;

std::string AnswerEvent(const std::string& text) {
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

// The window that shows the view, with the tab as its view model.
std::unique_ptr<QQuickWindow> ShowView(QQmlEngine& engine, SessionTabViewModel& tab, QSize size) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Brelk.Sessions\nimport Brelk.SessionViews\n"
        "Window {\n property SessionTabViewModel vm\n title: \"Session\"\n color: \"#101318\"\n"
        " SessionTabView { anchors.fill: parent; model: vm }\n}\n",
        QUrl(QStringLiteral("qrc:/session-host-view/Window.qml")));
    std::unique_ptr<QQuickWindow> window(
        qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("vm"), QVariant::fromValue(&tab)}})));
    if (!window) throw std::runtime_error(component.errorString().toStdString());
    window->resize(size);
    window->show();
    return window;
}

// ---- Against the real host ----------------------------------------------------------------------

class HostSide {
  public:
    // A trusted project lets its sessions run commands without asking.
    HostSide(PostFunction post, bool trusted)
        : bundle_(BRELK_TOV_HOST_PROGRAM, BRELK_CODE_EXE), project_(bundle_.root() / "project") {
        fs::create_directories(project_);
        if (trusted) {
            fs::create_directories(bundle_.data_dir());
            fs::permissions(bundle_.data_dir(), fs::perms::owner_all, fs::perm_options::replace);
            std::ofstream(bundle_.data_dir() / "trusted-projects.json")
                << Json{{"trusted", {project_.string()}}, {"untrusted", Json::array()}}.dump();
        }
        server_.push(ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
        // The session's title, then the first reply.
        for (int i = 0; i < 2; ++i)
            server_.push(ScriptedResponse::sse({AnswerEvent("Hello from the scripted model.")}));
        TovPaths paths;
        paths.Root = bundle_.data_dir().string();
        paths.Address = bundle_.socket_path().string();
        connector_ = std::make_shared<const HostConnector>(paths, bundle_.root());
        link_ = std::make_unique<ShellLink>(connector_, std::move(post), "Information",
                                            ShellLink::Options{});
    }

    // The link goes first; the bundle then ends the host the link started.
    ~HostSide() { link_.reset(); }

    ShellLink& Link() { return *link_; }
    const fs::path& Project() const { return project_; }
    const fs::path Data() const { return bundle_.data_dir(); }
    std::string ModelUrl() const { return server_.url("/v1"); }

    // A line of the test's script: "answer <text>" or "shell <command>".
    void Script(const std::string& line) {
        if (line.starts_with("answer ")) {
            server_.push(ScriptedResponse::sse({AnswerEvent(line.substr(7))}));
        } else if (line.starts_with("shell ")) {
            const Json call = {
                {"index", 0},
                {"id", "call_" + std::to_string(++calls_)},
                {"type", "function"},
                {"function",
                 {{"name", "shell"}, {"arguments", Json{{"command", line.substr(6)}}.dump()}}}};
            server_.push(ScriptedResponse::sse(
                {Json{{"choices",
                       {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}}
                     .dump()}));
        }
    }

    // The last user text and the model of each chat request not told yet.
    std::vector<std::pair<std::string, std::string>> NewModelRequests() {
        std::vector<std::pair<std::string, std::string>> texts;
        const auto requests = server_.requests();
        for (; told_ < requests.size(); ++told_) {
            const auto& request = requests[told_];
            if (request.target.find("chat/completions") == std::string::npos) continue;
            const Json body = Json::parse(request.body, nullptr, false);
            std::string last;
            if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
                for (const Json& message : body["messages"])
                    if (message.value("role", "") == "user" && message.contains("content") &&
                        message["content"].is_string())
                        last = message["content"].get<std::string>();
            }
            std::string model;
            if (body.is_object() && body.contains("model") && body["model"].is_string())
                model = body["model"].get<std::string>();
            texts.emplace_back(std::move(last), std::move(model));
        }
        return texts;
    }

  private:
    test_support::HostBundle bundle_;
    fs::path project_;
    test_support::ScriptedServer server_;
    std::shared_ptr<const HostConnector> connector_;
    std::unique_ptr<ShellLink> link_;
    std::size_t told_ = 0;
    int calls_ = 0;
};

int RunOnHost(QGuiApplication& app, QSize size, bool trusted) {
    const PostFunction post = [](std::function<void()> action) {
        QMetaObject::invokeMethod(qApp, HandOver(std::move(action)), Qt::QueuedConnection);
    };
    HostSide host(post, trusted);
    Say("data " + host.Data().string());
    Say("project " + host.Project().string());
    std::unique_ptr<SessionTabViewModel> tab;
    // The test's script arrives line by line on standard input.
    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            // The test is done with the tool: end, so the bundle and its host go with it.
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.starts_with("attach ")) {
                if (tab) tab->addFile(QString::fromStdString(line.substr(7)));
                continue;
            }
            host.Script(line);
        }
    });
    const std::string project = host.Project().string();
    const auto send = [&host](const tov::TovCommand& command, CommandDone done) {
        host.Link().Send(command, common::CancellationToken(), std::move(done));
    };

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);
    std::unique_ptr<QQuickWindow> window;
    bool configured = false;

    const auto command = [&](std::string action) {
        return tov::TovCommand::For(project, std::move(action));
    };
    // Once connected the first time: the scripted server becomes the default model, then a
    // session is made and shown.
    const auto configure = [&] {
        auto save = command("provider-save");
        save.access = tov::ProviderAccess{
            .preset = "custom", .name = "scripted", .address = host.ModelUrl(), .allow_http = true};
        save.secret = tov::SecretText("sk-session-view-test");
        send(save, [&, command](Result<tov::CommandReply> saved) {
            if (!saved || !saved->id) {
                Say("error provider-save " +
                    (saved ? saved->error.value_or("") : saved.error().message));
                return app.exit(1);
            }
            const std::string connection = *saved->id;
            auto add = command("provider-add-model");
            add.connection = connection;
            add.text = "m1";
            send(add, [&, command, connection](Result<tov::CommandReply>) {
                // A second marked model, for the model picker.
                auto second = command("provider-add-model");
                second.connection = connection;
                second.text = "m2";
                send(second, [&, command, connection](Result<tov::CommandReply>) {
                    auto chosen = command("provider-default");
                    chosen.connection = connection;
                    chosen.text = "m1";
                    send(chosen, [&, command](Result<tov::CommandReply>) {
                        // Every "touch" asks for permission.
                        auto policy = command("policy-save-global");
                        policy.command_policy = *tov::CommandPolicyConfig::deserialize(
                            R"({"schemaVersion":1,"enabled":true,"writeOutsideWorkspace":"ask",)"
                            R"("commands":[{"pattern":"touch","action":"ask"}],"paths":[],"hiddenEnv":[]})");
                        send(policy, [&, command](Result<tov::CommandReply>) {
                            send(command("new"), [&](Result<tov::CommandReply> created) {
                                if (!created || !created->id) {
                                    Say("error new " + (created ? created->error.value_or("")
                                                                : created.error().message));
                                    return app.exit(1);
                                }
                                Say("session " + *created->id);
                                tab = std::make_unique<SessionTabViewModel>(project, *created->id,
                                                                            send, [] {});
                                window = ShowView(engine, *tab, size);
                            });
                        });
                    });
                });
            });
        });
    };

    host.Link().SetHandlers(IShellLink::Handlers{
        .Connected =
            [&] {
                Say("connected");
                if (tab) tab->setConnectionStatus(QString());
                if (!configured) {
                    configured = true;
                    configure();
                }
            },
        .Lost =
            [&](const std::string& message) {
                Say("lost " + message);
                if (tab) tab->setConnectionStatus(QString::fromStdString(message));
            },
        .Snapshot =
            [&](const tov::ProjectView& snapshot) {
                if (!tab) return;
                if (snapshot.providers) tab->UpdateProviders(*snapshot.providers);
                tab->UpdateHooks(snapshot.hooks);
                for (const auto& session : snapshot.sessions) {
                    if (session.id != tab->SessionId()) continue;
                    tab->Apply(session);
                    tab->Feed().LoadAsync(false, [] {});
                }
            },
        .PairedDesktopRequired = [](const std::string&) {},
    });
    host.Link().Watch(project);

    QTimer requests;
    QObject::connect(&requests, &QTimer::timeout, [&] {
        for (const auto& [text, model] : host.NewModelRequests()) {
            Say("model-request " + text);
            Say("model-used " + model);
        }
    });
    requests.start(100);
    return app.exec();
}

// ---- Offscreen pictures -------------------------------------------------------------------------

// A scripted session: the host's answers to "page" from a fixed feed.
class PictureHost {
  public:
    std::vector<tov::FeedRow> feed;

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            done(command.action == "page" ? desktop::testing::PageReply(feed, command)
                                          : tov::CommandReply::success());
        };
    }
};

tov::FeedRow Row(std::int32_t index, std::string kind, std::string text,
                 std::optional<std::string> status = {}) {
    return desktop::testing::FeedRowAt(index, std::move(kind), std::move(text), std::move(status));
}

bool Grab(QQuickWindow& window, const QString& path) {
    QTimer::singleShot(0, [] {});
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage image = window.grabWindow();
    if (!image.save(path)) {
        Say("error saving " + path.toStdString());
        return false;
    }
    Say("saved " + path.toStdString());
    return true;
}

// The item of that name in the window's item tree.
QQuickItem* FindItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = FindItem(child, name)) return found;
    return nullptr;
}

int DrawPictures(const QString& folder) {
    QDir().mkpath(folder);
    PictureHost host;
    host.feed = {Row(0, "user", "Fix the failing build and tell me what was wrong."),
                 Row(1, "thinking",
                     "The build fails in the linker step. Let me look at the CMake targets first."),
                 Row(2, "tool", "cat CMakeLists.txt", "completed"),
                 Row(3, "tool", "cmake --build build -j4", "failed"),
                 Row(4, "agent",
                     "The library target was missing from the link line.\nI added it and the build "
                     "passes now."),
                 Row(5, "end", "", "end_turn"),
                 Row(6, "user", "Now run the tests."),
                 Row(7, "thinking",
                     "Running the whole suite takes a while; I will start with the unit tests."),
                 Row(8, "permission", "ctest --output-on-failure", "in_progress")};
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.title = "Fix the build";
    view.state = "requires_action";
    view.count = static_cast<std::int32_t>(host.feed.size());
    view.feed_revision = 3;
    view.current_task = "Run the unit tests";
    view.choice = tov::ModelChoice{.provider = "openai", .model = "gpt-5-mini"};
    view.usage_input_tokens = 48'200;
    view.usage_cached_input_tokens = 30'100;
    view.usage_output_tokens = 2'350;
    view.usage_turns = 6;
    view.usage_cache_hit_turns = 4;
    view.cost = tov::codec::Decimal::parse("0.0731");
    view.background_tasks = {tov::SessionTask{.id = "t1", .command = "npm run watch"}};
    view.pending = std::vector<tov::PendingMessage>{
        tov::PendingMessage{.key = "k1", .text = "Then open a pull request with the fix."}};

    SessionTabViewModel tab("/work/app", view.id, host.Function(), [] {});
    tab.Apply(view);
    tab.Feed().LoadAsync(true, [] {});
    tab.setDraft(QStringLiteral("Also update the changelog"));

    // The finished round's calls stay folded; the open round's thoughts are shown open.
    for (QObject* item : tab.Feed().DisplayRows().items())
        if (item->metaObject()->indexOfProperty("rows") >= 0) item->setProperty("isExpanded", true);

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);
    auto window = ShowView(engine, tab, QSize(1280, 810));
    bool ok = Grab(*window, folder + QStringLiteral("/session-1280.png"));
    if (auto* popup = FindItem(window->contentItem(), QStringLiteral("UsagePopup")))
        QMetaObject::invokeMethod(popup, "open");
    ok = Grab(*window, folder + QStringLiteral("/session-1280-usage.png")) && ok;
    if (auto* popup = FindItem(window->contentItem(), QStringLiteral("UsagePopup")))
        QMetaObject::invokeMethod(popup, "close");
    window->resize(330, 500);
    tab.setIsTaskPaneExpanded(false);
    ok = Grab(*window, folder + QStringLiteral("/session-330.png")) && ok;
    return ok ? 0 : 1;
}

// Waits for the window's next frame; the milliseconds it took from `since`.
double NextFrame(QQuickWindow& window, const QElapsedTimer& since) {
    bool swapped = false;
    const auto connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.requestUpdate();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
    return static_cast<double>(since.nsecsElapsed()) / 1e6;
}

std::string Figures(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
    };
    return "median " + std::to_string(at(0.5)) + " ms, p95 " + std::to_string(at(0.95)) +
           " ms, max " + std::to_string(times.back()) + " ms";
}

int Bench() {
    PictureHost host;
    constexpr std::int32_t kRows = 10'000;
    for (std::int32_t i = 0; i < kRows; ++i) {
        const bool prompt = i % 20 == 0;
        host.feed.push_back(
            Row(i, prompt ? "user" : (i % 20 == 19 ? "end" : "agent"),
                prompt ? "Prompt " + std::to_string(i)
                       : "Reply line " + std::to_string(i) + "\nmore text",
                i % 20 == 19 ? std::optional<std::string>("end_turn") : std::nullopt));
    }
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.title = "Long session";
    view.state = "idle";
    view.count = kRows;
    view.feed_revision = 1;

    // A send that never answers "send": the host is slow.
    SendCommand send = [&host, pages = host.Function()](const tov::TovCommand& command,
                                                        CommandDone done) {
        if (command.action == "send") return;
        pages(command, std::move(done));
    };
    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);

    QElapsedTimer open;
    open.start();
    SessionTabViewModel tab("/work/app", view.id, send, [] {});
    tab.Apply(view);
    tab.Feed().LoadAsync(true, [] {});
    auto window = ShowView(engine, tab, QSize(1280, 810));
    const double opened = NextFrame(*window, open);
    Say("bench open " + std::to_string(opened) + " ms (" +
        std::to_string(tab.Feed().DisplayRows().size()) + " display rows of " +
        std::to_string(kRows) + ")");

    auto* feed = FindItem(window->contentItem(), QStringLiteral("Feed"));
    std::vector<double> frames;
    for (int i = 0; i < 120 && feed; ++i) {
        QElapsedTimer frame;
        frame.start();
        const double y = feed->property("contentY").toDouble();
        feed->setProperty("contentY", y - 40);
        frames.push_back(NextFrame(*window, frame));
    }
    if (!frames.empty()) Say("bench scroll frame " + Figures(frames));

    tab.setDraft(QStringLiteral("waiting"));
    tab.submit()->execute();
    auto* input = FindItem(window->contentItem(), QStringLiteral("Input"));
    std::vector<double> keys;
    for (int i = 0; i < 40 && input; ++i) {
        input->forceActiveFocus();
        QElapsedTimer key;
        key.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(window.get(), &release);
        keys.push_back(NextFrame(*window, key));
    }
    if (!keys.empty()) Say("bench keystroke to frame while sending " + Figures(keys));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--bench"))) return Bench();
    if (const auto at = args.indexOf(QStringLiteral("--shots")); at >= 0 && at + 1 < args.size())
        return DrawPictures(args[at + 1]);
    QSize size(1280, 810);
    if (const auto at = args.indexOf(QStringLiteral("--size")); at >= 0 && at + 1 < args.size()) {
        const QStringList parts = args[at + 1].split(QLatin1Char('x'));
        if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    try {
        return RunOnHost(app, size, args.contains(QStringLiteral("--trusted")));
    } catch (const std::exception& e) {
        Say(std::string("error ") + e.what());
        return 1;
    }
}
