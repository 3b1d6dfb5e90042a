// The permission card against a real host with the real agent and the scripted model server:
// a command the policy asks about waits on the open card; "Allow" answers the host and the
// command runs, its output reaching the tool row; a press after the question moved on sends
// nothing; "Deny" leaves the command unrun. Commands go through the desktop's host client on
// worker threads; replies come back on the interface thread as the shell delivers them.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "feed_row_view_model.hpp"
#include "local_network.hpp"
#include "real_host.hpp"
#include "session_feed.hpp"
#include "session_tab_view_model.hpp"
#include "theme.hpp"

// Drives one agent turn from prompt to outcome and checks the card, the feed and the disk at each
// stage. The fixture talks to the host in two ways: setup posts JSON straight to it, while the tab
// under test sends through a callback that notes each action and runs it on a worker thread.
// Snapshots are awaited first and then applied with Show, which also reloads the feed; a row or
// card does not change before that. Replies to the tab are queued to the interface thread, so a
// test has to run the event loop, through Until, to receive them.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)

namespace brelk::desktop {
namespace {

using Json = nlohmann::json;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;
using test_support::title_response;

std::string answer_event(const std::string& text) {
    // The extra braces make `choices` an array holding one object. The finish reason "stop" marks
    // the text as the end of the answer.
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

ScriptedResponse shell_call(const std::string& command) {
    // The arguments are JSON inside a string, hence the inner dump(): for `touch denied.txt` the
    // field holds the text {"command":"touch denied.txt"} and not an object.
    const Json call = {
        {"index", 0},
        {"id", "call_1"},
        {"type", "function"},
        {"function", {{"name", "shell"}, {"arguments", Json{{"command", command}}.dump()}}}};
    return ScriptedResponse::sse(
        {Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}}
             .dump()});
}

// Presses through the accessibility interface, so no mouse position or visible button is needed.
// True means only that the item accepts actions, not that the press had an effect; the Allow test
// relies on this when it presses a button whose card has closed.
bool press(QObject* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    if (!face || !face->actionInterface()) return false;
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// Searches the item itself and then its visual children, depth first, and returns the first match
// or null. Hidden items are found too, which is why callers test isVisible() themselves.
QQuickItem* named(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = named(inner, name)) return found;
    return nullptr;
}

class PermissionOnHost : public testing::RealHost {
  protected:
    PermissionOnHost()
        : RealHost(BRELK_CODE_PROGRAM), network_(std::make_shared<theme::NetworkCounts>()) {}

    void SetUp() override {
        RealHost::SetUp();
        theme::prepare(engine_, network_);
    }

    void TearDown() override {
        // The order matters: the card in the window shows a row that belongs to the tab, so the
        // window goes first. The workers are joined because destroying a std::thread that is still
        // joinable terminates the process.
        window_.reset();
        tab_.reset();
        for (auto& worker : workers_) worker.join();
    }

    // Posts straight to the host, past the tab and its callback, so nothing sent here is counted
    // by Answers(). The parse does not throw: a reply that is not JSON comes back as a discarded
    // value, and the checks on its fields then fail.
    Json command(Json body) {
        body["project"] = project_.string();
        const std::string reply = post_body(body.dump());
        return Json::parse(reply, nullptr, false);
    }

    // The scripted server as the default model, every "touch" asked about, and a session
    // whose prompt makes the agent run `shell`.
    void StartSession(ScriptedServer& server, const std::string& shell) {
        // The replies are queued before provider-save gives the host the server's address, so they
        // are in place before the host can ask for one.
        server.push(ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
        server.push(title_response(ScriptedResponse::sse({answer_event("Permission check")})));
        server.push(shell_call(shell));
        for (int i = 0; i < 3; ++i) server.push(ScriptedResponse::sse({answer_event("All done.")}));
        const Json saved = command({{"action", "provider-save"},
                                    {"access",
                                     {{"preset", "custom"},
                                      {"name", "scripted"},
                                      {"address", server.url("/v1")},
                                      {"allowHttp", true}}},
                                    {"secret", "sk-permission-card"}});
        // A failed ASSERT returns from this helper only. The tests therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE, or they would go on without a session.
        ASSERT_TRUE(saved.contains("id")) << saved.dump();
        const std::string connection = saved["id"];
        // Indexing a reply that has no "error" yields null, so a missing error and a null one both
        // pass.
        ASSERT_EQ(command({{"action", "provider-add-model"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
        ASSERT_EQ(command({{"action", "provider-default"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
        // Saved before the session is created and prompted, so the rule is in force when the agent
        // runs its command. The pattern "touch" also catches `touch allowed.txt && echo made-it`,
        // and the card asks about that whole line.
        const Json policy = {{"schemaVersion", 1},
                             {"enabled", true},
                             {"writeOutsideWorkspace", "ask"},
                             {"commands", Json::array({{{"pattern", "touch"}, {"action", "ask"}}})},
                             {"paths", Json::array()},
                             {"hiddenEnv", Json::array()}};
        ASSERT_EQ(command({{"action", "policy-save-global"}, {"commandPolicy", policy}})["error"],
                  nullptr);
        const Json created = command({{"action", "new"}});
        ASSERT_TRUE(created.contains("id")) << created.dump();
        session_ = created["id"];

        HostInstance instance;
        instance.address = host_->socket().string();
        instance.token = token_;
        SendCommand send = [this, instance](const tov::TovCommand& c, CommandDone done) {
            // Noted on the thread that sends, before the worker starts. So `verbs_` needs no lock,
            // and Answers() has already risen when press() returns.
            verbs_.push_back(c.action);
            // The worker gets its own copies of the instance and the command, so it does not touch
            // the fixture while the blocking call runs.
            workers_.emplace_back([instance, c, done = std::move(done)]() mutable {
                auto reply =
                    TovHostClient(instance).CommandBlocking(c, common::CancellationToken{});
                // Queued to the application object, so `done` runs on the interface thread and
                // only once its event loop turns.
                QMetaObject::invokeMethod(
                    qApp, HandOver([reply = std::move(reply), done = std::move(done)]() mutable {
                        done(std::move(reply));
                    }),
                    Qt::QueuedConnection);
            });
        };
        tab_ = std::make_unique<SessionTabViewModel>(project_.string(), session_, std::move(send));
        ASSERT_EQ(command({{"action", "send"},
                           {"session", session_},
                           {"key", "k1"},
                           {"text", "Make the file."}})["error"],
                  nullptr);
    }

    // The session in the project's snapshot once `done` holds for it (at most a minute).
    std::optional<tov::SessionView> SnapshotWhen(
        const std::function<bool(const tov::SessionView&)>& done) {
        std::optional<tov::SessionView> found;
        test_support::wait_for_change(
            bundle_.data_dir(),
            [&] {
                // Reads the snapshot afresh at each attempt. A line that cannot be read, or one
                // that holds no view, counts as not yet and the wait goes on; after a minute the
                // result is empty.
                const auto view = TovJsonContext::ReadProjectView(first_event_line());
                if (!view || !*view) return false;
                for (const auto& session : (*view)->sessions)
                    if (session.id == session_ && done(session)) found = session;
                return found.has_value();
            },
            std::chrono::seconds(60));
        return found;
    }

    // Runs the interface thread's loop until `finished` holds (at most a minute).
    static bool Until(const std::function<bool()>& finished) {
        // Polls every 20 ms. A condition that holds at the start returns without entering the
        // loop, and the last line checks it again, so running out of time gives false unless the
        // condition has just come true.
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (finished()) loop.quit();
        });
        tick.start(20);
        QTimer::singleShot(std::chrono::minutes(1), &loop, &QEventLoop::quit);
        if (!finished()) loop.exec();
        return finished();
    }

    // Applies the snapshot and reads the feed again, as the shell does after each snapshot.
    bool Show(const tov::SessionView& view) {
        // The snapshot is applied before the feed is read, so the reload works on the new state of
        // the session.
        tab_->Apply(view);
        bool loaded = false;
        tab_->Feed().LoadAsync(true, [&] { loaded = true; });
        return Until([&] { return loaded; });
    }

    // Gives the first loaded row of that kind or null. The feed keeps ownership of the row.
    FeedRowViewModel* Row(const char* kind) const {
        for (FeedRowViewModel* row : tab_->Feed().LoadedRows())
            if (row->Kind() == kind) return row;
        return nullptr;
    }

    // Builds the named template around `row` in a window of its own. A second call replaces
    // `window_` and so deletes the earlier card with it; pointers into that card must not be used
    // afterwards. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    QQuickItem* View(const QByteArray& type, QObject* row) {
        QQmlComponent component(&engine_);
        component.setData("import Brelk.FeedTemplates\n" + type + " {}",
                          QUrl("qrc:/host-test.qml"));
        QObject* object =
            component.createWithInitialProperties({{"row", QVariant::fromValue(row)}});
        EXPECT_TRUE(object) << component.errorString().toStdString();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(640, 600);
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item) return nullptr;
        // The parent item places the card in the scene; the QObject parent makes the window delete
        // it.
        item->setParentItem(window_->contentItem());
        item->setParent(window_.get());
        item->setWidth(640);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return item;
    }

    std::size_t Answers() const {
        return std::size_t(std::ranges::count(verbs_, std::string("answer")));
    }

    theme::LocalOnlyNetworkFactory network_;
    // Declared after `network_`, so the engine is destroyed before the factory it was prepared
    // with.
    QQmlEngine engine_;
    std::string session_;
    std::unique_ptr<SessionTabViewModel> tab_;
    std::unique_ptr<QQuickWindow> window_;
    std::vector<std::string> verbs_;
    std::vector<std::thread> workers_;
};

TEST_F(PermissionOnHost, AllowRunsTheCommandAndALaterPressSendsNothing) {
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(StartSession(server, "touch allowed.txt && echo made-it"));
    const auto asking =
        SnapshotWhen([](const tov::SessionView& s) { return s.question.has_value(); });
    ASSERT_TRUE(asking) << host_->err();
    ASSERT_TRUE(Show(*asking));
    FeedRowViewModel* permission = Row("permission");
    ASSERT_NE(permission, nullptr);
    ASSERT_TRUE(permission->canAnswer());

    QQuickItem* card = View("PermissionRow", permission);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(named(card, "PermissionQuestion")->isVisible());
    EXPECT_EQ(named(card, "QuestionHeading")->property("text").toString(),
              QString("Allow command?"));
    EXPECT_EQ(named(card, "QuestionCommand")->property("text").toString(),
              QString("touch allowed.txt && echo made-it"));
    // While the question is open the command must not have run at all, so its file is missing.
    EXPECT_FALSE(std::filesystem::exists(project_ / "allowed.txt"));

    ASSERT_TRUE(press(named(card, "Allow")));
    EXPECT_EQ(Answers(), 1u);
    ASSERT_TRUE(Until([&] { return !permission->answer()->isRunning(); }));
    EXPECT_EQ(tab_->fault(), QString());

    // A closed question is not enough, because the command and the agent's reply come after it.
    // Only an idle session shows that the whole turn is over.
    const auto ended =
        SnapshotWhen([](const tov::SessionView& s) { return !s.question && s.state == "idle"; });
    ASSERT_TRUE(ended) << host_->err();
    EXPECT_TRUE(std::filesystem::exists(project_ / "allowed.txt"));
    // `permission` and `card` come from before this reload and are used again below, so the feed
    // has to update the row in place and not replace it.
    ASSERT_TRUE(Show(*ended));
    // The closed question leaves the row, and the rows read with the reply bring its outcome.
    EXPECT_FALSE(permission->canAnswer());
    EXPECT_TRUE(named(card, "PermissionSummary")->isVisible());
    EXPECT_FALSE(named(card, "PermissionQuestion")->isVisible());
    EXPECT_EQ(named(card, "PermissionLabel")->property("text").toString(), QString("Allowed"));

    // The question moved on: a press now sends nothing.
    ASSERT_TRUE(press(named(card, "Allow")));
    ASSERT_TRUE(Until([&] { return !permission->answer()->isRunning(); }));
    EXPECT_EQ(Answers(), 1u);
    // Nor does the session's own check let an answer to a closed question through.
    bool replied = false;
    // The id is that of the first question, now closed. The callback still runs, and within the
    // call, as `replied` is checked without running the loop.
    tab_->AnswerAsync("allow-once", asking->question->id,
                      [&](const tov::CommandReply&) { replied = true; });
    EXPECT_TRUE(replied);
    EXPECT_EQ(Answers(), 1u);

    // The command's output reaches its tool row.
    FeedRowViewModel* tool = Row("tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->toolStatus().toStdString(), "Succeeded");
    std::string kinds;
    for (FeedRowViewModel* row : tab_->Feed().LoadedRows())
        kinds += row->Kind() + "[" + row->Row().status.value_or("") + "]: " + row->Row().text +
                 " -> " + row->Row().output.value_or("") + "\n";
    EXPECT_TRUE(tool->rawOutput().contains("made-it")) << kinds;
    tool->setProperty("toolExpanded", true);
    // This replaces the window, so `card` is gone from here on.
    QQuickItem* step = View("ToolRow", tool);
    ASSERT_NE(step, nullptr);
    QQuickItem* output = named(step, "OutputText");
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isVisible());
    EXPECT_TRUE(output->property("text").toString().contains("made-it"));
}

TEST_F(PermissionOnHost, DenyLeavesTheCommandUnrun) {
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(StartSession(server, "touch denied.txt"));
    const auto asking =
        SnapshotWhen([](const tov::SessionView& s) { return s.question.has_value(); });
    ASSERT_TRUE(asking) << host_->err();
    ASSERT_TRUE(Show(*asking));
    FeedRowViewModel* permission = Row("permission");
    ASSERT_NE(permission, nullptr);
    QQuickItem* card = View("PermissionRow", permission);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(press(named(card, "Deny")));
    ASSERT_TRUE(Until([&] { return !permission->answer()->isRunning(); }));
    EXPECT_EQ(Answers(), 1u);

    const auto ended =
        SnapshotWhen([](const tov::SessionView& s) { return !s.question && s.state == "idle"; });
    ASSERT_TRUE(ended) << host_->err();
    // The snapshot that brings the reply also brings the card's outcome and the call's end.
    ASSERT_TRUE(Show(*ended));
    EXPECT_FALSE(permission->canAnswer());
    EXPECT_FALSE(std::filesystem::exists(project_ / "denied.txt"));
    EXPECT_EQ(named(card, "PermissionLabel")->property("text").toString().toStdString(), "Denied");
    FeedRowViewModel* tool = Row("tool");
    ASSERT_NE(tool, nullptr);
    // The stored status is the plain "cancelled"; only the text made for the user tells a refusal
    // apart.
    EXPECT_EQ(tool->Row().status, std::optional<std::string>("cancelled"));
    EXPECT_EQ(tool->toolStatus().toStdString(), "Denied");  // the user said no: not a cancel
    // A refusal does not end the turn early: the agent still gets to reply.
    EXPECT_NE(Row("agent"), nullptr);
}

}  // namespace
}  // namespace brelk::desktop

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    brelk::desktop::theme::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
