// Rail entries and the branches of running subagents.

#include <QSignalSpy>
#include <QtTest>

#include "rail_item.hpp"
#include "rail_item_list.hpp"
#include "rail_subagents.hpp"
#include "rail_test_support.hpp"

namespace brelk::desktop::test {

namespace {

tov::Attention MakeAttention(std::string session, std::string reason,
                             std::optional<std::string> flowPath = std::nullopt,
                             std::optional<std::string> sessionTitle = std::nullopt) {
    tov::Attention attention;
    attention.project = "/p";
    attention.session = std::move(session);
    attention.reason = std::move(reason);
    attention.flow_path = std::move(flowPath);
    attention.session_title = std::move(sessionTitle);
    return attention;
}

tov::SubagentInfo Running(std::string id, std::string title, bool running = true) {
    return {std::move(id), std::move(title), running};
}

}  // namespace

class RailItemTest : public QObject {
    Q_OBJECT

  private slots:
    void accessibleName_data() {
        QTest::addColumn<RailItem>("item");
        QTest::addColumn<QString>("expected");
        const RailItem session({"session", "s1"}, "Fix the build", std::nullopt);
        QTest::newRow("title only") << session << "Fix the build";
        QTest::newRow("with status") << session.WithIndicator(SessionIndicator("permission"))
                                     << "Fix the build · Waiting for permission";
        QTest::newRow("folder wins over status") << RailItem::Flow("/p", "/p/ops/deploy.brelkflow")
                                                        .WithIndicator(SessionIndicator("running"))
                                                 << "deploy · ops";
        QTest::newRow("subagent lead")
            << RailItem({"subagent", "s1/a"}, "hook::lint", std::nullopt) << "hook::lint";
        QTest::newRow("subagent without prefix")
            << RailItem({"subagent", "s1/a"}, "Explore", std::nullopt) << "sub::Explore";
    }
    void accessibleName() {
        QFETCH(RailItem, item);
        QFETCH(QString, expected);
        QCOMPARE(item.AccessibleName(), expected);
        if (!item.StoredTip()) QCOMPARE(item.Tip(), expected);  // the tip falls back to it
    }

    void removal_data() {
        QTest::addColumn<bool>("emptyDraft");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("name");
        QTest::newRow("used session") << false << "Archive session"
                                      << "Archive session · t";
        QTest::newRow("empty draft") << true << "Delete"
                                     << "Delete · t";
    }
    void removal() {
        QFETCH(bool, emptyDraft);
        QFETCH(QString, tip);
        QFETCH(QString, name);
        const auto item = RailItem({"session", "s"}, "t", std::nullopt).WithEmptyDraft(emptyDraft);
        QCOMPARE(item.RemovalTip(), tip);
        QCOMPARE(item.RemovalName(), name);
    }

    void titleLead_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("text");
        QTest::newRow("hook") << "subagent"
                              << "hook::lint"
                              << "hook::"
                              << "lint";
        QTest::newRow("sub") << "subagent"
                             << "sub::tests"
                             << "sub::"
                             << "tests";
        QTest::newRow("plain") << "subagent"
                               << "Explore"
                               << "sub::"
                               << "Explore";
        QTest::newRow("five characters") << "subagent"
                                         << "hook:"
                                         << "sub::"
                                         << "hook:";
        QTest::newRow("session keeps its title") << "session"
                                                 << "hook::x"
                                                 << ""
                                                 << "hook::x";
    }
    void titleLead() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, lead);
        QFETCH(QString, text);
        const RailItem item({kind.toStdString(), "s/a"}, title, std::nullopt);
        QCOMPARE(item.TitleLead(), lead);
        QCOMPARE(item.TitleText(), text);
    }

    void worktreeSuffix() {
        const RailItem item({"session", "s"}, "t", std::nullopt);
        QCOMPARE(item.WorktreeSuffix(), QString());
        QCOMPARE(item.WithWorktreeBadge("wt").WorktreeSuffix(), QStringLiteral("  [wt]"));
    }

    void equalityIgnoresTheTipFallbackAndComparesChildrenByIdentity() {
        const RailItem item({"session", "s"}, "t", std::nullopt);
        QCOMPARE(item.Tip(), item.AccessibleName());
        QVERIFY(!(item.WithTip(item.AccessibleName()) == item));
        QVERIFY(item.WithTip("x") == item.WithTip("x"));
        auto list = std::make_shared<RailItemList>();
        QVERIFY(item.WithChildren(list) == item.WithChildren(list));
        QVERIFY(!(item.WithChildren(list) == item.WithChildren(std::make_shared<RailItemList>())));
        QVERIFY(!(item.WithActive(true) == item));
        QVERIFY(!(item.WithIndicator(SessionIndicator("idle")) == item));
    }

    void kinds() {
        const auto flow = RailItem::Flow("/p", "/p/flows/a.brelkflow");
        QVERIFY(flow.IsFlow() && !flow.IsSession() && !flow.IsWaiting());
        QVERIFY(!flow.ShowStatusIcon());
        QVERIFY(flow.WithIndicator(SessionIndicator("running")).ShowStatusIcon());
        const auto waitingFlow =
            RailItem::ForAttention(MakeAttention("s", "flow_paused", "/p/flows/a.brelkflow"), "x");
        QVERIFY(waitingFlow.IsWaiting() && !waitingFlow.IsFlow() && !waitingFlow.IsSession());
        const RailItem subagent({"subagent", "s/a"}, "x", std::nullopt);
        QVERIFY(subagent.IsSession() && subagent.ShowStatusIcon());
    }

    void forAttention() {
        const auto flow = RailItem::ForAttention(
            MakeAttention("s", "flow_paused", "/p/flows/deploy.brelkflow"), "ignored");
        QCOMPARE(flow.Tab(), (TabKey{"flow", "/p/flows/deploy.brelkflow"}));
        QCOMPARE(flow.Title(), QStringLiteral("deploy"));
        QCOMPARE(flow.Status(), QStringLiteral("Paused on breakpoint"));
        QVERIFY(!flow.CanRemove());

        const auto given = RailItem::ForAttention(
            MakeAttention("s", "permission", std::nullopt, "stored"), "given");
        QCOMPARE(given.Tab(), (TabKey{"session", "s"}));
        QCOMPARE(given.Title(), QStringLiteral("given"));
        QCOMPARE(given.Indicator()->kind(), QStringLiteral("permission"));
        QCOMPARE(RailItem::ForAttention(MakeAttention("s", "end_turn", std::nullopt, "stored"),
                                        std::nullopt)
                     .Title(),
                 QStringLiteral("stored"));
        QCOMPARE(RailItem::ForAttention(MakeAttention("s", "end_turn"), std::nullopt).Title(),
                 QStringLiteral("Session"));
        QCOMPARE(RailItem::ForAttention(MakeAttention("", "flow_paused", ""), "t").Tab().Kind,
                 std::string("session"));
    }

    void flowEntries_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("tip");
        QTest::newRow("flows folder") << "/p/flows/deploy.brelkflow"
                                      << "deploy"
                                      << ""
                                      << "flows/deploy.brelkflow";
        QTest::newRow("below flows") << "/p/flows/nightly/build.brelkflow"
                                     << "build"
                                     << "flows/nightly"
                                     << "flows/nightly/build.brelkflow";
        QTest::newRow("other folder") << "/p/ops/x.brelkflow"
                                      << "x"
                                      << "ops"
                                      << "ops/x.brelkflow";
        QTest::newRow("project folder") << "/p/top.brelkflow"
                                        << "top"
                                        << "."
                                        << "top.brelkflow";
        // Folder names compare as paths do here: exactly.
        QTest::newRow("other letter case") << "/p/Flows/x.brelkflow"
                                           << "x"
                                           << "Flows"
                                           << "Flows/x.brelkflow";
    }
    void flowEntries() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, folder);
        QFETCH(QString, tip);
        const auto item = RailItem::Flow("/p", path.toStdString());
        QCOMPARE(item.Tab(), (TabKey{"flow", path.toStdString()}));
        QCOMPARE(item.Title(), title);
        QCOMPARE(item.Folder(), folder);
        QCOMPARE(item.Tip(), tip);
        QVERIFY(!item.Indicator() && !item.ChildList() && !item.Attention());
    }

    void listModelShowsTheItemsProperties() {
        RailItemList list;
        list.Append(RailItem({"session", "s"}, "t", std::nullopt)
                        .WithIndicator(SessionIndicator("running")));
        const auto roles = list.roleNames();
        const auto role = [&](const QByteArray& name) { return roles.key(name, -1); };
        const QModelIndex row = list.index(0);
        QCOMPARE(list.data(row, role("title")).toString(), QStringLiteral("t"));
        QCOMPARE(list.data(row, role("status")).toString(), QStringLiteral("Working"));
        QCOMPARE(list.data(row, role("accessibleName")).toString(), QStringLiteral("t · Working"));
        QCOMPARE(list.data(row, role("tabKind")).toString(), QStringLiteral("session"));
        QCOMPARE(list.data(row, role("item")).value<RailItem>().Title(), QStringLiteral("t"));
    }

    void updateReplacesAppendsAndTrims() {
        RailItemList list;
        const RailItem a({"session", "a"}, "a", std::nullopt);
        const RailItem b({"session", "b"}, "b", std::nullopt);
        const RailItem c({"session", "c"}, "c", std::nullopt);
        list.Update({a, b, c});
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
        list.Update({a, b.WithActive(true), c, a});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        list.Update({a});
        QCOMPARE(removed.count(), 3);
        QCOMPARE(list.count(), 1);
        list.Update({a});
        QCOMPARE(changed.count(), 1);
    }
};
BRELK_RAIL_TEST(RailItemTest);

class SubagentsTest : public QObject {
    Q_OBJECT

  private slots:
    void updateBuildsNestedRunningEntries() {
        RailSubagents subagents;
        const TabKey parent{"session", "s1"};
        const auto branch = subagents.Get(parent);
        subagents.Update(parent, {Running("a", "hook::lint"), Running("done", "old", false),
                                  Running("b", "Explore")});
        QCOMPARE(branch->count(), 2);
        const RailItem& first = branch->at(0);
        QCOMPARE(first.Tab(), (TabKey{"subagent", "s1/a"}));
        QCOMPARE(first.TitleLead(), QStringLiteral("hook::"));
        QCOMPARE(first.Indicator()->kind(), QStringLiteral("running"));
        QCOMPARE(first.ChildList(), subagents.Get({"subagent", "s1/a"}));

        subagents.Update(first.Tab(), {Running("x", "deeper")});
        QCOMPARE(first.ChildList()->at(0).Tab(), (TabKey{"subagent", "s1/a/x"}));
        QCOMPARE(subagents.Get(parent), branch);  // the same live list
    }

    void emptyUpdateRemovesFormerBranchesRecursively() {
        RailSubagents subagents;
        const TabKey parent{"session", "s1"};
        subagents.Update(parent, {Running("a", "a")});
        subagents.Update({"subagent", "s1/a"}, {Running("x", "x")});
        subagents.Update({"subagent", "s1/a/x"}, {Running("y", "y")});
        const auto nested = subagents.Get({"subagent", "s1/a/x"});
        QCOMPARE(subagents.BranchCount(), std::size_t(4));
        subagents.Update(parent, {});
        QCOMPARE(subagents.Get(parent)->count(), 0);
        QVERIFY(!subagents.Contains({"subagent", "s1/a"}));
        QVERIFY(!subagents.Contains({"subagent", "s1/a/x"}));
        QCOMPARE(nested->count(), 0);
    }

    void forSessionWithoutIdRegistersNothing() {
        RailSubagents subagents;
        QVERIFY(!subagents.ForSession(std::nullopt));
        QCOMPARE(subagents.BranchCount(), std::size_t(0));
        QCOMPARE(subagents.ForSession("s"), subagents.Get({"session", "s"}));
    }

    void removeMissingDropsBranchesOfSessionsGoneOrArchived() {
        RailSubagents subagents;
        subagents.Update({"session", "live"}, {Running("a", "a")});
        subagents.Update({"session", "gone"}, {Running("a", "a")});
        subagents.Update({"session", "shelved"}, {Running("a", "a")});
        const auto goneBranch = subagents.Get({"session", "gone"});
        tov::SessionView live;
        live.id = "live";
        tov::SessionView shelved;
        shelved.id = "shelved";
        shelved.archive_transfer_pending = true;
        subagents.RemoveMissing({live, shelved});
        QVERIFY(subagents.Contains({"session", "live"}));
        QVERIFY(subagents.Contains({"subagent", "live/a"}));
        QVERIFY(!subagents.Contains({"session", "gone"}));
        QVERIFY(!subagents.Contains({"subagent", "gone/a"}));
        QVERIFY(!subagents.Contains({"session", "shelved"}));
        QCOMPARE(goneBranch->count(), 0);
        QVERIFY(subagents.Get({"session", "gone"}) != goneBranch);  // back later with a new branch
    }

    void highlightMarksEveryBranch() {
        RailSubagents subagents;
        subagents.Update({"session", "s"}, {Running("a", "a"), Running("b", "b")});
        subagents.Highlight(TabKey{"subagent", "s/b"});
        QVERIFY(!subagents.Get({"session", "s"})->at(0).IsActive());
        QVERIFY(subagents.Get({"session", "s"})->at(1).IsActive());
        subagents.Update({"session", "s"}, {Running("b", "b")});
        QVERIFY(subagents.Get({"session", "s"})->at(0).IsActive());  // kept for new entries
        subagents.Highlight(std::nullopt);
        QVERIFY(!subagents.Get({"session", "s"})->at(0).IsActive());
    }
};
BRELK_RAIL_TEST(SubagentsTest);

}  // namespace brelk::desktop::test

#include "rail_item_tests.moc"
