// The terminal tab over a scripted send and terminal link: status texts, titles, kill and
// restart through host commands, connections to the output; and the host connection's
// streams, input order and end.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <thread>

#include "brelk/desktop/tov_text_format.hpp"
#include "fake_terminal_link.hpp"
#include "host_pty_connection.hpp"
#include "terminal_output_reader.hpp"
#include "terminal_tab_view_model.hpp"
#include "test_runner.hpp"

namespace terminal_tab_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

tov::TerminalSessionInfo Record(std::string id = "t1", std::string title = "build") {
    return {.id = std::move(id),
            .project = "/p/app",
            .working_directory = "/p/app/build",
            .title = std::move(title),
            .shell = "/bin/bash",
            .pid = 7,
            .cols = 120,
            .rows = 32,
            .running = true};
}

// The host's answer to a terminal it made.
tov::CommandReply Made(tov::TerminalSessionInfo record) {
    auto reply = tov::CommandReply::success();
    reply.terminal = std::move(record);
    return reply;
}

// The shell's send, scripted by action; a held action waits for Release.
struct FakeSend {
    std::vector<tov::TovCommand> sent;
    std::map<std::string, Result<tov::CommandReply>> replies;

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            const auto found = replies.find(command.action);
            done(found == replies.end() ? Result<tov::CommandReply>(tov::CommandReply::success())
                                        : found->second);
        };
    }
    std::vector<tov::TovCommand> Of(const std::string& action) const {
        std::vector<tov::TovCommand> out;
        for (const auto& command : sent)
            if (command.action == action) out.push_back(command);
        return out;
    }
};

struct TabRig {
    FakeSend send;
    std::shared_ptr<FakeTerminalLink> link = std::make_shared<FakeTerminalLink>();
    std::unique_ptr<TerminalTabViewModel> tab;

    explicit TabRig(tov::TerminalSessionInfo info = Record()) {
        tab = std::make_unique<TerminalTabViewModel>(std::move(info), send.Function(), link);
    }

    Result<std::shared_ptr<HostPtyConnection>> Connect(
        const common::CancellationToken& token = {}) {
        std::optional<Result<std::shared_ptr<HostPtyConnection>>> made;
        tab->ConnectAsync(token, [&](Result<std::shared_ptr<HostPtyConnection>> result) {
            made = std::move(result);
        });
        if (!QTest::qWaitFor([&] { return made.has_value(); }, 5000))
            return std::unexpected(Error::timed_out("connect"));
        return std::move(*made);
    }
};

QString Text(const auto& key) { return TovText::Text(key); }

}  // namespace

class TabTest : public QObject {
    Q_OBJECT
  private slots:
    void aSnapshotWithoutTheTerminalEndsTheRunningStatus() {
        TabRig running;
        QCOMPARE(running.tab->statusText(), Text(tov_keys::TerminalRunning));
        QSignalSpy status(running.tab.get(), &TerminalTabViewModel::statusTextChanged);
        running.tab->Apply(tov::ProjectView{});
        QVERIFY(!running.tab->isRunning());
        QCOMPARE(running.tab->statusText(), Text(tov_keys::TerminalDisconnected));
        QCOMPARE(status.count(), 1);
        running.tab->Apply(tov::ProjectView{});
        QCOMPARE(status.count(), 1);

        auto exited = Record();
        exited.exit_code = 3;
        TabRig withCode(exited);
        withCode.tab->Apply(tov::ProjectView{});
        QCOMPARE(withCode.tab->statusText(), QStringLiteral("Exited (3)"));
        QCOMPARE(withCode.tab->exitCodeValue(), QVariant(3));
    }

    void aSnapshotUpdatesTheRecordButNotTheTitle() {
        TabRig rig;
        tov::ProjectView view;
        auto listed = Record("t1", "renamed");
        listed.running = false;
        listed.exit_code = 0;
        listed.shell = "/bin/zsh";
        listed.working_directory = "/p/app/src";
        view.terminals = {Record("other"), listed};
        QSignalSpy shell(rig.tab.get(), &TerminalTabViewModel::shellChanged);
        QSignalSpy tip(rig.tab.get(), &TabViewModel::tipChanged);
        rig.tab->Apply(view);
        QCOMPARE(rig.tab->statusText(), QStringLiteral("Exited (0)"));
        QCOMPARE(rig.tab->shell(), QStringLiteral("/bin/zsh"));
        QCOMPARE(rig.tab->workingDirectory(), QStringLiteral("/p/app/src"));
        QCOMPARE(rig.tab->title(), QStringLiteral("Terminal: build"));
        QCOMPARE(rig.tab->tip(), QStringLiteral("Terminal: build · /p/app/src"));
        QCOMPARE(shell.count(), 1);
        QCOMPARE(tip.count(), 1);
        rig.tab->Apply(view);
        QCOMPARE(shell.count(), 1);
    }

    void titles() {
        QCOMPARE(TerminalTabViewModel::FormatTitle(Record("t", "build")),
                 QStringLiteral("Terminal: build"));
        QCOMPARE(TerminalTabViewModel::FormatTitle(Record("t", "")), Text(tov_keys::Terminal));
        QCOMPARE(TerminalTabViewModel::FormatTitle(Record("t", " \t ")), Text(tov_keys::Terminal));
        TabRig rig;
        QCOMPARE(rig.tab->key(), (TabKey{"terminal", "t1"}));
        QCOMPARE(rig.tab->title(), QStringLiteral("Terminal: build"));
        QCOMPARE(rig.tab->tip(), QStringLiteral("Terminal: build · /p/app/build"));
    }

    void aKillWhileTheHostIsUnreachableKeepsTheStatus() {
        TabRig rig;
        rig.send.replies["terminal-close"] =
            tov::CommandReply::failure("Not connected to the host. refused");
        QSignalSpy faults(rig.tab->tabStatus(), &TabStatus::faultChanged);
        std::optional<Status> killed;
        rig.tab->KillAsync([&](Status status) { killed = status; });
        QVERIFY(killed && !*killed);
        QVERIFY(rig.tab->isRunning());
        QCOMPARE(rig.tab->statusText(), Text(tov_keys::TerminalRunning));
        QCOMPARE(rig.tab->tabStatus()->fault(),
                 QStringLiteral("Not connected to the host. refused"));
        QVERIFY(rig.tab->tabStatus()->hasFault());
        QCOMPARE(faults.count(), 1);
        QCOMPARE(rig.send.Of("terminal-close").front().key, std::optional<std::string>("t1"));
        QCOMPARE(rig.send.Of("terminal-close").front().project, std::string("/p/app"));

        rig.send.replies["terminal-close"] =
            std::unexpected(Error::io("The connection to the TOV host failed"));
        qobject_cast<UiCommand*>(rig.tab->killCommand())->execute();
        QCOMPARE(rig.tab->tabStatus()->fault(),
                 QStringLiteral("The connection to the TOV host failed"));
        QVERIFY(rig.tab->isRunning());

        qobject_cast<UiCommand*>(rig.tab->tabStatus()->dismissFaultCommand())->execute();
        QVERIFY(!rig.tab->tabStatus()->hasFault());
        // Shown, cleared by the second kill, shown again, dismissed.
        QCOMPARE(faults.count(), 4);
    }

    void aKillThatTheHostTakesEndsTheStatus() {
        TabRig rig;
        std::optional<Status> killed;
        rig.tab->KillAsync([&](Status status) { killed = status; });
        QVERIFY(killed && *killed);
        QVERIFY(!rig.tab->isRunning());
        QCOMPARE(rig.tab->statusText(), Text(tov_keys::TerminalDisconnected));
    }

    void aFailedRestartKeepsTheTerminal() {
        TabRig rig;
        rig.send.replies["terminal-create"] =
            tov::CommandReply::failure("The folder does not exist.");
        QSignalSpy changed(rig.tab.get(), &TerminalTabViewModel::connectionChanged);
        bool finished = false;
        rig.tab->RestartAsync([&] { finished = true; });
        QVERIFY(finished);
        QCOMPARE(rig.tab->tabStatus()->fault(), QStringLiteral("The folder does not exist."));
        QCOMPARE(rig.tab->terminalId(), QStringLiteral("t1"));
        QCOMPARE(rig.tab->shell(), QStringLiteral("/bin/bash"));
        QCOMPARE(rig.tab->statusText(), Text(tov_keys::TerminalRunning));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rig.send.sent.size(), std::size_t(2));
        QCOMPARE(rig.send.sent[0].action, std::string("terminal-close"));
        QCOMPARE(rig.send.sent[1].action, std::string("terminal-create"));
    }

    void aRestartMovesTheTabToTheNewTerminal() {
        auto exited = Record();
        exited.running = false;
        exited.exit_code = 3;
        TabRig rig(exited);
        auto made = Record("t2", "app");
        made.shell = "/bin/zsh";
        // The close of the old terminal is refused (it had ended): the restart goes on.
        rig.send.replies["terminal-close"] = tov::CommandReply::failure("Unknown terminal.");
        rig.send.replies["terminal-create"] = Made(made);
        QSignalSpy changed(rig.tab.get(), &TerminalTabViewModel::connectionChanged);
        qobject_cast<UiCommand*>(rig.tab->restartCommand())->execute();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!rig.tab->tabStatus()->hasFault());
        QCOMPARE(rig.tab->terminalId(), QStringLiteral("t2"));
        QCOMPARE(rig.tab->key(), (TabKey{"terminal", "t1"}));
        QCOMPARE(rig.tab->shell(), QStringLiteral("/bin/zsh"));
        QCOMPARE(rig.tab->statusText(), Text(tov_keys::TerminalRunning));
        QCOMPARE(rig.tab->title(), QStringLiteral("Terminal: app"));
        QCOMPARE(rig.tab->workingDirectory(), QStringLiteral("/p/app/build"));
        const auto create = rig.send.Of("terminal-create").front().terminal_create;
        QVERIFY(create.has_value());
        QCOMPARE(create->working_directory, std::string("/p/app/build"));
        QCOMPARE(create->title, std::optional<std::string>("build"));
        QVERIFY(!create->shell.has_value());
        QCOMPARE(create->cols, 120);
        QCOMPARE(create->rows, 32);
    }

    // Presses that come while a restart waits for the host start nothing; a terminal that the
    // host makes after the tab went away is closed again.
    void aRestartRunsOnceAndLeavesNoTerminalBehind() {
        std::vector<tov::TovCommand> sent;
        std::vector<CommandDone> waiting;
        auto send = [&](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            waiting.push_back(std::move(done));
        };
        auto answer = [&](tov::CommandReply reply) {
            auto done = std::move(waiting.front());
            waiting.erase(waiting.begin());
            done(std::move(reply));
        };
        auto tab = std::make_unique<TerminalTabViewModel>(Record(), send, nullptr);
        auto* restart = qobject_cast<UiCommand*>(tab->restartCommand());
        restart->execute();
        restart->execute();
        QCOMPARE(sent.size(), std::size_t(1));
        answer(tov::CommandReply::success());
        restart->execute();
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[1].action, std::string("terminal-create"));
        answer(Made(Record("t2", "app")));
        QCOMPARE(tab->terminalId(), QStringLiteral("t2"));

        // The next restart is taken again; its tab closes before the new terminal is there.
        restart->execute();
        QCOMPARE(sent.size(), std::size_t(3));
        QCOMPARE(sent[2].key, std::optional<std::string>("t2"));
        answer(tov::CommandReply::success());
        tab.reset();
        answer(Made(Record("t3", "app")));
        QCOMPARE(sent.size(), std::size_t(5));
        QCOMPARE(sent[4].action, std::string("terminal-close"));
        QCOMPARE(sent[4].key, std::optional<std::string>("t3"));
        QCOMPARE(sent[4].project, std::string("/p/app"));
    }

    void connectingOpensTheTerminalsOutput() {
        TabRig rig;
        auto connection = rig.Connect();
        QVERIFY(connection && *connection);
        QCOMPARE(rig.link->Opened().size(), std::size_t(1));
        QCOMPARE(rig.link->Opened().front().first, std::string("t1"));
        QCOMPARE((*connection)->TerminalId(), std::string("t1"));
    }

    void aStreamThatCannotOpenIsAFault() {
        TabRig rig;
        rig.link->FailOpens(Error::io("Not connected to the host."));
        auto connection = rig.Connect();
        QVERIFY(connection);
        QVERIFY(*connection == nullptr);
        QCOMPARE(rig.tab->tabStatus()->fault(), QStringLiteral("Not connected to the host."));

        TerminalTabViewModel unlinked(Record(), {}, nullptr);
        std::optional<Result<std::shared_ptr<HostPtyConnection>>> none;
        unlinked.ConnectAsync({}, [&](auto result) { none = std::move(result); });
        QVERIFY(none && *none && **none == nullptr);
    }

    void aCancelledConnectEndsWithTheCancellation() {
        TabRig rig;
        common::CancellationToken token;
        std::optional<Result<std::shared_ptr<HostPtyConnection>>> made;
        rig.tab->ConnectAsync(token, [&](auto result) { made = std::move(result); });
        token.cancel();
        QTRY_VERIFY(made.has_value());
        QVERIFY(!*made);
        QCOMPARE(made->error().kind, ErrorKind::Cancelled);
        QTRY_VERIFY(rig.link->Opened().empty() || rig.link->Opened().front().second->Cancelled());
    }

    void theConnectionsKillEndsTheTerminal() {
        TabRig rig;
        auto connection = rig.Connect();
        QVERIFY(connection && *connection);
        (*connection)->Kill();
        QCOMPARE(rig.send.Of("terminal-close").size(), std::size_t(1));
        QVERIFY(!rig.tab->isRunning());
    }
};

class ConnectionTest : public QObject {
    Q_OBJECT

    struct Open {
        std::shared_ptr<FakeTerminalLink> link = std::make_shared<FakeTerminalLink>();
        common::CancellationToken token;
        std::shared_ptr<FakeOutput> output;
        std::unique_ptr<HostPtyConnection> connection;

        Open() {
            auto body = link->OpenTerminalStreamAsync("t 1", token);
            output = link->Opened().front().second;
            connection =
                std::make_unique<HostPtyConnection>("t 1", link, std::move(*body), token, nullptr);
        }
    };

  private slots:
    void waitForExitAnswersWhetherTheOutputEnded() {
        Open open;
        QVERIFY(open.connection->SupportsCancellableRead());
        QCOMPARE(open.connection->ExitCode(), 0);
        open.output->Feed("hello");
        std::array<char, 16> buffer{};
        auto got = open.connection->ReaderStream().Read(buffer);
        QVERIFY(got && *got == 5);
        QVERIFY(!open.connection->WaitForExit(60'000));
        open.output->End();
        got = open.connection->ReaderStream().Read(buffer);
        QVERIFY(got && *got == 0);
        QVERIFY(open.connection->WaitForExit(0));
    }

    void inputsReachTheHostInOrderAndEmptyWritesSendNothing() {
        Open open;
        auto& writer = open.connection->WriterStream();
        QVERIFY(writer.CanWrite() && !writer.CanRead() && !writer.CanSeek());
        QVERIFY(writer.Write(""));
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            const std::string key = std::to_string(i) + ",";
            expected += key;
            QVERIFY(writer.Write(key));
            if (i % 50 == 0) QVERIFY(writer.Write(""));
        }
        QVERIFY(writer.Flush());
        QTRY_COMPARE(open.link->Typed(), expected);
        QCOMPARE(open.link->Inputs().size(), std::size_t(200));
        QCOMPARE(open.link->Inputs().front().Id, std::string("t 1"));
    }

    void theStreamsRefuseTheOtherDirection() {
        Open open;
        std::array<char, 4> buffer{};
        QCOMPARE(open.connection->WriterStream().Read(buffer).error().kind, ErrorKind::Unsupported);
        QCOMPARE(open.connection->ReaderStream().Write("x").error().kind, ErrorKind::Unsupported);
        QCOMPARE(open.connection->ReaderStream().Seek(0).error().kind, ErrorKind::Unsupported);
        QCOMPARE(open.connection->ReaderStream().Length().error().kind, ErrorKind::Unsupported);
    }

    void aFailedSendEndsTheInputOfTheConnection() {
        Open open;
        open.link->FailInputs(true);
        QVERIFY(open.connection->WriterStream().Write("lost"));
        open.connection->Resize(80, 24);
        QTRY_COMPARE(open.link->Sizes().size(), std::size_t(1));
        open.link->FailInputs(false);
        QVERIFY(open.connection->WriterStream().Write("after"));
        open.connection->Resize(100, 30);
        QTRY_COMPARE(open.link->Sizes().size(), std::size_t(2));
        QCOMPARE(open.link->Typed(), std::string());
    }

    void resizesGoToTheHostUntilDisposed() {
        Open open;
        open.connection->Resize(90, 20);
        QTRY_COMPARE(open.link->Sizes().size(), std::size_t(1));
        QCOMPARE(open.link->Sizes()[0].Columns, 90);
        QCOMPARE(open.link->Sizes()[0].Rows, 20);
        open.connection->Resize(0, 20);
        open.connection->Dispose();
        open.connection->Dispose();
        QVERIFY(open.connection->IsDisposed());
        open.connection->Resize(91, 21);
        QVERIFY(open.connection->WriterStream().Write("late"));
        QVERIFY(open.token.is_cancelled());
        QVERIFY(open.output->Cancelled());
        std::array<char, 4> buffer{};
        QVERIFY(!open.connection->ReaderStream().Read(buffer));
        open.connection.reset();
        QCOMPARE(open.link->Sizes().size(), std::size_t(1));
        QCOMPARE(open.link->Typed(), std::string());
    }

    void theReaderHandsOverEveryByteInOrderInPiecesOfAnySize() {
        // Output read ahead of the taker, taken in pieces smaller and larger than what waits,
        // comes out whole and in order, and the end is seen only once all of it is taken.
        Open open;
        std::shared_ptr<ITerminalConnection> connection = std::move(open.connection);
        std::string sent;
        for (int i = 0; i < 20000; ++i) sent += std::to_string(i) + "\r\n";
        TerminalOutputReader reader(
            connection, [] {}, 4096);
        open.output->Feed(sent);
        open.output->End();
        std::string taken;
        const std::size_t pieces[] = {1, 7, 1000, 5000, 3, 100000};
        for (std::size_t i = 0; !reader.Ended(); ++i) {
            if (!reader.HasOutput()) {
                QTest::qWait(1);
                continue;
            }
            taken += reader.Take(pieces[i % std::size(pieces)]);
        }
        QCOMPARE(taken.size(), sent.size());
        QVERIFY(taken == sent);
        QVERIFY(reader.Take().empty());
    }

    void disposingEndsAReadThatWaits() {
        Open open;
        std::optional<Result<std::size_t>> got;
        std::thread reader([&] {
            std::array<char, 8> buffer{};
            got = open.connection->ReaderStream().Read(buffer);
        });
        open.connection->Dispose();
        reader.join();
        QVERIFY(got && !*got);
    }
};

int RunTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<TabTest>();
    tests.Run<ConnectionTest>();
    return tests.Failures();
}

}  // namespace terminal_tab_tests

#include "terminal_tab_tests.moc"
