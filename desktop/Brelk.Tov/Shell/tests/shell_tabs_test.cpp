// Tests of the shell's tab strip over a scripted host link: opening and
// activation, the openers, file previews and reply file names, closing with the
// unsaved-files guard, moving tabs, and the tabs that snapshots and the
// subagent catalog close. Run one class by name: brelk-tov-shell-tests OpenTest.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "brelk/desktop/tov_text_format.hpp"
#include "shell_rig.hpp"
#include "shell_tab_list.hpp"
#include "test_runner.hpp"
#include "text_file_reader.hpp"

namespace shell_tabs_test {

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

FakeSessionTab* SessionTab(ShellViewModel& shell, const std::string& id) {
    return dynamic_cast<FakeSessionTab*>(shell.Tabs().Find({"session", id}));
}

std::vector<TabKey> StripKeys(ShellViewModel& shell) {
    std::vector<TabKey> keys;
    for (TabViewModel* tab : shell.Tabs().Items()) keys.push_back(tab->key());
    return keys;
}

// The shell on p1, connected, once the rail has listed the project's flows
// (a listing clears the rail's fault).
ShellViewModel& Listed(Rig& rig, std::vector<std::string> ids) {
    auto& shell = rig.Make();
    QSignalSpy listed(&rig.Rail(), &RailViewModel::FilesChanged);
    rig.link.replies["list"] = ReplyWith({.view = View(rig.p1, 1, ids)});
    shell.SelectProject(rig.p1);
    rig.link.Connect();
    [&] { QTRY_VERIFY(listed.count() > 0); }();
    return shell;
}

// Runs a shell operation that ends on a worker's answer and waits for its end.
template <class Start>
void RunAndWait(Start start) {
    bool finished = false;
    start([&finished] { finished = true; });
    QTRY_VERIFY(finished);
}

}  // namespace

class OpenTest : public QObject {
    Q_OBJECT
  private slots:
    void openingAnOpenKeySelectsIt() {
        Rig rig;
        auto& shell = rig.Connected({"a", "b"});
        shell.Open({"session", "a"}, {});
        shell.Open({"session", "b"}, {});
        shell.Open({"session", "a"}, {});
        QCOMPARE(StripKeys(shell), (std::vector<TabKey>{{"session", "a"}, {"session", "b"}}));
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "a"}));
        QCOMPARE(rig.store->Restore().Current().Selected,
                 (std::optional<TabKey>{{"session", "a"}}));
    }

    void quickSessionSwitchesFocusOnlyTheSecond() {
        Rig rig;
        auto& shell = rig.Connected({"a", "b"});
        shell.Show(true);
        rig.link.held.insert("open");
        rig.link.sent.clear();
        shell.Open({"session", "a"}, {});
        shell.Open({"session", "b"}, {});
        rig.link.Complete("open");
        rig.link.Complete("open");
        const auto focus = rig.link.SentOf("focus");
        QCOMPARE(focus.size(), std::size_t(1));
        QCOMPARE(focus.front().session, std::optional<std::string>("b"));
        QCOMPARE(SessionTab(shell, "a")->loads, 0);
        QCOMPARE(SessionTab(shell, "b")->loads, 1);
    }

    void whileDisconnectedOnlyAFlowTabRefreshes() {
        Rig rig;
        auto& shell = rig.Connected({"a"});
        QTRY_VERIFY(rig.Rail().Catalog() != nullptr);
        const TabKey flowKey{"flow", rig.p1 + "/build.flow"};
        shell.Open(flowKey, {});
        shell.Open({"session", "a"}, {});
        auto* flow = dynamic_cast<FakeFlowTab*>(shell.Tabs().Find(flowKey));
        QCOMPARE(flow->refreshes, 1);
        QCOMPARE(flow->activations, 1);
        rig.link.Lose("reset");
        rig.link.sent.clear();
        shell.selectTab(flow);
        QCOMPARE(flow->refreshes, 2);
        QCOMPARE(flow->activations, 1);
        shell.Open({"session", "a"}, {});
        QCOMPARE(SessionTab(shell, "a")->loads, 1);
        QVERIFY(rig.link.sent.empty());
    }

    void subagentAndRunHistoryTabsLoadOnActivation() {
        Rig rig;
        auto& shell = rig.Connected({"s1"});
        shell.Open({"subagent", "s1/A"}, {});
        auto* subagent = dynamic_cast<FakeSubagentTab*>(shell.ActiveTab());
        QVERIFY(subagent != nullptr);
        QCOMPARE(subagent->loads, 1);
        tov::ProjectView view = View(rig.p1, 5, {"s1"});
        view.triggers.push_back({.id = "r1"});
        rig.link.Deliver(view);
        shell.OpenRoutineTab({"routine-history", "r1"}, {});
        auto* history = dynamic_cast<FakeRunHistoryTab*>(shell.ActiveTab());
        QCOMPARE(history->pages, 1);
        QCOMPARE(history->detailsClosed, 0);
        shell.OpenRoutineTab({"routine-history", "r1"}, {});
        QCOMPARE(history->detailsClosed, 1);
    }

    void aSubagentKeyWithoutParentNeverOpens() {
        Rig rig;
        auto& shell = rig.Connected({"s1"});
        shell.Open({"subagent", "s1"}, {});
        QVERIFY(shell.Tabs().Find({"subagent", "s1"}) == nullptr);
    }

    void anAttentionJumpsToItsRow() {
        Rig rig;
        auto& shell = rig.Connected({"a"});
        tov::Attention attention{
            .project = rig.p1, .session = "a", .row = 42, .reason = "permission"};
        RailItem item({"session", "a"}, "a", attention);
        shell.OpenItem(item, {});
        QCOMPARE(SessionTab(shell, "a")->jumps, (std::vector<std::int32_t>{42}));
    }
};

class OpenerTest : public QObject {
    Q_OBJECT
  private slots:
    void terminalOpensTheReturnedTerminalOnce() {
        Rig rig;
        auto& shell = rig.Connected({});
        tov::TerminalSessionInfo info{
            .id = "t1", .project = rig.p1, .working_directory = rig.p1, .title = "one"};
        rig.link.replies["terminal-create"] = ReplyWith({.terminal = info});
        shell.openTerminal();
        const auto create = rig.link.SentOf("terminal-create");
        QCOMPARE(create.size(), std::size_t(1));
        QCOMPARE(create.front().terminal_create->working_directory, rig.p1);
        QCOMPARE(create.front().terminal_create->title, std::optional<std::string>("one"));
        QCOMPARE(create.front().terminal_create->cols, 120);
        QCOMPARE(create.front().terminal_create->rows, 32);
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"terminal", "t1"}));
        QCOMPARE(shell.TerminalInfo("t1")->title, std::string("one"));
        shell.OpenTerminalInAsync(rig.p1, "one", {});
        QCOMPARE(shell.Tabs().count(), 1);
        QVERIFY(rig.store->Restore().Current().Items == (std::vector<TabKey>{{"terminal", "t1"}}));
    }

    void hostErrorsGoToTheRail() {
        Rig rig;
        auto& shell = rig.Connected({});
        Faults faults(rig.Rail());
        rig.link.replies["flow-create"] = ReplyWith({.error = "No flows folder."});
        shell.newFlow();
        QVERIFY(faults.shown.contains(QStringLiteral("No flows folder.")));
        rig.link.replies["flow-create"] = ReplyWith({.flow_path = rig.p1 + "/new.flow"});
        shell.newFlow();
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"flow", rig.p1 + "/new.flow"}));
        rig.link.replies["new"] = ReplyWith({.error = "Worktree busy."});
        shell.NewSessionInWorktreeAsync(rig.p1 + "/wt", "fix", {});
        QVERIFY(faults.shown.contains(QStringLiteral("Worktree busy.")));
        QCOMPARE(rig.link.SentOf("new").back().working_directory,
                 std::optional<std::string>(rig.p1 + "/wt"));
        QCOMPARE(rig.link.SentOf("new").back().title, std::optional<std::string>("fix"));
    }
};

class FileTest : public QObject {
    Q_OBJECT
  private slots:
    void quickSelectionsOpenOnlyTheLast() {
        Rig rig;
        auto& shell = rig.Connected({});
        Write(rig.p1 + "/a.txt", "alpha");
        Write(rig.p1 + "/b.txt", "beta");
        int finished = 0;
        shell.PreviewProjectFileAsync("a.txt", [&] { ++finished; });
        shell.PreviewProjectFileAsync("b.txt", [&] { ++finished; });
        QTRY_COMPARE(finished, 2);
        QCOMPARE(StripKeys(shell), (std::vector<TabKey>{{"file", rig.p1 + "/b.txt"}}));
    }

    void onlyTextAndPicturesOpen_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("opens");
        QTest::newRow("text") << "notes.md" << QByteArray("# Notes\n") << true;
        QTest::newRow("nul") << "data.bin" << QByteArray("ab\0cd", 5) << false;
        QTest::newRow("not utf-8") << "latin.txt" << QByteArray("caf\xe9\n") << false;
        QTest::newRow("utf-16 with mark") << "wide.txt"
                                          << QByteArray(
                                                 "\xff\xfe"
                                                 "a\0b\0",
                                                 6)
                                          << true;
        QTest::newRow("empty") << "empty.txt" << QByteArray() << true;
        QTest::newRow("picture") << "logo.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << true;
        QTest::newRow("missing picture") << "" << QByteArray() << false;
    }
    void onlyTextAndPicturesOpen() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, opens);
        Rig rig;
        auto& shell = rig.Connected({});
        const std::string file = name.isEmpty() ? "gone.png" : name.toStdString();
        if (!name.isEmpty())
            Write(rig.p1 + "/" + file, std::string_view(bytes.constData(), bytes.size()));
        RunAndWait([&](Done done) { shell.PreviewProjectFileAsync(file, done); });
        QCOMPARE(shell.Tabs().Find({"file", rig.p1 + "/" + file}) != nullptr, opens);
    }

    void aLargeFileIsNotText() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/big.txt";
        Write(path, std::string(TextFileReader::MaxBytes + 1, 'a'));
        QVERIFY(!TextFileReader::IsText(QString::fromStdString(path)));
        Write(path, std::string(TextFileReader::MaxBytes, 'a'));
        QVERIFY(TextFileReader::IsText(QString::fromStdString(path)));
    }

    void anOpenFileTabIsReused() {
        Rig rig;
        auto& shell = rig.Connected({});
        Write(rig.p1 + "/a.txt", "alpha");
        RunAndWait([&](Done done) { shell.OpenGitFileAsync(rig.p1 + "/a.txt", done); });
        RunAndWait([&](Done done) { shell.OpenGitFileAsync(rig.p1 + "/gone.txt", done); });
        shell.OpenPreviewAsync(rig.p1 + "/a.txt", {});
        QCOMPARE(StripKeys(shell), (std::vector<TabKey>{{"file", rig.p1 + "/a.txt"}}));
    }

    void insertingAPathNeedsASessionAndASelection() {
        Rig rig;
        auto& shell = rig.Connected({"a"});
        shell.Open({"session", "a"}, {});
        QVERIFY(!shell.InsertSelectedFilePath());
    }
};

class ReplyFileTest : public QObject {
    Q_OBJECT

    struct Opened {
        std::vector<std::string> paths;
        ShellViewModel::FileAction Action() {
            return [this](const std::string& path, std::function<void(Status)> done) {
                paths.push_back(path);
                done(Status());
            };
        }
    };

  private slots:
    void executionLogIsTheAgentsUnlessTheProjectHasOne() {
        Rig rig;
        auto& shell = Listed(rig, {"a"});
        shell.Open({"session", "a"}, {});
        const std::string agent = "0123456789abcdef0123456789abcdef";
        SessionTab(shell, "a")->agent = agent;
        const auto log = rig.paths.ExecutionLog(agent);
        QVERIFY(log.has_value());
        Write(*log, "started\n");
        Opened opened;
        RunAndWait([&](Done done) {
            shell.WithReplyFileAsync("execution.log", {}, opened.Action(), done);
        });
        QCOMPARE(opened.paths, (std::vector<std::string>{*log}));
        Write(rig.p1 + "/execution.log", "ours\n");
        RunAndWait([&](Done done) {
            shell.WithReplyFileAsync("execution.log", {}, opened.Action(), done);
        });
        QCOMPARE(opened.paths.back(), rig.p1 + "/execution.log");
    }

    void noMatchShowsTheTextInTheRail() {
        Rig rig;
        auto& shell = Listed(rig, {});
        Faults faults(rig.Rail());
        Opened opened;
        RunAndWait(
            [&](Done done) { shell.WithReplyFileAsync("missing.cpp", {}, opened.Action(), done); });
        QVERIFY(opened.paths.empty());
        QCOMPARE(faults.shown,
                 QStringList{TovText::Format(tov_keys::FileNotInProject, "missing.cpp")});
        QVERIFY(rig.log.str().find("TOV file link not found: missing.cpp") != std::string::npos);
    }

    void severalMatchesAskTheChooser() {
        Rig rig;
        auto& shell = Listed(rig, {"a", "b"});
        shell.Open({"session", "a"}, {});
        Write(rig.p1 + "/src/x/app.cpp", "");
        Write(rig.p1 + "/src/y/app.cpp", "");
        Write(rig.p1 + "/node_modules/z/app.cpp", "");
        Write(rig.p1 + "/.cache/app.cpp", "");
        std::vector<std::string> asked;
        std::function<void(std::optional<std::string>)> answer;
        auto chooser = [&](const std::vector<std::string>& candidates,
                           std::function<void(std::optional<std::string>)> chosen) {
            asked = candidates;
            answer = std::move(chosen);
        };
        Opened opened;
        bool finished = false;
        shell.WithReplyFileAsync("app.cpp", chooser, opened.Action(), [&] { finished = true; });
        QTRY_VERIFY(answer != nullptr);
        QCOMPARE(asked,
                 (std::vector<std::string>{rig.p1 + "/src/x/app.cpp", rig.p1 + "/src/y/app.cpp"}));
        answer(asked[1]);
        QTRY_VERIFY(finished);
        QCOMPARE(opened.paths, (std::vector<std::string>{rig.p1 + "/src/y/app.cpp"}));

        // A tab switch while the chooser is open drops the choice.
        answer = nullptr;
        finished = false;
        shell.WithReplyFileAsync("app.cpp", chooser, opened.Action(), [&] { finished = true; });
        QTRY_VERIFY(answer != nullptr);
        shell.Open({"session", "b"}, {});
        answer(asked[0]);
        QTRY_VERIFY(finished);
        QCOMPARE(opened.paths.size(), std::size_t(1));
    }

    void namesOutsideTheProjectAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("rooted") << "/etc/passwd";
        QTest::newRow("parent") << "../../x";
        QTest::newRow("link out") << "out.txt";
        QTest::newRow("folder") << "src";
    }
    void namesOutsideTheProjectAreRefused() {
        QFETCH(QString, name);
        Rig rig;
        auto& shell = Listed(rig, {});
        Faults faults(rig.Rail());
        Write(rig.dir.path().toStdString() + "/x", "outside");
        Write(rig.p1 + "/src/a.txt", "");
        std::filesystem::create_symlink("/etc/passwd", rig.p1 + "/out.txt");
        Opened opened;
        RunAndWait([&](Done done) {
            shell.WithReplyFileAsync(name.toStdString(), {}, opened.Action(), done);
        });
        QVERIFY(opened.paths.empty());
        QCOMPARE(faults.shown, QStringList{TovText::Format(tov_keys::FileNotInProject, name)});
    }

    void actionFailuresShowInTheRail() {
        Rig rig;
        auto& shell = Listed(rig, {});
        Faults faults(rig.Rail());
        Write(rig.p1 + "/a.txt", "");
        RunAndWait([&](Done done) {
            shell.WithReplyFileAsync(
                "a.txt", {},
                [](const std::string&, std::function<void(Status)> failed) {
                    failed(std::unexpected(Error::io("File not found.")));
                },
                done);
        });
        QCOMPARE(faults.shown, QStringList{TovText::Format(tov_keys::FileActionFailed, "a.txt",
                                                           "File not found.")});
    }

    void openFileOpensThePreview() {
        Rig rig;
        auto& shell = Listed(rig, {});
        Write(rig.p1 + "/docs/guide.md", "# Guide");
        RunAndWait([&](Done done) { shell.OpenFileAsync("docs/guide.md", {}, done); });
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"file", rig.p1 + "/docs/guide.md"}));
    }
};

class CloseTest : public QObject {
    Q_OBJECT
  private slots:
    void theNextActiveTabByIndex() {
        Rig rig;
        auto& shell = rig.Connected({"a", "b", "c"});
        for (const char* id : {"a", "b", "c"}) shell.Open({"session", id}, {});
        shell.Open({"session", "b"}, {});
        shell.Close(shell.ActiveTab(), {});
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "c"}));
        shell.Close(shell.ActiveTab(), {});
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"session", "a"}));
        shell.Close(shell.ActiveTab(), {});
        QVERIFY(shell.ActiveTab() == nullptr);
        QVERIFY(shell.showEmptyMessage());
        QCOMPARE(rig.link.SentOf("discard-empty").size(), std::size_t(3));
    }

    void routineSessionsAreNotDiscarded() {
        Rig rig;
        auto& shell = rig.Connected({"r"});
        shell.Open({"session", "r"}, {});
        SessionTab(shell, "r")->routine = true;
        shell.Close(shell.ActiveTab(), {});
        QVERIFY(rig.link.SentOf("discard-empty").empty());
    }

    void aTerminalIsKilledAfterItsTabIsGone() {
        Rig rig;
        auto& shell = rig.Connected({});
        shell.Open({"terminal", "t1"}, {});
        auto* terminal = dynamic_cast<FakeTerminalTab*>(shell.ActiveTab());
        bool goneFirst = false;
        terminal->onKill = [&] { goneFirst = shell.Tabs().Find({"terminal", "t1"}) == nullptr; };
        shell.Close(terminal, {});
        QVERIFY(goneFirst);
    }

    void unsavedFiles_data() {
        QTest::addColumn<int>("decision");
        QTest::addColumn<bool>("saveWrites");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<bool>("discarded");
        QTest::addColumn<QString>("fault");
        QTest::newRow("cancel") << int(UnsavedChangesDecision::Cancel) << true << true << false
                                << QString();
        QTest::newRow("discard") << int(UnsavedChangesDecision::Discard) << true << false << true
                                 << QString();
        QTest::newRow("save") << int(UnsavedChangesDecision::Save) << true << false << false
                              << QString();
        QTest::newRow("save over a disk change")
            << int(UnsavedChangesDecision::Save) << false << true << false
            << TovText::Text(tov_keys::FileChangedOnDisk);
        QTest::newRow("no question") << -1 << true << false << true << QString();
    }
    void unsavedFiles() {
        QFETCH(int, decision);
        QFETCH(bool, saveWrites);
        QFETCH(bool, stays);
        QFETCH(bool, discarded);
        QFETCH(QString, fault);
        Rig rig;
        auto& shell = rig.Connected({});
        Faults faults(rig.Rail());
        QStringList asked;
        if (decision >= 0)
            shell.ConfirmUnsaved = [&](const QStringList& titles,
                                       std::function<void(UnsavedChangesDecision)> answer) {
                asked = titles;
                answer(static_cast<UnsavedChangesDecision>(decision));
            };
        const TabKey key{"file", rig.p1 + "/a.txt"};
        shell.Open(key, {});
        auto* text = dynamic_cast<FakeTextTab*>(shell.ActiveTab());
        text->setTitle("a.txt");
        text->modified = true;
        text->saveResult = saveWrites;
        // Whatever the answer, nothing of the close is kept once it has ended.
        auto owned = std::make_shared<int>(0);
        const std::weak_ptr<int> held = owned;
        shell.Close(text, [owned] {});
        owned.reset();
        QVERIFY(held.expired());
        QCOMPARE(shell.Tabs().Find(key) != nullptr, stays);
        if (decision >= 0) QCOMPARE(asked, QStringList{"a.txt"});
        if (stays) QCOMPARE(text->modified, true);
        if (stays) QCOMPARE(text->discarded, discarded);
        QCOMPARE(faults.shown, fault.isEmpty() ? QStringList() : QStringList{fault});
    }

    void movingTheFirstTabOntoTheLast() {
        Rig rig;
        auto& shell = rig.Connected({"a", "b", "c"});
        for (const char* id : {"a", "b", "c"}) shell.Open({"session", id}, {});
        TabViewModel* first = shell.Tabs().At(0);
        shell.moveTab(first, first);
        QCOMPARE(shell.Tabs().At(0), first);
        shell.moveTab(first, shell.Tabs().At(2));
        const std::vector<TabKey> moved{{"session", "b"}, {"session", "c"}, {"session", "a"}};
        QCOMPARE(StripKeys(shell), moved);
        QCOMPARE(rig.store->Restore().Current().Items, moved);
    }

    void snapshotsCloseTabsOfGoneRoutinesAndSessions() {
        Rig rig;
        auto& shell = rig.Connected({"s1"});
        tov::ProjectView view = View(rig.p1, 5, {"s1"});
        view.triggers.push_back({.id = "r1"});
        rig.link.Deliver(view);
        shell.Open({"routine-edit", "new"}, {});
        shell.Open({"routine-edit", "r1"}, {});
        shell.Open({"subagent", "s1/A"}, {});
        view.revision = 6;
        rig.link.Deliver(view);
        QCOMPARE(shell.Tabs().count(), 3);
        view.revision = 7;
        view.triggers.clear();
        view.sessions.clear();
        rig.link.Deliver(view);
        QCOMPARE(StripKeys(shell), (std::vector<TabKey>{{"routine-edit", "new"}}));
        QCOMPARE(shell.ActiveTab()->key(), (TabKey{"routine-edit", "new"}));
    }

    void theCatalogClosesTabsOfGoneSubagents() {
        Rig rig;
        tov::ProjectView view = View(rig.p1, 1, {"s1"});
        view.sessions[0].state = "running";
        tov::SubagentInfo child{.id = "A", .title = "Explorer", .running = true};
        rig.link.replies["subagents"] = [&](const tov::TovCommand&) {
            tov::CommandReply reply;
            reply.subagents = std::vector{child};
            return Result<tov::CommandReply>(std::move(reply));
        };
        rig.link.replies["list"] = ReplyWith({.view = view});
        auto& shell = rig.Make();
        shell.SelectProject(rig.p1);
        rig.link.Connect();
        QCOMPARE(rig.Rail().subagents()->Contains({"subagent", "s1/A"}), true);
        shell.Open({"subagent", "s1/A"}, {});
        QVERIFY(shell.Tabs().Find({"subagent", "s1/A"}) != nullptr);
        child.running = false;
        shell.Subagents().Find({"session", "s1"})->LoadAsync({});
        QVERIFY(shell.Tabs().Find({"subagent", "s1/A"}) == nullptr);
    }
};

class TitleNumberTest : public QObject {
    Q_OBJECT
  private slots:
    void tabsThatReadTheSameAreNumberedInStripOrder() {
        TabViewModel a({"terminal", "1"}, QStringLiteral("Terminal: app"));
        TabViewModel b({"session", "s1"}, QStringLiteral("Session"));
        TabViewModel c({"terminal", "2"}, QStringLiteral("Terminal: app"));
        TabViewModel d({"terminal", "3"}, QStringLiteral("Terminal: app"));
        ShellTabList list;
        for (TabViewModel* tab : {&a, &b, &c}) list.Append(tab);
        QCOMPARE(a.titleNumber(), 1);
        QCOMPARE(b.titleNumber(), 0);
        QCOMPARE(c.titleNumber(), 2);
        list.Append(&d);
        QCOMPARE(d.titleNumber(), 3);
        list.Move(3, 0);
        QCOMPARE(d.titleNumber(), 1);
        QCOMPARE(a.titleNumber(), 2);
        // A renamed tab leaves the group; the last one left alone loses its number.
        QSignalSpy changed(&c, &TabViewModel::titleNumberChanged);
        c.setTitle(QStringLiteral("Terminal: lib"));
        QCOMPARE(c.titleNumber(), 0);
        QCOMPARE(changed.count(), 1);
        list.RemoveAt(list.IndexOf(&d));
        QCOMPARE(d.titleNumber(), 0);
        QCOMPARE(a.titleNumber(), 0);
        // A removed tab no longer follows the list.
        d.setTitle(QStringLiteral("Session"));
        QCOMPARE(b.titleNumber(), 0);
        list.Clear();
        QCOMPARE(c.titleNumber(), 0);
    }
};

int RunTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<OpenTest>();
    tests.Run<OpenerTest>();
    tests.Run<FileTest>();
    tests.Run<ReplyFileTest>();
    tests.Run<CloseTest>();
    tests.Run<TitleNumberTest>();
    return tests.Failures();
}

}  // namespace shell_tabs_test

#include "shell_tabs_test.moc"
