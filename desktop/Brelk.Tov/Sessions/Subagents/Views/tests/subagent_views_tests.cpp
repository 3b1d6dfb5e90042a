// Tests of the subagent views, offscreen: the tab shows its refresh, status, own subagents
// and history rows; the browser section lists running subagents, opens one and reloads; the
// archived session's tab shows its rows and its reason, and nothing to type into.

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "archived_session_tab_view_model.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "local_network.hpp"
#include "subagent_catalog.hpp"
#include "subagent_tab_view_model.hpp"
#include "test_runner.hpp"
#include "test_window.hpp"
#include "theme.hpp"

namespace subagent_views_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

// Hosts the QML engine for a test and loads views into it. The network factory is declared before
// the engine because members are destroyed in reverse order, so the engine goes first. In each
// test the window is declared after this object and the view model before it, so a view is torn
// down while its engine and model still exist.
class Views {
  public:
    Views() : network_(std::make_shared<theme::NetworkCounts>()) {
        theme::prepare(engine_, network_);
    }

    // A window holding the view the markup makes.
    std::unique_ptr<QQuickWindow> Show(const QByteArray& qml, const QVariantMap& properties) {
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Brelk.SubagentViews\n" + qml,
                          QUrl("qrc:/test.qml"));
        return ShowInWindow(component, properties, {640, 480}, ItemFit::Both);
    }

  private:
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
};

// Searches depth first through the visual children, parent before child, and returns null when
// nothing matches. Hidden items are found too, which the checks that "Status" or "SubagentBrowser"
// is not visible rely on.
QQuickItem* Named(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = Named(child, name)) return found;
    return nullptr;
}

// The first visible item of that class (by its meta-object's name) outside the item `skip`, or
// null.
QQuickItem* OfClass(QQuickItem* root, const char* name, const QQuickItem* skip) {
    // This comes before the class check, so the skipped item is left out together with everything
    // below it.
    if (root == skip) return nullptr;
    // inherits() also accepts derived classes, so asking for QQuickAbstractButton finds every kind
    // of button built on it. isVisible() is false as well when an ancestor is hidden.
    if (root->isVisible() && root->inherits(name)) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = OfClass(child, name, skip)) return found;
    return nullptr;
}

// Matches the whole text of a visible item, parent before child, so a control carrying the text is
// returned ahead of a label inside it. An item without a text property reads as an empty string,
// so an empty search text would match the first visible item of that sort.
QQuickItem* WithText(QQuickItem* root, const QString& text) {
    if (root->property("text").toString() == text && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = WithText(child, text)) return found;
    return nullptr;
}

// A catalog over a scripted host: "subagents" lists `children`, "inspect-subagent" answers
// `history`.
struct Host {
    // The callbacks below capture this object's address and read its fields at the time of each
    // call, so a test can change the answers between loads, and a Host must stay where it was
    // made.
    std::vector<tov::SubagentInfo> children;
    tov::CommandReply history;
    std::vector<TabKey> opened;
    int lists = 0;
    SubagentCatalog catalog{[this](const tov::TovCommand&, const common::CancellationToken&,
                                   SubagentCatalog::Reply done) {
                                // Counts list requests; the reply is given before the call
                                // returns.
                                ++lists;
                                tov::CommandReply reply;
                                reply.subagents = children;
                                done(std::move(reply));
                            },
                            [this](const TabKey& key, SubagentBrowser::Done done) {
                                opened.push_back(key);
                                if (done) done();
                            },
                            {}};
    // Answers every command with the current history, whatever was asked.
    SendCommand send = [this](const tov::TovCommand&, CommandDone done) { done(history); };
};

}  // namespace

class SubagentViewsTest : public QObject {
    Q_OBJECT
  private slots:
    void theTabShowsItsHistoryAndItsSubagents() {
        // Declared first so that it outlives the tab, whose send callback points back into it.
        Host host;
        host.children = {{.id = "B", .title = "Reviewer", .running = true}};
        host.history.rows = tov::raw_rows(
            {tov::FeedRow::make("agent", "Found it."), tov::FeedRow::make("user", "Look")});
        SubagentBrowser* browser = host.catalog.Get("/p", {"subagent", "S/A"});
        SubagentTabViewModel tab({"subagent", "S/A"}, "/p", host.send, browser,
                                 std::string("Explorer"));
        tab.LoadAsync({});
        Views views;
        auto window = views.Show("SubagentTabView {}",
                                 {{"model", QVariant::fromValue(static_cast<QObject*>(&tab))}});
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        QVERIFY(WithText(root, TovText::Text(tov_keys::SubagentReadOnly)) != nullptr);
        QVERIFY(Named(root, "Refresh") != nullptr);
        auto* rows = Named(root, "Rows");
        // Retries while the event loop runs, since the view may not have its rows at once.
        QTRY_COMPARE(rows->property("count").toInt(), 2);
        QVERIFY(!Named(root, "Status")->isVisible());

        // The section of its own subagents: opening it lists them, a press opens one.
        QQuickItem* toggle = Named(root, "SectionToggle");
        QVERIFY(toggle != nullptr);
        // Emits the signal directly rather than sending a mouse event, so position and focus play
        // no part. The handlers run within the call, which is why the next check does not wait.
        QMetaObject::invokeMethod(toggle, "clicked");
        QVERIFY(browser->expanded());
        QTRY_VERIFY(WithText(root, "Reviewer") != nullptr);
        QMetaObject::invokeMethod(WithText(root, "Reviewer"), "clicked");
        // The child's id is appended to the parent tab's key: "S/A" and "B" give "S/A/B".
        QCOMPARE(host.opened, (std::vector<TabKey>{{"subagent", "S/A/B"}}));
        // Measured as a difference, because opening the section has already asked for the list.
        const int before = host.lists;
        QMetaObject::invokeMethod(Named(root, "RefreshList"), "clicked");
        QCOMPARE(host.lists, before + 1);

        // A failed load shows its status.
        host.history = tov::CommandReply::failure("Subagent not found.");
        // The reload goes through the same send callback, which now returns the failure set above.
        QMetaObject::invokeMethod(Named(root, "Refresh"), "clicked");
        QTRY_VERIFY(Named(root, "Status")->isVisible());
        QCOMPARE(Named(root, "Status")->property("text").toString(),
                 QStringLiteral("Subagent not found."));
    }

    void aTabWithoutABrowserShowsNoSection() {
        Host host;
        // The null browser is the case under test: the section item still exists in the view but
        // must be hidden.
        SubagentTabViewModel tab({"subagent", "S/A"}, "/p", host.send, nullptr, std::nullopt);
        tab.LoadAsync({});
        Views views;
        auto window = views.Show("SubagentTabView {}",
                                 {{"model", QVariant::fromValue(static_cast<QObject*>(&tab))}});
        QVERIFY(window);
        QVERIFY(!Named(window->contentItem(), "SubagentBrowser")->isVisible());
        // The host's history was left without rows, so the status tells that there are no
        // messages.
        QCOMPARE(Named(window->contentItem(), "Status")->property("text").toString(),
                 TovText::Text(tov_keys::NoSubagentMessages));
    }
};

class ArchivedSessionViewsTest : public QObject {
    Q_OBJECT
  private slots:
    void theRowsAndTheReasonAndNothingToSend() {
        tov::SavedSession saved;
        saved.id = "S";
        saved.project = "/p";
        saved.title = "Plan work";
        saved.archived = true;
        saved.read_only_reason =
            "This session worked in /p/.worktrees/plan, which was removed with its worktree.";
        auto first = tov::FeedRow::make("user", "Look");
        auto second = tov::FeedRow::make("agent", "Found it.");
        second.index = 1;
        int pages = 0;
        auto send = [&](const tov::TovCommand& c, CommandDone done) {
            ++pages;
            tov::CommandReply reply;
            // Offset 0 gets both rows and any other offset an empty page, which ends the paging.
            if (c.offset == 0) reply.rows = tov::raw_rows({first, second});
            done(reply);
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, saved, send);
        Views views;
        auto window = views.Show("ArchivedSessionTabView {}",
                                 {{"model", QVariant::fromValue(static_cast<QObject*>(&tab))}});
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        tab.LoadAsync({});
        // One request brings the two rows and a second finds nothing more. No wait is needed,
        // since send answers within the call.
        QCOMPARE(pages, 2);
        QTRY_COMPARE(Named(root, "Rows")->property("count").toInt(), 2);
        QVERIFY(!Named(root, "Status")->isVisible());
        QQuickItem* reason = Named(root, "ReadOnlyReason");
        QVERIFY(reason != nullptr && reason->isVisible());
        QCOMPARE(reason->property("text").toString(),
                 QString::fromStdString(*saved.read_only_reason));
        // Searched inside the notice alone, so the same word elsewhere in the view cannot satisfy
        // the check.
        QVERIFY(WithText(Named(root, "ReadOnlyNotice"), TovText::Text(tov_keys::Archived)) !=
                nullptr);
        // Below the conversation, where a live session's composer stands.
        QQuickItem* rows = Named(root, "Rows");
        // The two items may have different parents, so both points are converted to scene
        // coordinates. With rows starting at 40 and 300 high, the reason must start at 340 or
        // lower down; touching is allowed.
        QVERIFY(reason->mapToScene({0, 0}).y() >= rows->mapToScene({0, rows->height()}).y());
        // Beside the conversation's own rows, nothing to type into or press.
        for (const char* control : {"QQuickTextEdit", "QQuickTextInput", "QQuickAbstractButton"})
            QVERIFY2(OfClass(root, control, rows) == nullptr, control);
    }
};

int RunTests(int argc, char* argv[]) {
    // Must exist before any window or QML engine is made, so it comes ahead of the test classes.
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<SubagentViewsTest>();
    tests.Run<ArchivedSessionViewsTest>();
    // Covers both classes, since they share one runner.
    return tests.Failures();
}

}  // namespace subagent_views_tests

#include "subagent_views_tests.moc"
