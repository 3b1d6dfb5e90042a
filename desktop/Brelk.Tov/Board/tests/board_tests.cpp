// Qt Test of the board tab's view model over a scripted send whose replies the tests answer
// in any order, and of its rows. Runs two hours east of UTC (TZ=Etc/GMT-2, see CMakeLists).

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board_items.hpp"
#include "board_tab_view_model.hpp"
#include "test_runner.hpp"

namespace board_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace std::chrono_literals;

namespace {

// Thirty-two lower-case hex digits, the form that IsSessionIdForm accepts. The tests vary it by
// case, length and characters to get ids that are refused.
const std::string kSession = "0123456789abcdef0123456789abcdef";

// Keeps every command and answers it when the test says so.
class ScriptedSend {
  public:
    // One recorded send. It lives on the heap behind a shared pointer, so references into its
    // command stay valid while later sends grow the list.
    struct Call {
        tov::TovCommand Command;
        CommandDone Done;
        bool Answered = false;
    };

    // The returned function only records, so a reply cannot arrive inside the send call itself;
    // the test decides when and in what order replies come. It captures this object's address, so
    // the object must stay in place for as long as a view model may send.
    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            calls_.push_back(std::make_shared<Call>(Call{command, std::move(done)}));
        };
    }

    std::size_t Count() const { return calls_.size(); }
    const tov::TovCommand& At(std::size_t index) const { return calls_.at(index)->Command; }
    // Needs at least one recorded call, as back() on an empty vector is undefined. It means the
    // newest call started, which changes as soon as an answer triggers a follow-up load.
    const tov::TovCommand& Last() const { return calls_.back()->Command; }

    // Runs the stored callback on the spot, so whatever the view model does with the reply has
    // happened when this returns. A default reply carries no error and counts as success. A second
    // answer to one call fails the QVERIFY, which leaves this helper but not the test that called
    // it.
    void Answer(std::size_t index, tov::CommandReply reply = {}) {
        // A copy of the pointer, not a reference into the vector: the callback may send again, as
        // a successful post does with its reload, and that push_back can reallocate the vector
        // while the call is still in use.
        auto call = calls_.at(index);
        QVERIFY(!call->Answered);
        call->Answered = true;
        call->Done(std::move(reply));
    }
    // The index is worked out before the callback runs, so a load started by the answer is left
    // waiting. With no calls the subtraction wraps round and at() throws.
    void AnswerLast(tov::CommandReply reply = {}) { Answer(calls_.size() - 1, std::move(reply)); }

  private:
    std::vector<std::shared_ptr<Call>> calls_;
};

// A time on one fixed UTC day. With the tests' zone two hours ahead, At(12, 0, 5) reads 14:00:05
// in local time.
tov::codec::UtcTime At(int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days(year(2026) / 3 / 14) + hours(hour) + minutes(minute) + seconds(second);
}

// An active entry with neither author nor detail; tests add the fields they are about.
tov::BoardEntry Entry(std::int64_t id, std::string kind = "FACT",
                      std::string summary = "build is green") {
    tov::BoardEntry entry;
    entry.id = id;
    entry.kind = std::move(kind);
    entry.summary = std::move(summary);
    entry.freshness = "active";
    entry.created_utc = At(12, 0, 0);
    return entry;
}

// Without `to` this is a channel message, with it a direct one. The time is fixed, so two messages
// built from equal arguments compare equal.
tov::PeerMessage Message(std::int64_t id, std::string body,
                         std::optional<std::string> to = std::nullopt) {
    tov::PeerMessage message;
    message.id = id;
    message.from_session_id = "s1";
    message.from_title = "Planner";
    message.to_session_id = std::move(to);
    message.body = std::move(body);
    message.created_utc = At(12, 0, 5);
    return message;
}

// Leaves the error absent, so the reply succeeds even with an empty list. The host's board order
// is newest first, so tests list the highest id first.
tov::CommandReply Entries(std::vector<tov::BoardEntry> entries) {
    tov::CommandReply reply;
    reply.board_entries = std::move(entries);
    return reply;
}

// Unlike board entries, messages are listed here oldest first, and the view model turns them so
// that the newest is on top.
tov::CommandReply Messages(std::vector<tov::PeerMessage> messages) {
    tov::CommandReply reply;
    reply.peer_messages = std::move(messages);
    return reply;
}

// Any present error makes the reply a failure, also an empty string; see emptyErrorFails.
tov::CommandReply Failed(std::string error) {
    tov::CommandReply reply;
    reply.error = std::move(error);
    return reply;
}

tov::SessionView Session(std::string id, std::string title, bool archived = false) {
    tov::SessionView session;
    session.id = std::move(id);
    session.title = std::move(title);
    session.archived = archived;
    return session;
}

// The two revisions move independently, which lets a test change one section's revision and check
// that the other section does not load.
tov::ProjectView Snapshot(std::int64_t board, std::int64_t messages,
                          std::vector<tov::SessionView> sessions = {}) {
    tov::ProjectView view;
    view.board_revision = board;
    view.messages_revision = messages;
    view.sessions = std::move(sessions);
    return view;
}

// Ids in the order of the rows, top first, so comparing them checks the order as well as the
// content.
std::vector<std::int64_t> Ids(const BoardTabViewModel& board) {
    std::vector<std::int64_t> ids;
    for (BoardEntryItem* item : board.Entries().items()) ids.push_back(item->id());
    return ids;
}

}  // namespace

// Checks the rows and small value types by themselves, with no view model and no send. Qt Test
// runs the private slots as tests, and a slot ending in _data supplies the rows for the test of
// the same name.
class BoardItemsTest : public QObject {
    Q_OBJECT

  private slots:
    // Ages are cut down to whole units, not rounded: 5 * 60 + 59 = 359 seconds is still "5m", and
    // 47 hours is "1d", not "2d". The row of -300 is an entry stamped five minutes ahead of the
    // clock, which reads as under a minute instead of a negative age.
    void ages_data() {
        QTest::addColumn<qint64>("secondsOld");
        QTest::addColumn<QString>("label");
        QTest::newRow("59 s") << qint64(59) << "<1m";
        QTest::newRow("61 min") << qint64(61 * 60) << "1h";
        QTest::newRow("25 h") << qint64(25 * 3600) << "1d";
        QTest::newRow("47 h") << qint64(47 * 3600) << "1d";
        QTest::newRow("future") << qint64(-300) << "<1m";
        QTest::newRow("5 min") << qint64(5 * 60 + 59) << "5m";
    }
    void ages() {
        QFETCH(qint64, secondsOld);
        QFETCH(QString, label);
        const auto now = At(12, 0, 0);
        auto entry = Entry(1);
        entry.created_utc = now - std::chrono::seconds(secondsOld);
        // The clock is passed in and always gives the same moment, so the age is exactly
        // secondsOld however long the test takes.
        BoardEntryItem item(entry, [now] { return now; });
        QCOMPARE(item.ageLabel(), label);
    }

    // The author is the title unless it is blank, then the session id, and "User" when there is no
    // session id at all. The link depends on the form of the id alone, not on the title.
    void authorsAndLinks() {
        auto entry = Entry(12);
        entry.session_id = "USER";
        QVERIFY(!BoardEntryItem(entry).hasSessionLink());
        // Only an id that opens a session shows the link.
        entry.session_id = "user2";
        QVERIFY(!BoardEntryItem(entry).hasSessionLink());
        // The right length with upper-case digits is still refused, as the form is case-sensitive.
        entry.session_id = "0123456789ABCDEF0123456789abcdef";
        QVERIFY(!BoardEntryItem(entry).hasSessionLink());
        entry.session_id = kSession;
        QVERIFY(BoardEntryItem(entry).hasSessionLink());
        entry.session_id = "user2";
        QCOMPARE(BoardEntryItem(entry).author(), QString("user2"));
        entry.author_title = "  ";
        QCOMPARE(BoardEntryItem(entry).author(), QString("user2"));
        entry.author_title = "Reviewer";
        QCOMPARE(BoardEntryItem(entry).author(), QString("Reviewer"));
        // An absent id and an empty one differ: with no id and a blank title the author is "User",
        // while the empty id set below is taken as it stands and gives an empty author.
        entry.session_id.reset();
        entry.author_title = " ";
        QCOMPARE(BoardEntryItem(entry).author(), QString("User"));
        QVERIFY(!BoardEntryItem(entry).hasSessionLink());
        entry.session_id = "";
        entry.author_title.reset();
        QCOMPARE(BoardEntryItem(entry).author(), QString());
        QVERIFY(!BoardEntryItem(entry).hasAuthorModel());
        // A model of one space still counts as present, whereas a blank title counts as missing.
        // Treating both alike would break one of the two checks.
        entry.author_model = " ";
        QVERIFY(BoardEntryItem(entry).hasAuthorModel());

        BoardEntryItem numbered(Entry(12, "FACT", "build is green"));
        QCOMPARE(numbered.idText(), QString("#12"));
        QCOMPARE(numbered.accessibleName(), QString("#12 FACT build is green"));
    }

    // Kinds and freshness are matched by exact case: "fail" and "Stale" set no flag, "CLAIM" and
    // "archive" do.
    void flagsAreCaseSensitive() {
        auto entry = Entry(3, "fail");
        entry.freshness = "Stale";
        BoardEntryItem item(entry);
        QVERIFY(!item.isFail() && !item.isStale() && !item.isArchive());
        entry.kind = "CLAIM";
        entry.freshness = "archive";
        BoardEntryItem claim(entry);
        QVERIFY(claim.isClaim() && claim.isArchive() && !claim.isFact());
    }

    void foldingAndDetail() {
        auto entry = Entry(4);
        entry.has_detail = true;
        BoardEntryItem folded(entry);
        QVERIFY(!folded.expanded());
        QCOMPARE(folded.unfoldLabel(), QString("Unfold"));

        // A detail that is present unfolds the row even when it is blank, but there is nothing to
        // show. So expanded and showDetail are separate states: the label says "Collapse" while no
        // detail is visible.
        entry.detail = "   ";
        BoardEntryItem blank(entry);
        QVERIFY(blank.expanded());
        QVERIFY(!blank.showDetail());
        QCOMPARE(blank.unfoldLabel(), QString("Collapse"));

        entry.detail = "<b>all 312 tests</b>";
        BoardEntryItem shown(entry);
        QVERIFY(shown.showDetail());
        // Markup in a detail comes back character for character; the item neither strips nor
        // escapes it.
        QCOMPARE(shown.detail(), QString("<b>all 312 tests</b>"));

        QSignalSpy expanded(&folded, &BoardEntryItem::expandedChanged);
        QSignalSpy show(&folded, &BoardEntryItem::showDetailChanged);
        QSignalSpy label(&folded, &BoardEntryItem::unfoldLabelChanged);
        // One change of the expanded state notifies all three properties once. showDetail is
        // announced too, although this row was built without a detail, because it is derived from
        // the expanded state.
        folded.SetExpanded(true);
        QCOMPARE(expanded.count(), 1);
        QCOMPARE(show.count(), 1);
        QCOMPARE(label.count(), 1);
    }

    void messages() {
        // With no receiver the route is just the sender. A direct message joins sender and
        // receiver with an arrow.
        PeerMessageItem channel{Message(7, "hello all")};
        QVERIFY(!channel.isDirect());
        QCOMPARE(channel.badge(), QString("Channel"));
        QCOMPARE(channel.routeLabel(), QString("Planner"));
        QCOMPARE(channel.idText(), QString("#7"));
        // The culture's time of day, in local time.
        QCOMPARE(channel.timeLabel(), QLocale().toString(QTime(14, 0, 5), QLocale::ShortFormat));

        auto dm = Message(8, "look at this", "s2");
        // A blank sender title falls back to the session id, here "s1".
        dm.from_title = " ";
        PeerMessageItem direct{dm};
        QCOMPARE(direct.badge(), QString("DM"));
        QCOMPARE(direct.fromLabel(), QString("s1"));
        QCOMPARE(direct.routeLabel(), QString("s1 → s2"));
        // The receiver's title works differently from the sender's: when absent, the id "s2"
        // stands in, but an empty one is used as it is and leaves the route ending after the
        // arrow.
        dm.to_title = "";
        QCOMPARE(PeerMessageItem{dm}.routeLabel(), QString("s1 → "));
        dm.to_title = "Reviewer";
        QCOMPARE(PeerMessageItem{dm}.routeLabel(), QString("s1 → Reviewer"));

        QVERIFY(PeerMessageItem{Message(7, "hello all")} == channel);
        // Equality covers the content, not just the id: both messages are number 7 but their
        // bodies differ. The message list relies on this to tell unchanged rows from changed ones.
        QVERIFY(!(PeerMessageItem{Message(7, "hello")} == channel));
    }

    void targets() {
        QCOMPARE(PeerTargetOption::Channel().label(), QString("Project channel"));
        QVERIFY(!PeerTargetOption::Channel().SessionId);
        QCOMPARE(PeerTargetOption::Session("s1", "Planner").label(), QString("DM → Planner"));
        QVERIFY(PeerTargetOption::Session("s1", "A") == PeerTargetOption::Session("s1", "A"));
        // The label is part of the equality, so a renamed session gives an unequal option. Keeping
        // a choice across a rename therefore has to go by session id, as
        // inactiveTabOnlyRebuildsTargets checks.
        QVERIFY(!(PeerTargetOption::Session("s1", "A") == PeerTargetOption::Session("s1", "B")));
    }

    void sessionIdForm() {
        QVERIFY(IsSessionIdForm(kSession));
        QVERIFY(!IsSessionIdForm("0123456789ABCDEF0123456789abcdef"));
        QVERIFY(!IsSessionIdForm("0123456789abcdef0123456789abcde"));
        // Six path characters and 26 hex digits make exactly 32, so this one is refused for its
        // characters and not for its length.
        QVERIFY(!IsSessionIdForm("../../0123456789abcdef0123456789"));
        QVERIFY(!IsSessionIdForm("user"));
    }
};

// Drives the view model through its commands, its methods and snapshots, checks what was sent,
// then answers and checks the state. Qt Test runs all slots on one object of this class, so the
// two members below are shared by the tests and Make() has to reset them.
class BoardTabTest : public QObject {
    Q_OBJECT

  private:
    // Outlives the view model that a test holds, so a reply can still be given after the tab is
    // destroyed.
    ScriptedSend send_;
    std::vector<std::string> opened_;

    std::unique_ptr<BoardTabViewModel> Make() {
        // Drops the calls of the test before, answered or not. Assigning in place keeps the
        // member's address, which the function handed out below captures.
        send_ = ScriptedSend();
        opened_.clear();
        return std::make_unique<BoardTabViewModel>("/work/demo", send_.Function(),
                                                   [this](const std::string& id, Done done) {
                                                       opened_.push_back(id);
                                                       // Ends the open at once. The callback may be empty,
                                                       // and calling an empty std::function throws.
                                                       if (done) done();
                                                   });
    }

  private slots:
    void startsEmpty() {
        auto board = Make();
        QCOMPARE(board->key().Kind, std::string("board"));
        QCOMPARE(board->key().Id, std::string("/work/demo"));
        QCOMPARE(board->title(), QString("Shared board"));
        QVERIFY(board->showBoard() && !board->showMessages() && board->filterAll());
        QCOMPARE(board->draftKind(), QString("FACT"));
        QCOMPARE(board->postKinds(),
                 QStringList({"FACT", "OBSERVED", "FAIL", "CLAIM", "PATCH_SUMMARY"}));
        QCOMPARE(board->peerTargetLabels(), QStringList({"Project channel"}));
        QCOMPARE(board->selectedTargetIndex(), 0);
        // Construction alone sends nothing; loading starts with an activation, a snapshot on the
        // active tab, or a direct request.
        QCOMPARE(send_.Count(), std::size_t(0));
    }

    // A search with a pattern also covers the archive, whatever the archive toggle says, while a
    // blank pattern is sent as no pattern and leaves the archive to the toggle.
    void searchTrimsAndIncludesArchive() {
        auto board = Make();
        board->setSearchPattern("  foo ");
        board->searchCommand()->execute();
        QCOMPARE(send_.Count(), std::size_t(1));
        const auto& query = *send_.Last().board_query;
        QCOMPARE(send_.Last().action, std::string("board-read"));
        QCOMPARE(send_.Last().project, std::string("/work/demo"));
        QCOMPARE(query.pattern, std::optional<std::string>("foo"));
        QVERIFY(query.include_archive);
        // The archive was included for this query alone; the user's own choice stays off, so
        // clearing the pattern brings back the normal list.
        QVERIFY(!board->includeArchive());
        QCOMPARE(query.limit, 200);
        QVERIFY(!query.kind && !query.include_detail && !query.include_retracted &&
                !query.after_id);
        // The command waits for its run to end.
        QVERIFY(!board->searchCommand()->canExecute());
        // The command's run ends with the reply, not with the send, so it can be executed again
        // only from here on.
        send_.AnswerLast(Entries({}));
        QVERIFY(board->searchCommand()->canExecute());

        board->setSearchPattern("   ");
        board->searchCommand()->execute();
        QVERIFY(!send_.Last().board_query->pattern);
        QVERIFY(!send_.Last().board_query->include_archive);
        send_.AnswerLast(Entries({}));
    }

    void sameFilterTwiceReloads() {
        auto board = Make();
        QSignalSpy fact(board.get(), &BoardTabViewModel::filterFactChanged);
        QSignalSpy kind(board.get(), &BoardTabViewModel::filterKindChanged);
        board->setFilterKindCommand()->execute(QStringLiteral("CLAIM"));
        QCOMPARE(send_.Last().board_query->kind, std::optional<std::string>("CLAIM"));
        send_.AnswerLast(Entries({}));
        // Choosing the filter that is already set is not a no-op: it loads again.
        board->setFilterKindCommand()->execute(QStringLiteral("CLAIM"));
        QCOMPARE(send_.Count(), std::size_t(2));
        send_.AnswerLast(Entries({}));
        // The kind really changed once, but the flags are announced on both choices. filterFact is
        // false throughout and still notifies twice.
        QCOMPARE(kind.count(), 1);
        QCOMPARE(fact.count(), 2);
        QVERIFY(board->filterClaim());
        // An empty kind means all kinds, and the query then carries no kind at all instead of an
        // empty one.
        board->setFilterKindCommand()->execute(QString());
        QVERIFY(board->filterAll());
        QVERIFY(!send_.Last().board_query->kind);
        send_.AnswerLast(Entries({}));
    }

    void entriesShowOldestFirst() {
        auto board = Make();
        QSignalSpy has(board.get(), &BoardTabViewModel::hasEntriesChanged);
        board->LoadBoardAsync();
        // The host answers 3, 2, 1 and the rows read 1, 2, 3. The change from no entries to some
        // is announced once, not once per row.
        send_.AnswerLast(Entries({Entry(3), Entry(2), Entry(1)}));
        QCOMPARE(Ids(*board), (std::vector<std::int64_t>{1, 2, 3}));
        QVERIFY(board->hasEntries());
        QCOMPARE(has.count(), 1);
    }

    void blankSummaryPostsNothing() {
        auto board = Make();
        board->tabStatus()->setFault("earlier");
        // A blank summary stops the post before it does anything: nothing is sent, the earlier
        // fault stays visible and the draft is not trimmed.
        board->setDraftSummary("    ");
        board->postBoardCommand()->execute();
        QCOMPARE(send_.Count(), std::size_t(0));
        QCOMPARE(board->tabStatus()->fault(), QString("earlier"));
        QCOMPARE(board->draftSummary(), QString("    "));
    }

    // A failed post keeps the draft and does not reload. A successful one clears summary and
    // detail, keeps the kind for the next note, and loads the board again within the same run of
    // the command.
    void postKeepsKindAndReloads() {
        auto board = Make();
        board->tabStatus()->setFault("earlier");
        board->setDraftKind("FAIL");
        board->setDraftSummary("  tests break on arm64 ");
        board->setDraftDetail("  ");
        board->postBoardCommand()->execute();
        // Unlike a blank one, a real post clears the old fault as it starts, before any reply.
        QCOMPARE(board->tabStatus()->fault(), QString());
        const auto& write = *send_.Last().board_write;
        QCOMPARE(send_.Last().action, std::string("board-write"));
        QCOMPARE(write.kind, std::string("FAIL"));
        QCOMPARE(write.summary, std::string("tests break on arm64"));
        // A blank detail is left out of the command, while the summary is sent trimmed.
        QVERIFY(!write.detail);
        QCOMPARE(write.session_id, std::optional<std::string>("user"));
        QCOMPARE(write.author_title, std::optional<std::string>("User"));
        QCOMPARE(write.author_model, std::optional<std::string>("user"));

        send_.AnswerLast(Failed("Summary is too long."));
        QCOMPARE(board->tabStatus()->fault(), QString("Summary is too long."));
        // The draft is kept as typed, spaces included; trimming applied only to what was sent.
        QCOMPARE(board->draftSummary(), QString("  tests break on arm64 "));
        QCOMPARE(send_.Count(), std::size_t(1));

        board->setDraftDetail("see the log");
        board->postBoardCommand()->execute();
        QCOMPARE(send_.Last().board_write->detail, std::optional<std::string>("see the log"));
        // Answering the write sends the reload before this returns, so the last command is now
        // "board-read".
        send_.AnswerLast();
        QCOMPARE(board->draftSummary(), QString());
        QCOMPARE(board->draftDetail(), QString());
        QCOMPARE(board->draftKind(), QString("FAIL"));
        QCOMPARE(send_.Last().action, std::string("board-read"));
        // The post command stays busy until its reload has been answered too, which keeps a second
        // post from starting in between.
        QVERIFY(!board->postBoardCommand()->canExecute());
        send_.AnswerLast(Entries({Entry(1, "FAIL", "tests break on arm64")}));
        QVERIFY(board->postBoardCommand()->canExecute());
        QCOMPARE(Ids(*board), std::vector<std::int64_t>{1});
    }

    void unfoldCachesDetail() {
        auto board = Make();
        auto withDetail = Entry(5);
        withDetail.has_detail = true;
        board->LoadBoardAsync();
        send_.AnswerLast(Entries({withDetail, Entry(4)}));
        // The host's order 5, 4 is turned round, so entry 5 sits at index 1 and entry 4 at index
        // 0.
        BoardEntryItem* row = board->Entries().at(1);
        QCOMPARE(row->id(), qint64(5));

        board->toggleUnfoldCommand()->execute(QVariant::fromValue<QObject*>(row));
        QCOMPARE(send_.Last().action, std::string("board-unfold"));
        QCOMPARE(send_.Last().entry_id, std::optional<std::int64_t>(5));
        auto unfolded = withDetail;
        unfolded.detail = "312 passed, 0 failed";
        tov::CommandReply reply;
        // An unfold is answered with the single entry and its detail, not with a list.
        reply.board_entry = unfolded;
        send_.AnswerLast(reply);
        QVERIFY(row->showDetail());
        QCOMPARE(row->detail(), QString("312 passed, 0 failed"));

        // Folding and unfolding again asks nothing.
        const std::size_t before = send_.Count();
        board->toggleUnfoldCommand()->execute(QVariant::fromValue<QObject*>(row));
        QVERIFY(!row->expanded());
        board->toggleUnfoldCommand()->execute(QVariant::fromValue<QObject*>(row));
        QVERIFY(row->showDetail());
        QCOMPARE(send_.Count(), before);

        // A reload keeps the row unfolded, with its detail, on a new item.
        board->LoadBoardAsync();
        // The reloaded entry again comes without its detail, so the text checked below can only
        // come from what the view model kept after the unfold.
        send_.AnswerLast(Entries({withDetail, Entry(4)}));
        BoardEntryItem* again = board->Entries().at(1);
        QVERIFY(again->expanded());
        QCOMPARE(again->detail(), QString("312 passed, 0 failed"));

        // A failed unfold leaves the row folded and does not clear an earlier fault first.
        BoardEntryItem* other = board->Entries().at(0);
        board->tabStatus()->setFault("earlier");
        board->toggleUnfoldCommand()->execute(QVariant::fromValue<QObject*>(other));
        // Unfolding differs here from posting and retracting, which clear an earlier fault as they
        // start.
        QCOMPARE(board->tabStatus()->fault(), QString("earlier"));
        send_.AnswerLast(Failed("Board entry #4 was not found."));
        QVERIFY(!other->expanded());
        QCOMPARE(board->tabStatus()->fault(), QString("Board entry #4 was not found."));
    }

    void retractForgetsTheEntry() {
        auto board = Make();
        auto withDetail = Entry(5);
        withDetail.has_detail = true;
        // A detail that arrives with the load itself unfolds the row with no "board-unfold"
        // needed.
        withDetail.detail = "cached";
        board->LoadBoardAsync();
        send_.AnswerLast(Entries({withDetail, Entry(4)}));
        BoardEntryItem* row = board->Entries().at(1);
        QVERIFY(row->expanded());

        board->tabStatus()->setFault("earlier");
        board->retractEntryCommand()->execute(QVariant::fromValue<QObject*>(row));
        QCOMPARE(board->tabStatus()->fault(), QString());
        QCOMPARE(send_.Last().action, std::string("board-retract"));
        QCOMPARE(send_.Last().session, std::optional<std::string>("user"));
        QCOMPARE(send_.Last().entry_id, std::optional<std::int64_t>(5));
        QVERIFY(!send_.Last().text);
        // The successful retraction starts a reload, which does not ask for retracted entries.
        send_.AnswerLast();
        QVERIFY(!send_.Last().board_query->include_retracted);
        send_.AnswerLast(Entries({Entry(4)}));
        QCOMPARE(Ids(*board), std::vector<std::int64_t>{4});

        // Should the host list it again, it comes back folded: nothing of it was kept.
        auto bare = Entry(5);
        // Listed as having a detail but without the text. If the retraction had left the cached
        // detail or the unfolded mark behind, the row would come back open with "cached".
        bare.has_detail = true;
        board->LoadBoardAsync();
        send_.AnswerLast(Entries({bare, Entry(4)}));
        QVERIFY(!board->Entries().at(1)->expanded());
        QCOMPARE(board->Entries().at(1)->detail(), QString());
    }

    void channelAndDirectMessages() {
        auto board = Make();
        // The tab is not active, so this only fills the targets; the count of zero sends below
        // depends on that.
        board->Apply(Snapshot(1, 1, {Session(kSession, "Reviewer")}));
        QCOMPARE(board->peerTargetLabels(), QStringList({"Project channel", "DM → Reviewer"}));

        board->setDraftMessage("  ");
        board->sendMessageCommand()->execute();
        QCOMPARE(send_.Count(), std::size_t(0));

        board->setDraftMessage(" hello all ");
        board->sendMessageCommand()->execute();
        QCOMPARE(send_.Last().action, std::string("msg-post"));
        // A channel post names no receiver anywhere, while a direct message carries the session id
        // both as the command's key and inside the message.
        QVERIFY(!send_.Last().key);
        const auto& post = *send_.Last().peer_message;
        QCOMPARE(post.body, std::string("hello all"));
        QCOMPARE(post.from_session_id, std::optional<std::string>("user"));
        QCOMPARE(post.from_title, std::optional<std::string>("User"));
        QVERIFY(!post.to_session_id && !post.to_title && !post.wake_if_idle);
        // Success clears the draft and reads the messages again, even though the board is the
        // section shown here.
        send_.AnswerLast();
        QCOMPARE(board->draftMessage(), QString());
        QCOMPARE(send_.Last().action, std::string("msg-read"));
        QCOMPARE(send_.Last().peer_message_query->limit, 150);
        send_.AnswerLast(Messages({Message(1, "hello all")}));

        // Index 0 is the project channel, so the first session is at 1.
        board->setSelectedTargetIndex(1);
        board->setDraftMessage("please review");
        board->sendMessageCommand()->execute();
        QCOMPARE(send_.Last().action, std::string("msg-send"));
        QCOMPARE(send_.Last().key, std::optional<std::string>(kSession));
        QCOMPARE(send_.Last().peer_message->to_session_id, std::optional<std::string>(kSession));
        QVERIFY(!send_.Last().peer_message->to_title && !send_.Last().peer_message->wake_if_idle);
        send_.AnswerLast(Failed("Peer session was not found in this project."));
        // As with a failed post, the text stays in the draft so that it can be sent again.
        QCOMPARE(board->draftMessage(), QString("please review"));
        QCOMPARE(board->tabStatus()->fault(),
                 QString("Peer session was not found in this project."));
    }

    // Sessions of one title are told apart by their marks in the targets, the messages' routes
    // and the board's authors; a title of its own reads plain.
    void equalTitlesCarryTheirMarks() {
        auto board = Make();
        board->Apply(Snapshot(1, 1,
                              {Session("3f2a9c01", "Test title"), Session("77aa0000", "Test title"),
                               Session("0000bbbb", "Reviewer")}));
        // The mark is the first four characters of the id: "3f2a9c01" gives #3f2a. Only the two
        // sessions that share a title get one.
        QCOMPARE(board->peerTargetLabels(),
                 QStringList({"Project channel", "DM \u2192 Test title #3f2a",
                              "DM \u2192 Test title #77aa", "DM \u2192 Reviewer"}));
        auto dm = Message(1, "look", "77aa0000");
        dm.from_session_id = "3f2a9c01";
        dm.from_title = "Test title";
        dm.to_title = "Test title";
        // The sender "s1" is not among the snapshot's sessions, so its route keeps the title that
        // came with the message, "Planner".
        auto plain = Message(2, "hi", "0000bbbb");
        plain.to_title = "Reviewer";
        board->LoadMessagesAsync();
        send_.AnswerLast(Messages({dm, plain}));
        // Newest on top puts message 1 at index 1. The board runs the other way, so entry 1 is at
        // index 0 further down.
        QCOMPARE(board->Messages().at(1).routeLabel(),
                 QString("Test title #3f2a \u2192 Test title #77aa"));
        QCOMPARE(board->Messages().at(0).routeLabel(), QString("Planner \u2192 Reviewer"));

        auto entry = Entry(1);
        entry.session_id = "77aa0000";
        entry.author_title = "Test title";
        auto own = Entry(2);
        own.session_id = "0000bbbb";
        own.author_title = "Reviewer";
        board->LoadBoardAsync();
        send_.AnswerLast(Entries({own, entry}));
        QCOMPARE(board->Entries().items().at(0)->author(), QString("Test title #77aa"));
        QCOMPARE(board->Entries().items().at(1)->author(), QString("Reviewer"));
    }

    void messagesKeepEqualRows() {
        auto board = Make();
        board->LoadMessagesAsync();
        send_.AnswerLast(Messages({Message(1, "first"), Message(2, "second")}));
        QCOMPARE(board->Messages().at(0).id(), qint64(2));
        // The spies start after the first load, so they see only what later loads do to the rows.
        QSignalSpy changed(board->messages(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(board->messages(), &QAbstractItemModel::rowsInserted);
        board->LoadMessagesAsync();
        send_.AnswerLast(
            Messages({Message(1, "first"), Message(2, "second"), Message(3, "third")}));
        // Newest on top: every position differs now, nothing was removed.
        QCOMPARE(board->Messages().size(), std::size_t(3));
        // Going from two rows to three takes a single insertion; the list is not cleared and
        // filled anew.
        QCOMPARE(inserted.count(), 1);
        changed.clear();
        board->LoadMessagesAsync();
        send_.AnswerLast(
            Messages({Message(1, "first"), Message(2, "second"), Message(3, "third")}));
        // A load with the same messages changes no row, which depends on PeerMessageItem comparing
        // by value.
        QCOMPARE(changed.count(), 0);
        QVERIFY(board->hasMessages());
    }

    void inactiveTabOnlyRebuildsTargets() {
        auto board = Make();
        // Archived sessions are not offered as targets. The tab is inactive, so the revisions are
        // noted but nothing is loaded.
        board->Apply(Snapshot(4, 2, {Session(kSession, "Reviewer"), Session("s2", "Old", true)}));
        QCOMPARE(send_.Count(), std::size_t(0));
        QCOMPARE(board->peerTargetLabels(), QStringList({"Project channel", "DM → Reviewer"}));
        board->setSelectedTargetIndex(1);
        QCOMPARE(board->SelectedTarget().SessionId, std::optional<std::string>(kSession));

        // A new title replaces the option and keeps it chosen.
        board->Apply(Snapshot(4, 2, {Session(kSession, "Reviewer 2")}));
        // The old option no longer equals any in the list, as its label changed, so the choice was
        // carried over by session id.
        QCOMPARE(board->selectedTargetIndex(), 1);
        QCOMPARE(board->SelectedTarget().Label, std::string("DM → Reviewer 2"));
        // Archived: back to the channel.
        board->Apply(Snapshot(4, 2, {Session(kSession, "Reviewer 2", true)}));
        QCOMPARE(board->selectedTargetIndex(), 0);
        QVERIFY(!board->SelectedTarget().SessionId);
        QCOMPARE(send_.Count(), std::size_t(0));

        // Activation loads the shown section; the same revision then loads nothing more.
        board->setIsActive(true);
        board->RefreshActiveAsync({});
        QCOMPARE(send_.Last().action, std::string("board-read"));
        send_.AnswerLast(Entries({}));
        // The activation load counted as loading revision 4, the latest one seen while inactive,
        // so this snapshot has nothing to fetch.
        board->Apply(Snapshot(4, 2));
        QCOMPARE(send_.Count(), std::size_t(1));
        // Both revisions moved, but only the shown section loads: one more send, a "board-read".
        board->Apply(Snapshot(5, 3));
        QCOMPARE(send_.Count(), std::size_t(2));
        QCOMPARE(send_.Last().action, std::string("board-read"));
        send_.AnswerLast(Entries({}));

        // The messages section follows the messages revision only.
        board->messagesSectionCommand()->execute();
        QCOMPARE(send_.Last().action, std::string("msg-read"));
        send_.AnswerLast(Messages({}));
        board->Apply(Snapshot(6, 3));
        // Three sends so far: the activation, board revision 5 and the switch to messages. Board
        // revision 6 adds none while the board is hidden.
        QCOMPARE(send_.Count(), std::size_t(3));
        board->Apply(Snapshot(6, 4));
        QCOMPARE(send_.Last().action, std::string("msg-read"));
        send_.AnswerLast(Messages({}));

        // After a reconnection the next snapshot loads again.
        board->ForgetSeenRevisions();
        // The revisions are the same as before; the load happens because the seen ones were
        // forgotten.
        board->Apply(Snapshot(6, 4));
        QCOMPARE(send_.Count(), std::size_t(5));
        send_.AnswerLast(Messages({}));
    }

    void newestLoadWins() {
        auto board = Make();
        board->setIsActive(true);
        // With the tab active, each moved revision starts a load at once, without waiting for the
        // one before, so two are open here.
        board->Apply(Snapshot(1, 1));
        board->Apply(Snapshot(2, 1));
        QCOMPARE(send_.Count(), std::size_t(2));
        // The newer load answers first, the older one last: the newer list stays.
        send_.Answer(1, Entries({Entry(2), Entry(1)}));
        // This reply belongs to the older load and is dropped; applied, it would replace the rows
        // 1, 2 with just 1.
        send_.Answer(0, Entries({Entry(1)}));
        QCOMPARE(Ids(*board), (std::vector<std::int64_t>{1, 2}));
        // Revision 2 counts as loaded: the same revision loads nothing more.
        board->Apply(Snapshot(2, 1));
        QCOMPARE(send_.Count(), std::size_t(2));

        board->messagesSectionCommand()->execute();
        // Overlaps the load that the section switch started. The two are calls 2 and 3, and the
        // later one is answered first.
        board->LoadMessagesAsync();
        QCOMPARE(send_.Count(), std::size_t(4));
        send_.Answer(3, Messages({Message(1, "a"), Message(2, "b")}));
        // A late failure is dropped like a late success, so it neither shows a fault nor touches
        // the messages.
        send_.Answer(2, Failed("late failure"));
        QCOMPARE(board->Messages().size(), std::size_t(2));
        QCOMPARE(board->tabStatus()->fault(), QString());
    }

    void emptyErrorFails() {
        auto board = Make();
        board->LoadBoardAsync();
        send_.AnswerLast(Entries({Entry(1)}));
        QSignalSpy has(board->tabStatus(), &TabStatus::faultChanged);
        board->LoadBoardAsync();
        auto reply = Entries({});
        // Present but empty is still a failure, shown as "Error". Testing the text for emptiness
        // would take this reply as a successful empty list and wipe the rows.
        reply.error = "";
        send_.AnswerLast(reply);
        QCOMPARE(board->tabStatus()->fault(), QString("Error"));
        QVERIFY(board->tabStatus()->hasFault());
        QCOMPARE(has.count(), 1);
        // A failed load leaves the rows of the last good one in place.
        QCOMPARE(Ids(*board), std::vector<std::int64_t>{1});
        board->tabStatus()->dismissFaultCommand()->execute();
        QVERIFY(!board->tabStatus()->hasFault());
    }

    void openSessionOnlyForSessionIds() {
        auto board = Make();
        board->openSessionCommand()->execute(QString::fromStdString(kSession));
        board->openSessionCommand()->execute(QString());
        board->openSessionCommand()->execute(QStringLiteral("user2"));
        board->openSessionCommand()->execute(QStringLiteral("../0123456789abcdef0123456789ab"));
        board->openSessionCommand()->execute(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        // The refused ids reach neither the open function nor the fault checks here; the accepted
        // one is passed on unchanged.
        QCOMPARE(opened_, std::vector<std::string>{kSession});
    }

    void repliesAfterTheTabDoNothing() {
        auto board = Make();
        board->LoadBoardAsync();
        // The load is still open and its callback stays in send_, so the answer below runs it with
        // the view model gone. There is nothing to compare: the test passes by getting through
        // that call.
        board.reset();
        send_.AnswerLast(Entries({Entry(1)}));
    }
};

// Needs just a core application, as no window is created. The application object comes first so
// that it exists while the tests run, and the return value is the runner's failure count over both
// classes.
int RunTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<BoardItemsTest>();
    tests.Run<BoardTabTest>();
    return tests.Failures();
}

}  // namespace board_tests

#include "board_tests.moc"
