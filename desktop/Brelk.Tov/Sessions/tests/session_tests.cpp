// Tests of the session view model with a scripted send: snapshots, sending with the
// "Sending…" card, the composer, attachments, pending cards, the slash list and the queued
// message editor. Run one class by name: brelk-tov-sessions-ui-tests SendTest.

#include <QBuffer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brelk/desktop/prompt_identity.hpp"
#include "edit_pending_dialog.hpp"
#include "flow_tab_host.hpp"
#include "pending_card.hpp"
#include "session_shell_tab.hpp"
#include "session_tab_view_model.hpp"
#include "slash_command_list.hpp"
#include "test_runner.hpp"
#include "local_network.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;

namespace {

// The host's side of the send: records every command and answers it by its verb, at once
// or when the test releases it.
class ScriptedSend {
  public:
    std::vector<tov::TovCommand> sent;
    std::map<std::string, Result<tov::CommandReply>> replies;  // by verb; accepted otherwise
    std::set<std::string> held;                                  // verbs answered on Release

    SessionSend Function() {
        return [this](const tov::TovCommand& command, SessionSendDone done) {
            sent.push_back(command);
            if (held.contains(command.action)) {
                waiting_.push_back({command.action, std::move(done)});
                return;
            }
            done(ReplyFor(command.action));
        };
    }

    std::size_t Waiting() const { return waiting_.size(); }
    // Answers the oldest held command with its scripted reply (or the one given).
    void Release(std::optional<Result<tov::CommandReply>> reply = std::nullopt) {
        QVERIFY(!waiting_.empty());
        auto [verb, done] = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        done(reply ? *reply : ReplyFor(verb));
    }
    std::vector<std::string> Verbs() const {
        std::vector<std::string> verbs;
        for (const auto& c : sent) verbs.push_back(c.action);
        return verbs;
    }

  private:
    Result<tov::CommandReply> ReplyFor(const std::string& verb) const {
        if (auto it = replies.find(verb); it != replies.end()) return it->second;
        return tov::CommandReply::success();
    }

    std::vector<std::pair<std::string, SessionSendDone>> waiting_;
};

tov::SessionView session(const char* state = "idle") {
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.title = "Fix the build";
    view.state = state;
    view.feed_revision = 1;
    return view;
}

tov::CommandReply refusal(const char* error, bool requiresModel = false) {
    tov::CommandReply reply = tov::CommandReply::failure(error);
    reply.requires_model = requiresModel;
    return reply;
}

tov::PendingMessage message(std::string key, std::string text) {
    return tov::PendingMessage{.key = std::move(key), .text = std::move(text)};
}

std::unique_ptr<SessionTabViewModel> make_tab(ScriptedSend& send) {
    return std::make_unique<SessionTabViewModel>("/work/app", "0123456789abcdef0123456789abcdef", send.Function());
}

// Adds a file of `size` bytes and waits for the outcome.
Status add_file(SessionTabViewModel& tab, const std::string& name, qint64 size) {
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(QByteArray(size, 'x'));
    buffer->open(QIODevice::ReadOnly);
    std::optional<Status> outcome;
    tab.AddFileAsync(name, buffer, [&](Status status) { outcome = std::move(status); });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 5000)) return fail(ErrorKind::TimedOut, "no outcome");
    return *outcome;
}

QString card_status(const SessionTabViewModel& tab, std::size_t i) { return tab.PendingCards().at(i)->status(); }

}  // namespace

class SessionTabTest : public QObject {
    Q_OBJECT

  private slots:
    void startsWithoutASession() {
        ScriptedSend send;
        auto tab = make_tab(send);
        QCOMPARE(tab->title(), QStringLiteral("Session"));
        QCOMPARE(tab->keyKind(), QStringLiteral("session"));
        QVERIFY(!tab->State());
        QVERIFY(!tab->isFeedEmpty());
        QVERIFY(!tab->hasQuestion());
        QVERIFY(tab->primarySend());
        QVERIFY(!tab->canCancel());
        QVERIFY(tab->followsTail());
        QVERIFY(tab->isTaskPaneExpanded());
        QCOMPARE(tab->draftSelectionStart(), -1);
        QVERIFY(!tab->cancel()->canExecute());
    }

    void theSameObjectAppliesInFullAnEqualOneNotAtAll() {
        ScriptedSend send;
        auto tab = make_tab(send);
        const tov::SessionView first = session();
        tab->Apply(first);
        QCOMPARE(tab->title(), QStringLiteral("Fix the build"));
        QVERIFY(tab->isFeedEmpty());

        QSignalSpy state(tab.get(), &SessionTabViewModel::stateChanged);
        QSignalSpy fault(tab.get(), &SessionTabViewModel::showFaultChanged);
        QSignalSpy indicator(tab.get(), &TabViewModel::indicatorChanged);
        tab->Apply(first);
        QCOMPARE(state.count(), 1);
        QCOMPARE(fault.count(), 1);
        QCOMPARE(indicator.count(), 1);

        tov::SessionView equal = first;
        equal.pending = {message("k1", "a")};
        tov::SessionView again = equal;
        tab->Apply(equal);
        QCOMPARE(state.count(), 2);
        tab->Apply(again);
        QCOMPARE(state.count(), 2);
        QCOMPARE(fault.count(), 2);
        QCOMPARE(indicator.count(), 2);
        // A pending list that differs in one element applies.
        again.pending[0].text = "b";
        tab->Apply(again);
        QCOMPARE(state.count(), 3);
    }

    void stateChangedAtMovesWithTheFeedRevisionOrTheStateText() {
        ScriptedSend send;
        auto tab = make_tab(send);
        int tick = 0;
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        tab->SetClock([&] { return start.addSecs(++tick); });

        tov::SessionView view = session();
        tab->Apply(view);
        QCOMPARE(tab->stateChangedAt(), start.addSecs(1));
        view.title = "Renamed";
        view.live_chars = 40;
        tab->Apply(view);
        QCOMPARE(tab->stateChangedAt(), start.addSecs(1));
        view.state = "running";
        tab->Apply(view);
        QCOMPARE(tab->stateChangedAt(), start.addSecs(2));
        view.feed_revision = 2;
        tab->Apply(view);
        QCOMPARE(tab->stateChangedAt(), start.addSecs(3));
        QVERIFY(tab->canCancel());
        QVERIFY(tab->cancel()->canExecute());
    }

    void faultFollowsTheSessionsErrorAndTheHintNeverShowsAsAFault() {
        ScriptedSend send;
        send.replies["model"] = refusal("Choose a model first.", true);
        auto tab = make_tab(send);
        tov::SessionView view = session();
        view.error = "The agent stopped.";
        tab->Apply(view);
        QCOMPARE(tab->fault(), QStringLiteral("The agent stopped."));
        QVERIFY(tab->showFault());

        tab->Run(tab->Command("model"));
        QCOMPARE(tab->fault(), QStringLiteral("Choose a model first."));
        QVERIFY(tab->showModelHint());
        QVERIFY(!tab->showFault());

        // A connection status hides both and offers the start.
        QSignalSpy offer(tab.get(), &SessionTabViewModel::offerStartChanged);
        tab->setConnectionStatus(QStringLiteral("Host unavailable."));
        QVERIFY(tab->offerStart());
        QVERIFY(!tab->showModelHint());
        QVERIFY(!tab->showFault());
        tab->setConnectionStatus(QStringLiteral("Host unavailable."));
        QCOMPARE(offer.count(), 1);
        tab->setConnectionStatus({});

        // The next snapshot brings its own error back and clears the hint.
        view.error.reset();
        view.feed_revision = 5;
        tab->Apply(view);
        QCOMPARE(tab->fault(), QString());
        QVERIFY(!tab->showModelHint());
        // A failed connection shows its repair controls instead of the fault.
        view.error = "Key refused.";
        view.failed_connection = "c1";
        tab->Apply(view);
        QVERIFY(!tab->showFault());
    }

    void verbsCarryProjectSessionAndTheirFields() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tov::SessionView view = session("running");
        view.background_tasks = {{"task-1", "npm test"}};
        tab->Apply(view);

        tab->sendNow()->execute(QStringLiteral("k-now"));
        tab->withdraw()->execute(QVariantMap{{QStringLiteral("key"), QStringLiteral("k-away")}});
        tab->cancelBackground()->execute(QVariantMap{{QStringLiteral("id"), QStringLiteral("task-1")}});
        tab->retry()->execute(QStringLiteral("k-again"));
        tab->EditPendingAsync("k-edit", "new text");
        tab->cancel()->execute();
        QCOMPARE(send.Verbs(),
                 (std::vector<std::string>{"sendNow", "withdraw", "cancelBackground", "retry", "editPending",
                                           "cancel"}));
        const std::vector<std::optional<std::string>> keys = {"k-now", "k-away", "task-1", "k-again", "k-edit",
                                                              std::nullopt};
        for (std::size_t i = 0; i < send.sent.size(); ++i) {
            const auto& command = send.sent[i];
            QCOMPARE(command.project, std::string("/work/app"));
            QCOMPARE(command.session, std::optional<std::string>(view.id));
            QCOMPARE(command.key, keys[i]);
            QCOMPARE(command.limit, 50);
        }
        QCOMPARE(send.sent[4].text, std::optional<std::string>("new text"));
    }

    void answersOnlyTheOpenQuestion() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tov::SessionView view = session("requires_action");
        view.question = tov::Permission{.id = "p2", .command = "rm -rf build", .row = 7};
        tab->Apply(view);
        QVERIFY(tab->hasQuestion());
        QVERIFY(!tab->primarySend());

        std::optional<tov::CommandReply> dropped;
        tab->AnswerAsync("allow-once", "p1", [&](const tov::CommandReply& r) { dropped = r; });
        QVERIFY(dropped);
        QVERIFY(!dropped->accepted && !dropped->error);
        QVERIFY(send.sent.empty());

        tab->AnswerAsync("allow-once", "p2");
        QCOMPARE(send.Verbs(), std::vector<std::string>{"answer"});
        QCOMPARE(send.sent[0].text, std::optional<std::string>("allow-once"));
        QCOMPARE(send.sent[0].key, std::optional<std::string>("p2"));
    }

    void escapeClosesTheSlashListBeforeItCancels() {
        ScriptedSend send;
        tov::CommandReply commands = tov::CommandReply::success();
        commands.slash_commands = std::vector<tov::SlashCommand>{{"review", "Review the change"}};
        send.replies["slash-commands"] = commands;
        auto tab = make_tab(send);
        tab->Apply(session("requires_action"));
        tab->setDraft(QStringLiteral("/"));
        QVERIFY(tab->SlashCommands().isOpen());

        tab->escape()->execute();
        QCOMPARE(send.Verbs(), std::vector<std::string>{"slash-commands"});
        QVERIFY(!tab->SlashCommands().isOpen());
        QVERIFY(tab->escape()->canExecute());
        tab->escape()->execute();
        QCOMPARE(send.Verbs(), (std::vector<std::string>{"slash-commands", "cancel"}));

        // Idle with the list closed: nothing to do.
        tov::SessionView idle = session("idle");
        tab->Apply(idle);
        QVERIFY(!tab->escape()->canExecute());
    }

    void theHostMakesTheSameViewModel() {
        ScriptedSend send;
        SessionIndicators indicators;
        QObject subagents;
        std::optional<std::optional<std::string>> opened;
        FlowTabHost host{.Project = "/work/app",
                         .Send = send.Function(),
                         .Indicators = &indicators,
                         .AgentLogPath =
                             [](const std::optional<std::string>& agent) {
                                 return agent ? std::optional("/logs/" + *agent) : std::nullopt;
                             },
                         .OpenProviders =
                             [&](std::optional<std::string> connection, std::function<void()> done) {
                                 opened = connection;
                                 done();
                             },
                         .SubagentsFor = [&](const std::string&) { return &subagents; }};
        std::unique_ptr<SessionTabViewModel> tab(host.CreateSession(
            "s1", QStringLiteral("Connecting…"), [](const std::string& text) { return "[git] " + text; }));
        QCOMPARE(tab->connectionStatus(), QStringLiteral("Connecting…"));
        QCOMPARE(&tab->Indicators(), &indicators);
        QCOMPARE(tab->subagents(), &subagents);
        QCOMPARE(tab->AgentLogPath("a"), std::optional<std::string>("/logs/a"));
        tov::SessionView view = session();
        view.failed_connection = "c7";
        tab->Apply(view);
        tab->repair()->execute();
        QCOMPARE(opened, std::optional<std::optional<std::string>>("c7"));

        tab->setDraft(QStringLiteral("commit it"));
        tab->submit()->execute();
        QCOMPARE(send.sent.back().text, std::optional<std::string>("[git] commit it"));
        QCOMPARE(tab->PendingCards().at(0)->text(), QStringLiteral("commit it"));
    }
};

class SendTest : public QObject {
    Q_OBJECT

  private slots:
    void theCardShowsBeforeTheReplyWithTheSendsKey() {
        ScriptedSend send;
        send.held = {"send"};
        auto tab = make_tab(send);
        tab->Apply(session());
        QSignalSpy scroll(tab.get(), &SessionTabViewModel::scrollRequested);
        tab->setDraft(QStringLiteral("hello"));
        tab->submit()->execute();

        QCOMPARE(send.Verbs(), std::vector<std::string>{"send"});
        const tov::TovCommand& command = send.sent[0];
        QVERIFY(command.key);
        const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(hex32.match(QString::fromStdString(*command.key)).hasMatch());
        QCOMPARE(command.text, std::optional<std::string>("hello"));
        QCOMPARE(tab->PendingCards().size(), std::size_t{1});
        QCOMPARE(tab->PendingCards().at(0)->key().toStdString(), *command.key);
        QCOMPARE(card_status(*tab, 0), QStringLiteral("Sending…"));
        QCOMPARE(tab->draft(), QString());
        QCOMPARE(scroll.count(), 1);
        QVERIFY(!tab->isFeedEmpty());
        // No second send while the first runs.
        tab->setDraft(QStringLiteral("again"));
        QVERIFY(!tab->submit()->canExecute());
        send.Release();
        QVERIFY(tab->submit()->canExecute());
    }

    void aRefusalTakesTheCardAwayAndTheDraftComesBackOnlyToAnEmptyComposer() {
        ScriptedSend send;
        send.held = {"send"};
        send.replies["send"] = refusal("The session is archived.");
        auto tab = make_tab(send);
        tab->Apply(session());

        tab->setDraft(QStringLiteral("first"));
        tab->submit()->execute();
        send.Release();
        QCOMPARE(tab->PendingCards().size(), std::size_t{0});
        QCOMPARE(tab->draft(), QStringLiteral("first"));
        QCOMPARE(tab->fault(), QStringLiteral("The session is archived."));

        tab->submit()->execute();
        tab->setDraft(QStringLiteral("typed meanwhile"));
        send.Release();
        QCOMPARE(tab->draft(), QStringLiteral("typed meanwhile"));
        QVERIFY(tab->LocalPending().empty());
    }

    void aSendThatFailsOutrightIsARefusal() {
        ScriptedSend send;
        send.replies["send"] = fail(ErrorKind::Io, "The connection to the TOV host failed: broken pipe");
        auto tab = make_tab(send);
        tab->Apply(session());
        tab->setDraft(QStringLiteral("keep me"));
        tab->submit()->execute();
        QCOMPARE(tab->draft(), QStringLiteral("keep me"));
        QCOMPARE(tab->PendingCards().size(), std::size_t{0});
        QCOMPARE(tab->fault(), QStringLiteral("The connection to the TOV host failed: broken pipe"));
        QVERIFY(tab->showFault());
        QVERIFY(!tab->submit()->isRunning());
    }

    void anAcceptedCardLeavesWhenTheHostListsItsKey() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tov::SessionView view = session("running");
        tab->Apply(view);
        tab->setDraft(QStringLiteral("next"));
        tab->submit()->execute();
        const std::string key = *send.sent[0].key;
        QCOMPARE(tab->LocalPending().size(), std::size_t{1});

        // A snapshot without it keeps the card.
        view.live_chars = 3;
        tab->Apply(view);
        QCOMPARE(tab->LocalPending().size(), std::size_t{1});

        view.pending = {message(key, "next")};
        tab->Apply(view);
        QVERIFY(tab->LocalPending().empty());
        QCOMPARE(tab->PendingCards().size(), std::size_t{1});
        QCOMPARE(card_status(*tab, 0), QStringLiteral("Queued"));
    }

    void anAcceptedCardLeavesWhenItsPromptRowIsRead() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tab->Apply(session());
        tab->setDraft(QStringLiteral("hi"));
        tab->submit()->execute();
        const std::string key = *send.sent[0].key;

        tov::FeedRow other = tov::FeedRow::make("user", "hi");
        other.key = key;  // the key itself is not the prompt identity
        tab->ReadRows(std::span(&other, 1));
        QCOMPARE(tab->LocalPending().size(), std::size_t{1});

        tov::FeedRow prompt = tov::FeedRow::make("user", "hi");
        prompt.key = PromptIdentity::ForKey("agent-1", key);
        tov::FeedRow agent = tov::FeedRow::make("agent", "hello");
        agent.key = prompt.key;
        tab->ReadRows(std::span(&agent, 1));
        QCOMPARE(tab->LocalPending().size(), std::size_t{1});
        tab->ReadRows(std::span(&prompt, 1));
        QVERIFY(tab->LocalPending().empty());
        QCOMPARE(tab->PendingCards().size(), std::size_t{0});
    }

    void sentAttachmentsLeaveTheComposer() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tab->Apply(session());
        QVERIFY(!tab->submit()->canExecute());
        QVERIFY(add_file(*tab, "voice.wav", 5));
        QVERIFY(tab->submit()->canExecute());
        tab->submit()->execute();
        const auto& command = send.sent.at(0);
        QCOMPARE(command.text, std::optional<std::string>(""));
        QCOMPARE(command.attachments.size(), std::size_t{1});
        QCOMPARE(command.attachments[0].name, std::string("voice.wav"));
        QVERIFY(tab->Attachments().empty());
        QCOMPARE(tab->LocalPending().at(0).attachments.at(0).name, std::string("voice.wav"));
        QCOMPARE(tab->LocalPending().at(0).attachments.at(0).hash, std::string());
    }

    void aRetryThatSucceedsFollowsTheEnd() {
        ScriptedSend send;
        auto tab = make_tab(send);
        int jumps = 0;
        tab->SetFeedWindow({[&](std::function<void()> done) {
                                ++jumps;
                                done();
                            },
                            {}, {}, {}});
        tab->RetryAsync("k1");
        QCOMPARE(jumps, 1);
        send.replies["retry"] = refusal("Nothing to retry.");
        tab->RetryAsync("k1");
        QCOMPARE(jumps, 1);
        QCOMPARE(tab->fault(), QStringLiteral("Nothing to retry."));
    }
};

class ComposerTest : public QObject {
    Q_OBJECT

  private slots:
    void submitNeedsTextOrAnAttachment() {
        ScriptedSend send;
        auto tab = make_tab(send);
        QSignalSpy availability(tab->submit(), &UiCommand::canExecuteChanged);
        QVERIFY(!tab->submit()->canExecute());
        tab->setDraft(QStringLiteral("x"));
        QVERIFY(tab->submit()->canExecute());
        tab->setDraft(QStringLiteral("  \n \t"));
        QVERIFY(!tab->submit()->canExecute());
        QCOMPARE(availability.count(), 2);
        tab->setDraft(QString());
        QVERIFY(add_file(*tab, "shot.png", 10));
        QVERIFY(tab->submit()->canExecute());
    }

    void insertFilePath() {
        ScriptedSend send;
        auto tab = make_tab(send);
        QVERIFY(tab->insertFilePath(QStringLiteral("src\\a.c")));
        QCOMPARE(tab->draft(), QStringLiteral("`src/a.c`"));
        QCOMPARE(tab->draftSelectionStart(), 9);
        QCOMPARE(tab->draftSelectionEnd(), 9);
        QVERIFY(!tab->insertFilePath(QStringLiteral("  ")));
        QCOMPARE(tab->draft(), QStringLiteral("`src/a.c`"));

        // Over a selection.
        tab->setDraft(QStringLiteral("see HERE now"));
        tab->setDraftSelection(4, 8);
        QVERIFY(tab->insertFilePath(QStringLiteral("b.h")));
        QCOMPARE(tab->draft(), QStringLiteral("see `b.h` now"));
        QCOMPARE(tab->draftSelectionStart(), 9);
    }

    void selectionIsOrderedAndClamped() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tab->setDraft(QStringLiteral("abcde"));
        QSignalSpy start(tab.get(), &SessionTabViewModel::draftSelectionStartChanged);
        tab->setDraftSelection(9, 3);
        QCOMPARE(tab->draftSelectionStart(), 3);
        QCOMPARE(tab->draftSelectionEnd(), 5);
        tab->setDraftSelection(3, 9);
        QCOMPARE(start.count(), 1);
        tab->setDraftSelection(-4, -1);
        QCOMPARE(tab->draftSelectionStart(), 0);
        QCOMPARE(tab->draftSelectionEnd(), 0);
    }

    void attachmentLimits() {
        ScriptedSend send;
        auto tab = make_tab(send);
        for (int i = 0; i < 15; ++i) QVERIFY(add_file(*tab, "clip" + std::to_string(i) + ".wav", 1));
        QVERIFY(add_file(*tab, "sixteenth.pdf", 1));
        QCOMPARE(tab->Attachments().size(), std::size_t{16});
        const Status seventeenth = add_file(*tab, "seventeenth.wav", 1);
        QVERIFY(!seventeenth);
        const std::string limits = "Choose up to 16 non-empty files totaling no more than 8 MiB.";
        QCOMPARE(seventeenth.error().message, limits);
        QCOMPARE(tab->Attachments().size(), std::size_t{16});

        auto fresh = make_tab(send);
        const Status empty = add_file(*fresh, "empty.wav", 0);
        QCOMPARE(empty.error().message, limits);
        const Status image = add_file(*fresh, "empty.png", 0);
        QCOMPARE(image.error().message, std::string("Choose an image up to 32 MiB."));
        const Status other = add_file(*fresh, "notes.txt", 3);
        QCOMPARE(other.error().message, std::string("Unsupported file: notes.txt"));
        QVERIFY(fresh->Attachments().empty());

        // A refusal shown, then cleared by the next file added.
        fresh->AttachmentError(image.error());
        QCOMPARE(fresh->fault(), QStringLiteral("Choose an image up to 32 MiB."));
        QVERIFY(add_file(*fresh, "fine.jpg", 4));
        QCOMPARE(fresh->fault(), QString());
    }

    void anImageIsMeasuredAgainAfterItsPreparation() {
        ScriptedSend send;
        auto tab = make_tab(send);
        QVERIFY(add_file(*tab, "a.wav", 8 * 1024 * 1024 - 100));
        tab->SetPrepareImage([](tov::codec::Bytes data, const std::string&) -> Result<tov::codec::Bytes> {
            data.resize(200);
            return data;
        });
        // Passes the first check (an image counts as one byte), fails after it is prepared.
        const Status big = add_file(*tab, "b.png", 50);
        QCOMPARE(big.error().message, std::string("Choose up to 16 non-empty files totaling no more than 8 MiB."));
        tab->SetPrepareImage([](tov::codec::Bytes data, const std::string&) -> Result<tov::codec::Bytes> {
            data.resize(10);
            return data;
        });
        QVERIFY(add_file(*tab, "c.png", 50));
        QCOMPARE(tab->Attachments().back().data.size(), std::size_t{10});
    }

    void completingACommandClosesTheList() {
        ScriptedSend send;
        tov::CommandReply commands = tov::CommandReply::success();
        commands.slash_commands = std::vector<tov::SlashCommand>{{"review", ""}, {"rev", ""}};
        send.replies["slash-commands"] = commands;
        auto tab = make_tab(send);
        tab->setDraft(QStringLiteral("/re"));
        QVERIFY(tab->SlashCommands().isOpen());
        QVERIFY(tab->CompleteCommand({"review", ""}));
        QCOMPARE(tab->draft(), QStringLiteral("/review "));
        QVERIFY(!tab->SlashCommands().isOpen());
    }
};

class PendingCardTest : public QObject {
    Q_OBJECT

  private slots:
    void statusLabelAndAccessibleName() {
        tov::PendingMessage queued = message("k", "fix it");
        queued.attachments = {{"a.png", "h"}};
        const PendingCard sending(queued, false);
        const PendingCard held(queued, true);
        QCOMPARE(sending.status(), QStringLiteral("Sending…"));
        QCOMPARE(held.status(), QStringLiteral("Queued"));
        QCOMPARE(held.accessibleName(), QStringLiteral("Queued: fix it [a.png]"));
        QCOMPARE(held.attachmentNames(), QStringList{QStringLiteral("a.png")});

        tov::PendingMessage instruction = message("s", "Be brief.");
        instruction.system_instruction = true;
        const PendingCard system(instruction, true);
        QCOMPARE(system.label(), QStringLiteral("System instruction · Queued"));
        QCOMPARE(system.accessibleName(), system.label());
    }

    void equalityLeavesTheExpanderOut() {
        const tov::PendingMessage m = message("k", "text");
        PendingCard a(m, true);
        PendingCard b(m, true);
        b.setInstructionExpanded(true);
        QVERIFY(a == b);
        QVERIFY(!(a == PendingCard(m, false)));
        QVERIFY(!(a == PendingCard(message("k", "other"), true)));
    }

    void cardsAreKeptAcrossSnapshots() {
        ScriptedSend send;
        auto tab = make_tab(send);
        tov::SessionView view = session("running");
        view.pending = {message("k1", "one"), message("k2", "two")};
        tab->Apply(view);
        QCOMPARE(tab->PendingCards().size(), std::size_t{2});
        PendingCard* first = tab->PendingCards().at(0);
        first->setInstructionExpanded(true);

        view.live_chars = 9;
        view.pending.push_back(message("k3", "three"));
        tab->Apply(view);
        QCOMPARE(tab->PendingCards().size(), std::size_t{3});
        QCOMPARE(tab->PendingCards().at(0), first);
        QVERIFY(first->instructionExpanded());
        QCOMPARE(tab->HostPending().size(), std::size_t{3});
    }
};

class SlashListTest : public QObject {
    Q_OBJECT

    static tov::CommandReply known(std::vector<tov::SlashCommand> commands) {
        tov::CommandReply reply = tov::CommandReply::success();
        reply.slash_commands = std::move(commands);
        return reply;
    }

  private slots:
    void filtersByTheTypedNameInAnyCase() {
        SlashCommandList list([](SlashCommandList::ReadDone done) {
            done(known({{"review", ""}, {"rev", ""}, {"new", ""}, {"Reset", ""}}));
        });
        QSignalSpy open(&list, &SlashCommandList::isOpenChanged);
        list.Follow(QStringLiteral("/RE"));
        QCOMPARE(list.Items().size(), std::size_t{3});
        QCOMPARE(list.Selected()->name, std::string("review"));
        list.Follow(QStringLiteral("/rev"));
        QCOMPARE(list.Selected()->name, std::string("rev"));
        QVERIFY(list.selectedIsTyped());
        list.move(1);
        QCOMPARE(list.Selected()->name, std::string("review"));
        list.move(-2);
        QCOMPARE(list.Selected()->name, std::string("review"));
        QCOMPARE(*list.Completion(QStringLiteral("/rev"), nullptr), QStringLiteral("/review "));
        list.Follow(QStringLiteral("/re "));
        QVERIFY(!list.isOpen());
        QCOMPARE(open.count(), 2);
    }

    void browseCompletesInFrontOfTheDraft() {
        SlashCommandList list([](SlashCommandList::ReadDone done) { done(known({{"old", ""}, {"new", ""}})); });
        list.Follow(QStringLiteral("/"));
        list.Follow(QStringLiteral("/old fix it"));
        list.toggleBrowse();
        QCOMPARE(list.Items().size(), std::size_t{2});
        const tov::SlashCommand chosen{"new", ""};
        QCOMPARE(*list.Completion(QStringLiteral("/old fix it"), &chosen), QStringLiteral("/new fix it"));
        QCOMPARE(*list.Completion(QStringLiteral("hello"), &chosen), QStringLiteral("/new hello"));
        list.toggleBrowse();
        QVERIFY(!list.isOpen());
    }

    void aSlowerEarlierReplyIsDropped() {
        std::vector<SlashCommandList::ReadDone> reads;
        SlashCommandList list([&](SlashCommandList::ReadDone done) { reads.push_back(std::move(done)); });
        list.Follow(QStringLiteral("/"));
        QVERIFY(!list.isOpen());
        list.Follow(QString());
        list.Follow(QStringLiteral("/"));
        QCOMPARE(reads.size(), std::size_t{2});
        reads[1](known({{"new", ""}}));
        reads[0](known({{"stale", ""}}));
        QCOMPARE(list.Items().size(), std::size_t{1});
        QCOMPARE(list.Items()[0].name, std::string("new"));
        // A refusal leaves the known commands.
        list.ReadAsync();
        reads[2](tov::CommandReply::failure("No session."));
        QCOMPARE(list.Items().size(), std::size_t{1});
    }
};

class EditPendingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<theme::LocalOnlyNetworkFactory> network_;
    std::unique_ptr<QQmlEngine> engine_;

  private slots:
    void initTestCase() {
        network_ = std::make_unique<theme::LocalOnlyNetworkFactory>(std::make_shared<theme::NetworkCounts>());
        engine_ = std::make_unique<QQmlEngine>();
        theme::prepare(*engine_, *network_);
    }
    void cleanupTestCase() { engine_.reset(); }

    void saveNeedsTextOrAnAttachment() {
        EditPendingDialog plain(message("k", "text"), {});
        QVERIFY(plain.canSave());
        plain.setText(QStringLiteral(" \n"));
        QVERIFY(!plain.canSave());

        tov::PendingMessage with = message("k", "text");
        with.attachments = {{"a.png", "h"}};
        EditPendingDialog attached(with, {});
        attached.setText(QString());
        QVERIFY(attached.canSave());
    }

    void aRefusedSaveKeepsTheDialogOpen() {
        std::vector<std::pair<QString, EditPendingDialog::SaveDone>> saves;
        EditPendingDialog dialog(message("k", "old"),
                                 [&](const QString& text, EditPendingDialog::SaveDone done) {
                                     saves.push_back({text, done});
                                 });
        QSignalSpy closed(&dialog, &EditPendingDialog::closed);
        dialog.setText(QStringLiteral("new"));
        dialog.save();
        QVERIFY(dialog.busy());
        dialog.save();  // no second save while the first runs
        QCOMPARE(saves.size(), std::size_t{1});
        QCOMPARE(saves[0].first, QStringLiteral("new"));
        saves[0].second(refusal("The message was already sent."));
        QVERIFY(!dialog.busy());
        QCOMPARE(dialog.errorText(), QStringLiteral("The message was already sent."));
        QCOMPARE(closed.count(), 0);
        QCOMPARE(dialog.text(), QStringLiteral("new"));

        dialog.save();
        saves[1].second(tov::CommandReply::success());
        QCOMPARE(closed.count(), 1);
    }

    void theWindowSendsThroughTheTab() {
        ScriptedSend send;
        send.replies["editPending"] = refusal("Too late.");
        auto tab = make_tab(send);
        QPointer<QWindow> window = EditPendingDialog::Open(
            *engine_, nullptr, message("k9", "draft text"),
            [&](const QString& text, EditPendingDialog::SaveDone done) {
                tab->EditPendingAsync("k9", text.toStdString(), std::move(done));
            });
        QVERIFY(window);
        QCOMPARE(window->width(), 460);
        QCOMPARE(window->title(), QStringLiteral("Queued message"));
        QCOMPARE(window->modality(), Qt::WindowModal);
        auto* editor = window->findChild<QQuickItem*>(QStringLiteral("Editor"));
        QVERIFY(editor);
        QCOMPARE(editor->property("text").toString(), QStringLiteral("draft text"));
        QCOMPARE(QQmlProperty::read(editor, QStringLiteral("Accessible.name"), qmlContext(editor)).toString(),
                 QStringLiteral("Message text"));
        auto* save = window->findChild<QQuickItem*>(QStringLiteral("SaveButton"));
        QVERIFY(save);

        editor->setProperty("text", QString());
        QVERIFY(!save->property("enabled").toBool());
        editor->setProperty("text", QStringLiteral("edited"));
        QVERIFY(save->property("enabled").toBool());
        QMetaObject::invokeMethod(save, "clicked");
        QCOMPARE(send.Verbs(), std::vector<std::string>{"editPending"});
        QCOMPARE(send.sent[0].text, std::optional<std::string>("edited"));
        QCOMPARE(tab->fault(), QStringLiteral("Too late."));
        auto* error = window->findChild<QQuickItem*>(QStringLiteral("ErrorText"));
        QVERIFY(error && error->isVisible());
        QVERIFY(window->isVisible());

        // Escape closes it without sending.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        editor->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window);
        QCOMPARE(send.sent.size(), std::size_t{1});
    }
};

class ShellTabTest : public QObject {
    Q_OBJECT

  private slots:
    void theShellsTabHandsOnToTheSession() {
        ScriptedSend send;
        SessionShellTab tab(make_tab(send).release());
        SessionTabRole& role = tab;
        QCOMPARE(tab.Key(), (TabKey{"session", "0123456789abcdef0123456789abcdef"}));
        QCOMPARE(tab.title(), QStringLiteral("Session"));
        QVERIFY(!role.HasSession());

        tov::SessionView view = session();
        view.role = "routine";
        role.Apply(view);
        QVERIFY(role.HasSession());
        QVERIFY(role.IsRoutineSession());
        QCOMPARE(tab.title(), QStringLiteral("Fix the build"));

        role.SetConnectionStatus(QStringLiteral("Host stopped."));
        QVERIFY(tab.session()->offerStart());
        tab.setIsActive(true);
        QVERIFY(tab.session()->isActive());
        bool loaded = false;
        role.LoadAsync([&] { loaded = true; });
        QVERIFY(loaded);
    }
};

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<SessionTabTest>();
    tests.Run<SendTest>();
    tests.Run<ComposerTest>();
    tests.Run<PendingCardTest>();
    tests.Run<SlashListTest>();
    tests.Run<EditPendingTest>();
    tests.Run<ShellTabTest>();
    return tests.Failures();
}

#include "session_tests.moc"
