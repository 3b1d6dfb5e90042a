// Tests of the shell view model over a scripted host link: the link states and
// their texts, sending, snapshots, project switches, and the services (exit,
// restart, the update toast, removing sessions, trust, drafts). Run one class
// by name: brelk-tov-shell-tests LinkTest.

#include "shell_view_model.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "brelk/desktop/workspace_store.hpp"
#include "fake_shell.hpp"
#include "shell_rig.hpp"
#include "test_runner.hpp"

namespace shell_view_model_test {

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

class LinkTest : public QObject {
    Q_OBJECT
  private slots:
    // Walks one shell through connecting, connected, lost, stopping, stopped and connecting again.
    // Each step starts from the state the step before it left, so the blocks cannot be reordered.
    // The text and the two can-flags are checked together, because they have to change as one.
    void linkStatesAndTheirTexts() {
        Rig rig;
        auto& shell = rig.Make();
        QCOMPARE(shell.connectionMessage(), kConnecting);
        QCOMPARE(shell.canConnectHost(), false);
        QCOMPARE(shell.canStopHost(), false);

        // A new shell already shows the connecting text before it is told to start, with neither
        // connect nor stop on offer. Starting keeps that text and must leave exactly one watch on
        // the link in total.
        shell.startHost();
        QCOMPARE(shell.connectionMessage(), kConnecting);
        QCOMPARE(rig.link.watched.size(), std::size_t{1});

        rig.link.Connect();
        QCOMPARE(shell.connectionMessage(), QString());
        QCOMPARE(shell.canStopHost(), true);
        QCOMPARE(shell.canConnectHost(), false);
        QCOMPARE(shell.showConnectionBanner(), false);

        // The link's own reason is appended to the fixed prefix, so "refused" has to reach the
        // user unchanged. Losing the host also swaps the flags: stop goes away, connect is offered
        // and the banner appears.
        rig.link.Lose("refused");
        QCOMPARE(shell.connectionMessage(), kLostPrefix + "refused");
        QCOMPARE(shell.canStopHost(), false);
        QCOMPARE(shell.canConnectHost(), true);
        QCOMPARE(shell.showConnectionBanner(), true);

        rig.link.Connect();
        // Without holdStop the stop would finish inside stopHost, as it does in the failed-stop
        // test below, and the stopping state could not be seen. While it is held, neither connect
        // nor stop may be offered.
        rig.link.holdStop = true;
        shell.stopHost();
        QCOMPARE(shell.connectionMessage(), kStopping);
        QCOMPARE(shell.canStopHost(), false);
        QCOMPARE(shell.canConnectHost(), false);
        rig.link.CompleteStop();
        QCOMPARE(shell.connectionMessage(), kStopped);
        QCOMPARE(shell.canConnectHost(), true);

        // The link's own loss report after a stop changes nothing.
        const auto generation = shell.Generation();
        // The generation is compared as well as the text, to catch a late report that leaves the
        // message alone but still counts as a change of the connection. The stopped text must not
        // turn into the lost text, since this end was asked for.
        rig.link.Lose("closed");
        QCOMPARE(shell.connectionMessage(), kStopped);
        QCOMPARE(shell.Generation(), generation);

        shell.startHost();
        QCOMPARE(shell.connectionMessage(), kConnecting);
        QCOMPARE(shell.canConnectHost(), false);
    }

    // The stop is answered with an I/O error inside stopHost. The shell must not hang in the
    // stopping state: it shows the lost prefix with the error's text and offers connect again, so
    // that the user has a way on.
    void failedStopEndsStoppedWithTheError() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        rig.link.stopResult = std::unexpected(Error::io("no answer"));
        shell.stopHost();
        QCOMPARE(shell.connectionMessage(), kLostPrefix + "no answer");
        QCOMPARE(shell.canConnectHost(), true);
    }

    // The reply is already there when Send returns, with no turn of the event loop, and carries
    // the same text as the connection message. The check for an empty sent list covers the
    // connection as well: connecting with no project selected sends nothing either.
    void sendWhileLostAnswersAtOnceAndSendsNothing() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        rig.link.Lose("reset");
        std::optional<tov::CommandReply> reply;
        shell.Send(tov::TovCommand::For(rig.p1, "new"), [&](tov::CommandReply r) { reply = r; });
        QVERIFY(reply.has_value());
        QCOMPARE(QString::fromStdString(reply->error.value_or("")), kLostPrefix + "reset");
        QVERIFY(rig.link.sent.empty());
    }

    // The link never reports a loss here. The I/O error returned for the one command is enough:
    // Send turns it into a reply with an error text, and the shell itself goes over to the lost
    // state with the same text and offers connect.
    void transportFailureLosesTheLinkOnce() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        rig.link.replies["history"] = [](const tov::TovCommand&) -> Result<tov::CommandReply> {
            return std::unexpected(Error::io("broken pipe"));
        };
        std::optional<tov::CommandReply> reply;
        shell.Send(tov::TovCommand::For(rig.p1, "history"),
                   [&](tov::CommandReply r) { reply = r; });
        QVERIFY(reply.has_value());
        QCOMPARE(QString::fromStdString(*reply->error), kLostPrefix + "broken pipe");
        QCOMPARE(shell.connectionMessage(), kLostPrefix + "broken pipe");
        QCOMPARE(shell.canConnectHost(), true);
    }

    // Any command without its answer for more than a moment says that the window waits for the
    // host, until its answer comes; a quick answer says nothing, and a lost link hands over to
    // its banner.
    void aSlowCommandSaysItWaitsForTheHost() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        QSignalSpy changes(&shell, &ShellViewModel::waitingForHostChanged);
        // This command is not held, so its answer comes within Send. The long wait afterwards
        // gives a timer that was left running time to fire, which would raise the flag for a
        // command that is already answered.
        shell.Send(tov::TovCommand::For(rig.p1, "git-detail"), [](tov::CommandReply) {});
        QTest::qWait(1300);
        QVERIFY(!shell.waitingForHost());

        rig.link.held.insert("terminal-create");
        std::optional<tov::CommandReply> reply;
        shell.Send(tov::TovCommand::For(rig.p1, "terminal-create"),
                   [&](tov::CommandReply r) { reply = r; });
        // The flag must still be down 300 ms after the command went out, and up at some point in
        // the next 5 s. The delay itself is left open between the two, so it can be tuned without
        // touching the test as long as it stays above the 300 ms.
        QTest::qWait(300);
        QVERIFY(!shell.waitingForHost());
        QTRY_VERIFY_WITH_TIMEOUT(shell.waitingForHost(), 5000);
        // The answer lowers the flag at once: no wait stands between Complete and the check.
        rig.link.Complete("terminal-create");
        QVERIFY(reply.has_value());
        QVERIFY(!shell.waitingForHost());

        rig.link.held.insert("history");
        shell.Send(tov::TovCommand::For(rig.p1, "history"), [](tov::CommandReply) {});
        QTRY_VERIFY_WITH_TIMEOUT(shell.waitingForHost(), 5000);
        // The history command is never answered. The loss itself has to lower the flag, or the
        // window would go on saying that it waits for a host that is already reported as lost.
        rig.link.Lose("The TOV host did not answer within 5 s.");
        QVERIFY(!shell.waitingForHost());
        QVERIFY(shell.showConnectionBanner());
        // The flag goes up, down, up and down in this test. The bound is a minimum, so it asks
        // that the changes are signalled without fixing their exact number.
        QVERIFY(changes.count() >= 3);
    }

    // SendAsync hands its caller the Result itself, where Send folds errors into a reply's text,
    // so the caller can tell a cancellation by its kind. A cancelled command is no transport
    // failure: canStopHost stays true, whereas the I/O error in the test above loses the link.
    void cancellationPassesToTheCaller() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        rig.link.held.insert("page");
        common::CancellationToken token;
        std::optional<Result<tov::CommandReply>> reply;
        shell.SendAsync(tov::TovCommand::For(rig.p1, "page"), token,
                        [&](Result<tov::CommandReply> r) { reply = r; });
        token.cancel();
        rig.link.replies["page"] = [](const tov::TovCommand&) -> Result<tov::CommandReply> {
            return std::unexpected(Error::cancelled("cancelled"));
        };
        rig.link.Complete("page");
        QVERIFY(reply.has_value());
        QVERIFY(!reply->has_value());
        QCOMPARE(reply->error().kind, ErrorKind::Cancelled);
        QCOMPARE(shell.canStopHost(), true);
    }

    // Selecting a project while unconnected sends nothing. On connecting, the list comes first, as
    // it decides what follows: with no tab open and none to restore, the shell sends "new", takes
    // the id 5e55 from the reply, opens a tab for it and then sends "open" and "focus". The new
    // tab must also be in the saved workspace.
    void connectingWithoutTabsStartsANewSession() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.replies["list"] = ReplyWith({.view = View(rig.p1, 3)});
        rig.link.replies["new"] = ReplyWith({.accepted = true, .id = "5e55"});
        shell.SelectProject(rig.p1);
        QVERIFY(rig.link.sent.empty());
        rig.link.Connect();
        QCOMPARE(rig.link.Verbs(), (std::vector<std::string>{"list", "new", "open", "focus"}));
        QCOMPARE(rig.link.sent[0].project, rig.p1);
        QCOMPARE(rig.link.sent[2].session.value_or(""), std::string("5e55"));
        QCOMPARE(shell.Tabs().count(), 1);
        QVERIFY(shell.ActiveTab() != nullptr);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "5e55"}));
        QCOMPARE(shell.activeSession(), static_cast<QObject*>(shell.ActiveTab()));
        QCOMPARE(rig.store->Restore().Current().Items, (std::vector<TabKey>{{"session", "5e55"}}));
    }

    // Two tabs are restored before the host is reached, and both stand until the list arrives. It
    // names s1 but not "gone", so the count falls from 2 to 1. One tab is left, and so no "new" is
    // sent, unlike in the test above.
    void connectingWithTabsActivatesAndDropsMissingSessions() {
        Rig rig;
        rig.SaveWorkspace(rig.p1, {{"session", "s1"}, {"session", "gone"}},
                          TabKey{"session", "s1"});
        auto& shell = rig.Make();
        rig.link.replies["list"] = ReplyWith({.view = View(rig.p1, 2, {"s1"})});
        shell.SelectProject(rig.p1);
        QCOMPARE(shell.Tabs().count(), 2);
        rig.link.Connect();
        // Tabs that were open before the list and whose sessions it lacks go.
        QCOMPARE(shell.Tabs().count(), 1);
        QCOMPARE(rig.link.Verbs(), (std::vector<std::string>{"list", "open", "focus"}));
        auto* tab = dynamic_cast<FakeSessionTab*>(shell.ActiveTab());
        QVERIFY(tab != nullptr);
        QVERIFY(tab->session.has_value());
        QCOMPARE(tab->forgets, 1);
        QCOMPARE(rig.link.sent[2].session.value_or(""), std::string());  // the window is hidden
        // Showing the window sends a second focus, which now names s1 and carries the window's
        // client id as its key. The first one named no session, so the host does not take a
        // session in a hidden window for one being looked at.
        shell.Show(true);
        QCOMPARE(rig.link.sent.back().action, std::string("focus"));
        QCOMPARE(rig.link.sent.back().session.value_or(""), std::string("s1"));
        QCOMPARE(rig.link.sent.back().key.value_or(""), rig.link.clientId);
    }

    // The connections already refreshed are remembered by id in the shell, not per host
    // connection. Here c1 and c2 give two commands, a newer snapshot with the same two gives none,
    // and after a reconnect c1 and c3 give one more, for c3: three in all.
    void providerRefreshOncePerConnectionForTheWindowsLife() {
        Rig rig;
        auto& shell = rig.Connected();
        auto view = View(rig.p1, 5, {"s1"});
        view.providers = Providers({"c1", "c2"});
        rig.link.Deliver(view);
        auto refreshes = rig.link.SentOf("provider-refresh");
        QCOMPARE(refreshes.size(), std::size_t{2});
        QCOMPARE(refreshes[0].connection.value_or(""), std::string("c1"));
        QCOMPARE(refreshes[0].access_version.value_or(0), std::int64_t{10});
        QCOMPARE(refreshes[1].connection.value_or(""), std::string("c2"));

        view.revision = 6;
        rig.link.Deliver(view);
        QCOMPARE(rig.link.SentOf("provider-refresh").size(), std::size_t{2});

        // A new connection refreshes only connections not refreshed before.
        rig.link.Lose("x");
        rig.link.Connect();
        view.providers = Providers({"c1", "c3"});
        rig.link.Deliver(view);
        refreshes = rig.link.SentOf("provider-refresh");
        QCOMPARE(refreshes.size(), std::size_t{3});
        QCOMPARE(refreshes[2].connection.value_or(""), std::string("c3"));
        // The held revision was forgotten at the reconnect, so a view that still carries revision
        // 6 is taken again.
        QCOMPARE(shell.Snapshot()->revision, std::int64_t{6});
    }

    // A refresh that the host answered with an error still counts as done: it is logged once, and
    // the reconnect with the same provider adds no second command. The next test shows the other
    // case, where the connection changed before the answer and the refresh does not count.
    void failedRefreshIsLoggedAndNotRetried() {
        Rig rig;
        rig.Connected();
        rig.link.replies["provider-refresh"] = ReplyWith({.error = "bad key"});
        auto view = View(rig.p1, 5, {"s1"});
        view.providers = Providers({"c1"});
        rig.link.Deliver(view);
        QVERIFY(rig.log.str().find("Startup catalog refresh failed for provider connection c1") !=
                std::string::npos);
        rig.link.Lose("x");
        rig.link.Connect();
        rig.link.Deliver(view);
        QCOMPARE(rig.link.SentOf("provider-refresh").size(), std::size_t{1});
    }

    // The refreshes run one after the other: while c1 is held, c2 has not been sent. When c1's
    // answer comes after the loss, the shell must notice that the connection has changed, and
    // neither go on to c2 nor record c1.
    void refreshStopsWhenTheConnectionChanges() {
        Rig rig;
        rig.Connected();
        rig.link.held.insert("provider-refresh");
        auto view = View(rig.p1, 5, {"s1"});
        view.providers = Providers({"c1", "c2"});
        rig.link.Deliver(view);
        rig.link.Lose("x");
        rig.link.Complete("provider-refresh");
        QCOMPARE(rig.link.SentOf("provider-refresh").size(), std::size_t{1});
        // c1 was not recorded: the next connection refreshes it.
        rig.link.held.clear();
        rig.link.Connect();
        rig.link.Deliver(view);
        QCOMPARE(rig.link.SentOf("provider-refresh").size(), std::size_t{3});
    }

    // The link's handler is called directly, with no connection made, since the signal must reach
    // the window even when no host was ever joined. The path has to arrive whole, as the signal's
    // first argument.
    void pairedDesktopCarriesThePath() {
        Rig rig;
        auto& shell = rig.Make();
        QSignalSpy spy(&shell, &ShellViewModel::pairedDesktopRequired);
        rig.link.handlers.PairedDesktopRequired("/opt/other/desktop/Brelk.Tov");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/opt/other/desktop/Brelk.Tov"));
    }
};

// Connected leaves a shell with p1 selected and a snapshot of revision 1 held, which the first
// check below confirms. Snapshots then arrive in two ways: pushed by Deliver, or in the reply to
// the "list" that a connection sends.
class SnapshotTest : public QObject {
    Q_OBJECT
  private slots:
    // A snapshot counts when it is of the current project and its revision is not below the held
    // one. With 5 held, revision 9 of p2 and revision 4 of p1 are dropped, while a second 5 is
    // taken. The host version serves as a marker that tells which snapshot is in use.
    void revisionAndProjectRules() {
        Rig rig;
        auto& shell = rig.Connected();
        QCOMPARE(shell.Snapshot()->revision, std::int64_t{1});

        auto view = View(rig.p1, 5, {"s1"});
        view.host_version = "1.0";
        rig.link.Deliver(view);
        QCOMPARE(shell.hostVersion(), QStringLiteral("1.0"));

        auto other = View(rig.p2, 9, {"s1"});
        rig.link.Deliver(other);
        QCOMPARE(shell.Snapshot()->revision, std::int64_t{5});

        auto older = View(rig.p1, 4, {"s1"});
        older.host_version = "0.9";
        rig.link.Deliver(older);
        QCOMPARE(shell.hostVersion(), QStringLiteral("1.0"));

        // An equal revision must replace the held snapshot: a check for strictly greater would
        // keep showing 1.0 here.
        auto same = View(rig.p1, 5, {"s1"});
        same.host_version = "1.1";
        rig.link.Deliver(same);
        QCOMPARE(shell.hostVersion(), QStringLiteral("1.1"));

        // A reconnection forgets the held snapshot: the first one after it counts.
        rig.link.Lose("x");
        // The list is made to answer without a view, so that the reconnect brings no snapshot and
        // the gap can be seen: none held, and the version shown as unavailable. Revision 2 is then
        // accepted although 5 was held before, because revisions are compared within one
        // connection.
        rig.link.replies["list"] = ReplyWith(tov::CommandReply());
        rig.link.Connect();
        QVERIFY(!shell.Snapshot().has_value());
        QCOMPARE(shell.hostVersion(), QStringLiteral("Unavailable"));
        rig.link.Deliver(View(rig.p1, 2, {"s1"}));
        QCOMPARE(shell.Snapshot()->revision, std::int64_t{2});
    }

    // A loss keeps the last snapshot on show, so revision 1 is still there, but nothing new is
    // taken until a connection stands, not even revision 50.
    void ignoredWhileNotConnected() {
        Rig rig;
        auto& shell = rig.Connected();
        rig.link.Lose("x");
        rig.link.Deliver(View(rig.p1, 50, {"s1"}));
        QCOMPARE(shell.Snapshot()->revision, std::int64_t{1});
    }

    // While the host does not answer, the empty area says so instead of showing an empty project.
    void theEmptyAreaTellsTheConnectionUntilTheHostAnswers() {
        Rig rig;
        auto& shell = rig.Connected();
        QCOMPARE(shell.emptyMessage(), QStringLiteral("Open a session or create a new one."));
        rig.link.Lose("The TOV host did not answer within 5 s.");
        QCOMPARE(
            shell.emptyMessage(),
            QStringLiteral("Not connected to the host. The TOV host did not answer within 5 s."));
        // Watching again puts the shell back into the connecting state, and the empty area must
        // follow it rather than keep the reason of the earlier loss.
        shell.Watch();
        QCOMPARE(shell.emptyMessage(), QString::fromUtf8("Connecting to host\u2026"));
    }

    // s1 is opened last so that it is the active tab while s2's session disappears. One snapshot
    // has to reach the tab strip, the active tab, the rail, the trust banner and the saved
    // workspace together.
    void tabsFollowTheSnapshot() {
        Rig rig;
        auto& shell = rig.Connected({"s1", "s2"});
        shell.Open({"session", "s2"}, {});
        shell.Open({"session", "s1"}, {});
        QCOMPARE(shell.Tabs().count(), 2);
        auto* s1 = dynamic_cast<FakeSessionTab*>(shell.ActiveTab());
        QVERIFY(s1 && s1->session);
        // Opening the tab may already have loaded it, so the count is taken here and the snapshot
        // is checked to add exactly one load.
        const int loads = s1->loads;

        auto trust = View(rig.p1, 7, {"s1"});
        trust.project_trusted = false;
        QSignalSpy banner(&shell, &ShellViewModel::showWorkspaceTrustBannerChanged);
        rig.link.Deliver(trust);
        // s2's session is gone: its tab closes; the active tab loads again.
        QCOMPARE(shell.Tabs().count(), 1);
        QCOMPARE(s1->loads, loads + 1);
        QCOMPARE(rig.Rail().sessions()->count(), 1);
        QVERIFY(banner.count() >= 1);
        QCOMPARE(shell.showWorkspaceTrustBanner(), true);
        QCOMPARE(shell.isProjectTrusted(), false);
        QCOMPARE(rig.store->Restore().Current().Items, (std::vector<TabKey>{{"session", "s1"}}));
    }

    // No snapshot has listed "fresh" yet, so its absence from this one does not mean that it is
    // gone. Closing the tab here would take a just created session away from the user before the
    // host's next list names it. In the test above, s2 had been listed and then went missing.
    void aTabWaitingForItsFirstSessionStays() {
        Rig rig;
        auto& shell = rig.Connected({"s1"});
        shell.Open({"session", "fresh"}, {});
        rig.link.Deliver(View(rig.p1, 8, {"s1"}));
        QCOMPARE(shell.Tabs().count(), 1);
        QCOMPARE(shell.ActiveTab()->key().Id, std::string("fresh"));
    }

    // The two snapshots differ in revision but share Git revision 4, so git is asked once, not
    // twice. The reply's local branches must end up on the rail.
    void gitRevisionRefreshesFileStatuses() {
        Rig rig;
        rig.Connected();
        tov::GitRepoSnapshot repo;
        repo.is_git_repo = true;
        repo.local_branches = {"main", "topic"};
        rig.link.replies["git-inspect"] = ReplyWith({.git_repo = repo});
        auto view = View(rig.p1, 3, {"s1"});
        view.git = tov::GitProjectSummary{.is_git_repo = true};
        view.git_revision = 4;
        rig.link.Deliver(view);
        view.revision = 4;
        rig.link.Deliver(view);
        QCOMPARE(rig.link.SentOf("git-inspect").size(), std::size_t{1});
        QCOMPARE(rig.Rail().localBranches(), (QStringList{"main", "topic"}));
    }

    // Outside a repository a moved Git revision (a change of the project's files) makes
    // the Files pane read its folders again, without asking git.
    void gitRevisionOutsideARepositoryReadsTheFilesAgain() {
        Rig rig;
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // the shell first reads the folder. The reading finishes later, which is why the counts
        // are awaited.
        std::ofstream(rig.p1 + "/first.txt") << "x";
        rig.Connected();
        auto* files = rig.Rail().files()->nodes();
        QTRY_COMPARE(files->count(), 1);
        auto view = View(rig.p1, 3, {"s1"});
        rig.link.Deliver(view);
        std::ofstream(rig.p1 + "/made-outside.txt") << "x";
        view.revision = 4;
        rig.link.Deliver(view);
        // The short wait gives a wrong second read time to show up. Without it the count would
        // still be 1 simply because such a read had not finished.
        QTest::qWait(50);
        QCOMPARE(files->count(), 1);  // the same Git revision: nothing read
        view.revision = 5;
        // The Git revision moving from its default to 1 is the one trigger for the new read. The
        // view carries no Git summary, so no git-inspect may be sent.
        view.git_revision = 1;
        rig.link.Deliver(view);
        QTRY_COMPARE(files->count(), 2);
        QCOMPARE(rig.link.SentOf("git-inspect").size(), std::size_t{0});
    }
};

// These tests switch between p1 and p2, two project folders of the Rig. SaveWorkspace writes the
// saved tabs before the shell is made, and store->Restore() shows afterwards what the shell wrote
// back, so both directions of the saved workspace are covered.
class ProjectTest : public QObject {
    Q_OBJECT
  private slots:
    // Eight keys are saved and two come back, the session and the file; the other kinds belong to
    // one run of the window. The workspace is written again without them at once, and the file
    // that was selected stays selected.
    void transientKindsLeaveTheWorkspaceFile() {
        Rig rig;
        const std::string file = rig.p1 + "/notes.txt";
        rig.SaveWorkspace(rig.p1,
                          {{"session", "s1"},
                           {"terminal", "t1"},
                           {"file", file},
                           {"subagent", "s1/a"},
                           {"routine-edit", "r1"},
                           {"hook-edit", "new"},
                           {"routine-history", "r1"},
                           {"coordinator", "c"}},
                          TabKey{"file", file});
        auto& shell = rig.Make();
        QSignalSpy root(&shell, &ShellViewModel::rootChanged);
        // The trailing slash has to be removed before the path is used as a key. Otherwise the
        // tabs saved under p1 would not be found, and the same folder would count as a second
        // project.
        shell.SelectProject(rig.p1 + "/");
        QCOMPARE(shell.Root(), rig.p1);
        QCOMPARE(root.count(), 1);
        QCOMPARE(shell.Tabs().count(), 2);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"file", file}));
        QVERIFY(shell.Git() != nullptr);
        const auto saved = rig.store->Restore();
        QCOMPARE(saved.Projects.find(rig.p1)->Items,
                 (std::vector<TabKey>{{"session", "s1"}, {"file", file}}));
        QCOMPARE(rig.link.watched.back(), rig.p1);
    }

    // One key that the shell cannot build must not cost the user the rest. It is logged by its
    // kind, the session and the board open, the board stays selected, and the switch goes on to
    // watch the project. The saved list is then rewritten without the unknown key.
    void aSavedKeyOfAnUnknownKindIsSkipped() {
        Rig rig;
        rig.SaveWorkspace(rig.p1, {{"session", "s1"}, {"weird", "x"}, {"board", rig.p1}},
                          TabKey{"board", rig.p1});
        auto& shell = rig.Make();
        shell.SelectProject(rig.p1);
        QCOMPARE(shell.Tabs().count(), 2);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"board", rig.p1}));
        QVERIFY(rig.log.str().find("TOV saved tab skipped: weird") != std::string::npos);
        QCOMPARE(rig.link.watched.back(), rig.p1);
        const auto saved = rig.store->Restore();
        QCOMPARE(saved.Projects.find(rig.p1)->Items,
                 (std::vector<TabKey>{{"session", "s1"}, {"board", rig.p1}}));
    }

    // The folder has to be checked before the old project is let go. The root, tabs, snapshot and
    // number of watches are compared with their values from before, and the fault on the rail is
    // the one thing that may change.
    void aMissingFolderChangesNothing() {
        Rig rig;
        auto& shell = rig.Connected();
        const auto watches = rig.link.watched.size();
        const int tabs = shell.Tabs().count();
        shell.SelectProject(rig.p1 + "/missing");
        QCOMPARE(rig.Rail().fault(), QStringLiteral("Project folder unavailable."));
        QCOMPARE(shell.Root(), rig.p1);
        QCOMPARE(shell.Tabs().count(), tabs);
        QCOMPARE(rig.link.watched.size(), watches);
        QVERIFY(shell.Snapshot().has_value());
    }

    // The host's list of terminals is the one source of the terminal tabs: at the first start,
    // after a restart of the window, after a reconnect and live, a running terminal without a
    // tab gets one (not selected); an exited one and one whose tab this window closed do not,
    // and the latter is ended again when the host is back.
    void runningTerminalsOfTheHostHaveTabsAfterEveryStart() {
        const auto terminal = [](const std::string& project, const char* id, bool running) {
            tov::TerminalSessionInfo info;
            info.id = id;
            info.project = project;
            info.working_directory = project;
            info.running = running;
            return info;
        };
        enum class Moment { FirstStart, Restart, Reconnect, Live };
        for (const Moment moment :
             {Moment::FirstStart, Moment::Restart, Moment::Reconnect, Moment::Live}) {
            Rig rig;
            auto view = View(rig.p1, 1, {"s1"});
            view.terminals = {terminal(rig.p1, "t-run", true), terminal(rig.p1, "t-gone", false)};
            // These two moments start from a connected shell that already holds revision 1, so
            // their view is raised to 2 in order to count as newer. The reconnect gets it in the
            // list reply, the live case as a pushed snapshot.
            if (moment == Moment::Reconnect || moment == Moment::Live) {
                auto& shell = rig.Connected();
                shell.Open({"session", "s1"}, {});
                if (moment == Moment::Reconnect) {
                    rig.link.Lose("x");
                    view.revision = 2;
                    // The reply must be in place before Connect, because the list is sent and
                    // answered within that call.
                    rig.link.replies["list"] = ReplyWith({.view = view});
                    rig.link.Connect();
                } else {
                    view.revision = 2;
                    rig.link.Deliver(view);
                }
            } else {
                rig.link.replies["list"] = ReplyWith({.view = view});
                // The first shell shows the terminal's tab and is then replaced by a second Make
                // without an exit, so the terminal is still running at the host. Terminal tabs are
                // not kept in the workspace file, and so the second shell can learn of it from the
                // list alone.
                if (moment == Moment::Restart) {
                    auto& first = rig.Make();
                    first.SelectProject(rig.p1);
                    rig.link.Connect();
                    QVERIFY(first.Tabs().Find({"terminal", "t-run"}) != nullptr);
                    // The window ends without its exit (a crash): the next one shows it.
                }
                auto& shell = rig.Make();
                shell.SelectProject(rig.p1);
                rig.link.Connect();
            }
            // The shells of the branches above are out of scope here; rig.shell is the one built
            // last, whichever moment was played.
            auto& shell = *rig.shell;
            QVERIFY(shell.Tabs().Find({"terminal", "t-run"}) != nullptr);
            QVERIFY(shell.Tabs().Find({"terminal", "t-gone"}) == nullptr);
            if (shell.ActiveTab() != nullptr) QVERIFY(shell.ActiveTab()->key().Kind != "terminal");
        }

        // A terminal whose tab was closed while the host could not end it is ended when the
        // host is back, and gets no tab.
        Rig rig;
        auto view = View(rig.p1, 1, {"s1"});
        view.terminals = {terminal(rig.p1, "t-run", true)};
        rig.link.replies["list"] = ReplyWith({.view = view});
        auto& shell = rig.Make();
        shell.SelectProject(rig.p1);
        rig.link.Connect();
        QVERIFY(shell.Tabs().Find({"terminal", "t-run"}) != nullptr);
        rig.link.Lose("x");
        // The link is lost, so the host cannot be told to end the terminal. The shell must
        // remember the closed id: after the reconnect the list still has t-run as running, which
        // without that memory would bring its tab back instead of sending terminal-close for it.
        shell.Close(shell.Tabs().Find({"terminal", "t-run"}), {});
        view.revision = 2;
        rig.link.replies["list"] = ReplyWith({.view = view});
        rig.link.Connect();
        QVERIFY(shell.Tabs().Find({"terminal", "t-run"}) == nullptr);
        const auto closes = rig.link.SentOf("terminal-close");
        QVERIFY(!closes.empty());
        QCOMPARE(closes.back().key.value_or(""), std::string("t-run"));
    }

    // With a connection, both terminals of the old project are ended at the switch. Without one no
    // kill is tried, but the switch still has to go through: new root, no tabs and no snapshot in
    // either case.
    void terminalsAreKilledOnlyWhileConnected() {
        for (const bool connected : {true, false}) {
            Rig rig;
            auto& shell = rig.Connected();
            shell.Open({"terminal", "t1"}, {});
            shell.Open({"terminal", "t2"}, {});
            if (!connected) rig.link.Lose("x");
            // The counter is static and shared by all the fake terminal tabs, so it is set back in
            // each pass, after the tabs are opened and before the switch that is measured.
            FakeTerminalTab::kills = 0;
            shell.SelectProject(rig.p2);
            QCOMPARE(FakeTerminalTab::kills, connected ? 2 : 0);
            QCOMPARE(shell.Root(), rig.p2);
            QCOMPARE(shell.Tabs().count(), 0);
            QVERIFY(!shell.Snapshot().has_value());
        }
    }

    // Opening a, b and c gives a history of three, and two steps back reach a, the first entry.
    // Going back also saves the selected tab, so a restart would show a.
    void backAndForwardFollowTheHistory() {
        Rig rig;
        auto& shell = rig.Connected({"a", "b", "c", "d"});
        for (const char* id : {"a", "b", "c"}) shell.Open({"session", id}, {});
        QCOMPARE(shell.canGoBack(), true);
        shell.goBack();
        shell.goBack();
        QCOMPARE(shell.ActiveTab()->key().Id, std::string("a"));
        QCOMPARE(shell.canGoBack(), false);
        QCOMPARE(shell.canGoForward(), true);
        QCOMPARE(rig.store->Restore().Current().Selected,
                 (std::optional<TabKey>{{"session", "a"}}));
        // Opening a tab from the middle of the history cuts off what lay ahead: with a current, b
        // and c go and d follows, which gives a, d. The tabs of b and c stay open; just their
        // history entries are gone.
        shell.Open({"session", "d"}, {});
        QCOMPARE(shell.History().Entries(),
                 (std::vector<TabKey>{{"session", "a"}, {"session", "d"}}));
        QCOMPARE(shell.canGoForward(), false);

        // A closed tab leaves the history; the tab at its place is shown.
        shell.Close(shell.ActiveTab(), {});
        QCOMPARE(shell.History().Entries(),
                 (std::vector<TabKey>{{"session", "a"}, {"session", "c"}}));
        QCOMPARE(rig.link.SentOf("discard-empty").back().session.value_or(""), std::string("d"));
    }

    // The history tab is an object the shell itself owns, hence the comparison by address. Showing
    // it sends one search, limited to the current project, and the focus goes out after the
    // search.
    void theHistoryTabSearchesWhenShown() {
        Rig rig;
        auto& shell = rig.Connected();
        shell.openHistory();
        QCOMPARE(shell.ActiveTab(), static_cast<TabViewModel*>(&shell.HistoryTab()));
        const auto searches = rig.link.SentOf("history");
        QCOMPARE(searches.size(), std::size_t{1});
        QCOMPARE(searches[0].project, rig.p1);
        QCOMPARE(searches[0].all_projects, false);
        QCOMPARE(rig.link.Verbs().back(), std::string("focus"));
    }

    // The switch replaces the open tabs, so it has to come before the tab is opened, or the new
    // tab would be lost with the old project. The callback reports success although p2's
    // connection is not yet made.
    void anAttentionOfAnotherProjectSwitchesFirst() {
        Rig rig;
        auto& shell = rig.Connected();
        tov::Attention attention;
        attention.project = rig.p2;
        attention.session = "far";
        RailItem item({"session", "far"}, "far", attention);
        bool done = false;
        shell.OpenItem(item, [&](Status status) { done = status.has_value(); });
        QVERIFY(done);
        QCOMPARE(shell.Root(), rig.p2);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "far"}));
    }

    // The restore names p2 but goes out over the connection that p1 still has. It has to precede
    // the switch, because after the switch the shell waits for its new watch and would refuse to
    // send.
    void aRestoredSessionOfAnotherProjectOpensThere() {
        Rig rig;
        auto& shell = rig.Connected();
        tov::SavedSession saved;
        saved.id = "old";
        saved.project = rig.p2;
        shell.OpenSaved(saved, {});
        QCOMPARE(rig.link.SentOf("restore").at(0).session.value_or(""), std::string("old"));
        QCOMPARE(rig.link.SentOf("restore").at(0).project, rig.p2);
        QCOMPARE(shell.Root(), rig.p2);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "old"}));

        rig.link.Connect();  // the switch watches the new project
        // When the host refuses, its own words become the fault on the rail.
        rig.link.replies["restore"] = ReplyWith({.error = "Session not found."});
        shell.OpenSaved(saved, {});
        QCOMPARE(rig.Rail().fault(), QStringLiteral("Session not found."));
    }

    void aSessionWhoseWorktreeWasRemovedOpensReadOnly() {
        Rig rig;
        auto& shell = rig.Connected();
        tov::SavedSession saved;
        saved.id = "gone";
        saved.project = rig.p1;
        saved.title = "Worktree work";
        saved.archived = true;
        // A saved session that carries this reason takes another path through OpenSaved: its tab
        // gets the kind "archived" instead of "session", and the host is not asked to restore or
        // open it.
        saved.read_only_reason = "It cannot run again.";
        bool done = false;
        shell.OpenSaved(saved, [&](Status status) { done = status.has_value(); });
        QVERIFY(done);
        // Nothing asks the host to run it again: no restore, no fault, no open of a live session.
        QVERIFY(rig.link.SentOf("restore").empty());
        QVERIFY(rig.link.SentOf("open").empty());
        QCOMPARE(rig.Rail().fault(), QString());
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"archived", "gone"}));
        auto* tab = dynamic_cast<FakeArchivedTab*>(shell.ActiveTab());
        QVERIFY(tab != nullptr);
        QCOMPARE(tab->loads, 1);
        QVERIFY(std::ranges::none_of(rig.Rail().sessions()->items(),
                                     [](const RailItem& item) { return item.Tab().Id == "gone"; }));
        // The tab's key holds just the id, so the shell keeps the saved record and gives it out by
        // that id. An id it does not know yields null, which callers have to check for.
        QCOMPARE(shell.FindReadOnlySession("gone")->read_only_reason, saved.read_only_reason);
        QVERIFY(shell.FindReadOnlySession("other") == nullptr);
        // A snapshot does not take it away, nor is it brought back by a project switch.
        rig.link.Deliver(View(rig.p1, 5, {"live"}));
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"archived", "gone"}));
        // Going to p2 and back restores p1 from the saved workspace, where an archived key is not
        // kept, so the tab is gone afterwards.
        shell.SelectProject(rig.p2);
        shell.SelectProject(rig.p1);
        QCOMPARE(shell.Tabs().Find({"archived", "gone"}), nullptr);

        // One of another project switches there first.
        saved.id = "far";
        saved.project = rig.p2;
        shell.OpenSaved(saved, {});
        QCOMPARE(shell.Root(), rig.p2);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"archived", "far"}));
        QVERIFY(rig.link.SentOf("restore").empty());
    }

    void switchingDropsTheOldProjectsState() {
        Rig rig;
        auto& shell = rig.Connected();
        auto* oldGit = dynamic_cast<FakeGitTab*>(shell.Git());
        QVERIFY(oldGit != nullptr);
        QCOMPARE(oldGit->reconnects, 1);
        shell.Open({"settings", "settings"}, {});
        auto* settings = dynamic_cast<FakeSettingsTab*>(shell.ActiveTab());
        QVERIFY(settings != nullptr);
        // An empty path means no project. The open tabs and the Git tab are disposed and the rail
        // loses its root, yet the link still needs a folder to watch, so the home folder takes the
        // project's place.
        shell.SelectProject(std::string());
        QCOMPARE(settings->disposed, true);
        QCOMPARE(oldGit->disposed, true);
        QVERIFY(shell.Git() == nullptr);
        QCOMPARE(shell.projectName(), QString::fromUtf8("Open folder…"));
        QCOMPARE(shell.emptyMessage(), QStringLiteral("Open a project folder."));
        QCOMPARE(rig.link.watched.back(), QDir::homePath().toStdString());
        QCOMPARE(rig.Rail().ProjectRoot(), std::string());
    }
};

// The shell asks the user through callbacks that the view normally sets, such as ConfirmUnsaved,
// CopyText and OpenDirectory. The tests set them to answer at once or leave them empty, which
// stands for a shell without a view.
class ServicesTest : public QObject {
    Q_OBJECT
  private slots:
    void cancelInTheUnsavedPromptKeepsEverything() {
        Rig rig;
        auto& shell = rig.Connected();
        // Stopping on exit is turned on so that the check for zero stops means something: with it
        // off, the host would not be stopped in any case. The prompt must therefore come before
        // the stop and before any file is touched.
        rig.shell->Workspace().StopOnExit = true;
        shell.Open({"file", rig.p1 + "/a.txt"}, {});
        auto* text = dynamic_cast<FakeTextTab*>(shell.ActiveTab());
        text->setTitle("a.txt");
        text->modified = true;
        QStringList asked;
        shell.ConfirmUnsaved = [&](const QStringList& titles,
                                   std::function<void(UnsavedChangesDecision)> answer) {
            asked = titles;
            answer(UnsavedChangesDecision::Cancel);
        };
        QSignalSpy exit(&shell, &ShellViewModel::exitRequested);
        shell.exit();
        QCOMPARE(asked, QStringList{"a.txt"});
        QCOMPARE(exit.count(), 0);
        QCOMPARE(rig.link.stops, 0);
        QCOMPARE(text->modified, true);
        QCOMPARE(text->persisted, 0);
        QCOMPARE(shell.canStopHost(), true);
    }

    // An exit either stops the host or ends the terminals one by one, not both: with StopOnExit
    // there is one stop and no kill, without it no stop and one kill. In both cases the modified
    // file is discarded and persisted once, and the exit signal comes once.
    void exitStopsTheHostOnlyWhenAsked() {
        for (const bool stopOnExit : {true, false}) {
            Rig rig;
            auto& shell = rig.Connected();
            shell.Workspace().StopOnExit = stopOnExit;
            shell.Open({"terminal", "t1"}, {});
            shell.Open({"file", rig.p1 + "/a.txt"}, {});
            auto* text = dynamic_cast<FakeTextTab*>(shell.ActiveTab());
            text->modified = true;  // no view: discarded without a question
            FakeTerminalTab::kills = 0;
            QSignalSpy exit(&shell, &ShellViewModel::exitRequested);
            shell.exit();
            QCOMPARE(exit.count(), 1);
            QCOMPARE(text->discarded, true);
            QCOMPARE(text->persisted, 1);
            QCOMPARE(rig.link.stops, stopOnExit ? 1 : 0);
            QCOMPARE(FakeTerminalTab::kills, stopOnExit ? 0 : 1);
        }
    }

    // The first terminal is set to fail. The count of two shows that the second was still tried,
    // and the callback must run regardless, since an exit that waits for it would otherwise never
    // finish.
    void terminalFailuresDoNotStopTheOthers() {
        Rig rig;
        auto& shell = rig.Connected();
        shell.Open({"terminal", "t1"}, {});
        dynamic_cast<FakeTerminalTab*>(shell.ActiveTab())->fail = true;
        shell.Open({"terminal", "t2"}, {});
        FakeTerminalTab::kills = 0;
        bool done = false;
        shell.CloseTerminalsBestEffortAsync([&] { done = true; });
        QCOMPARE(done, true);
        QCOMPARE(FakeTerminalTab::kills, 2);
    }

    void restartOnlyWhenReadyAndIdle() {
        FakeUpdates updates;  // outlives the shell
        Rig rig;
        auto& shell = rig.Connected();
        updates.state = {.Status = 1};
        shell.AttachUpdates(&updates);
        QCOMPARE(shell.updateReady(), false);
        // With an update that is not ready the call does nothing at all: the host is not even
        // asked whether it is idle.
        shell.restartToUpdate();
        QCOMPARE(updates.restarts, 0);
        QCOMPARE(rig.link.stopIfIdleCalls, 0);

        // The new state reaches the shell by way of the event loop, hence the awaited check.
        updates.Set({.Status = ShellUpdateState::kReady, .Version = "2.0"});
        QTRY_COMPARE(shell.updateReady(), true);
        // The restart goes through the stop that the host grants only when idle, not through the
        // plain one, so running work is not cut off. The updater restarts once after that.
        shell.restartToUpdate();
        QCOMPARE(rig.link.stopIfIdleCalls, 1);
        QCOMPARE(rig.link.stops, 0);
        QCOMPARE(updates.restarts, 1);
        // Disposal must take back the subscription. FakeUpdates lives longer than the shell, and a
        // subscriber left behind would be called on a shell that is gone.
        shell.Dispose();
        QVERIFY(updates.subscribers.empty());
    }

    // The dismissal is tied to the version, not to the notice. Version 1.2 announced again stays
    // hidden, and 1.3 brings the toast back. The first check needs no wait, since AttachUpdates
    // takes over the current state as it subscribes.
    void aDismissedToastStaysHiddenUntilAnotherVersion() {
        FakeUpdates updates;
        Rig rig;
        auto& shell = rig.Make();
        updates.state = {.Status = ShellUpdateState::kReady, .Version = "1.2"};
        shell.AttachUpdates(&updates);
        QCOMPARE(shell.showUpdateToast(), true);
        QCOMPARE(shell.updateToastMessage(),
                 QStringLiteral("Update 1.2 is ready. Restart to apply."));
        shell.dismissUpdateToast();
        QCOMPARE(shell.showUpdateToast(), false);
        updates.Set({.Status = ShellUpdateState::kReady, .Version = "1.2"});
        // Lets the repeated announcement reach the shell first. Without this the toast would be
        // hidden merely because the shell had not yet heard of it.
        QCoreApplication::processEvents();
        QCOMPARE(shell.showUpdateToast(), false);
        updates.Set({.Status = ShellUpdateState::kReady, .Version = "1.3"});
        QTRY_COMPARE(shell.showUpdateToast(), true);
        QCOMPARE(shell.updateVersion(), QStringLiteral("1.3"));
    }

    void archivingAnEmptyDraftDeletesItFirst() {
        // The draft goes with "delete-empty"; nothing more is asked.
        Rig rig;
        auto& shell = rig.Connected({"d1"});
        rig.link.Deliver(View(rig.p1, 2, {"d1"}));
        // The reply's view has revision 3, above the delivered 2, and no longer lists d1. That
        // absence tells the shell that the draft is gone, so it neither asks the user nor
        // archives.
        rig.link.replies["delete-empty"] = ReplyWith({.accepted = true, .view = View(rig.p1, 3)});
        int asked = 0;
        shell.DeleteSessionAsync(rig.p1, Item("d1", true), [&](auto answer) { ++asked, answer(1); },
                                 {});
        QCOMPARE(rig.link.SentOf("delete-empty").size(), std::size_t{1});
        QCOMPARE(rig.link.SentOf("delete-empty")[0].session.value_or(""), std::string("d1"));
        QCOMPARE(asked, 0);
        QVERIFY(rig.link.SentOf("archive").empty());
    }

    void aDraftTheHostKeptIsArchivedAndTheChoiceSaved() {
        Rig rig;
        auto& shell = rig.Connected({"d1"});
        // The host accepts the command, but its view still lists d1, so the draft was not empty
        // after all. The shell must then treat it as an ordinary session: ask first, then archive.
        rig.link.replies["delete-empty"] =
            ReplyWith({.accepted = true, .view = View(rig.p1, 3, {"d1"})});
        rig.link.replies["archive"] = ReplyWith({.accepted = true, .view = View(rig.p1, 4)});
        rig.Rail().setFault("old");
        int asked = 0;
        // Answer 2 archives and also saves that the question is not to be asked again; answer 0
        // cancels, as the next test shows. The success also clears the fault left over from
        // before.
        shell.DeleteSessionAsync(rig.p1, Item("d1", true), [&](auto answer) { ++asked, answer(2); },
                                 {});
        QCOMPARE(asked, 1);
        QCOMPARE(rig.link.Verbs().back(), std::string("archive"));
        QCOMPARE(rig.store->Restore().SkipArchiveConfirmation, true);
        QCOMPARE(rig.Rail().fault(), QString());

        // From now on nothing is asked.
        rig.link.replies["archive"] = ReplyWith({.error = "Session is busy."});
        // The prompt would answer 0 and cancel if it were shown. A second archive command
        // therefore proves that it was skipped, and the count of one question stays.
        shell.DeleteSessionAsync(rig.p1, Item("s9"), [&](auto answer) { ++asked, answer(0); }, {});
        QCOMPARE(asked, 1);
        QCOMPARE(rig.link.SentOf("archive").size(), std::size_t{2});
        QCOMPARE(rig.Rail().fault(), QStringLiteral("Session is busy."));
    }

    void cancelOrAProjectSwitchSendsNoArchive() {
        Rig rig;
        auto& shell = rig.Connected({"s1"});
        shell.DeleteSessionAsync(rig.p1, Item("s1"), [](auto answer) { answer(0); }, {});
        QVERIFY(rig.link.SentOf("archive").empty());

        std::function<void(int)> pending;
        // The answer is kept back until the project has changed under the open prompt. A yes given
        // then belongs to the old project, so the shell has to check the project again after the
        // prompt and not just before it.
        shell.DeleteSessionAsync(rig.p1, Item("s1"), [&](auto answer) { pending = answer; }, {});
        shell.SelectProject(rig.p2);
        pending(1);
        QVERIFY(rig.link.SentOf("archive").empty());

        // An item of another project, or not a session, is left alone.
        shell.DeleteSessionAsync(rig.p1, Item("s1"), [](auto answer) { answer(1); }, {});
        shell.DeleteSessionAsync(rig.p2, RailItem({"flow", "x"}, "x", std::nullopt),
                                 [](auto answer) { answer(1); }, {});
        QVERIFY(rig.link.SentOf("archive").empty());
    }

    // A connection alone is not enough, as trust belongs to a folder: without a project nothing is
    // sent. With one, the reply's view is taken like a pushed snapshot, so the revision becomes 9
    // without waiting for the host's next one.
    void trustNeedsAProject() {
        Rig rig;
        auto& shell = rig.Make();
        rig.link.Connect();
        shell.trustProject();
        QVERIFY(rig.link.SentOf("workspace-trust-set").empty());

        auto& connected = rig.Connected();
        auto trusted = View(rig.p1, 9);
        trusted.project_trusted = true;
        rig.link.replies["workspace-trust-set"] = ReplyWith({.accepted = true, .view = trusted});
        connected.trustProject();
        const auto sent = rig.link.SentOf("workspace-trust-set");
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(sent[0].enabled.value_or(false), true);
        QCOMPARE(connected.Snapshot()->revision, std::int64_t{9});

        rig.link.replies["workspace-trust-set"] = ReplyWith({.error = "Denied."});
        // Restricting uses the same command as trusting, and a refusal by the host is shown as the
        // rail's fault.
        connected.restrictProject();
        QCOMPARE(rig.Rail().fault(), QStringLiteral("Denied."));
    }

    // A command's fault on the rail is told by the kind of the link's error behind it, never by
    // its words (which come in the interface's language): the want of a connection goes once the
    // host is back; a command that ran out of time and the host's own refusal stay, even in the
    // link's words.
    void aFaultForWantOfTheHostGoesOnceConnectedAgainWhateverItsWords() {
        const std::string notConnected(TovText::Get(tov_keys::HostNotConnected));
        // One way for a command to fail, and whether its fault must be gone after the next
        // connection. The name goes into the failure message, since the loop would not otherwise
        // show which case broke.
        struct Case {
            const char* name;
            Result<tov::CommandReply> reply;
            bool gone;
        };
        // The first and last cases share the same words but differ in outcome: an error of the
        // link goes, a reply from the host stays. The third has words in another language and
        // still goes. A check on the text would get at least one of them wrong.
        const std::vector<Case> cases = {
            {"the link has no connection", std::unexpected(Error::closed(notConnected)), true},
            {"the link cannot reach the host",
             std::unexpected(Error::io("Cannot connect to the TOV host: refused")), true},
            {"the link lost the host mid-command",
             std::unexpected(Error::closed("Keine Verbindung zum Host.")), true},
            {"the command ran out of time",
             std::unexpected(Error::timed_out("The TOV host did not answer within 1 s.")), false},
            {"the host refused in the link's words", tov::CommandReply::failure(notConnected),
             false},
        };
        for (const Case& c : cases) {
            Rig rig;
            auto& shell = rig.Connected();
            // The lambda takes its own copy of the reply, so the script does not depend on the
            // table.
            rig.link.replies["workspace-trust-set"] = [reply = c.reply](const tov::TovCommand&) {
                return reply;
            };
            shell.restrictProject();
            QVERIFY2(!rig.Rail().fault().isEmpty(), c.name);
            // The new connection's listing stays unanswered: what it brings sets the rail anew.
            rig.link.held.insert("list");
            rig.link.Connect();
            // Checks both directions in one: the fault must be empty exactly when the case says
            // so, so a fault that wrongly disappears fails as well as one that wrongly stays.
            QVERIFY2(rig.Rail().fault().isEmpty() == c.gone,
                     (std::string(c.name) + ": " + rig.Rail().fault().toStdString()).c_str());
        }

        // A fault that the shell made for want of the connection, while it had none.
        Rig rig;
        auto& shell = rig.Connected();
        rig.link.Lose("x");
        shell.restrictProject();
        QVERIFY(rig.Rail().fault().startsWith(kLostPrefix));
        rig.link.held.insert("list");
        rig.link.Connect();
        QCOMPARE(rig.Rail().fault(), QString());
    }

    // Pruning runs once as the shell is made, and with no retention file the limit is 90 days. A
    // limit of 0 turns pruning off: it must not be read as "older than nothing", which would
    // delete all the drafts.
    void draftsArePrunedByTheRetention() {
        Rig rig;
        rig.Make();
        QCOMPARE(rig.prunes.size(), std::size_t{1});
        QCOMPARE(rig.prunes[0].first, 90);

        std::ofstream(rig.paths.Root + "/retention.json") << R"({"days":0})";
        // The record still holds the first shell's prune, so it is emptied in order to judge the
        // second one alone.
        rig.prunes.clear();
        rig.Make();
        QVERIFY(rig.prunes.empty());
    }

    void diagnosticsAndLogsGoThroughTheViewsCallbacks() {
        Rig rig;
        auto& shell = rig.Make();
        shell.CopyDiagnosticsAsync({});  // no view: nothing happens
        QString copied;
        QString opened;
        // The fakes call done without testing it, although the test itself passes an empty one, so
        // the shell has to give the view something that can be called.
        shell.CopyText = [&](const QString& text, Done done) {
            copied = text;
            done();
        };
        shell.OpenDirectory = [&](const QString& folder, Done done) {
            opened = folder;
            done();
        };
        shell.CopyDiagnosticsAsync({});
        shell.OpenLogsFolderAsync({});
        QCOMPARE(copied, QString::fromStdString(shell.FormatDiagnosticsSummary()));
        // The shell was made but not connected, and the summary has to say so.
        QVERIFY(copied.contains("Host: disconnected"));
        QCOMPARE(opened, QString::fromStdString(rig.paths.Root));
    }

    // After disposal the link no longer holds the shell's loss handler, so a late loss has nothing
    // to call. A second Dispose must do no harm, because an explicit call can be followed by
    // another at the end of the shell's life.
    void disposalIgnoresLateEvents() {
        Rig rig;
        auto& shell = rig.Connected();
        auto handlers = rig.link.handlers;
        shell.Dispose();
        QVERIFY(!rig.link.handlers.Lost);
        shell.Dispose();
    }
};

// The application object comes first, since the waits and queued calls in the tests need its event
// loop. The sum of the failures goes back to the test program's main. A new test class has to be
// added here and also to the list of names in main, by which a single class is found.
int RunTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    brelk::desktop::TestRunner tests(argc, argv);
    tests.Run<LinkTest>();
    tests.Run<SnapshotTest>();
    tests.Run<ProjectTest>();
    tests.Run<ServicesTest>();
    return tests.Failures();
}

}  // namespace shell_view_model_test

#include "shell_view_model_test.moc"
