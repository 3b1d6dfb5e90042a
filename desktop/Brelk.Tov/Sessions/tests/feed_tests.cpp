// Tests of the session feed: the paged window against a fake "page" host over scripted
// feeds, the row view model's texts, the grouping into rounds and the images found in the
// agent's session folder. Run one class by name: brelk-tov-sessions-ui-tests RowTest.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brelk/desktop/prompt_identity.hpp"
#include "brelk/platform/hash.hpp"
#include "feed_row_view_model.hpp"
#include "pending_card.hpp"
#include "round_feed.hpp"
#include "sent_image.hpp"
#include "session_feed.hpp"
#include "session_shell_tab.hpp"
#include "session_tab_view_model.hpp"
#include "test_runner.hpp"
#include "work_activity.hpp"

namespace feed_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

// The index is written after the row is made because make takes only kind, text and status. Most
// tests depend on it: the fake host picks rows by index, not by their place in the vector.
tov::FeedRow row(std::int32_t index, std::string kind, std::string text = {},
                 std::optional<std::string> status = {}) {
    tov::FeedRow r = tov::FeedRow::make(std::move(kind), std::move(text), std::move(status));
    r.index = index;
    return r;
}

// A feed of `count` rows: a "user" row every ten rows, the rows between them replies.
std::vector<tov::FeedRow> plain_feed(std::int32_t count) {
    std::vector<tov::FeedRow> rows;
    // Rows 0, 10, 20 and so on start a round and no row ends one. A page that begins at a multiple
    // of ten therefore begins with a "user" row, which keeps the reading of earlier rows for a
    // round's start out of tests that are not about it.
    for (std::int32_t i = 0; i < count; ++i)
        rows.push_back(row(i, i % 10 == 0 ? "user" : "agent", "row " + std::to_string(i)));
    return rows;
}

// The host's side of "page": answers from its feed, at once or when the test releases it,
// and records each request.
class PageHost {
  public:
    // Tests replace or extend this directly to let the session grow on the host. The tab learns
    // nothing from that alone; it needs a snapshot passed to Apply, or a ReadAhead, with the new
    // count and revision.
    std::vector<tov::FeedRow> feed;
    // When set, every page answers with these rows as written.
    std::vector<tov::codec::RawJson> raw;
    std::vector<std::pair<std::int32_t, std::int32_t>> requests;  // offset, limit
    // While set, page requests are recorded but stay unanswered until Release, so a test can place
    // other events between a request and its reply.
    bool hold = false;

    SendCommand Function() {
        // The function keeps a pointer to this host, so the host has to outlive the tab that calls
        // it. The tests get that by declaring the host first, as locals are destroyed in reverse
        // order.
        return [this](const tov::TovCommand& command, CommandDone done) {
            // Other commands succeed at once and are not recorded, which lets the tests compare
            // the whole list of requests with the pages they expect.
            if (command.action != "page") return done(tov::CommandReply::success());
            requests.emplace_back(command.offset, command.limit);
            if (hold) {
                waiting_.push_back({command, std::move(done)});
                return;
            }
            done(Reply(command));
        };
    }
    // Answers one held request by its place in the queue, so replies can come out of order. The
    // entry is moved out and erased before its callback runs, since that callback may send another
    // request and so change the queue. The reply is made now, not when the request came: rows
    // added to the feed in between are part of it.
    void Release(std::size_t at = 0) {
        auto [command, done] = std::move(waiting_.at(at));
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(at));
        done(Reply(command));
    }
    std::size_t Waiting() const { return waiting_.size(); }

  private:
    // Takes the rows from offset up to, but not including, offset + limit: 100 and 50 give rows
    // 100 to 149. Past the end of the feed it gives fewer rows, or none, and still succeeds.
    tov::CommandReply Reply(const tov::TovCommand& command) const {
        tov::CommandReply reply = tov::CommandReply::success();
        // Offset and limit play no part here; the rows go out untouched, so a test can write row
        // JSON that raw_rows would not produce.
        if (!raw.empty()) {
            reply.rows = raw;
            return reply;
        }
        std::vector<tov::FeedRow> rows;
        for (const auto& r : feed) {
            if (r.index >= command.offset && r.index < command.offset + command.limit)
                rows.push_back(r);
        }
        reply.rows = tov::raw_rows(rows);
        return reply;
    }
    std::vector<std::pair<tov::TovCommand, CommandDone>> waiting_;
};

// A snapshot as the tab receives it. The count and the revision are what make the feed read: a
// test that changes rows passes a higher revision, and one that leaves both as they were checks
// what happens without a read.
tov::SessionView session(std::int32_t count, const char* state = "idle",
                         std::int64_t revision = 1) {
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.title = "Fix the build";
    view.state = state;
    view.count = count;
    view.feed_revision = revision;
    return view;
}

// The window reads as each snapshot asks; the pace at which a fast agent is followed has its
// own test (pace).
std::unique_ptr<SessionTabViewModel> make_tab(PageHost& host, int pace = 0) {
    // The folder and the session id are the same ones session() fills in, so its snapshots are
    // about this tab's session.
    auto tab = std::make_unique<SessionTabViewModel>(
        "/work/app", "0123456789abcdef0123456789abcdef", host.Function());
    tab->Feed().SetFollowPace(pace);
    return tab;
}

// Requires the load to be finished when LoadAsync returns, so it suits only a host that answers at
// once and a page that is not read on a worker. Other tests wait with QTRY_VERIFY instead. A
// failed check here leaves this helper only; the calling test runs on.
void load(SessionFeed& feed, bool force = false) {
    bool done = false;
    feed.LoadAsync(force, [&] { done = true; });
    QVERIFY(done);
}

// The loaded rows' indexes in window order. Comparing them shows gaps, duplicates and wrong order
// at once.
std::vector<std::int32_t> indexes(const SessionFeed& feed) {
    std::vector<std::int32_t> out;
    for (const auto* vm : feed.LoadedRows()) out.push_back(vm->Index());
    return out;
}

using Requests = std::vector<std::pair<std::int32_t, std::int32_t>>;

}  // namespace

// Drives a tab as the program would: Apply hands over a snapshot, LoadAsync reads what that
// snapshot asks for, and the fake host records the pages. Most checks compare the recorded
// {offset, limit} pairs, so a change in how pages are chosen shows up here even when the rows
// shown stay the same.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    // With no rows there is still one read, of page 0. Having been answered, it counts as loaded:
    // the second load finds the same count and revision and sends nothing. A loaded tail of -1
    // stands for no row at all.
    void anEmptyFeedReadsPageZeroOnce() {
        PageHost host;
        auto tab = make_tab(host);
        tab->Apply(session(0));
        SessionFeed& feed = tab->Feed();
        QCOMPARE(feed.TailOffset(), 0);
        QCOMPARE(feed.LoadedTail(), -1);
        QVERIFY(!feed.HasNext());
        QVERIFY(!feed.HasPrevious());
        load(feed);
        QCOMPARE(host.requests, (Requests{{0, 50}}));
        QVERIFY(feed.LoadedRows().empty());
        QVERIFY(tab->isFeedEmpty());
        load(feed);
        QCOMPARE(host.requests.size(), std::size_t(1));
    }

    // The last page is the last 50 rows, not a page on a fixed grid: 50 rows start at 0, and 51
    // rows start at 1.
    void theTailOffsetIsTheLastPage() {
        PageHost host;
        auto tab = make_tab(host);
        tab->Apply(session(50));
        QCOMPARE(tab->Feed().TailOffset(), 0);
        tab->Apply(session(51));
        QCOMPARE(tab->Feed().TailOffset(), 1);
    }

    void aJumpShowsThePageOfTheRow() {
        PageHost host;
        host.feed = plain_feed(400);
        auto tab = make_tab(host);
        tab->Apply(session(400));
        QSignalSpy scrolled(tab.get(), &SessionTabViewModel::scrollRequested);
        bool done = false;
        tab->Feed().JumpAsync(137, [&] { done = true; });
        QVERIFY(done);
        // Jumps, unlike the tail, use a fixed grid of pages: row 137 lies in the page that starts
        // at 100.
        QCOMPARE(host.requests, (Requests{{100, 50}}));
        QVERIFY(!tab->followsTail());
        QCOMPARE(scrolled.size(), 1);
        QCOMPARE(scrolled.at(0).at(0).toInt(), 137);
        QCOMPARE(tab->Feed().JumpTarget(), std::optional<std::int32_t>(137));
        QVERIFY(tab->Feed().HasNext());
        QVERIFY(tab->Feed().ShowJumpToEnd());
        const auto* item = tab->Feed().DisplayItem(137);
        QVERIFY(item);
        QCOMPARE(qobject_cast<const FeedRowViewModel*>(item)->Index(), 137);
        // Row 10 exists on the host but lies outside the loaded page, so there is nothing to
        // scroll to.
        QVERIFY(!tab->Feed().DisplayItem(10));

        host.requests.clear();
        // A jump to the very last row of the feed counts as going to the end: it reads the tail
        // page, 400 - 50 = 350, keeps no jump target and turns following on again.
        tab->Feed().JumpAsync(399, [] {});
        QCOMPARE(host.requests, (Requests{{350, 50}}));
        QVERIFY(tab->followsTail());
        QVERIFY(!tab->Feed().JumpTarget());
        QCOMPARE(tab->Feed().LoadedTail(), 399);
    }

    // Rows are read by the desktop's rules, the same that accepted the reply: an index written
    // as text and a row without a kind do not drop the page.
    void rowsAreReadByTheDesktopsRules() {
        PageHost host;
        host.raw = {{R"({"kind":"user","text":"go","index":"0"})"},
                    {R"({"text":"plain","index":1})"}};
        auto tab = make_tab(host);
        tab->Apply(session(2));
        // The two rows have to come out as 0 and 1. Had either been refused, the list of indexes
        // would be shorter or empty.
        load(tab->Feed());
        QCOMPARE(indexes(tab->Feed()), (std::vector<std::int32_t>{0, 1}));
        QCOMPARE(tab->Feed().LoadedRows().front()->text(), QStringLiteral("go"));
    }

    // A page that carries a long reply is read on a worker and merged when it is read.
    void aPageOfALongReplyIsReadOffTheInterfaceThread() {
        PageHost host;
        // One reply just over the limit is enough to send the whole page to a worker, its short
        // first row included.
        const std::string reply(SessionFeed::kReadOnWorkerBytes + 1024, 'w');
        host.feed = {row(0, "user", "go"), row(1, "agent", reply)};
        auto tab = make_tab(host);
        tab->Apply(session(2));
        bool done = false;
        // The load helper cannot be used here: the merge comes in a later turn of the event loop,
        // so the test has to let events run until the callback is called.
        tab->Feed().LoadAsync(false, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(indexes(tab->Feed()), (std::vector<std::int32_t>{0, 1}));
        QCOMPARE(tab->Feed().LoadedRows().back()->text().size(),
                 static_cast<qsizetype>(reply.size()));
    }

    // With a preparer, a page that carries a reply of kPreparedBytes or more is read on a worker
    // that also makes that reply's blocks, which its row holds before its text; shorter replies
    // and other rows get none, nor does any row of a tab without a preparer.
    void aLongReplysBlocksAreMadeWithItsPage() {
        // Ten bytes over the limit. The same text is used for the "user" row and the last reply,
        // so that only the row's kind can explain why the first gets no blocks.
        const std::string reply(SessionFeed::kPreparedBytes + 10, 'w');
        const std::string short_reply = "short";
        for (const bool preparer : {true, false}) {
            PageHost host;
            host.feed = {row(0, "user", reply), row(1, "agent", short_reply),
                         row(2, "agent", reply)};
            auto tab = make_tab(host);
            std::vector<QString> prepared_on;
            // The preparer runs on another thread and writes these locals by reference. The test
            // looks at them only after done is set, when the page has been merged and the worker
            // has finished with them.
            QThread* ui = QThread::currentThread();
            bool off_thread = true;
            if (preparer)
                tab->SetReplyPreparer([&](const QString& text) {
                    off_thread = off_thread && QThread::currentThread() != ui;
                    prepared_on.push_back(text);
                    // The text's length stands in for the blocks. It lets the test see that the
                    // value on the row was made from that row's own reply.
                    return QVariant(text.size());
                });
            tab->Apply(session(3));
            bool done = false;
            tab->Feed().LoadAsync(false, [&] { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            const auto& rows = tab->Feed().LoadedRows();
            QCOMPARE(rows.size(), std::size_t{3});
            QVERIFY(!rows[0]->preparedMarkdown().isValid());
            QVERIFY(!rows[1]->preparedMarkdown().isValid());
            if (preparer) {
                QVERIFY(off_thread);
                QCOMPARE(prepared_on.size(), std::size_t{1});
                QCOMPARE(rows[2]->preparedMarkdown().toLongLong(),
                         static_cast<qlonglong>(reply.size()));
                // Read again with a later row, the reply keeps its blocks, made once.
                host.feed.push_back(row(3, "end", "", "end_turn"));
                // One more row makes the feed read again. If the blocks were made a second time,
                // prepared_on would hold two texts.
                tab->Apply(session(4));
                done = false;
                tab->Feed().LoadAsync(false, [&] { done = true; });
                QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
                QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t{4});
                QCOMPARE(prepared_on.size(), std::size_t{1});
                QVERIFY(rows[2]->preparedMarkdown().isValid());
            } else {
                QVERIFY(!rows[2]->preparedMarkdown().isValid());
            }
        }
    }

    // The live reply that becomes the stored row has read its text as it streamed: what is left
    // is read at once, so its page makes no blocks for it, and is read on the interface thread.
    // A live reply that showed only its start has its blocks made with the page.
    void theLiveReplysRowHasNoBlocksMadeForIt() {
        // The full text is well over the limit for preparing blocks, so the two cases differ only
        // in how much of it the live row had already shown.
        const std::string reply(SessionFeed::kPreparedBytes * 3, 'w');
        struct Case {
            const char* name;
            std::size_t live;  // characters of the reply the live row showed
            bool made;
        };
        const Case cases[] = {
            {"all but its last words", reply.size() - 100, false},
            {"its start only", 32, true},
        };
        for (const Case& c : cases) {
            PageHost host;
            host.feed = {row(0, "user", "go")};
            auto tab = make_tab(host);
            std::vector<QString> prepared_on;
            tab->SetReplyPreparer([&](const QString& text) {
                prepared_on.push_back(text);
                return QVariant(text.size());
            });
            tov::SessionView view = session(1, "running");
            view.live_reply = reply.substr(0, c.live);
            tab->Apply(view);
            load(tab->Feed());
            FeedRowViewModel* live = tab->Feed().LiveReplyRow();
            QVERIFY(live);

            host.feed.push_back(row(1, "agent", reply));
            view.count = 2;
            view.feed_revision = 2;
            tab->Apply(view);
            bool done = false;
            tab->Feed().LoadAsync(false, [&] { done = true; });
            // No event loop has run since LoadAsync, so done being set already proves that the
            // page was read on the interface thread.
            if (!c.made) QVERIFY2(done, c.name);
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            // The stored row takes over the view model that showed the live reply. A new object
            // would make the view build the row again.
            QCOMPARE(tab->Feed().LoadedRows().back(), live);
            QCOMPARE(prepared_on.size(), std::size_t(c.made ? 1 : 0));
            QCOMPARE(live->preparedMarkdown().isValid(), c.made);
        }
    }

    // A snapshot that changes only the failed round's state (its retry, its failed connection)
    // reaches the rows already loaded.
    void aSnapshotRefreshesTheLoadedRows() {
        PageHost host;
        host.feed = {row(0, "user", "go"), row(1, "end", "", "error")};
        auto tab = make_tab(host);
        tov::SessionView view = session(2);
        // The failed row is named by its feed index, here the "end" row. The snapshot and not the
        // row carries the message to send again, so the row can offer a retry only after the tab
        // has passed it on.
        view.failed_row = 1;
        view.retry_message = tov::PendingMessage{.key = "k1", .text = "go"};
        tab->Apply(view);
        load(tab->Feed());
        const FeedRowViewModel* end = tab->Feed().LoadedRows().back();
        QCOMPARE(end->Index(), 1);
        QVERIFY(end->showRetry());

        // A failed connection holds the retry back until its access is restored.
        view.failed_connection = "c1";
        // From here on only Apply is called. Count and revision stay as they were loaded, so the
        // change has to reach the row without a page being read.
        tab->Apply(view);
        QVERIFY(!end->showRetry());
        view.failed_connection.reset();
        tab->Apply(view);
        QVERIFY(end->showRetry());

        // The retry is gone.
        view.retry_message.reset();
        tab->Apply(view);
        QVERIFY(!end->showRetry());
    }

    void previousReadsTheEarlierPage() {
        PageHost host;
        host.feed = plain_feed(400);
        auto tab = make_tab(host);
        tab->Apply(session(400));
        load(tab->Feed());
        QVERIFY(tab->followsTail());
        QVERIFY(tab->hasPrevious());
        QSignalSpy scrolled(tab.get(), &SessionTabViewModel::scrollRequested);
        // From the tail page at 350 the step back is one page, to 300. The view is asked to scroll
        // to the first row that was added, and the tab stops following the end.
        tab->previous()->execute();
        QCOMPARE(host.requests, (Requests{{350, 50}, {300, 50}}));
        QVERIFY(!tab->followsTail());
        QCOMPARE(scrolled.size(), 1);
        QCOMPARE(scrolled.at(0).at(0).toInt(), 300);
        QVERIFY(tab->hasNext());

        // On the first page it reads page 0 again.
        tab->Feed().JumpAsync(3, [] {});
        // The jump to row 3 has already read page 0. The list is cleared so that the next check
        // sees only what previous() sends: an offset held at 0, not -50.
        host.requests.clear();
        tab->previous()->execute();
        QCOMPARE(host.requests, (Requests{{0, 50}}));
    }

    void aJumpBeforeTheFirstSnapshotWaitsForIt() {
        PageHost host;
        host.feed = plain_feed(400);
        auto tab = make_tab(host);
        // The number of rows is not known yet, so no page can be chosen and no request may go out.
        // The target is kept and the first load after a snapshot uses it instead of reading the
        // tail.
        tab->Feed().JumpAsync(137, [] {});
        QVERIFY(host.requests.empty());
        tab->Apply(session(400));
        load(tab->Feed());
        QCOMPARE(host.requests, (Requests{{100, 50}}));
        QVERIFY(!tab->Feed().PendingJump());
    }

    void aFollowedFeedReadsWhatIsNew() {
        PageHost host;
        host.feed = plain_feed(150);
        auto tab = make_tab(host);
        tab->Apply(session(150));
        SessionFeed& feed = tab->Feed();
        load(feed);
        // The first read of a followed feed is its tail page, 150 - 50 = 100.
        QCOMPARE(host.requests, (Requests{{100, 50}}));

        // 30 new rows: one request for the page that ends with them, appended.
        host.requests.clear();
        host.feed = plain_feed(180);
        // 30 rows were added but the revision moved by one only, so the feed cannot tell that
        // nothing else changed. It reads the page that ends with the new rows, 180 - 50 = 130, and
        // thereby rows 130 to 149 a second time.
        tab->Apply(session(180, "idle", 2));
        load(feed);
        QCOMPARE(host.requests, (Requests{{130, 50}}));
        // Rows 100 to 149 from the first read and 130 to 179 from the second make 100 to 179,
        // which is 80 rows. The overlap is merged by index and not appended twice.
        QCOMPARE(feed.LoadedRows().size(), std::size_t(80));
        QCOMPARE(feed.LoadedTail(), 179);
        QVERIFY(!feed.MoreToFollow());

        // 250 new rows: the window moves to the last page instead.
        host.requests.clear();
        host.feed = plain_feed(430);
        tab->Apply(session(430, "idle", 3));
        load(feed);
        QCOMPARE(host.requests, (Requests{{380, 50}}));
        QCOMPARE(indexes(feed).front(), 380);
        QVERIFY(tab->followsTail());
    }

    // The feed's revision moves by one for every row written, new or again: a read that follows
    // new rows takes only them when the revision moved by as many as rows were added, and the
    // last shown rows with them when it says a row was written again, or it cannot say.
    void aFollowedFeedReadsOnlyTheNewRowsWhenNoneWasWrittenAgain() {
        // Each case starts with 60 rows read at revision 60 and adds two. A revision of 62
        // accounts for exactly these two writes, so the read starts at row 60. In the other cases
        // the difference does not match or is not known, and the read takes the whole page that
        // ends with the new rows: 62 - 50 = 12.
        struct Case {
            const char* name;
            std::int64_t revision;  // after two rows added to the 60 read at revision 60
            bool forget;            // the host was connected again meanwhile
            Requests read;
        };
        const Case cases[] = {
            {"rows added", 62, false, {{60, 50}}},
            {"a row written again beside them", 63, false, {{12, 50}}},
            {"the revision went back (a host started again)", 3, false, {{12, 50}}},
            {"no revision known", 62, true, {{12, 50}}},
        };
        for (const Case& c : cases) {
            PageHost host;
            host.feed = plain_feed(60);
            auto tab = make_tab(host);
            tab->Apply(session(60, "idle", 60));
            SessionFeed& feed = tab->Feed();
            load(feed);
            FeedRowViewModel* shown = feed.LoadedRows().back();
            host.requests.clear();
            host.feed = plain_feed(62);
            // The text changes in every case, including the one whose revision does not show it.
            // Whether the shown row has the new text then tells whether row 59 was read again.
            host.feed[59].text = "row 59, written again";
            if (c.forget) feed.ForgetFeedRevision();
            tab->Apply(session(62, "idle", c.revision));
            load(feed);
            QVERIFY2(host.requests == c.read, c.name);
            QCOMPARE(feed.LoadedTail(), 61);
            // The window ends with row 61, so the third row from the end is row 59. It has to be
            // the same view model, whether it was read again or not.
            QCOMPARE(feed.LoadedRows().at(feed.LoadedRows().size() - 3), shown);
            const bool read_again = c.read.front().first < 60;
            QCOMPARE(shown->Row().text == "row 59, written again", read_again);
        }
    }

    // A page inside a round that is longer than the window is extended back only as far as the
    // window holds: the round is shown from inside, not read whole into the window.
    void aLongRoundIsShownFromInsideTheWindow() {
        // One round of 1000 rows whose only start is row 0. Any page read from its end begins
        // inside the round, so only the window's size can stop the search for the start.
        PageHost host;
        const std::int32_t count = 1000;
        host.feed.push_back(row(0, "user", "go"));
        for (std::int32_t i = 1; i < count - 1; ++i)
            host.feed.push_back(row(i, i % 2 ? "agent" : "tool", "step"));
        host.feed.push_back(row(count - 1, "end"));
        auto tab = make_tab(host);
        tab->Apply(session(count));
        SessionFeed& feed = tab->Feed();
        load(feed);
        QCOMPARE(feed.LoadedRows().size(), std::size_t(SessionFeed::kWindowRows));
        QCOMPARE(indexes(feed).front(), count - SessionFeed::kWindowRows);
        QCOMPARE(feed.LoadedTail(), count - 1);
        // The tail page and three more before it make 200 rows, a full window. Row 0 is still 800
        // rows away and is not asked for.
        QCOMPARE(host.requests, (Requests{{950, 50}, {900, 50}, {850, 50}, {800, 50}}));
        QVERIFY(tab->followsTail());
    }

    // A feed followed past its window: the rows that leave its front go there, new ones come at
    // its end, and the rows that stay keep their places in the list the view shows (a row given
    // another item would have its view made again: every row of the window for each new row).
    void aFollowedFeedSlidesItsShownRows() {
        PageHost host;
        host.feed = plain_feed(SessionFeed::kPageSize);
        auto tab = make_tab(host);
        tab->Apply(session(SessionFeed::kPageSize));
        SessionFeed& feed = tab->Feed();
        load(feed);
        const auto& shown = feed.DisplayRows();
        auto* model = qobject_cast<QAbstractItemModel*>(feed.displayRows());
        // Three signals of the list model are watched: an item replaced in its place, items
        // removed, and items inserted. Together they show whether the list is slid or rebuilt,
        // which the final contents alone would not tell.
        QSignalSpy replaced(model, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        int inserted_inside = 0;
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [&](const QModelIndex&, int, int end) {
                             // Rows inserted at the end finish at the model's last row. Anything
                             // else was put in between rows already shown and is counted.
                             inserted_inside += end != model->rowCount() - 1;
                         });

        // 240 rows at the end, 40 more than the window holds. The feed grows by two rows a step,
        // from 52 up to 240.
        const std::int32_t last = SessionFeed::kWindowRows + 40;
        for (std::int32_t count = SessionFeed::kPageSize + 2; count <= last; count += 2) {
            host.feed = plain_feed(count);
            // The count also serves as the revision, so from one step to the next both move by
            // two, as they do when rows are only added.
            tab->Apply(session(count, "idle", count));
            load(feed);
        }
        QCOMPARE(feed.LoadedTail(), last - 1);
        QCOMPARE(indexes(feed).front(), 40);
        QCOMPARE(shown.size(), std::size_t(SessionFeed::kWindowRows));
        QCOMPARE(qobject_cast<FeedRowViewModel*>(shown.at(0))->Index(), 40);
        QCOMPARE(replaced.size(), 0);
        // The second argument of rowsRemoved is the first row removed; 0 means that the rows left
        // at the front.
        for (const auto& change : removed) QCOMPARE(change.at(1).toInt(), 0);
        // The window overflows from 202 rows on, and the steps 202, 204 up to 240 are 20. Each
        // takes the two oldest rows out in one removal.
        QCOMPARE(removed.size(), 20);
        QCOMPARE(inserted_inside, 0);
    }

    // An answered question and its call end while the reply arrives: the rows already shown
    // take their outcome in the same read that brings the new rows.
    void shownRowsChangeBesideNewRows() {
        PageHost host;
        host.feed = plain_feed(8);
        host.feed.push_back(row(8, "tool", "touch denied.txt", "pending"));
        host.feed.push_back(row(9, "permission", "touch denied.txt\n/work/app\n"));
        auto tab = make_tab(host);
        tab->Apply(session(10, "requires_action"));
        SessionFeed& feed = tab->Feed();
        load(feed);
        FeedRowViewModel* tool = feed.LoadedRows().at(8);
        FeedRowViewModel* permission = feed.LoadedRows().at(9);
        QCOMPARE(permission->Row().status, std::nullopt);

        host.feed[8].status = "cancelled";
        host.feed[9].status = "reject-once";
        host.feed.push_back(row(10, "agent", "Left it alone."));
        host.feed.push_back(row(11, "end", "end_turn", "end_turn"));
        host.requests.clear();
        // Two rows are new while the revision moves by one, so the read has to include the shown
        // rows. All twelve rows fit into one page, hence offset 0.
        tab->Apply(session(12, "idle", 2));
        load(feed);
        QCOMPARE(host.requests, (Requests{{0, 50}}));
        QCOMPARE(indexes(feed).back(), 11);
        // The question's view model is kept and updated. Its label comes from the status, where
        // "reject-once" reads as "Denied".
        QCOMPARE(feed.LoadedRows().at(9), permission);
        QCOMPARE(permission->Row().status, std::optional<std::string>("reject-once"));
        QCOMPARE(permission->permissionLabel(), QString("Denied"));
        QCOMPARE(tool->toolStatus(), QString("Cancelled"));
    }

    // The rows shown learn when the open question moves or closes, before any row is read again.
    void theOpenQuestionMovesWithoutReadingRowsAgain() {
        PageHost host;
        host.feed = plain_feed(10);
        host.feed[4].kind = "permission";
        host.feed[7].kind = "permission";
        auto tab = make_tab(host);
        tov::SessionView asking = session(10);
        // The question names the feed row that asks it, here row 4. Only that row may be answered,
        // though row 7 is a "permission" row too.
        asking.question = tov::Permission{"p1", "make", "/work/app", "", 4, std::nullopt, true};
        tab->Apply(asking);
        SessionFeed& feed = tab->Feed();
        load(feed);
        FeedRowViewModel* first = feed.LoadedRows().at(4);
        FeedRowViewModel* second = feed.LoadedRows().at(7);
        QVERIFY(first->canAnswer());
        QVERIFY(!second->canAnswer());

        host.requests.clear();
        tov::SessionView moved = asking;
        moved.question =
            tov::Permission{"p2", "make test", "/work/app", "", 7, std::nullopt, false};
        // Count and revision are unchanged, so no page is due. The answer buttons still have to
        // move from row 4 to row 7, or an answer would be offered on a row whose question is over.
        tab->Apply(moved);
        QVERIFY(host.requests.empty());
        QVERIFY(!first->canAnswer());
        QVERIFY(second->canAnswer());
        QCOMPARE(second->commandText(), QString("make test"));
        QVERIFY(!second->canAllowAlways());

        tov::SessionView closed = moved;
        closed.question.reset();
        tab->Apply(closed);
        QVERIFY(!second->canAnswer());
        // The closed question's command stays on its summary line.
        QCOMPARE(second->commandText(), QString("make test"));
    }

    // 250 new rows are more than the window's 200, so reading them page by page would only push
    // out rows nobody saw. The old rows are dropped and the last page, 400 - 50 = 350, is all that
    // is loaded. Compare the test with 200 new rows further down, which are followed to the end.
    void aFeedGrowingPastTheWindowMovesToTheLastPage() {
        PageHost host;
        host.feed = plain_feed(150);
        auto tab = make_tab(host);
        tab->Apply(session(150));
        load(tab->Feed());
        host.requests.clear();
        host.feed = plain_feed(400);
        tab->Apply(session(400, "idle", 2));
        load(tab->Feed());
        QCOMPARE(host.requests, (Requests{{350, 50}}));
        QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t(50));
    }

    // Items leave the display rows on every path (the window's front trimmed as it follows the
    // end, the window moved to the last page with its folded round, the streamed reply gone, a
    // pending card sent) and outlive the views that showed them: the tab says some left, a view
    // let go of in answer (as the feed's list does, laid out at once) goes first, then the items.
    void itemsThatLeaveTheFeedOutliveTheirViews_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("front trimmed") << "trim";
        QTest::newRow("moved to the last page") << "move";
        QTest::newRow("streamed reply gone") << "live";
        QTest::newRow("pending card sent") << "card";
    }
    void itemsThatLeaveTheFeedOutliveTheirViews() {
        QFETCH(QString, path);
        // The order in which the view and the items went.
        std::vector<QString> gone;
        PageHost host;
        auto tab = make_tab(host);
        SessionFeed& feed = tab->Feed();
        // Brings the host's feed to the given number of rows, cutting it or adding replies, then
        // applies the matching snapshot and loads. Rows a path has put in before are kept, so the
        // "move" path can place its finished round first.
        const auto grow = [&](std::int32_t count, const char* state = "idle") {
            host.feed.resize(std::size_t(std::min<std::int32_t>(count, host.feed.size())));
            for (auto i = std::int32_t(host.feed.size()); i < count; ++i)
                host.feed.push_back(row(i, "agent", "row " + std::to_string(i)));
            tab->Apply(session(count, state, count));
            load(feed);
        };
        std::vector<QPointer<QObject>> leaving;
        tov::SessionView state;
        std::function<void()> change;
        // The window is filled page by page to its limit with row 0 still at its front. Ten more
        // rows then push that row out.
        if (path == "trim") {
            for (std::int32_t count = SessionFeed::kPageSize; count <= SessionFeed::kWindowRows;
                 count += SessionFeed::kPageSize)
                grow(count);
            leaving = {feed.LoadedRows().front()};
            change = [&] { grow(SessionFeed::kWindowRows + 10); };
        } else if (path == "move") {
            // Rows 100 to 103 are a finished round, so its tool call is shown folded in a
            // RoundCalls item. With 150 rows the tail page starts exactly at row 100 and holds the
            // whole round.
            host.feed = plain_feed(100);
            for (auto r : {row(100, "user", "go"), row(101, "tool", "ls", "completed"),
                           row(102, "agent", "done"), row(103, "end", "", "end_turn")})
                host.feed.push_back(r);
            grow(150);
            const auto& items = feed.DisplayRows().items();
            const auto calls = std::ranges::find_if(
                items, [](QObject* item) { return qobject_cast<RoundCalls*>(item) != nullptr; });
            QVERIFY(calls != items.end());
            // Two kinds of item leave here: a row's view model and the fold made while grouping.
            // Both have to outlive their views.
            leaving = {feed.LoadedRows().front(), *calls};
            change = [&] { grow(400); };
        } else if (path == "live") {
            host.feed = plain_feed(10);
            state = session(10, "running");
            state.live_reply = "Hel";
            tab->Apply(state);
            load(feed);
            QVERIFY(feed.LiveReplyRow());
            leaving = {feed.LiveReplyRow()};
            change = [&] {
                state.state = "idle";
                state.live_reply.reset();
                tab->Apply(state);
                // Only the live reply and the state have changed, not the count or the revision,
                // so the load is forced to make the feed go over its rows.
                load(feed, true);
            };
        } else {
            host.feed = plain_feed(10);
            state = session(10);
            state.pending = {tov::PendingMessage{.key = "k-1", .text = "later"}};
            tab->Apply(state);
            load(feed);
            const auto& items = feed.DisplayRows().items();
            // The card for a waiting message stands at the end of the list, behind the stored
            // rows.
            QVERIFY(qobject_cast<PendingCard*>(items.back()));
            leaving = {items.back()};
            change = [&] {
                state.pending.clear();
                tab->Apply(state);
                load(feed, true);
            };
        }
        // The connections' context: they end with the test, before the tab.
        QObject watcher;
        for (const auto& item : leaving)
            QObject::connect(item, &QObject::destroyed, &watcher, [&] { gone.push_back("item"); });
        // Stands for the view of a list row. It has no parent and goes only through deleteLater,
        // called when the tab says that items were released.
        auto* view = new QObject;
        QObject::connect(view, &QObject::destroyed, &watcher, [&] { gone.push_back("view"); });
        QSignalSpy released(tab.get(), &SessionTabViewModel::feedItemsReleased);
        QObject::connect(tab.get(), &SessionTabViewModel::feedItemsReleased, view,
                         &QObject::deleteLater);
        // The change comes in a turn of the event loop, as a host's reply does.
        bool shown_after = true;
        // Deferred deletions run when the event loop gets control back. Making the change inside a
        // turn lets the test look at the items after they left the list and before any of them is
        // deleted.
        QTimer::singleShot(0, &watcher, [&] {
            change();
            // Right after the change each item has to be alive still and already out of the
            // displayed list. The QPointer turns null if an item was deleted too early.
            for (const auto& item : leaving)
                shown_after =
                    shown_after && item && !feed.DisplayRows().items().contains(item.data());
        });
        QTRY_COMPARE(gone.size(), leaving.size() + 1);
        QVERIFY(released.size() >= 1);
        QVERIFY(shown_after);
        // Deferred deletions run in the order they were asked for, so the view has to ask first.
        // An item deleted before its view would leave the view bound to a dead object.
        QCOMPARE(gone.front(), QStringLiteral("view"));
    }

    // The shell's load after a round's last snapshot follows every new row to the end, a page
    // a read, without waiting for a further snapshot; a read that brings nothing new stops it.
    void theShellsLoadFollowsANewRoundToItsEnd() {
        PageHost host;
        host.feed = plain_feed(100);
        SessionShellTab tab(make_tab(host).release());
        tab.session()->Apply(session(100));
        load(tab.session()->Feed());
        host.feed = plain_feed(300);
        tab.session()->Apply(session(300, "idle", 2));
        host.requests.clear();
        bool done = false;
        // One call on the shell tab has to read all four pages. The feed's own LoadAsync reads one
        // page a call, as the test of the full page shows.
        static_cast<SessionTabRole&>(tab).LoadAsync([&] { done = true; });
        QVERIFY(done);
        // The last page alone would leave a gap between row 99 and row 250, so reading goes on
        // from the first row that is missing: 100, 150, 200, 250.
        QCOMPARE(host.requests, (Requests{{100, 50}, {150, 50}, {200, 50}, {250, 50}}));
        QVERIFY(!tab.session()->Feed().MoreToFollow());
        QCOMPARE(indexes(tab.session()->Feed()).back(), 299);
    }

    // An agent that writes rows faster than a person reads them is followed at the feed's pace:
    // a snapshot far ahead within the pace reads nothing at once and is then followed to its
    // end, a page a pace; a snapshot a few rows ahead (a reply a person waits on) is read at once.
    void aFastAgentIsFollowedAtThePace() {
        PageHost host;
        host.feed = plain_feed(100);
        // A pace of 200 milliseconds in place of the 0 that the other tests use to have reads made
        // at once.
        auto tab = make_tab(host, 200);
        SessionFeed& feed = tab->Feed();
        tab->Apply(session(100, "running"));
        load(feed);
        QCOMPARE(host.requests, (Requests{{50, 50}}));

        host.requests.clear();
        host.feed = plain_feed(102);
        // Two rows ahead is little enough to be read at once, though the last read has only just
        // been made. The page is the one that ends with them, 102 - 50 = 52.
        tab->Apply(session(102, "running", 2));
        load(feed);
        QCOMPARE(host.requests, (Requests{{52, 50}}));

        host.requests.clear();
        host.feed = plain_feed(252);
        tab->Apply(session(252, "running", 3));
        QElapsedTimer waited;
        waited.start();
        // 150 rows ahead and inside the pace: the load calls back at once without having sent a
        // request. A caller must not take its callback as a sign that the tail has been reached.
        load(feed);
        QVERIFY(host.requests.empty());
        // No further snapshot or load comes from the test. The feed itself goes on reading while
        // the event loop runs, 50 rows at a time from row 102 to row 251.
        QTRY_COMPARE(feed.LoadedTail(), 251);
        // The clock starts a little after the previous read, so the bound is set below the pace of
        // 200.
        QVERIFY(waited.elapsed() >= 150);
        QCOMPARE(host.requests, (Requests{{102, 50}, {152, 50}, {202, 50}}));
        QVERIFY(!feed.MoreToFollow());
    }

    void aFullPageKeepsFollowingAndTheWindowStaysAt200Rows() {
        PageHost host;
        host.feed = plain_feed(100);
        auto tab = make_tab(host);
        tab->Apply(session(100));
        load(tab->Feed());
        host.feed = plain_feed(300);
        tab->Apply(session(300, "idle", 2));
        host.requests.clear();
        load(tab->Feed());
        // 200 rows are new and one load brings 50, so the feed has to say that more is waiting. A
        // caller that ignored this would stop at row 149.
        QVERIFY(tab->Feed().MoreToFollow());
        load(tab->Feed());
        load(tab->Feed());
        load(tab->Feed());
        QCOMPARE(host.requests, (Requests{{100, 50}, {150, 50}, {200, 50}, {250, 50}}));
        QVERIFY(!tab->Feed().MoreToFollow());
        // Rows 50 to 99 were loaded first and 100 to 299 came after, 250 in all. The oldest 50 are
        // dropped to keep to the window's limit, which leaves row 100 at the front.
        QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t(200));
        QCOMPARE(indexes(tab->Feed()).front(), 100);
        QCOMPARE(tab->Feed().WindowStart(), 100);
    }

    void aPageInsideARoundIsExtendedToItsStart() {
        PageHost host;
        host.feed = plain_feed(300);
        // Rows 96 to 104 are one round: "user" 96, then tools and replies, "end" 104; row 105
        // starts the next round.
        for (std::int32_t i = 90; i < 110; ++i) host.feed[std::size_t(i)] = row(i, "tool", "ls");
        // The three rows are written over the tool rows just set, so the order matters. They make
        // a round that starts four rows before a page's boundary at 100 and ends four rows after
        // it.
        host.feed[96] = row(96, "user", "go");
        host.feed[104] = row(104, "end", "", "end_turn");
        host.feed[105] = row(105, "user", "next");
        auto tab = make_tab(host);
        tab->Apply(session(300));
        tab->Feed().JumpAsync(120, [] {});
        // The page at 100 meets the "end" in row 104 before any "user" row, so its first rows
        // belong to a round that began earlier. The page before it is read to find that start.
        QCOMPARE(host.requests, (Requests{{100, 50}, {50, 50}}));
        // From the second page only the rows of that round are kept, from row 96 on. Rows 50 to 95
        // are dropped again, leaving 96 to 149, which is 54 rows.
        QCOMPARE(indexes(tab->Feed()).front(), 96);
        QCOMPARE(indexes(tab->Feed()).back(), 149);
        QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t(54));
        // The finished round folds its calls: a row inside it is revealed through the fold.
        auto* calls = qobject_cast<RoundCalls*>(tab->Feed().DisplayItem(100));
        QVERIFY(calls);
        // The fold holds the rows between the round's "user" row 96 and its "end" row 104. Asking
        // for row 100 gives the fold, since that row has no item of its own in the list.
        QCOMPARE(calls->Rows().front()->Index(), 97);
        QCOMPARE(calls->Rows().back()->Index(), 103);

        // A page whose first round start comes before any end is not extended.
        host.requests.clear();
        // Row 160 lies in the page at 150, and row 150 is itself a "user" row. No earlier page is
        // needed.
        tab->Feed().JumpAsync(160, [] {});
        QCOMPARE(host.requests, (Requests{{150, 50}}));
    }

    // The rows a snapshot adds are read when it reaches the desktop, while it waits in the
    // link's window; the load after its delivery takes that read instead of sending it again,
    // and the reply streaming after the new rows shows with them. A read for a state the
    // delivered one passed is taken on the way, and only the rows after it are read. A read the
    // window would not make at once is not sent ahead.
    void aReadSentAheadOfItsSnapshotIsTakenByItsLoad() {
        // Each case is one run of the same steps: a read ahead, perhaps a second change, the
        // snapshot's delivery, the load, and the release of a held reply. The three lists say
        // which pages may go out at which step, so a page read twice fails the case.
        struct Case {
            const char* name;
            bool hold;               // the read ahead is still under way at the delivery
            bool moved_again;        // another row came before the delivery
            bool browsing;           // the reader has left the tail
            std::int32_t added = 1;  // rows the snapshot adds
            Requests ahead;          // sent when the snapshot arrives
            Requests after;          // sent by the load after its delivery
            Requests released = {};  // sent once the read ahead is answered
            bool rewritten = false;  // a row already read was written again before the delivery
        };
        // In the two cases that differ only in "under way", the later row needs a request of its
        // own when the first read was answered before row 11 existed. When the read was held, the
        // host makes the reply at release, so rows 10 and 11 come together and nothing more is
        // sent.
        const Case cases[] = {
            {"answered before the delivery", false, false, false, 1, {{10, 50}}, {}},
            {"under way at the delivery", true, false, false, 1, {{10, 50}}, {}},
            {"the feed moved again", false, true, false, 1, {{10, 50}}, {{11, 50}}},
            {"moved again, under way", true, true, false, 1, {{10, 50}}, {}, {}},
            // The read ahead is let go: the rows around the one written again are read anyway.
            {"moved and a row written again",
             true,
             true,
             false,
             1,
             {{10, 50}},
             {{0, 50}},
             {},
             true},
            {"the reader browses", false, false, true, 1, {}, {{0, 50}}},
            {"a backlog followed at its pace", false, false, false, 5, {}, {{10, 50}}},
        };
        for (const Case& c : cases) {
            PageHost host;
            host.feed = plain_feed(10);
            auto tab = make_tab(host);
            tov::SessionView view = session(10, "running");
            tab->Apply(view);
            load(tab->Feed());
            // A reader who left the end is not shown new rows as they come, so nothing is read
            // ahead. The load after the snapshot reads the page as it would have without
            // ReadAhead.
            if (c.browsing) tab->SetFollowsTail(false);
            host.requests.clear();

            for (std::int32_t i = 0; i < c.added; ++i)
                host.feed.push_back(row(10 + i, i == 0 ? "user" : "tool", "go"));
            host.hold = c.hold;
            // Told of the count and the revision to come, before any Apply. One new row is fetched
            // from index 10 on; five at once are left to the load.
            tab->Feed().ReadAhead(10 + c.added, 1 + c.added);
            QVERIFY2(host.requests == c.ahead, c.name);
            host.requests.clear();
            // Only the read ahead is held. Whatever the load sends later is answered at once, so
            // the held request stays the only one waiting.
            host.hold = false;

            view.count = 10 + c.added;
            view.feed_revision = 1 + c.added;
            if (c.moved_again) {
                host.feed.push_back(row(11, "tool", "ls"));
                view.count = 12;
                // Three rows' worth of writes for two new rows, 1 to 4, means that a row was
                // written again. With 3 the two new rows explain the change fully.
                view.feed_revision = c.rewritten ? 4 : 3;
                // The second snapshot on its way sends no second read.
                tab->Feed().ReadAhead(view.count, view.feed_revision);
                QVERIFY2(host.requests.empty(), c.name);
            }
            view.live_reply = "Hel";
            tab->Apply(view);
            bool loaded = false;
            tab->Feed().LoadAsync(false, [&] { loaded = true; });
            QVERIFY2(host.requests == c.after, c.name);
            host.requests.clear();
            if (c.hold) {
                // If the load is waiting for the read ahead, it must not report that it is
                // finished, and the streaming reply must not appear before the rows it follows.
                if (c.after.empty()) QVERIFY2(!loaded && !tab->Feed().LiveReplyRow(), c.name);
                // In the case with a row written again the load has already read its own page.
                // This late reply then has to change nothing and send nothing.
                host.Release();
            }
            QVERIFY2(host.requests == c.released, c.name);
            QVERIFY2(loaded, c.name);
            // The reader who browses is checked for requests only; the tail and the live row below
            // concern a feed that is followed.
            if (c.browsing) continue;
            QCOMPARE(indexes(tab->Feed()).back(), view.count - 1);
            QCOMPARE(tab->Feed().LoadedRevision(), view.feed_revision);
            FeedRowViewModel* live = tab->Feed().LiveReplyRow();
            // The streaming reply takes the index after the last stored row, so it equals the
            // count.
            QVERIFY2(live && live->Index() == view.count, c.name);
            QVERIFY2(tab->Feed().DisplayRows().items().contains(live), c.name);
            QVERIFY2(!tab->Feed().Ahead().Pending(), c.name);
        }

        // A read under way when a snapshot arrives may bring its rows: none goes ahead of it.
        PageHost host;
        host.feed = plain_feed(10);
        auto tab = make_tab(host);
        tab->Apply(session(10, "running"));
        load(tab->Feed());
        host.hold = true;
        // A forced read goes out and is held, so it is under way when the next snapshot is
        // announced.
        tab->Feed().LoadAsync(true, [] {});
        QCOMPARE(host.Waiting(), std::size_t(1));
        host.feed.push_back(row(10, "user", "go"));
        // The held read may still bring row 10, so a second request would be wasted. The number
        // waiting stays at one.
        tab->Feed().ReadAhead(11, 2);
        QCOMPARE(host.Waiting(), std::size_t(1));
        host.Release();
        // It brought the row.
        QCOMPARE(indexes(tab->Feed()).back(), 10);
        // Row 10 is loaded by now and there is nothing to fetch. The host still holds its
        // requests, so one sent by mistake would be counted as waiting.
        tab->Feed().ReadAhead(11, 2);
        QCOMPARE(host.Waiting(), std::size_t(0));
    }

    void theLiveReplyBecomesTheStoredRow() {
        PageHost host;
        host.feed = plain_feed(10);
        auto tab = make_tab(host);
        tov::SessionView view = session(10, "running");
        view.live_reply = "Hel";
        view.choice = tov::ModelChoice{.provider = "p", .model = "m1", .connection = "c"};
        tab->Apply(view);
        load(tab->Feed());
        FeedRowViewModel* live = tab->Feed().LiveReplyRow();
        QVERIFY(live);
        // Rows 0 to 9 are stored; the live reply is shown under the index its stored row will get.
        QCOMPARE(live->Index(), 10);
        // The row is not stored yet, so its heading comes from the model in the snapshot's choice.
        QCOMPARE(live->label(), QStringLiteral("m1"));
        const auto& items = tab->Feed().DisplayRows().items();
        QVERIFY(items.contains(live));
        // While the session runs, the sign of work in progress stays below the streaming reply as
        // the last item.
        QVERIFY(qobject_cast<WorkActivity*>(items.back()));

        host.feed.push_back(row(10, "agent", "Hello"));
        view.count = 11;
        view.feed_revision = 2;
        view.live_reply.reset();  // stored: nothing streams any more
        tab->Apply(view);
        load(tab->Feed());
        // The stored row 10 goes into the object that showed the live text, and the feed no longer
        // has a live row. The view keeps its item through the change.
        QCOMPARE(tab->Feed().LoadedRows().back(), live);
        QCOMPARE(live->text(), QStringLiteral("Hello"));
        QVERIFY(!tab->Feed().LiveReplyRow());
        const auto shown = tab->Feed().DisplayRows().items();
        // One place in the list for the object, and below one row model with index 10. Together
        // they rule out the reply being shown twice, once live and once stored.
        QCOMPARE(std::count(shown.begin(), shown.end(), live), 1);
        int agents_at_10 = 0;
        for (QObject* item : shown) {
            if (auto* vm = qobject_cast<FeedRowViewModel*>(item); vm && vm->Index() == 10)
                ++agents_at_10;
        }
        QCOMPARE(agents_at_10, 1);
    }

    void aQueuedMessageInTheFeedShowsNoCard() {
        PageHost host;
        host.feed = plain_feed(3);
        // A stored message carries a key made from the agent's id and the key it had while
        // pending. The agent's id has to be that of the snapshot, or the two would not match.
        host.feed[2].key = PromptIdentity::ForKey(std::string("agent-1"), std::string("k1"));
        host.feed[2].kind = "user";
        auto tab = make_tab(host);
        tov::SessionView view = session(3);
        // Two of the three need no card for different reasons: the key of "k1" is found on row 2,
        // and "k3" is marked as being in the feed already. Only "k2" is still waiting.
        view.pending = {tov::PendingMessage{.key = "k1", .text = "one"},
                        tov::PendingMessage{.key = "k2", .text = "two"},
                        tov::PendingMessage{.key = "k3", .text = "three", .already_in_feed = true}};
        tab->Apply(view);
        load(tab->Feed());
        std::vector<std::string> cards;
        for (QObject* item : tab->Feed().DisplayRows().items()) {
            if (auto* card = qobject_cast<PendingCard*>(item)) cards.push_back(card->Message().key);
        }
        QCOMPARE(cards, (std::vector<std::string>{"k2"}));
    }

    void ofTwoQuickJumpsTheFirstReplyIsDropped() {
        PageHost host;
        host.feed = plain_feed(400);
        host.hold = true;
        auto tab = make_tab(host);
        tab->Apply(session(400));
        bool first = false, second = false;
        tab->Feed().JumpAsync(10, [&] { first = true; });
        tab->Feed().JumpAsync(220, [&] { second = true; });
        QCOMPARE(host.Waiting(), std::size_t(2));
        // The later request is answered first. Row 220 lies in the page at 200, which becomes the
        // window.
        host.Release(1);
        QVERIFY(second);
        QCOMPARE(indexes(tab->Feed()).front(), 200);
        // The first jump's reply is late and its rows are dropped, or the window would go back to
        // page 0. Its callback is still called, so nobody waits for it forever.
        host.Release(0);
        QVERIFY(first);
        QCOMPARE(indexes(tab->Feed()).front(), 200);
        QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t(50));
    }

    void rowsReadAgainBelowTheWindowStayInOrder() {
        PageHost host;
        host.feed = plain_feed(120);
        auto tab = make_tab(host);
        tab->Apply(session(120));
        tab->Feed().JumpAsync(110, [] {});
        QCOMPARE(indexes(tab->Feed()).front(), 100);
        // The page at 100 has only the 20 rows that exist, up to row 119. That leaves room for the
        // tail read below to bring rows in front of them.
        QCOMPARE(tab->Feed().LoadedRows().size(), std::size_t(20));
        host.requests.clear();
        // No row is new but the revision has moved, so the tail page is read again from 120 - 50 =
        // 70. Rows 70 to 99 come before the loaded ones and have to be put in front, not appended.
        tab->Apply(session(120, "idle", 2));
        load(tab->Feed());
        QCOMPARE(host.requests, (Requests{{70, 50}}));
        const auto got = indexes(tab->Feed());
        QCOMPARE(got.size(), std::size_t(50));
        QVERIFY(std::ranges::is_sorted(got));
        QCOMPARE(got.front(), 70);
    }

    void aReplyWithoutRowsReadsAgainNextTime() {
        PageHost host;
        auto tab = std::make_unique<SessionTabViewModel>(
            "/work/app", "0123456789abcdef0123456789abcdef",
            [&](const tov::TovCommand& command, CommandDone done) {
                // The host is used only as a place to keep the requests; each command is answered
                // with a failure.
                host.requests.emplace_back(command.offset, command.limit);
                done(tov::CommandReply::failure("no"));
            });
        tab->Apply(session(10));
        load(tab->Feed());
        // A failed read calls back like any other but leaves the loaded revision at -1. If it took
        // over the snapshot's revision, the next load would find nothing to do and the feed would
        // stay empty.
        QCOMPARE(tab->Feed().LoadedRevision(), std::int64_t(-1));
        load(tab->Feed());
        QCOMPARE(host.requests.size(), std::size_t(2));
    }
};

// Tests row view models made straight from feed rows, without a host or a tab. Update stands for a
// row read again or a question that changed, and the signal spies count what the view would hear.
class RowTest : public QObject {
    Q_OBJECT

  private slots:
    // 4096 characters are still shown whole. From 4097 on, the message is cut to its first 512
    // characters and an ellipsis until the reader asks for all of it.
    void aLongMessageShowsAPreview() {
        FeedRowViewModel exact(row(0, "user", std::string(4096, 'a')));
        QVERIFY(!exact.hasMessagePreview());
        QCOMPARE(exact.displayedMessage().size(), 4096);
        FeedRowViewModel longer(row(0, "user", std::string(4097, 'a')));
        QVERIFY(longer.hasMessagePreview());
        QCOMPARE(longer.displayedMessage(), QString(512, u'a') + QStringLiteral("\u2026"));
        longer.setShowFullMessage(true);
        QCOMPARE(longer.displayedMessage().size(), 4097);

        // A surrogate pair across unit 511/512 is not cut.
        const std::string text =
            std::string(511, 'a') + "\xF0\x9F\x98\x80" + std::string(4000, 'b');
        // The emoji takes the UTF-16 units 511 and 512. A cut after 512 units would leave half of
        // it, so the preview ends one unit earlier, after the 511 letters.
        FeedRowViewModel pair(row(0, "user", text));
        QCOMPARE(pair.displayedMessage(), QString(511, u'a') + QStringLiteral("\u2026"));
    }

    void aReplyLinksTheFilesItNames() {
        FeedRowViewModel reply(
            row(0, "agent", "Changed `src/main.c` and notes.xyz:\n```\nsrc/old.c\n```"));
        // The path in backticks becomes a link and loses the backticks. The name with an extension
        // not taken for a file's stays plain, and so does the path inside the code fence, where
        // link syntax would show as text.
        QCOMPARE(
            reply.replyMarkdown(),
            QStringLiteral("Changed [src/main.c](src/main.c) and notes.xyz:\n```\nsrc/old.c\n```"));
        QSignalSpy changed(&reply, &FeedRowViewModel::textChanged);
        // The links have to be made again from the new text. A result kept from the first one
        // would still name src/main.c.
        reply.Update(row(0, "agent", "See README.md"), std::nullopt);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reply.replyMarkdown(), QStringLiteral("See [README.md](README.md)"));
    }

    void headingsFollowTheKind() {
        // A hook's message is stored as a "user" row. The hook's name alone tells it from
        // something the person wrote, and changes its heading.
        tov::FeedRow hook = row(0, "user", "fix it");
        hook.hook_name = "lint";
        QCOMPARE(FeedRowViewModel(hook).label(), QStringLiteral("Hook: lint \u00B7 1/1"));
        QVERIFY(FeedRowViewModel(hook).isHookFeedback());
        FeedRowViewModel tool(row(1, "tool", "ls", "in_progress"));
        QCOMPARE(tool.label(), QStringLiteral("Command \u00B7 Running"));
        // The failure is read from the status whatever the row's kind: an "agent" row with
        // "failed" reports it too.
        QVERIFY(FeedRowViewModel(row(1, "agent", "x", "failed")).toolFailed());
        QCOMPARE(FeedRowViewModel(row(2, "agent", "x")).label(), QStringLiteral("Unknown model"));
        QCOMPARE(FeedRowViewModel(row(2, "user", "x")).label(), QStringLiteral("You"));
        // A kind the program does not know still gets a heading, so such a row is shown and not
        // lost.
        QCOMPARE(FeedRowViewModel(row(2, "mystery", "x")).label(),
                 QStringLiteral("System message"));
        FeedRowViewModel end(row(3, "end", "error", "error"));
        QVERIFY(end.isRoundError());
        QCOMPARE(end.serviceText(), end.label());
    }

    void outputIsMadeReadable() {
        const auto f = [](const char* text) {
            return FeedRowViewModel::FormatOutput(QString::fromUtf8(text));
        };
        // The two streams are joined, stdout first. Windows line ends become plain ones and the
        // line end that closes a stream is not doubled: "a\r\n" and "b" give "a\nb".
        QCOMPARE(f(R"({"exitCode":1,"stdout":"a\r\n","stderr":"b"})"),
                 std::optional<QString>(QStringLiteral("a\nb")));
        // A command that printed nothing has an output that is empty. That differs from a row
        // without any output, which gives no value at all further down.
        QCOMPARE(f(R"({"exitCode":0,"stdout":"","stderr":""})"), std::optional<QString>(QString()));
        const char* refused =
            "{\"exitCode\":1,\"stdout\":\"\",\"stderr\":\"bash: /o/x: Permission denied\\n\","
            "\"sandbox\":\"The sandbox kept this command's writes inside the workspace: /o/x is "
            "outside it.\"}";
        // The sandbox's note is not part of the command's streams: it is told apart.
        QCOMPARE(f(refused),
                 std::optional<QString>(QStringLiteral("bash: /o/x: Permission denied")));
        QCOMPARE(FeedRowViewModel::SandboxNote(QString::fromUtf8(refused)),
                 QStringLiteral("The sandbox kept this command's writes inside the workspace: /o/x "
                                "is outside it."));
        QCOMPARE(FeedRowViewModel::SandboxNote(QStringLiteral(R"({"exitCode":0,"stdout":"",)"
                                                              R"("stderr":""})")),
                 QString());
        // The note counts only beside a command's result. An object with nothing but a "sandbox"
        // entry is not one, so no note is taken from it.
        QCOMPARE(FeedRowViewModel::SandboxNote(QStringLiteral(R"({"sandbox":"x"})")), QString());
        QCOMPARE(FeedRowViewModel::SandboxNote(std::nullopt), QString());
        QCOMPARE(f(R"({"error":"x"})"), std::optional<QString>(QStringLiteral("x")));
        // JSON that was cut off cannot be parsed. It is shown as it came, so the reader loses
        // nothing.
        QCOMPARE(f(R"({"exitCode":0,"stdout":)"),
                 std::optional<QString>(QStringLiteral(R"({"exitCode":0,"stdout":)")));
        QCOMPARE(f("plain"), std::optional<QString>(QStringLiteral("plain")));
        QCOMPARE(FeedRowViewModel::FormatOutput(std::nullopt), std::optional<QString>());
        const QString notice = QStringLiteral(
            "[Brelk Code notification] Background task 0123456789abcdef0123456789abcdef (npm "
            "test): {\"error\":\"boom\"}");
        // Only the JSON at the end of the line is replaced, by its error text on a line of its
        // own. The task's id and the command in brackets before it stay.
        QCOMPARE(FeedRowViewModel::FormatNoticeLine(notice),
                 QStringLiteral("[Brelk Code notification] Background task "
                                "0123456789abcdef0123456789abcdef (npm test):\nboom"));
    }

    void aCommandWithFileChangesReadsAsItsStreamsAndItsExitCode() {
        // What the agent reports for "echo hi > out.txt; ls": the files it changed and its result.
        tov::FeedRow r = row(4, "tool", "echo hi > out.txt; ls", "completed");
        r.changes = std::vector<tov::FileChange>{{.path = "out.txt", .added = 1, .lines = {"+hi"}}};
        r.output =
            R"({"eventId":6,"exitCode":0,"stderr":"","stdout":"hi\nout.txt\n","timedOut":false})";
        FeedRowViewModel done(r);
        // Of the whole result only stdout is left to show, since stderr is empty. The line end
        // after the last line is dropped.
        QCOMPARE(done.output(), QStringLiteral("hi\nout.txt"));
        QVERIFY(done.hasOutput());
        // Exit code 0 gives no text; the second case table row by row shows when one appears, such
        // as "Exited (2)".
        QCOMPARE(done.exitText(), QString());
        QCOMPARE(done.changeSummary(), QStringLiteral("out.txt +1 \u22120"));
        QVERIFY(done.hasToolResponse());
        // The formatted output does not replace the original, which is still there as JSON.
        QVERIFY(done.rawOutput().startsWith(u'{'));

        // A row's status alone does not settle its word. "cancelled" reads as "Denied", as a
        // policy's rule or as "Cancelled", depending on the error text beside it. An empty rule in
        // the brackets reads as "Policy: Deny". A null in "shown" leaves the output unchecked for
        // that case.
        struct Case {
            const char* status;
            const char* output;
            const char* shown;
            const char* exit;
            const char* word;
        };
        const Case cases[] = {
            {"failed",
             R"({"exitCode":2,"stdout":"","stderr":"ls: cannot access 'x'\n","timedOut":false})",
             "ls: cannot access 'x'", "Exited (2)", "Error"},
            {"cancelled", R"({"error":"The user declined this command."})",
             "The user declined this command.", "", "Denied"},
            {"cancelled",
             R"({"error":"Blocked by command policy (command rule 'rm -rf /'). Do not attempt to bypass or work around this restriction; report the limitation to the user."})",
             "Blocked by command policy (command rule 'rm -rf /'). Do not attempt to bypass or "
             "work around this "
             "restriction; report the limitation to the user.",
             "", "Policy: command rule 'rm -rf /'"},
            {"failed",
             R"({"error":"Blocked by command policy (): this action requires user approval, which is unavailable in non-interactive mode. Do not attempt to bypass or work around this restriction; report it to the user."})",
             nullptr, "", "Policy: Deny"},
            {"cancelled", R"({"error":"Command cancelled."})", "Command cancelled.", "",
             "Cancelled"},
            {"completed", "plain words", "plain words", "", "Succeeded"},
        };
        for (const Case& c : cases) {
            tov::FeedRow t = row(5, "tool", "cmd", std::string(c.status));
            t.output = c.output;
            FeedRowViewModel vm(t);
            if (c.shown) QCOMPARE(vm.output(), QString::fromUtf8(c.shown));
            QCOMPARE(vm.exitText(), QString::fromUtf8(c.exit));
            QCOMPARE(vm.toolStatus(), QString::fromUtf8(c.word));
            // The heading repeats the word from toolStatus, so the two have to be derived the same
            // way.
            QCOMPARE(vm.label(), QStringLiteral("Command \u00B7 ") + QString::fromUtf8(c.word));
        }
    }

    void theTimeOfAMessageFollowsTheInterfaceCulture() {
        tov::FeedRow r = row(0, "user", "hi");
        // The time is set in the machine's own zone and stored as UTC. The row has to turn it
        // back, so the test expects 21:35 wherever it runs.
        const QDateTime local(QDate(2026, 12, 27), QTime(21, 35), Qt::LocalTime);
        r.timestamp = tov::codec::UtcTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
        // A default-made QLocale is the current default, kept here because the loop changes it for
        // the whole process and later tests should see the old one.
        const QLocale before;
        for (const auto& [name, shown] :
             {std::pair{"en_US", "9:35\u202fPM"}, std::pair{"de_DE", "21:35"}}) {
            QLocale::setDefault(QLocale(QString::fromLatin1(name)));
            const QString time = FeedRowViewModel(r).messageTime();
            QCOMPARE(time, QLocale().toString(QTime(21, 35), QLocale::ShortFormat));
            // Locale data differ in the space before "PM", a narrow no-break one or a plain one.
            // Both are accepted.
            QVERIFY2(time == QString::fromUtf8(shown) ||
                         time == QString::fromUtf8(shown).replace(u'\u202f', u' '),
                     qPrintable(time));
        }
        QLocale::setDefault(before);
    }

    void aCommandThatWaitsForTheUsersAnswerIsNotRunning() {
        // A "pending" status alone reads as "Running". Only an open question turns it into
        // waiting, so the row needs both.
        FeedRowViewModel tool(row(6, "tool", "rm build", "pending"));
        QCOMPARE(tool.toolStatus(), QStringLiteral("Running"));
        QSignalSpy status(&tool, &FeedRowViewModel::statusChanged);
        // The question names row 7, where it is asked, and not the tool's own row 6. The command
        // text is the same in both.
        const tov::Permission question{.id = "q1", .command = "rm build", .row = 7};
        tool.Update(tool.Row(), question);
        QCOMPARE(status.count(), 1);
        QVERIFY(tool.toolWaiting());
        QCOMPARE(tool.toolStatus(), QStringLiteral("Waiting for permission"));
        QCOMPARE(tool.accessibleName(),
                 QStringLiteral("Command \u00B7 Waiting for permission. rm build"));
        // Allowed: the call starts while the question closes.
        tov::FeedRow running = tool.Row();
        running.status = "in_progress";
        // The new status and the closed question come in one Update, so the row goes from waiting
        // to running without a state in between.
        tool.Update(running, std::nullopt);
        QVERIFY(!tool.toolWaiting());
        QCOMPARE(tool.toolStatus(), QStringLiteral("Running"));
        // A started call stays "Running" while another question is open.
        tool.Update(running, question);
        // The status is now "in_progress", so an open question no longer concerns this call, even
        // with the same command.
        QCOMPARE(tool.toolStatus(), QStringLiteral("Running"));
    }

    void changedFilesAreSummed() {
        tov::FeedRow r = row(0, "tool", "edit");
        r.changes = std::vector<tov::FileChange>{{.path = "a.cpp", .added = 3, .removed = 1},
                                                 {.path = "b.cpp"},
                                                 {.path = "c.cpp", .added = 1}};
        FeedRowViewModel vm(r);
        // Two files are named and the rest become an ellipsis: c.cpp is not shown. A file without
        // counted lines, like b.cpp, stands without numbers.
        QCOMPARE(vm.changeSummary(), QStringLiteral("a.cpp +3 \u22121 \u00B7 b.cpp \u2026"));
        // The row has no output at all; the changed files are enough to make it one with a
        // response to open.
        QVERIFY(vm.hasToolResponse());
    }

    void theQuestionIsRetold() {
        // The stored question is one text of three lines: the command, the folder and a
        // description. These are read back from it when no open question is given.
        tov::FeedRow r = row(4, "permission", "rm -rf build\n/work/app\nTimeout: 30 s.");
        FeedRowViewModel vm(r);
        QCOMPARE(vm.commandText(), QStringLiteral("rm -rf build"));
        QCOMPARE(vm.directoryText(), QStringLiteral("/work/app"));
        // A timeout with a number loses its closing full stop. "soon" below is no number, so that
        // line is left as it was written.
        QCOMPARE(vm.description(), QStringLiteral("Timeout: 30 s"));
        FeedRowViewModel odd(row(4, "permission", "a\nb\nTimeout: soon s."));
        QCOMPARE(odd.description(), QStringLiteral("Timeout: soon s."));

        tov::Permission question{
            .id = "q1", .command = "make", .directory = "/w", .description = "d", .row = 4};
        QSignalSpy changed(&vm, &FeedRowViewModel::questionChanged);
        vm.Update(r, question);
        QVERIFY(vm.canAnswer());
        QCOMPARE(vm.accessibleName(), QStringLiteral("Allow command? ") + vm.text());
        // The question now belongs to row 9, so row 4 cannot be answered any more. It keeps the
        // command and folder the question gave it, in place of those in its own text.
        question.row = 9;
        vm.Update(r, question);
        QVERIFY(!vm.canAnswer());
        QCOMPARE(vm.commandText(), QStringLiteral("make"));
        QCOMPARE(vm.directoryText(), QStringLiteral("/w"));
        QCOMPARE(changed.size(), 2);
        vm.Update(r, question);
        // Two signals for two changes, the opening and the move. An Update with the same question
        // adds none, so the view is not refreshed for nothing.
        QCOMPARE(changed.size(), 2);
    }

    void aFailedConnectionNamesTheProvider() {
        FeedRowViewModel end(row(5, "end", "", "error"));
        // Without a provider's name the sentence speaks of "The provider". The next call gives one
        // and the name takes its place.
        end.SetRecovery(true, true, false, std::nullopt, std::nullopt);
        QCOMPARE(end.serviceText(),
                 QStringLiteral("Request failed. The provider rejected the key or sign-in."));
        end.SetRecovery(true, true, false, std::string("Acme"), std::nullopt);
        QCOMPARE(end.serviceText(),
                 QStringLiteral("Request failed. Provider Acme rejected the key or sign-in."));
        QSignalSpy restored(&end, &FeedRowViewModel::restoredChanged);
        // Once the connection works again the error text goes and the retry comes back, announced
        // by a single signal.
        end.SetRecovery(true, false, true, std::string("Acme"), std::string("k"));
        QCOMPARE(restored.size(), 1);
        QVERIFY(!end.showError());
        QVERIFY(end.showRetry());
    }

    void anEqualRowAnnouncesNothing() {
        tov::FeedRow r = row(1, "agent", "hi");
        FeedRowViewModel vm(r);
        QSignalSpy text(&vm, &FeedRowViewModel::textChanged);
        QSignalSpy name(&vm, &FeedRowViewModel::accessibleNameChanged);
        vm.Update(r, std::nullopt);
        // Each read hands shown rows to Update, changed or not. Signals for equal rows would make
        // the view lay out the whole page again.
        QCOMPARE(text.size() + name.size(), 0);
        r.text = "hello";
        vm.Update(r, std::nullopt);
        QCOMPARE(text.size(), 1);
    }
};

// Tests RoundFeed::Group alone, on rows made by hand. Its second argument is the list it returned
// before: items still fitting are used again, and the tests compare pointers to see that.
class GroupTest : public QObject {
    Q_OBJECT

  private:
    // Group works with plain pointers, so something has to keep the rows alive. They stay here
    // until the test object is destroyed, after the last test.
    std::vector<std::unique_ptr<FeedRowViewModel>> owned_;

    std::vector<FeedRowViewModel*> rows(const std::vector<tov::FeedRow>& feed) {
        std::vector<FeedRowViewModel*> out;
        for (const auto& r : feed) {
            // Each row has its own allocation, so the pointers given out stay valid when owned_
            // grows.
            owned_.push_back(std::make_unique<FeedRowViewModel>(r));
            out.push_back(owned_.back().get());
        }
        return out;
    }

  private slots:
    void aFinishedRoundFoldsItsCalls() {
        QObject owner;
        auto vms =
            rows({row(0, "user", "go"), row(1, "agent", "a"), row(2, "tool", "ls", "completed"),
                  row(3, "agent", "done"), row(4, "end", "", "end_turn"), row(5, "user", "again"),
                  row(6, "tool", "x", "failed"), row(7, "end", "", "error")});
        const auto items = RoundFeed::Group(vms, {}, &owner);
        // Eight rows become six items. The first round gives its message, a fold of rows 1 and 2,
        // and its last reply; its successful end is left out. The second gives its message, a fold
        // of the failed call, and the end with the error.
        QCOMPARE(items.size(), std::size_t(6));
        QCOMPARE(items[0], vms[0]);
        auto* calls = qobject_cast<RoundCalls*>(items[1]);
        QVERIFY(calls);
        QCOMPARE(calls->accessibleName(), QStringLiteral("Intermediate calls"));
        QCOMPARE(calls->Rows(), (std::vector<FeedRowViewModel*>{vms[1], vms[2]}));
        // The last reply before the end is the round's answer and stays outside the fold. The
        // earlier reply in row 1 counts as a step on the way.
        QCOMPARE(items[2], vms[3]);
        QCOMPARE(items[3], vms[5]);
        QVERIFY(qobject_cast<RoundCalls*>(items[4]));
        QCOMPARE(items[5], vms[7]);  // an error end shows; a successful one never does

        // Given its own earlier result, Group has to return the same fold objects, not equal new
        // ones. The view would otherwise close a fold that the reader had opened.
        const auto again = RoundFeed::Group(vms, items, &owner);
        QCOMPARE(again, items);
    }

    void anOpenRoundShowsEveryRow() {
        QObject owner;
        auto vms = rows({row(0, "user", "go"), row(1, "tool", "ls"), row(2, "agent", "a")});
        const auto items = RoundFeed::Group(vms, {}, &owner);
        // Without an "end" row nothing is folded, so a round can be watched while it runs.
        QCOMPARE(items, (std::vector<QObject*>{vms[0], vms[1], vms[2]}));
    }

    void modelAndEffortRowsCutRounds() {
        QObject owner;
        auto vms =
            rows({row(0, "user", "go"), row(1, "tool", "ls"), row(2, "model", "m2"),
                  row(3, "effort", "high"), row(4, "tool", "pwd"), row(5, "end", "", "end_turn")});
        // The change of model splits the round. The call before it has no "end" in its own part
        // and is shown as it is; the one after it is followed by the end and is folded. With the
        // message, the two settings rows and no successful end that makes five items.
        const auto items = RoundFeed::Group(vms, {}, &owner);
        QCOMPARE(items.size(), std::size_t(5));
        QCOMPARE(items[1], vms[1]);
        QCOMPARE(items[2], vms[2]);
        QCOMPARE(items[3], vms[3]);
        QCOMPARE(qobject_cast<RoundCalls*>(items[4])->Rows(),
                 (std::vector<FeedRowViewModel*>{vms[4]}));
    }

    void thoughtsGrowInPlace() {
        QObject owner;
        auto vms = rows({row(0, "user", "go"), row(3, "thinking", "a"), row(5, "agent", "x"),
                         row(7, "thinking", "b"), row(8, "agent", "y"), row(9, "thinking", "c")});
        // The sixth row, a third thought, is left out at first and serves as the row that arrives
        // later.
        std::vector<FeedRowViewModel*> first(vms.begin(), vms.begin() + 5);
        const auto items = RoundFeed::Group(first, {}, &owner);
        auto* thoughts = qobject_cast<RoundThoughts*>(items[1]);
        QVERIFY(thoughts);
        // Both thoughts are gathered where the first one stood, although a reply lies between
        // them. Five rows thus give four items: the message, the thoughts and two replies.
        QCOMPARE(thoughts->Rows(), (std::vector<FeedRowViewModel*>{vms[1], vms[3]}));
        QCOMPARE(items.size(), std::size_t(4));
        QSignalSpy grew(thoughts, &RoundThoughts::rowsChanged);
        const auto later = RoundFeed::Group(vms, items, &owner);
        // The new thought joins the item already shown, which announces it once. Grouping the same
        // rows again has to stay silent.
        QCOMPARE(later[1], thoughts);
        QCOMPARE(thoughts->Rows().size(), std::size_t(3));
        QCOMPARE(grew.size(), 1);
        RoundFeed::Group(vms, later, &owner);
        QCOMPARE(grew.size(), 1);
    }

    void theChangesHeader() {
        tov::RoundFileChanges changes;
        changes.net = {{.path = "a", .added = 6, .removed = 1},
                       {.path = "b", .added = 4, .removed = 3},
                       {.path = "c", .counts_unavailable = true}};
        // The sums are 6 + 4 added and 1 + 3 removed. The file without counts is still one of the
        // three, so the header says that the line count is partial.
        QCOMPARE(RoundChangesViewModel::CreateHeader(changes).Text(),
                 QStringLiteral("Files changed: 3 \u00B7 +10 \u22124 (partial line count)"));
        const RoundChangesHeader empty = RoundChangesViewModel::CreateHeader({});
        // No files and nothing missing gives plain zeros. The parts are separate fields, with
        // their spaces and signs in them, and Text joins them.
        QCOMPARE(empty,
                 (RoundChangesHeader{QStringLiteral("Files changed: 0 \u00B7 "),
                                     QStringLiteral("+0"), QStringLiteral(" \u22120"), QString()}));
        tov::RoundFileChanges incomplete;
        // Here the list itself is known to be incomplete and has no counted file. Zeros would
        // claim that nothing changed, so the number fields stay empty.
        incomplete.incomplete = true;
        QCOMPARE(
            RoundChangesViewModel::CreateHeader(incomplete),
            (RoundChangesHeader{
                QStringLiteral("Files changed: 0 \u00B7 line count unavailable"), {}, {}, {}}));
    }
};

// Builds an agent's session folder in a temporary directory: images under "attachments", each
// named by its hash, and the journal "events.jsonl", one JSON object a line. The tests go from
// checking one token, through reading files and the journal, to a page that shows its image.
class ImageTest : public QObject {
    Q_OBJECT

  private:
    // An image's id is the SHA-256 of its bytes in upper-case hex. The case matters, as the next
    // test but one shows.
    static std::string upper_hash(const std::string& bytes) {
        return QString::fromStdString(platform::sha256_hex(bytes)).toUpper().toStdString();
    }

    static void write(const QString& path, const std::string& bytes) {
        // Opening for writing empties an existing file, so a second write to a path replaces its
        // content.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }

    // One journal line for a user message with the given number of images. The ids have the right
    // form but are no file's hash, which is enough where only the journal is read. Leaving out the
    // offsets gives a line that must be refused.
    static std::string journal_line(const std::string& id, int attachments,
                                    bool withOffset = true) {
        std::string list;
        for (int i = 0; i < attachments; ++i) {
            if (i) list += ",";
            list += "{\"name\":\"a" + std::to_string(i) + ".png\",\"id\":\"" +
                    std::string(64, 'A') + "\"";
            if (withOffset) list += ",\"offset\":" + std::to_string(i);
            list += "}";
        }
        return "{\"kind\":\"message\",\"data\":{\"role\":\"user\",\"id\":\"" + id +
               "\",\"_brelk_attachments\":[" + list + "]}}\n";
    }

  private slots:
    void validTokens() {
        const std::string id(64, 'a');
        const QString text = QStringLiteral("see [shot.PNG] now");
        // The offset points at the opening bracket: "see " is four characters long. The extension
        // may be in capitals.
        QVERIFY(SentImage::Valid({"shot.PNG", id, 4}, text));
        // Each of these breaks one condition: an offset that misses the bracket, a kind of image
        // not accepted, an offset at the end of the text, and an id of 63 characters where 64 are
        // needed.
        QVERIFY(!SentImage::Valid({"shot.PNG", id, 5}, text));
        QVERIFY(!SentImage::Valid({"shot.gif", id, 4}, QStringLiteral("see [shot.gif] now")));
        QVERIFY(!SentImage::Valid({"shot.PNG", id, int(text.size())}, text));
        QVERIFY(!SentImage::Valid({"shot.PNG", std::string(63, 'a'), 4}, text));
    }

    void readChecksTheHash() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("attachments"));
        const std::string bytes = "\x89PNG fake image";
        const std::string id = upper_hash(bytes);
        write(dir.path() + "/attachments/" + QString::fromStdString(id), bytes);
        // The file is found by its id and its bytes are hashed again. The name comes from the
        // token and not from the disk.
        const auto read = SentImage::Read({dir.path().toStdString(), {"a.png", id, 0}});
        QVERIFY(read);
        QCOMPARE(read->name, std::string("a.png"));
        QCOMPARE(read->data.size(), bytes.size());

        // A lower-case id passes Valid but never Read.
        std::string lower = QString::fromStdString(id).toLower().toStdString();
        QVERIFY(SentImage::Valid({"a.png", lower, 0}, QStringLiteral("[a.png]")));
        write(dir.path() + "/attachments/" + QString::fromStdString(lower), bytes);
        // A file with that lower-case name exists and its bytes are right, so only the form of the
        // id can be the reason for the refusal.
        QVERIFY(!SentImage::Read({dir.path().toStdString(), {"a.png", lower, 0}}));

        // An edited file no longer matches its id.
        write(dir.path() + "/attachments/" + QString::fromStdString(id), bytes + "x");
        QVERIFY(!SentImage::Read({dir.path().toStdString(), {"a.png", id, 0}}));
    }

    void aFileOver8MiBIsNotRead() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("attachments"));
        const std::string id(64, 'A');
        QFile file(dir.path() + "/attachments/" + QString::fromStdString(id));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without writing any bytes, one more than is allowed.
        QVERIFY(file.resize(SentImage::kMaxFileBytes + 1));
        file.close();
        QVERIFY(!SentImage::Read({dir.path().toStdString(), {"a.png", id, 0}}));
        // Nor is a path made of an id that is no hash.
        QVERIFY(!SentImage::Read(
            {dir.path().toStdString(), {"a.png", "../" + std::string(61, 'A'), 0}}));
    }

    void linksAreNotFollowed() {
        QTemporaryDir real, session;
        QDir(real.path()).mkdir(QStringLiteral("attachments"));
        const std::string bytes = "image";
        const std::string id = upper_hash(bytes);
        write(real.path() + "/attachments/" + QString::fromStdString(id), bytes);
        write(real.path() + "/events.jsonl", journal_line("m1", 1));
        // The image itself is in order and its hash matches. Only the "attachments" folder is
        // reached through a link.
        QVERIFY(QFile::link(real.path() + "/attachments", session.path() + "/attachments"));
        QVERIFY(!SentImage::Read({session.path().toStdString(), {"a.png", id, 0}}));
        QVERIFY(QFile::link(real.path() + "/events.jsonl", session.path() + "/events.jsonl"));
        // The journal is a link as well, here in a real folder. Its line for "m1" is complete, so
        // nothing but the link speaks against it.
        QVERIFY(!SentImageHistory::Read(session.path().toStdString(), {"m1"}));
        // A linked session folder itself.
        const QString linked = session.path() + "/linked";
        QVERIFY(QFile::link(real.path(), linked));
        QVERIFY(!SentImage::Read({linked.toStdString(), {"a.png", id, 0}}));
        // The same image is read through the real folder. That shows that the refusals above are
        // due to the links and not to the files.
        QVERIFY(SentImage::Read({real.path().toStdString(), {"a.png", id, 0}}));
    }

    void theJournalGivesAtMost16Images() {
        QTemporaryDir dir;
        // Before the wanted messages come a line of another kind and one of over 2 MiB that is not
        // JSON, though it contains the name of the attachments field. Neither may end the search.
        write(dir.path() + "/events.jsonl", "{\"kind\":\"note\"}\n" + std::string(2 << 20, 'x') +
                                                "\"_brelk_attachments\"\n" +
                                                journal_line("m1", 17) + journal_line("m2", 1));
        // "m3" is in no line. The read goes to the end of the journal and still gives what it
        // found for "m1", cut from 17 images to 16.
        const auto found = SentImageHistory::Read(dir.path().toStdString(), {"m1", "m3"});
        QVERIFY(found);
        QCOMPARE(found->at("m1").size(), std::size_t(16));
        // "m2" is in the journal but was not asked for.
        QVERIFY(!found->contains("m2"));
    }

    void aLineWithoutOffsetGivesNone() {
        QTemporaryDir dir;
        write(dir.path() + "/events.jsonl", journal_line("m1", 1) + journal_line("m2", 1, false));
        // One bad line spoils the whole read, so not even the images of "m1" are given. Asked for
        // "m1" alone, the read below ends before it gets to that line.
        QVERIFY(!SentImageHistory::Read(dir.path().toStdString(), {"m1", "m2"}));
        // The read stops once every wanted id is found.
        QVERIFY(SentImageHistory::Read(dir.path().toStdString(), {"m1"}));
    }

    void aPageOfRowsShowsItsImages() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("attachments"));
        const std::string bytes = "image";
        const std::string id = upper_hash(bytes);
        write(dir.path() + "/attachments/" + QString::fromStdString(id), bytes);
        write(dir.path() + "/events.jsonl",
              "{\"kind\":\"message\",\"data\":{\"role\":\"user\",\"id\":\"m1\",\"_brelk_"
              "attachments\":[{\"name\":"
              "\"a.png\",\"id\":\"" +
                  id + "\",\"offset\":4}]}}\n");
        PageHost host;
        host.feed = {row(0, "user", "see [a.png]")};
        // The row's key is what ties it to the journal: it equals the "id" of the message there.
        host.feed[0].key = "m1";
        auto tab = make_tab(host);
        const std::string log = dir.path().toStdString() + "/events.jsonl";
        // The tab is told the path of the journal, and the image is then found in the
        // "attachments" folder beside it.
        tab->SetAgentLogPath(
            [log](const std::optional<std::string>&) { return std::optional<std::string>(log); });
        tab->Apply(session(1));
        bool done = false;
        tab->Feed().LoadAsync(false, [&] { done = true; });
        QTRY_VERIFY(done);
        FeedRowViewModel* vm = tab->Feed().LoadedRows().at(0);
        QCOMPARE(vm->Images().size(), std::size_t(1));
        // The image takes the place of its token: "[a.png]" at offset 4 is cut out and "see " is
        // what remains of the text.
        QCOMPARE(vm->messageText(), QStringLiteral("see "));
        // The images are kept by the row's key, so they can be looked up again without the row.
        QCOMPARE(tab->Feed().SentImages().Find(std::string("m1")).size(), std::size_t(1));
    }
};

int RunTests(int argc, char* argv[]) {
    // The application object has to exist before the first test, since several wait on timers,
    // worker threads and deferred deletions that need its event loop.
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<WindowTest>();
    tests.Run<RowTest>();
    tests.Run<GroupTest>();
    tests.Run<ImageTest>();
    // The number of failures is the result, so 0 means that each class that ran has passed.
    return tests.Failures();
}

}  // namespace feed_tests

#include "feed_tests.moc"
