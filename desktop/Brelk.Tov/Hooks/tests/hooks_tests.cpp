// Tests of the hook rail, without a window, over scripted send and open functions.

#include <QSignalSpy>
#include <QTest>
#include <deque>
#include <optional>

#include "brelk/desktop/tov_text_format.hpp"
#include "hook_rail.hpp"
#include "test_runner.hpp"

using namespace brelk;
using namespace brelk::desktop;

namespace {

tov::SessionHookView Hook(std::string id, std::string name, std::string project = "/p") {
    tov::SessionHookView hook;
    hook.id = std::move(id);
    hook.project = std::move(project);
    hook.name = std::move(name);
    return hook;
}

tov::ProjectView Snapshot(std::vector<tov::SessionHookView> hooks) {
    tov::ProjectView view;
    view.project = "/p";
    view.hooks = std::move(hooks);
    return view;
}

struct RailRig {
    std::vector<TabKey> opened;
    std::vector<QString> faults;
    std::vector<tov::TovCommand> sent;
    std::deque<Result<tov::CommandReply>> replies;
    HookRail rail{[this](const TabKey& key, NavigationDone done) {
                      opened.push_back(key);
                      done({});
                  },
                  [this](const tov::TovCommand& command, HookRail::SendDone done) {
                      sent.push_back(command);
                      Result<tov::CommandReply> reply = tov::CommandReply{};
                      if (!replies.empty()) {
                          reply = replies.front();
                          replies.pop_front();
                      }
                      done(reply);
                  },
                  [this](const QString& text) { faults.push_back(text); }};

    RailRig() { rail.Reset("/p"); }
    QStringList Titles() const {
        QStringList titles;
        for (const HookRailItem& row : rail.Items().items()) titles << row.title();
        return titles;
    }
    const HookRailItem& Row(std::size_t i) const { return rail.Items().at(i); }
};

}  // namespace

class RailTest : public QObject {
    Q_OBJECT
  private slots:
    void listsTheProjectsHooksByName() {
        RailRig rig;
        rig.rail.Apply(Snapshot({Hook("h2", "b"), Hook("h9", "A"), Hook("h1", "elsewhere", "/q"), Hook("h4", "a"),
                                 Hook("h3", "a")}));
        // Letter case does not order names; names equal but for case keep the order of their ids.
        QCOMPARE(rig.Titles(), QStringList({"a", "a", "A", "b"}));
        QCOMPARE(rig.Row(0).Hook.id, std::string("h3"));
        QCOMPARE(rig.Row(1).Hook.id, std::string("h4"));
        QCOMPARE(rig.Row(2).Hook.id, std::string("h9"));
        QCOMPARE(rig.rail.Find("h2")->name, std::string("b"));
        QVERIFY(rig.rail.Find("h1") == nullptr);
        QCOMPARE(rig.rail.items()->rowCount(), 4);
        QCOMPARE(rig.rail.items()->data(rig.rail.items()->index(3), ListModelBase::ItemRole).value<HookRailItem>().Hook.id,
                 std::string("h2"));
    }

    void summaries_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("summary");
        QTest::newRow("flow with filter and pass")
            << "flow" << "deepseek" << "" << "" << "pass" << true << QStringLiteral("deepseek → review · Passed");
        QTest::newRow("agent with effort") << "agent" << " " << "m" << "high" << "feedback" << true
                                           << QStringLiteral("m · high · Sent feedback");
        QTest::newRow("agent without effort") << "agent" << "" << "m" << "" << "failed" << true
                                              << QStringLiteral("m · Failed");
        QTest::newRow("agent without model") << "agent" << "" << "" << "" << "cancelled" << true
                                             << QStringLiteral("Agent · Cancelled");
        QTest::newRow("unknown outcome") << "agent" << "" << "m" << "" << "Pass" << true << QStringLiteral("m");
        QTest::newRow("paused") << "flow" << "deepseek" << "" << "" << "pass" << false << QStringLiteral("Paused");
    }
    void summaries() {
        QFETCH(QString, target);
        QFETCH(QString, filter);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(QString, outcome);
        QFETCH(bool, enabled);
        QFETCH(QString, summary);
        HookRailItem row;
        row.Hook = Hook("h1", "Reviewer");
        row.Hook.target_kind = target.toStdString();
        row.Hook.flow_path = "/p/sub/review.yaml";
        row.Hook.model_filter = filter.toStdString();
        if (!model.isEmpty())
            row.Hook.model = tov::ModelChoice{"home", model.toStdString(), "c1",
                                              effort.isEmpty() ? std::nullopt : std::optional(effort.toStdString())};
        row.Hook.last_outcome = outcome.toStdString();
        row.Hook.enabled = enabled;
        QCOMPARE(row.summary(), summary);
        QCOMPARE(row.isAgent(), target == u"agent");
        QCOMPARE(row.toggleLabel(), enabled ? QStringLiteral("Pause") : QStringLiteral("Enable"));
    }

    void tips() {
        HookRailItem row;
        row.Hook = Hook("h1", "Reviewer");
        row.Hook.model = tov::ModelChoice{"home", "m", "c1", std::nullopt};
        row.Hook.model_filter = "deepseek";
        QCOMPARE(row.tip(), QStringLiteral("Reviewer\ndeepseek → m · max 3\ndeepseek → m"));
        row.Hook.last_error = "  ";
        QCOMPARE(row.tip(), QStringLiteral("Reviewer\ndeepseek → m · max 3\ndeepseek → m"));
        row.Hook.last_error = "Model unavailable.";
        row.Hook.enabled = false;
        row.Hook.max_iterations = 7;
        QCOMPARE(row.tip(), QStringLiteral("Reviewer\ndeepseek → m · max 7\nPaused\nModel unavailable."));
        QCOMPARE(row.Destination(), (TabKey{"hook-edit", "h1"}));
    }

    void highlightFollowsTheEditorTab() {
        RailRig rig;
        rig.rail.Apply(Snapshot({Hook("h1", "a"), Hook("h2", "b")}));
        rig.rail.Highlight(TabKey{"hook-edit", "h1"});
        QVERIFY(rig.Row(0).IsActive);
        QVERIFY(!rig.Row(1).IsActive);
        QSignalSpy changed(rig.rail.items(), &QAbstractItemModel::dataChanged);
        rig.rail.Highlight(TabKey{"hook-edit", "h2"});
        QVERIFY(!rig.Row(0).IsActive);
        QVERIFY(rig.Row(1).IsActive);
        QCOMPARE(changed.count(), 2);
        // Kept across snapshots; another kind of tab with the same id marks nothing.
        rig.rail.Apply(Snapshot({Hook("h1", "a"), Hook("h2", "b")}));
        QVERIFY(rig.Row(1).IsActive);
        rig.rail.Highlight(TabKey{"session", "h1"});
        QVERIFY(!rig.Row(0).IsActive && !rig.Row(1).IsActive);
        rig.rail.Highlight(std::nullopt);
        QVERIFY(!rig.Row(0).IsActive && !rig.Row(1).IsActive);
    }

    void aChangedOutcomeReplacesOnlyItsRow() {
        RailRig rig;
        tov::SessionHookView second = Hook("h2", "b");
        second.model = tov::ModelChoice{"home", "m", "c1", std::nullopt};
        rig.rail.Apply(Snapshot({Hook("h1", "a"), second}));
        QSignalSpy changed(rig.rail.items(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(rig.rail.items(), &QAbstractItemModel::rowsInserted);
        second.last_outcome = "pass";
        rig.rail.Apply(Snapshot({Hook("h1", "a"), second}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(rig.Row(1).summary(), QStringLiteral("m · Passed"));
    }

    void actionsSendTheirCommands() {
        RailRig rig;
        tov::SessionHookView hook = Hook("h1", "Reviewer");
        hook.enabled = false;
        rig.rail.Apply(Snapshot({hook}));
        const HookRailItem row = rig.Row(0);
        QCOMPARE(row.summary(), QStringLiteral("Paused"));
        QCOMPARE(row.toggleLabel(), QStringLiteral("Enable"));
        rig.replies.push_back(tov::CommandReply{.error = "Workspace is not trusted."});
        rig.rail.toggle()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.sent.back().action, std::string("hook-toggle"));
        QCOMPARE(rig.sent.back().project, std::string("/p"));
        QCOMPARE(rig.sent.back().hook_id, std::optional<std::string>("h1"));
        QCOMPARE(rig.sent.back().enabled, std::optional<bool>(true));
        QCOMPARE(rig.faults.back(), QStringLiteral("Workspace is not trusted."));
        // The latest record counts, not the row's copy; success clears the fault.
        hook.enabled = true;
        rig.rail.Apply(Snapshot({hook}));
        rig.rail.toggle()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.sent.back().enabled, std::optional<bool>(false));
        QCOMPARE(rig.faults.back(), QString());
        rig.rail.remove()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.sent.back().action, std::string("hook-delete"));
        QCOMPARE(rig.sent.back().hook_id, std::optional<std::string>("h1"));
        QCOMPARE(rig.sent.back().enabled, std::optional<bool>());
        rig.rail.edit()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.opened.back(), (TabKey{"hook-edit", "h1"}));
        rig.rail.newCommand()->execute();
        QCOMPARE(rig.opened.back(), (TabKey{"hook-edit", "new"}));

        // A parameter that is no row, a row of a hook that has gone, and another project.
        const std::size_t sent = rig.sent.size();
        rig.rail.toggle()->execute(QVariant::fromValue(QStringLiteral("h1")));
        HookRailItem gone = row;
        gone.Hook.id = "h2";
        rig.rail.toggle()->execute(QVariant::fromValue(gone));
        rig.rail.remove()->execute(QVariant::fromValue(gone));
        rig.rail.Reset("/q");
        QCOMPARE(rig.rail.Items().size(), std::size_t(0));
        rig.rail.toggle()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.sent.size(), sent);
        const std::size_t opened = rig.opened.size();
        rig.rail.edit()->execute(QVariant::fromValue(row));
        QCOMPARE(rig.opened.size(), opened);
    }

    void withNoProjectNewDoesNothing() {
        RailRig rig;
        rig.rail.Reset("");
        rig.rail.newCommand()->execute();
        QVERIFY(rig.opened.empty());
    }

    void aReplyAfterAProjectSwitchIsDropped() {
        RailRig rig;
        std::vector<HookRail::SendDone> held;
        HookRail rail([](const TabKey&, NavigationDone done) { done({}); },
                      [&held](const tov::TovCommand&, HookRail::SendDone done) { held.push_back(std::move(done)); },
                      [&rig](const QString& text) { rig.faults.push_back(text); });
        rail.Reset("/p");
        rail.Apply(Snapshot({Hook("h1", "a")}));
        rail.remove()->execute(QVariant::fromValue(rail.Items().at(0)));
        QCOMPARE(held.size(), std::size_t(1));
        rail.Reset("/q");
        held.front()(tov::CommandReply{.error = "Hook not found."});
        QVERIFY(rig.faults.empty());
    }

    void aFailedSendIsTheRailsFault() {
        std::vector<QString> faults;
        HookRail rail([](const TabKey&, NavigationDone done) { done(std::unexpected(Error::io("No tab."))); },
                      [](const tov::TovCommand&, HookRail::SendDone done) {
                          done(std::unexpected(Error::io("Connection reset.")));
                      },
                      [&faults](const QString& text) { faults.push_back(text); });
        rail.Reset("/p");
        rail.Apply(Snapshot({Hook("h1", "a")}));
        rail.toggle()->execute(QVariant::fromValue(rail.Items().at(0)));
        rail.newCommand()->execute();
        QCOMPARE(faults, std::vector<QString>({"Connection reset.", "No tab."}));
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<RailTest>();
    return tests.Failures();
}

#include "hooks_tests.moc"
