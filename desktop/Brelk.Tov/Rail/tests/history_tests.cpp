// The session history tab: its rows and its debounced, cancellable search.

#include <QSignalSpy>
#include <QtTest>

#include "history_view_model.hpp"
#include "rail_test_support.hpp"

namespace brelk::desktop::test {

namespace {

// The milliseconds since the epoch are in UTC whatever the zone of the argument, so the expected
// labels hold in the time zone of any machine running the tests.
tov::codec::UtcTime FromLocal(const QDateTime& local) {
    return tov::codec::UtcTime{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
}

// Builds a session whose title follows from its id, so titles differ unless a test sets them
// equal. Without minutes it has no last activity at all, which is not the same as a very old one.
tov::SavedSession Saved(std::string id, std::optional<int> minutesAgo, bool archived = false) {
    tov::SavedSession session;
    session.id = std::move(id);
    session.project = "/home/me/project";
    session.title = "Title " + session.id;
    session.archived = archived;
    // Counted back from noon of a fixed day, so a larger number is older: 5 gives 11:55 and 90
    // gives 10:30. The clock of the machine plays no part.
    if (minutesAgo)
        session.last_activity_utc =
            FromLocal(QDateTime(QDate(2026, 12, 1), QTime(12, 0)).addSecs(-60 * *minutesAgo));
    return session;
}

// Records the searches the view model starts and answers them when told.
struct FakeHost {
    // Keeps the token and the reply of a search, so a test can look at its cancellation later and
    // answer searches late, out of order or not at all.
    struct Call {
        std::string query;
        bool allProjects = false;
        common::CancellationToken token;
        HistoryViewModel::Reply done;
    };
    std::vector<Call> calls;
    std::vector<tov::SavedSession> opened;

    // The returned action points to this host, so the host is declared before the view model in
    // each test and outlives it.
    HistoryViewModel::SearchAction Search() {
        return [this](const std::string& query, bool all, const common::CancellationToken& token,
                      HistoryViewModel::Reply done) {
            calls.push_back({query, all, token, std::move(done)});
        };
    }
    // Reports success at once, so a test can check the result right after opening, with no event
    // loop.
    HistoryViewModel::OpenAction Open() {
        return [this](const tov::SavedSession& session, std::function<void(Status)> done) {
            opened.push_back(session);
            done({});
        };
    }
    void Answer(std::size_t call, std::vector<tov::SavedSession> history,
                std::optional<std::string> error = {}) {
        tov::CommandReply reply;
        // A reply is accepted exactly when it carries no error, so a test cannot build one that
        // contradicts itself.
        reply.accepted = !error;
        reply.history = std::move(history);
        reply.error = std::move(error);
        // at() throws when the search was never started, where plain indexing would read past the
        // end.
        calls.at(call).done(std::move(reply));
    }
};

// Gives the ids in row order, so one comparison checks both which rows are shown and how they are
// sorted.
QStringList Ids(const HistoryRowList& rows) {
    QStringList ids;
    for (const auto& row : rows.items()) ids << QString::fromStdString(row.Session().id);
    return ids;
}

}  // namespace

// QtTest runs each private slot as a test of its own. A slot whose name ends in _data fills a
// table, and the slot of the same name without that ending then runs once for each row of it. The
// view model talks only to FakeHost, so nothing here needs a connection.
class HistoryTest : public QObject {
    Q_OBJECT

  private slots:
    void tabKeyAndTitle() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        QCOMPARE(history.key(), (TabKey{"history", "history"}));
        QCOMPARE(history.title(), QStringLiteral("Session history"));
    }

    // At most one of the three flags is set for an outcome. Everything that stopped a turn early
    // without an error counts as a warning, and a value outside the known ones sets no flag.
    void outcomes_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("error");
        QTest::newRow("end_turn") << "end_turn" << true << false << false;
        QTest::newRow("permission") << "permission" << false << true << false;
        QTest::newRow("cancelled") << "cancelled" << false << true << false;
        QTest::newRow("max_tokens") << "max_tokens" << false << true << false;
        QTest::newRow("max_turn_requests") << "max_turn_requests" << false << true << false;
        QTest::newRow("error") << "error" << false << false << true;
        QTest::newRow("unknown") << "refusal" << false << false << false;
    }
    void outcomes() {
        QFETCH(QString, outcome);
        QFETCH(bool, success);
        QFETCH(bool, warning);
        QFETCH(bool, error);
        auto session = Saved("a", 1);
        session.preview_outcome = outcome.toStdString();
        const HistoryRow row(session);
        QCOMPARE(row.IsSuccess(), success);
        QCOMPARE(row.IsWarning(), warning);
        QCOMPARE(row.IsError(), error);
        // A session with no outcome recorded must not look like a warning.
        QVERIFY(!HistoryRow(Saved("b", 1)).IsWarning());
    }

    void projectName() {
        auto session = Saved("a", 1);
        // The trailing slashes must not yield an empty name: the last part that holds text is
        // taken.
        session.project = "/home/me/web-app//";
        QCOMPARE(HistoryRow(session).ProjectName(), QStringLiteral("web-app"));
    }

    // Labels go by calendar days and not by hours passed. With now at 00:30 on the 18th, 23:50 on
    // the 17th is only 40 minutes ago and still yesterday.
    void dateLabels_data() {
        QTest::addColumn<QDateTime>("activity");
        QTest::addColumn<QString>("expected");
        const QDate today(2026, 12, 18);
        QTest::newRow("today") << QDateTime(today, QTime(0, 5)) << "Today, 12:05\u202FAM";
        QTest::newRow("late yesterday, under a day ago")
            << QDateTime(today.addDays(-1), QTime(23, 50)) << "Yesterday, 11:50\u202FPM";
        // This is 24 hours and 31 minutes before now, so counting whole days passed would give one
        // and say yesterday. By the calendar it is two days back and gets the plain date.
        QTest::newRow("two calendar days ago")
            << QDateTime(today.addDays(-2), QTime(23, 59))
            << QLocale().toString(QDateTime(today.addDays(-2), QTime(23, 59)),
                                  QLocale::ShortFormat);
    }
    void dateLabels() {
        QFETCH(QDateTime, activity);
        QFETCH(QString, expected);
        auto session = Saved("a", std::nullopt);
        session.last_activity_utc = FromLocal(activity);
        const QDateTime now(QDate(2026, 12, 18), QTime(0, 30));
        QString label = HistoryRow(session).DateLabelAt(now);
        // Locale data may put a plain space or the narrow no-break space U+202F before AM and PM,
        // so both sides are brought to the plain one before comparing.
        label.replace(QChar(0x202F), QChar(' '));
        expected.replace(QChar(0x202F), QChar(' '));
        QCOMPARE(label, expected);
        QCOMPARE(HistoryRow(Saved("b", std::nullopt)).DateLabelAt(now),
                 QStringLiteral("Unknown date"));
    }

    void typingQuicklySendsOneSearchWithTheWholeQuery() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        QSignalSpy query(&history, &HistoryViewModel::queryChanged);
        history.setQuery("a");
        history.setQuery("ab");
        history.setQuery("abc");
        // Nothing is sent while typing goes on; the search starts from the event loop, which has
        // not run yet.
        QCOMPARE(host.calls.size(), std::size_t(0));
        QTRY_COMPARE(host.calls.size(), std::size_t(1));
        QCOMPARE(host.calls[0].query, std::string("abc"));
        // The property changes with each key, although only one search went out.
        QCOMPARE(query.count(), 3);
        // Changing the scope starts a search by itself, with the query left as it is.
        history.setAllProjects(true);
        QTRY_COMPARE(host.calls.size(), std::size_t(2));
        QVERIFY(host.calls[1].allProjects);
    }

    // A search that is replaced must still end for its caller: its callback runs once, as soon as
    // the second search starts and before the host has answered anything.
    void aNewerSearchCancelsTheOlder() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        int firstDone = 0;
        history.Search(false, [&] { ++firstDone; });
        history.Search(false);
        QCOMPARE(firstDone, 1);
        QVERIFY(host.calls[0].token.is_cancelled());
        QVERIFY(!host.calls[1].token.is_cancelled());
        // The answer to the cancelled search arrives late and is dropped. Without that, a slow old
        // search could overwrite the rows of a newer one.
        host.Answer(0, {Saved("old", 1)});
        QCOMPARE(history.results()->count(), 0);
        host.Answer(1, {Saved("new", 1)});
        QCOMPARE(Ids(*history.results()), QStringList{"new"});
    }

    // Whether a session is archived outweighs its age: archived-recent, one minute old, is the
    // newest of all and still follows undated. Within the live ones, a and b are both 30 minutes
    // old, so the id decides, and a session without a date comes after the dated ones.
    void rowsSortLiveFirstThenNewestThenById() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        history.Search(false);
        host.Answer(
            0, {Saved("archived-recent", 1, true), Saved("b", 30), Saved("undated", std::nullopt),
                Saved("a", 30), Saved("newest", 5), Saved("archived-old", 90, true)});
        QCOMPARE(Ids(*history.results()),
                 (QStringList{"newest", "a", "b", "undated", "archived-recent", "archived-old"}));
    }

    void statusTexts_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("hits");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        // A blank query lists the archived sessions only, and the text says so.
        QTest::newRow("no archived sessions") << "" << false << ""
                                              << "No archived sessions.";
        // Spaces alone are trimmed before the query is judged, so this row expects the same text
        // as the empty one.
        QTest::newRow("blank query counts as empty") << "   " << false << ""
                                                     << "No archived sessions.";
        QTest::newRow("no matches") << "flaky" << false << ""
                                    << "No matches.";
        // With rows to show the status is empty, so nothing is said next to the list.
        QTest::newRow("hits") << "flaky" << true << ""
                              << "";
        // The host's message is shown as it is and takes the place of the text for no matches,
        // which would be untrue when the search did not run.
        QTest::newRow("error verbatim") << "flaky" << false << "Not connected to the host."
                                        << "Not connected to the host.";
    }
    void statusTexts() {
        QFETCH(QString, query);
        QFETCH(bool, hits);
        QFETCH(QString, error);
        QFETCH(QString, expected);
        FakeHost host;
        // A delay of one millisecond instead of the default keeps the many rows of this table
        // quick.
        HistoryViewModel history(host.Search(), host.Open(), nullptr, std::chrono::milliseconds(1));
        history.setQuery(query);
        // This holds for the blank rows too: an empty query is sent to the host and not answered
        // locally.
        QTRY_COMPARE(host.calls.size(), std::size_t(1));
        std::vector<tov::SavedSession> found;
        if (hits) found.push_back(Saved("a", 1));
        host.Answer(
            0, found,
            error.isEmpty() ? std::nullopt : std::optional<std::string>(error.toStdString()));
        QCOMPARE(history.status(), expected);
        QCOMPARE(history.archivedOnly(), query.trimmed().isEmpty());
    }

    // Rows that share a title get a mark made from the first four characters of their id, so
    // 3f2a9c01 becomes #3f2a. A title that occurs once stays bare.
    void equalTitlesAreToldApart() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        history.Search(false);
        auto first = Saved("3f2a9c01", 1);
        auto second = Saved("77aa0000", 2);
        first.title = second.title = "Test title";
        host.Answer(0, {first, second, Saved("0000bbbb", 3)});
        QStringList names;
        // The name is read through the meta-object, the way a QML view reads a property of a
        // gadget.
        const QMetaObject& meta = HistoryRow::staticMetaObject;
        for (const HistoryRow& row : history.results()->items())
            names << meta.property(meta.indexOfProperty("name")).readOnGadget(&row).toString();
        QCOMPARE(names, (QStringList{"Test title #3f2a", "Test title #77aa", "Title 0000bbbb"}));

        // A session listed alone carries its mark while a session of the project shares its title.
        history.SetProjectSessions(
            {{"0000bbbb", "Title 0000bbbb"}, {"9999cccc", "Title 0000bbbb"}});
        const QMetaObject& rowMeta = HistoryRow::staticMetaObject;
        const auto nameOf = [&](int i) {
            return rowMeta.property(rowMeta.indexOfProperty("name"))
                .readOnGadget(&history.results()->items()[static_cast<std::size_t>(i)])
                .toString();
        };
        // The title now also belongs to 9999cccc, which is in the project but not in the results,
        // so the row gains its mark without a new search.
        QCOMPARE(nameOf(2), QStringLiteral("Title 0000bbbb #0000"));
        // The marks from the clash within the results remain when the project's sessions are set.
        QCOMPARE(nameOf(0), QStringLiteral("Test title #3f2a"));
    }

    // Only the set of session ids decides whether to ask again; titles and order do not. These
    // searches start at once and not after the typing delay, so the counts are compared without
    // waiting.
    void aSessionLeavingOrJoiningTheProjectSearchesAgain() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        // Before any search the project's sessions only name rows: nothing is asked.
        history.SetProjectSessions({{"a", "One"}, {"b", "Two"}});
        QCOMPARE(host.calls.size(), std::size_t{0});
        history.Search(false);
        host.Answer(0, {});
        QCOMPARE(history.status(), QStringLiteral("No archived sessions."));
        // A new title changes no list.
        history.SetProjectSessions({{"a", "One again"}, {"b", "Two"}});
        QCOMPARE(host.calls.size(), std::size_t{1});
        // "b" archived: it left the project's sessions, and the history is asked again.
        history.SetProjectSessions({{"a", "One again"}});
        QCOMPARE(host.calls.size(), std::size_t{2});
        host.Answer(1, {Saved("b", 1, true)});
        QCOMPARE(history.results()->count(), 1);
        // The earlier text about no archived sessions has to go once a row is there.
        QCOMPARE(history.status(), QString());
        // Restored: back in the project, asked again.
        history.SetProjectSessions({{"b", "Two"}, {"a", "One again"}});
        QCOMPARE(host.calls.size(), std::size_t{3});
        // The same sessions in another order are no change.
        history.SetProjectSessions({{"a", "One again"}, {"b", "Two"}});
        QCOMPARE(host.calls.size(), std::size_t{3});
    }

    // Rows of the previous answer would pass for the result of the failed search, so they are
    // removed, and the selection goes with them.
    void anErrorReplacesThePreviousRows() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        history.Search(false);
        host.Answer(0, {Saved("a", 1)});
        history.Search(false);
        host.Answer(1, {}, "Not connected to the host.");
        QCOMPARE(history.results()->count(), 0);
        QVERIFY(!history.Selected());
    }

    void aRefreshKeepsTheSelection_aNewQuerySelectsTheFirstRow() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open(), nullptr, std::chrono::milliseconds(1));
        history.Search(false);
        host.Answer(0, {Saved("a", 1), Saved("b", 2), Saved("c", 3)});
        // The first answer selects its first row without being told to.
        QCOMPARE(history.selectedIndex(), 0);
        history.setSelectedIndex(2);
        QCOMPARE(history.Selected()->Session().id, std::string("c"));

        history.Search(false);  // the tab became active again
        host.Answer(1, {Saved("new", 0), Saved("a", 1), Saved("b", 2), Saved("c", 3)});
        QCOMPARE(history.Selected()->Session().id, std::string("c"));
        // The selection follows the session and not its position: a new row came in on top, so c
        // moved from index 2 to 3.
        QCOMPARE(history.selectedIndex(), 3);

        history.setQuery("x");
        QTRY_COMPARE(host.calls.size(), std::size_t(3));
        host.Answer(2, {Saved("new", 0), Saved("c", 3)});
        // The session c is still among the rows, so keeping it would be possible; after a new
        // query the first row wins all the same.
        QCOMPARE(history.Selected()->Session().id, std::string("new"));

        history.Search(false);
        host.Answer(3, {});
        QVERIFY(!history.Selected());
        // With no rows the index is -1, and Selected() is empty with it.
        QCOMPARE(history.selectedIndex(), -1);
    }

    void openingTheSelectedSession() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        bool done = false;
        // With nothing selected the host is not asked, yet the callback still runs, so a caller
        // waiting for it is not left hanging.
        history.OpenSelected([&](Status) { done = true; });
        QVERIFY(done);
        QVERIFY(host.opened.empty());
        history.Search(false);
        host.Answer(0, {Saved("a", 1)});
        // The form without a callback opens the row that the answer selected by itself.
        history.openSelected();
        QCOMPARE(host.opened.size(), std::size_t(1));
        QCOMPARE(host.opened[0].id, std::string("a"));
    }

    // After Dispose the view model is inert: the running search is cancelled, its late answer
    // changes nothing, and neither typing nor an explicit search reaches the host again.
    void disposeCancelsAndStopsSearching() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        history.Search(false);
        history.Dispose();
        QVERIFY(host.calls[0].token.is_cancelled());
        host.Answer(0, {Saved("a", 1)});
        QCOMPARE(history.results()->count(), 0);
        history.setQuery("x");
        history.Search(false);
        QCOMPARE(host.calls.size(), std::size_t(1));
        // A second call has to be harmless, as it may come after the first has released
        // everything.
        history.Dispose();
    }

    void rowsAsTheListShowsThem() {
        FakeHost host;
        HistoryViewModel history(host.Search(), host.Open());
        history.Search(false);
        auto session = Saved("a", 1, true);
        session.preview = "All tests pass";
        host.Answer(0, {session});
        // Roles are looked up by name because QML delegates bind to the names; the numbers behind
        // them may change freely.
        const auto roles = history.results()->roleNames();
        const QModelIndex row = history.results()->index(0);
        QCOMPARE(history.results()->data(row, roles.key("title")).toString(),
                 QStringLiteral("Title a"));
        QCOMPARE(history.results()->data(row, roles.key("archived")).toBool(), true);
        QCOMPARE(history.results()->data(row, roles.key("preview")).toString(),
                 QStringLiteral("All tests pass"));
        // The row shows only the last folder of /home/me/project, not the whole path.
        QCOMPARE(history.results()->data(row, roles.key("projectName")).toString(),
                 QStringLiteral("project"));
    }
};
BRELK_RAIL_TEST(HistoryTest);

}  // namespace brelk::desktop::test

#include "history_tests.moc"
