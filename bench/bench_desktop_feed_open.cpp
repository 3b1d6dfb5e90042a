// A session tab opened over a long feed, the whole way a person waits for it: the tab and its
// view made, "open" and the window's page reads sent over the desktop's own link to the real
// host program (whose store holds the session's rows on disk), the replies checked and their
// rows read, the feed's model filled, and the view laid out, scrolled to the end and drawn
// with the software renderer until the last row is on screen.
//
// - BM_OpenFeed/rows:10000: a session of 10,000 rows in rounds of 6 to 12 rows (prompt,
//   thinking, replies in Markdown, shell calls with output and file changes, the round's end);
//   beside it BM_OpenFeed/rows:0, the same tab over an empty session (the view's own cost).
//   Counters: model_ms, the time until the window's rows are merged and the model filled;
//   pages, the page requests per open; rows_read, the rows they brought; delegates, the feed
//   items the view holds once the end is drawn; on_screen, those of them in the viewport.
// - BM_LastPageThroughLink: one "page" of the last 50 rows through the same link, reply read,
//   without a tab: the floor of the host's part.
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bench_scale.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "desktop_bench_app.hpp"
#include "host_load_support.hpp"
#include "local_network.hpp"
#include "session_feed.hpp"
#include "session_tab_view_model.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

namespace {

namespace fs = std::filesystem;
namespace feed_db = brelk::sessions::feed_db;
using namespace brelk;
using namespace brelk::desktop;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
fs::path host_program() { return build_dir() / "host" / "brelk-tov-host" / "brelk-tov-host"; }

QGuiApplication& app() {
    static QGuiApplication& instance = []() -> QGuiApplication& {
        qputenv("QT_QUICK_BACKEND", "software");
        auto& made = brelk::bench::desktop_app<QGuiApplication>("bench-desktop-feed-open");
        theme::install(made);
        return made;
    }();
    return instance;
}

// Runs the interface thread's loop until `done` holds, looking after every pass over the
// events that came; false after 30 s.
bool Until(const std::function<bool()>& done) {
    bool late = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&late] { late = true; });
    limit.start(30000);
    while (!done()) {
        if (late) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// ---- The feed
// ------------------------------------------------------------------------------------

constexpr const char* kReply =
    "## What changed\n\n"
    "The parser now accepts **trailing commas** in argument lists, and the error for a missing "
    "closing parenthesis names the line where the list began.\n\n"
    "- `src/parser.cpp`: the list rule takes an optional comma before `)`\n"
    "- `tests/parser_test.cpp`: three new cases, one per form\n\n"
    "```cpp\nif (peek().kind == Token::Comma && next().kind == Token::RParen) advance();\n```\n\n"
    "All 214 tests pass.";

std::string ShellOutput(std::int32_t n) {
    std::string out;
    for (int line = 0; line < 8; ++line)
        out += "test case_" + std::to_string(n) + "_" + std::to_string(line) + " ... ok\\n";
    return R"({"exitCode":0,"stdout":")" + out + R"(","stderr":""})";
}

// The rows of one round of `length` rows (6 to 12): the prompt, a thought, a first reply, shell
// calls, a second thought, the final reply and the round's end.
void AppendRound(feed_db::FeedDb& feed, std::int32_t& index, std::int32_t round,
                 std::int32_t length, std::int32_t total) {
    const auto time = tov::codec::UtcTime(
        std::chrono::milliseconds(1'790'000'000'000LL + std::int64_t(index) * 4000));
    auto add = [&](tov::FeedRow row) {
        if (index >= total) return;
        row.index = index++;
        row.timestamp = time;
        feed.append(row);
    };
    auto prompt = tov::FeedRow::make(
        "user", "Round " + std::to_string(round) +
                    ": make the parser accept trailing commas in argument lists and "
                    "add a test for each form.");
    prompt.key = "key-" + std::to_string(round);
    add(std::move(prompt));
    add(tov::FeedRow::make("thinking",
                           "The list rule is in parser.cpp; a comma before the closing parenthesis "
                           "should be skipped, and the tests need one case per form."));
    auto first = tov::FeedRow::make("agent", "I'll look at the list rule first.");
    first.model = "m1";
    add(std::move(first));
    for (std::int32_t call = 0; call < length - 6; ++call) {
        auto tool = tov::FeedRow::make(
            "tool", "ctest --test-dir build -R parser_" + std::to_string(call), "completed");
        tool.key = "call-" + std::to_string(round) + "-" + std::to_string(call);
        tool.output = ShellOutput(index);
        if (call == 0)
            tool.changes = std::vector<tov::FileChange>{
                {.path = "src/parser.cpp", .added = 4, .removed = 1},
                {.path = "tests/parser_test.cpp", .added = 21, .removed = 0}};
        add(std::move(tool));
    }
    add(tov::FeedRow::make("thinking", "The tests pass; time to sum up what changed."));
    auto reply = tov::FeedRow::make("agent", kReply);
    reply.model = "m1";
    add(std::move(reply));
    add(tov::FeedRow::make("end", "end_turn", "end_turn"));
}

// The real host program with a trusted project whose one session has `rows` rows in its store:
// the session made by the host, its feed written while the host is stopped, the host started
// again over it.
class FeedHost {
  public:
    explicit FeedHost(std::int32_t rows)
        : bundle_(host_program()), project_(bundle_.root() / "Proj") {
        fs::create_directories(project_);
        test_support::seed_default_provider(bundle_);
        if (!Start() || !Command("workspace-trust-set", {{"enabled", true}})) return;
        const auto created = Command("new", {{"title", "Parser"}});
        if (!created || !created->contains("id")) return;
        session_ = (*created)["id"].get<std::string>();
        if (!Stop()) return;
        {
            feed_db::FeedDb feed(bundle_.data_dir() / "sessions" / session_);
            feed.set_keep_open(true);
            for (std::int32_t index = 0, round = 0; index < rows; ++round)
                AppendRound(feed, index, round, 6 + (round * 5) % 7, rows);
            feed.release();
        }
        ready_ = Start();
    }
    ~FeedHost() {
        if (host_) Stop();
    }

    bool ready() const { return ready_; }
    const fs::path& project() const { return project_; }
    const std::string& session() const { return session_; }
    const test_support::HostBundle& bundle() const { return bundle_; }

  private:
    bool Start() {
        host_ = test_support::HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving(std::chrono::seconds(30));
        if (!info) return false;
        token_ = (*info)["token"].get<std::string>();
        socket_ = std::make_unique<brelk::bench::Socket>(host_->socket());
        return socket_->fd() >= 0;
    }
    bool Stop() {
        socket_.reset();
        host_->signal(SIGTERM);
        const bool clean = host_->wait_exit(std::chrono::seconds(30)) == 0;
        host_.reset();
        return clean;
    }
    std::optional<Json> Command(std::string_view action, Json fields) const {
        fields["project"] = project_.string();
        fields["action"] = action;
        const auto reply = brelk::bench::command(*socket_, token_, fields.dump());
        if (!reply) return std::nullopt;
        auto parsed = Json::parse(*reply, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() ||
            !parsed.value("error", Json()).is_null())
            return std::nullopt;
        return parsed;
    }

    test_support::HostBundle bundle_;
    fs::path project_;
    std::unique_ptr<test_support::HostRun> host_;
    std::string token_;
    std::unique_ptr<brelk::bench::Socket> socket_;
    std::string session_;
    bool ready_ = false;
};

// ---- The desktop's side
// --------------------------------------------------------------------------

// The desktop's link to one host, connected and watching the project, with the session's
// latest snapshot; the tab shown gets each snapshot as the shell hands it to the active tab.
class Desktop {
  public:
    explicit Desktop(const FeedHost& host) : host_(host) {
        TovPaths paths;
        paths.Root = host.bundle().data_dir().string();
        paths.Address = host.bundle().socket_path().string();
        link_ = std::make_unique<ShellLink>(
            std::make_shared<const HostConnector>(paths, host.bundle().root()),
            [](std::function<void()> action) {
                QMetaObject::invokeMethod(qApp, HandOver(std::move(action)), Qt::QueuedConnection);
            },
            "Information", ShellLink::Options{});
        link_->SetHandlers(IShellLink::Handlers{
            .Connected = [this] { connected_ = true; },
            .Lost = [this](const std::string&) { connected_ = false; },
            .Snapshot =
                [this](const tov::ProjectView& snapshot) {
                    for (const auto& session : snapshot.sessions) {
                        if (session.id != host_.session()) continue;
                        view_ = session;
                        if (!tab_) continue;
                        tab_->Apply(session);
                        tab_->Feed().LoadAsync(false, [] {});
                    }
                },
            .PairedDesktopRequired = [](const std::string&) {},
        });
        link_->Watch(host.project().string());
    }

    bool Ready(std::int32_t rows) {
        return Until([&] { return connected_ && view_ && view_->count == rows; });
    }

    SendCommand Send() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            if (command.action == "page") ++pages;
            link_->Send(command, common::CancellationToken(),
                        [this, page = command.action == "page",
                         done = std::move(done)](Result<tov::CommandReply> reply) {
                            if (page && reply && reply->rows)
                                rows_read += std::int64_t(reply->rows->size());
                            done(std::move(reply));
                        });
        };
    }

    void Show(SessionTabViewModel* tab) {
        tab_ = tab;
        if (tab_ && view_) tab_->Apply(*view_);
    }

    std::int64_t pages = 0;
    std::int64_t rows_read = 0;

  private:
    const FeedHost& host_;
    std::unique_ptr<ShellLink> link_;
    bool connected_ = false;
    std::optional<tov::SessionView> view_;
    SessionTabViewModel* tab_ = nullptr;
};

QQuickItem* ItemNamed(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = ItemNamed(inner, name)) return found;
    return nullptr;
}

// The feed items the view made, and those of them on screen.
std::pair<int, int> FeedItems(QQuickWindow& window) {
    auto* feed = ItemNamed(window.contentItem(), QStringLiteral("Feed"));
    auto* content = feed ? feed->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content) return {0, 0};
    int made = 0;
    int seen = 0;
    for (QQuickItem* item : content->childItems()) {
        if (!QByteArray(item->metaObject()->className()).startsWith("FeedItem") ||
            !item->isVisible())
            continue;
        ++made;
        const QRectF box = item->mapRectToItem(feed, QRectF(0, 0, item->width(), item->height()));
        if (box.bottom() > 0 && box.top() < feed->height()) ++seen;
    }
    return {made, seen};
}

std::unique_ptr<QQuickWindow> ShowView(QQmlEngine& engine, SessionTabViewModel& tab) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Brelk.Sessions\nimport Brelk.SessionViews\n"
        "Window {\n property SessionTabViewModel vm\n color: \"#101318\"\n"
        " SessionTabView { anchors.fill: parent; model: vm }\n}\n",
        QUrl(QStringLiteral("qrc:/bench-feed-open/Window.qml")));
    std::unique_ptr<QQuickWindow> window(
        qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("vm"), QVariant::fromValue(&tab)}})));
    if (!window) return nullptr;
    window->resize(1280, 810);
    window->show();
    return window;
}

// Whether the feed shows its last item: every display item has its place in the list, and
// the list is at its end.
bool ShowsEnd(QQuickWindow& window, const SessionTabViewModel& tab) {
    QQuickItem* feed = ItemNamed(window.contentItem(), QStringLiteral("Feed"));
    if (!feed) return false;
    const int count = feed->property("count").toInt();
    return count == int(tab.Feed().DisplayRows().size()) &&
           (count == 0 || feed->property("atYEnd").toBool());
}

// The desktop's link to the started host, once its snapshot shows the session's rows; false,
// with the benchmark skipped, when either is missing.
bool Connect(benchmark::State& state, const FeedHost& host, std::int32_t rows,
             std::optional<Desktop>& desktop) {
    if (!host.ready()) {
        state.SkipWithError("the host with the session did not start");
        return false;
    }
    desktop.emplace(host);
    if (!desktop->Ready(rows)) {
        state.SkipWithError("the link did not connect");
        return false;
    }
    return true;
}

void BM_OpenFeed(benchmark::State& state) {
    app();
    const auto rows = std::int32_t(state.range(0));
    FeedHost host(rows);
    std::optional<Desktop> desktop;
    if (!Connect(state, host, rows, desktop)) return;
    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);
    double model_ms = 0;
    double delegates = 0;
    double on_screen = 0;
    desktop->pages = desktop->rows_read = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto tab = std::make_unique<SessionTabViewModel>(host.project().string(), host.session(),
                                                         desktop->Send(), [] {});
        desktop->Show(tab.get());
        auto window = ShowView(engine, *tab);
        if (!window) {
            state.SkipWithError("the view did not load");
            break;
        }
        // What the shell does when the tab becomes active.
        bool loaded = false;
        auto open = tab->Command("open");
        desktop->Send()(open, [&](Result<tov::CommandReply>) {
            tab->Feed().LoadAsync(false, [&] { loaded = true; });
        });
        if (!Until([&] { return loaded; })) {
            state.SkipWithError("the feed did not load");
            break;
        }
        model_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Drawn frames until the end of the feed is on screen: on a busy machine that takes more
        // frames, not a failure, so only a feed still not at its end after seconds is one.
        bool shown = false;
        for (const auto give_up = Clock::now() + std::chrono::seconds(10);
             !shown && Clock::now() < give_up;) {
            QCoreApplication::processEvents();
            (void)window->grabWindow();
            shown = ShowsEnd(*window, *tab);
        }
        if (!shown || (rows > 0 && tab->Feed().LoadedRows().empty())) {
            state.SkipWithError("the feed's end was not shown");
            break;
        }
        state.PauseTiming();
        const auto [made, seen] = FeedItems(*window);
        delegates += made;
        on_screen += seen;
        desktop->Show(nullptr);
        window.reset();
        tab.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const auto n = double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["model_ms"] = model_ms / n;
    state.counters["pages"] = double(desktop->pages) / n;
    state.counters["rows_read"] = double(desktop->rows_read) / n;
    state.counters["delegates"] = delegates / n;
    state.counters["on_screen"] = on_screen / n;
}
BENCHMARK(BM_OpenFeed)
    ->ArgName("rows")
    ->Arg(0)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(brelk::bench::unless_smoke(20, 2));

void BM_LastPageThroughLink(benchmark::State& state) {
    app();
    constexpr std::int32_t kRows = 10000;
    FeedHost host(kRows);
    std::optional<Desktop> desktop;
    if (!Connect(state, host, kRows, desktop)) return;
    SessionTabViewModel tab(host.project().string(), host.session(), desktop->Send(), [] {});
    for (auto _ : state) {
        auto page = tab.Command("page");
        page.offset = kRows - 50;
        page.limit = 50;
        std::optional<std::size_t> got;
        desktop->Send()(page, [&](Result<tov::CommandReply> reply) {
            got = reply && reply->rows ? reply->rows->size() : 0;
        });
        if (!Until([&] { return got.has_value(); }) || *got != 50) {
            state.SkipWithError("short page");
            break;
        }
    }
}
BENCHMARK(BM_LastPageThroughLink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
