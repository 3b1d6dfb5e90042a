// Feed rows from a real session: a round through the real host with the real agent and the
// scripted model server, its rows read back with "page" as the session feed reads them, and
// each drawn by its row template.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/test_support/scripted_server.hpp"
#include "feed_row_template.hpp"
#include "feed_row_view_model.hpp"
#include "local_network.hpp"
#include "real_host.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)

namespace brelk::desktop {
namespace {

using test_support::ScriptedResponse;
using test_support::ScriptedServer;
using Json = nlohmann::json;

// Builds one streamed chunk that carries both the whole text and the "stop" finish reason, so a
// single event makes a complete answer.
std::string answer_event(const std::string& text) {
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

// Searches depth first over visual children, testing the item itself before its descendants, so
// the outermost match on a branch wins. Gives null when the start is null or nothing matches.
QQuickItem* item_named(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = item_named(inner, name)) return found;
    return nullptr;
}

class FeedOnHost : public testing::RealHost {
  protected:
    FeedOnHost() : RealHost(BRELK_CODE_PROGRAM) {}

    std::string command(tov::TovCommand command) const { return post(command); }

    // Takes the body by value, so adding the project leaves the caller's object alone. Parsing
    // runs with exceptions off: a reply that is not JSON becomes a discarded value, on which
    // contains("id") is false.
    Json command(Json body) const {
        body["project"] = project_.string();
        return Json::parse(post_body(body.dump()), nullptr, false);
    }

    // The scripted model server as the default model, with a key.
    void UseScriptedModel() {
        const Json saved = command(Json{{"action", "provider-save"},
                                        {"access",
                                         {{"preset", "custom"},
                                          {"name", "scripted"},
                                          {"address", server_.url("/v1")},
                                          {"allowHttp", true}}},
                                        {"secret", "sk-feed-rows"}});
        ASSERT_TRUE(saved.contains("id")) << saved.dump();
        const std::string connection = saved["id"];
        // Indexing a non-const object with a missing key yields null, so a reply without "error"
        // passes just like one with a null error.
        ASSERT_EQ(command(Json{{"action", "provider-add-model"},
                               {"connection", connection},
                               {"text", "m1"}})["error"],
                  nullptr);
        ASSERT_EQ(command(Json{{"action", "provider-default"},
                               {"connection", connection},
                               {"text", "m1"}})["error"],
                  nullptr);
    }

    ScriptedServer server_;
};

TEST_F(FeedOnHost, RoundRowsDrawnByTheirTemplates) {
    // The connection is checked against the model list when it is saved; the agent lists the
    // models again before its round.
    server_.push(ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
    UseScriptedModel();
    // Kept only for the failure message, where it separates the setup requests from those of the
    // round.
    const std::size_t before = server_.requests().size();
    server_.push(ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
    server_.push(ScriptedResponse::sse({answer_event("Hello from the model.")}));

    auto created_command = new_command("new");
    created_command.title = "Greeting";
    const Json created = Json::parse(command(created_command));
    ASSERT_TRUE(created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    auto send = new_command("send");
    send.session = session;
    send.key = "k1";
    send.text = "Say hello";
    const Json sent = Json::parse(command(send));
    ASSERT_TRUE(sent["error"].is_null()) << sent.dump();

    // The round's rows as the feed reads them, once the round has ended.
    std::vector<tov::FeedRow> rows;
    // The predicate reads the page afresh on every call and holds only once a row of kind "end" is
    // there; after 60 seconds the wait gives up.
    const bool ended = test_support::wait_for_change(
        bundle_.data_dir(),
        [&] {
            auto page = new_command("page");
            page.session = session;
            page.offset = 0;
            page.limit = 100;
            auto reply = TovWebJsonContext::Read<tov::CommandReply>(command(page));
            // A reply that cannot be read, or one without rows, counts as not ready yet rather
            // than as a failure.
            if (!reply || !*reply || !(**reply).rows) return false;
            // Without this, each retry would append the same rows again and they would be drawn
            // twice.
            rows.clear();
            for (const auto& raw : *(**reply).rows) {
                auto row = tov::FeedRow::deserialize(raw.json);
                if (!row) return false;
                rows.push_back(std::move(*row));
            }
            return std::ranges::any_of(rows, [](const tov::FeedRow& r) { return r.kind == "end"; });
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(ended) << rows.size() << " rows\n" << host_->err();
    const auto requests = server_.requests();
    // Shows that the prompt itself reached the model endpoint, which the stored rows alone would
    // not prove.
    ASSERT_TRUE(std::ranges::any_of(requests, [](const auto& r) {
        return r.target == "/v1/chat/completions" && r.body.find("Say hello") != std::string::npos;
    }));

    // Declared before the engine so that it is destroyed after it.
    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Brelk.FeedTemplates\nFeedRow { width: 600 }",
                      QUrl("qrc:/host-test.qml"));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    bool prompt = false;
    bool reply = false;
    bool end = false;
    // Holding the models by pointer keeps their addresses fixed while the vector grows. They also
    // outlive the frames, which are destroyed at the end of each pass and refer to them through
    // "row".
    std::vector<std::unique_ptr<FeedRowViewModel>> models;
    for (const tov::FeedRow& row : rows) {
        models.push_back(std::make_unique<FeedRowViewModel>(row));
        FeedRowViewModel& model = *models.back();
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"row", QVariant::fromValue<QObject*>(&model)}}));
        auto* frame = qobject_cast<QQuickItem*>(object.get());
        ASSERT_NE(frame, nullptr) << component.errorString().toStdString();
        // Sets the visual parent only, which puts the frame in the window's scene; the unique_ptr
        // still owns it.
        frame->setParentItem(window.contentItem());
        const QString name = frame->property("templateName").toString();
        // The template picked in QML must agree with the one the C++ function picks from the same
        // model's flags. This holds for every row, including kinds with no branch below.
        EXPECT_EQ(name, feedRowTemplate(feedRowFlags(model))) << row.kind;
        auto* content = frame->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(content, nullptr) << row.kind;
        EXPECT_GT(frame->implicitHeight(), 0) << row.kind;
        if (row.kind == "user") {
            prompt = true;
            EXPECT_EQ(name, QString("UserRow"));
            EXPECT_EQ(item_named(content, "HeaderTitle")->property("text").toString(),
                      QString("You"));
            EXPECT_EQ(item_named(content, "Message")->property("text").toString(),
                      QString("Say hello"));
            EXPECT_TRUE(item_named(content, "CopyMessage")->isVisible());
            EXPECT_EQ(item_named(content, "HeaderTime")->property("text").toString(),
                      model.messageTime());
            EXPECT_FALSE(model.messageTime().isEmpty());
        } else if (row.kind == "agent") {
            reply = true;
            EXPECT_EQ(model.text(), QString("Hello from the model."));
            EXPECT_EQ(name, QString("AgentRow"));
        } else if (row.kind == "end") {
            end = true;
            EXPECT_EQ(name, QString("ServiceRow"));
            EXPECT_EQ(item_named(content, "ServiceText")->property("text").toString(),
                      model.serviceText());
            EXPECT_FALSE(model.serviceText().isEmpty());
            EXPECT_FALSE(item_named(content, "ErrorMark")->isVisible());
        }
    }
    // Gathers the rows and requests as text, so a failure shows how far the round got.
    std::string seen;
    for (const tov::FeedRow& row : rows)
        seen += row.kind + " [" + row.status.value_or("") + "] " + row.text + "\n";
    for (const auto& request : server_.requests())
        seen += request.method + " " + request.target + "\n";
    seen += std::to_string(before) + " requests before the round\n";
    // The branches above check nothing if their kind never occurs, so the flags make sure that all
    // three were reached.
    EXPECT_TRUE(prompt && reply && end) << seen << host_->err();
}

}  // namespace
}  // namespace brelk::desktop

// The test needs its own main because a QGuiApplication must exist before any window is made and
// last until the tests finish. GoogleTest goes first and removes its own flags from argv.
int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
