// Tests of the subagent titles, the browsers' loading and follow-up rules over a
// fake clock, the catalog's tracking, gate and gone-subagent rules, and the
// read-only subagent tab and archived session tab over a scripted host. Run one class by name:
// brelk-tov-shell-tests BrowserTest.

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <deque>
#include <map>

#include "archived_session_tab_view_model.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "feed_row_view_model.hpp"
#include "subagent_catalog.hpp"
#include "subagent_tab_view_model.hpp"
#include "subagent_title.hpp"
#include "test_runner.hpp"

namespace subagent_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when told to, and the timers due on it.
struct FakeClock {
    SubagentClock::TimePoint now{std::chrono::hours(1)};
    struct Timer {
        SubagentClock::TimePoint due;
        // Becomes null when the object is destroyed; Advance then discards the timer without
        // firing it.
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    std::vector<Timer> timers;

    SubagentClock Clock() {
        // Both functions point back into this object, so the fake clock must outlive whatever uses
        // them.
        return {.Now = [this] { return now; },
                .After =
                    [this](std::chrono::milliseconds delay, QObject* context,
                           std::function<void()> fire) {
                        // Nothing fires here, not even at zero delay; a timer waits for the next
                        // Advance.
                        timers.push_back({now + delay, context, std::move(fire)});
                    }};
    }
    // Moves the clock forward, firing what falls due on the way, in order.
    void Advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            // The earliest timer is looked up afresh each turn because a fired callback may add
            // another. A one-second poll that rearms itself thus fires five times within
            // Advance(5s).
            auto next = std::ranges::min_element(timers, {}, &Timer::due);
            if (next == timers.end() || next->due > until) break;
            // The timer is taken out of the list before it fires, since its callback may append to
            // the list and invalidate the iterator.
            Timer timer = std::move(*next);
            timers.erase(next);
            // The clock stands at the due time while the callback runs, so a delay it asks for
            // counts from there and not from the end of the advance.
            now = timer.due;
            if (timer.context) timer.fire();
        }
        now = until;
    }
};

// A host that answers "subagents" from a table by session path, or holds the replies back.
struct FakeHost {
    // The keys have the form PathOf builds, such as "S" or "S/A".
    std::map<std::string, std::vector<tov::SubagentInfo>> lists;
    std::vector<tov::TovCommand> sent;
    std::vector<std::pair<SubagentBrowser::Reply, tov::TovCommand>> held;
    bool hold = false;
    // While set, this answers each request in place of a list.
    std::optional<std::string> error;

    // Joins session and ancestry back into the form of a tab key's id: session "S" with ancestry
    // "A", "B" gives "S/A/B".
    static std::string PathOf(const tov::TovCommand& command) {
        std::string path = command.session.value_or("");
        for (const auto& a : command.ancestry) path += "/" + a;
        return path;
    }
    tov::CommandReply ReplyTo(const tov::TovCommand& command) {
        tov::CommandReply reply;
        if (error) {
            reply.error = error;
            return reply;
        }
        // A path without an entry gets an empty list, not an error.
        reply.subagents = lists[PathOf(command)];
        return reply;
    }
    // Without hold, done runs before Send returns, so a test can check the outcome right after the
    // call. The cancellation token is ignored: a cancelled request is still recorded and still
    // answered.
    void Send(const tov::TovCommand& command, const common::CancellationToken&,
              SubagentBrowser::Reply done) {
        // Recorded before the hold check, so Count includes requests that have no reply yet.
        sent.push_back(command);
        if (hold) {
            held.emplace_back(std::move(done), command);
            return;
        }
        done(ReplyTo(command));
    }
    // Answers the oldest held request; at least one must be held. The reply is built from the
    // lists and error as they are now, not as they were when the request was sent.
    void CompleteOne() {
        auto [done, command] = std::move(held.front());
        // Removed before done runs, because done may send the next request and append it to the
        // same vector.
        held.erase(held.begin());
        done(ReplyTo(command));
    }
    int Count() const { return static_cast<int>(sent.size()); }
};

// An omitted title falls back to the id, so Info("A") is a running subagent titled "A".
tov::SubagentInfo Info(const std::string& id, bool running = true, const std::string& title = "") {
    return {.id = id, .title = title.empty() ? id : title, .running = running};
}

tov::SessionView Session(const std::string& id, const std::string& state = "idle") {
    tov::SessionView s;
    s.id = id;
    s.project = "/p";
    s.state = state;
    return s;
}

// The member order matters: the catalog's callbacks and clock point at the members above it, so it
// is built after them and destroyed before them.
struct CatalogRig {
    FakeClock clock;
    FakeHost host;
    std::vector<TabKey> opened;
    std::vector<TabKey> updated;
    SubagentCatalog catalog{
        [this](const tov::TovCommand& c, const common::CancellationToken& t,
               SubagentBrowser::Reply done) { host.Send(c, t, std::move(done)); },
        [this](const TabKey& key, SubagentBrowser::Done done) {
            // Opening records the key and finishes at once; no tab is created.
            opened.push_back(key);
            if (done) done();
        },
        [this](const TabKey& key, SubagentBrowser&) { updated.push_back(key); }, clock.Clock()};
};

}  // namespace

class TitleTest : public QObject {
    Q_OBJECT
  private slots:
    void prefixes_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("without");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("plain") << "Review"
                               << "sub::"
                               << "Review"
                               << "sub::Review";
        QTest::newRow("hook") << "hook::lint"
                              << "hook::"
                              << "lint"
                              << "hook::lint";
        QTest::newRow("sub") << "sub::Find"
                             << "sub::"
                             << "Find"
                             << "sub::Find";
        // The size check asks for more than five characters and the bare prefix has six, so it
        // counts as a hook title with nothing after it.
        QTest::newRow("bare hook") << "hook::"
                                   << "hook::"
                                   << ""
                                   << "hook::";
        QTest::newRow("bare sub") << "sub::"
                                  << "sub::"
                                  << ""
                                  << "sub::";
        // Without the colons this is plain text, so it gains the subagent prefix.
        QTest::newRow("four characters") << "hook"
                                         << "sub::"
                                         << "hook"
                                         << "sub::hook";
        // One colon short of the prefix: nothing is stripped, and the whole text ends up behind a
        // new prefix.
        QTest::newRow("short sub") << "sub:"
                                   << "sub::"
                                   << "sub:"
                                   << "sub::sub:";
        QTest::newRow("case") << "Hook::x"
                              << "sub::"
                              << "Hook::x"
                              << "sub::Hook::x";
        // An empty title formats to the bare prefix, and formatting that again, as in the "bare
        // sub" row, gives the same result.
        QTest::newRow("empty") << ""
                               << "sub::"
                               << ""
                               << "sub::";
    }
    void prefixes() {
        QFETCH(QString, title);
        QFETCH(QString, lead);
        QFETCH(QString, without);
        QFETCH(QString, formatted);
        QCOMPARE(SubagentTitle::LeadOf(title), lead);
        QCOMPARE(SubagentTitle::WithoutPrefix(title), without);
        QCOMPARE(SubagentTitle::Format(title), formatted);
    }
};

class BrowserTest : public QObject {
    Q_OBJECT
  private slots:
    // The first path segment becomes the session and the rest the ancestry. A child key appends
    // the child's id to the path, and its kind is "subagent" even when the parent is a session.
    void keyPathGivesTheCommandAndChildKeys() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"subagent", "S/A/B"});
        QCOMPARE(browser->ListCommand().action, std::string("subagents"));
        QCOMPARE(browser->ListCommand().project, std::string("/p"));
        QCOMPARE(browser->ListCommand().session, std::optional<std::string>("S"));
        QCOMPARE(browser->ListCommand().ancestry, (std::vector<std::string>{"A", "B"}));
        QCOMPARE(browser->ChildKey(Info("C")), (TabKey{"subagent", "S/A/B/C"}));
        QCOMPARE(rig.catalog.Get("/p", {"session", "S"})->ChildKey(Info("A")),
                 (TabKey{"subagent", "S/A"}));
        QCOMPARE(SubagentTabViewModel::RootId({"subagent", "S/A/B"}), std::string("S"));
        QCOMPARE(SubagentTabViewModel::RootId({"session", "S"}), std::string("S"));
    }

    // The first load starts at 0 ms and the revision changes at 100 ms and 300 ms. Both changes
    // share one follow-up at 1000 ms, counted from the start of that load and not from the last
    // change.
    void revisionChangesWithinTheIntervalCoalesceIntoOneFollowUp() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        browser->Track(false, 1, std::nullopt);  // the first load
        QCOMPARE(rig.host.Count(), 1);
        QVERIFY(!browser->FollowUpScheduled());  // idle, nothing running: no polling
        rig.clock.Advance(100ms);
        browser->Track(false, 2, std::nullopt);
        rig.clock.Advance(200ms);
        browser->Track(false, 3, std::nullopt);
        QCOMPARE(rig.host.Count(), 1);
        // 300 ms plus 699 ms is 999 ms, one short of the interval.
        rig.clock.Advance(699ms);
        QCOMPARE(rig.host.Count(), 1);
        rig.clock.Advance(1ms);  // 1 s after the first load started
        QCOMPARE(rig.host.Count(), 2);
        // The follow-up took in both revisions, so nothing remains scheduled.
        rig.clock.Advance(5s);
        QCOMPARE(rig.host.Count(), 2);
    }

    // Unlike a new revision, a change of the first or third argument does not wait out the
    // interval: the loads here start at 0, 100 and 200 ms.
    void aStateChangeLoadsAtOnce() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        browser->Track(false, 1, std::nullopt);
        rig.clock.Advance(100ms);
        browser->Track(false, 1, std::string("lint"));
        QCOMPARE(rig.host.Count(), 2);
        rig.clock.Advance(100ms);
        browser->Track(true, 1, std::string("lint"));
        QCOMPARE(rig.host.Count(), 3);
        // Running: it polls one second after each load.
        rig.clock.Advance(1s);
        QCOMPARE(rig.host.Count(), 4);
        rig.clock.Advance(1s);
        QCOMPARE(rig.host.Count(), 5);
        // The same values again change nothing.
        browser->Track(true, 1, std::string("lint"));
        QCOMPARE(rig.host.Count(), 5);
    }

    // A change during a load must neither start a second request nor get lost. The reply arrives
    // at 300 ms, yet the follow-up still waits until 1000 ms, because the interval runs from the
    // start of the load.
    void aTrackWhileLoadingWaitsForTheRestOfTheInterval() {
        CatalogRig rig;
        rig.host.hold = true;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        browser->Track(false, 1, std::nullopt);
        rig.clock.Advance(300ms);
        browser->Track(false, 2, std::nullopt);
        QCOMPARE(rig.host.Count(), 1);
        // Released first, so the follow-up is answered directly instead of being held.
        rig.host.hold = false;
        rig.host.CompleteOne();
        rig.clock.Advance(699ms);
        QCOMPARE(rig.host.Count(), 1);
        rig.clock.Advance(1ms);
        QCOMPARE(rig.host.Count(), 2);
    }

    void onlyRunningChildrenAreKeptAndTheFirstListIsAnnounced() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        QSignalSpy changed(browser, &SubagentBrowser::childrenChanged);
        browser->LoadAsync({});
        // An empty first list is still news: it tells listeners that the children are now known.
        // The second empty list changes nothing and is not announced.
        QCOMPARE(changed.count(), 1);  // empty, but the first list
        QCOMPARE(browser->status(), TovText::Text(tov_keys::NoSubagents));
        browser->LoadAsync({});
        QCOMPARE(changed.count(), 1);
        // B is not running and is filtered out, which leaves A alone.
        rig.host.lists["S"] = {Info("A"), Info("B", false)};
        browser->LoadAsync({});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(browser->Children(), (std::vector<tov::SubagentInfo>{Info("A")}));
        QVERIFY(browser->hasChildren());
        QCOMPARE(browser->status(), QString());
        // The only child has stopped, so the filtered list becomes empty and counts as a change.
        rig.host.lists["S"] = {Info("A", false)};
        browser->LoadAsync({});
        QCOMPARE(changed.count(), 3);
        QVERIFY(!browser->hasChildren());
    }

    // A failed load puts the error into the status and keeps the last good list, so the children
    // don't vanish because of one failed request.
    void errorsShowAndKeepTheChildren() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        rig.host.lists["S"] = {Info("A")};
        browser->LoadAsync({});
        rig.host.error = "Session not found.";
        browser->LoadAsync({});
        QCOMPARE(browser->status(), QStringLiteral("Session not found."));
        QCOMPARE(browser->Children().size(), std::size_t(1));
    }

    // The second load waits behind the first at the gate. The older reply carries A but is
    // ignored, and its arrival lets the second request out, which then brings B.
    void aSupersededLoadIsIgnored() {
        CatalogRig rig;
        rig.host.hold = true;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        browser->LoadAsync({});
        rig.host.lists["S"] = {Info("A")};
        int done = 0;
        browser->LoadAsync([&] { ++done; });
        QCOMPARE(browser->status(), TovText::Text(tov_keys::LoadingSubagents));
        // After this the held list contains the second request, which is sent only now; that is
        // why its size is one again and not zero.
        rig.host.CompleteOne();  // the older one: only the gate moves on
        QCOMPARE(rig.host.held.size(), std::size_t(1));
        rig.host.lists["S"] = {Info("B")};
        rig.host.CompleteOne();
        QCOMPARE(done, 1);
        QCOMPARE(browser->Children(), (std::vector<tov::SubagentInfo>{Info("B")}));
    }

    // Expanding loads once and does not poll, as the five quiet seconds show. Watching loads again
    // and then polls each second; a repeated Watch adds no request.
    void watchPollsAndExpandLoads() {
        CatalogRig rig;
        SubagentBrowser* browser = rig.catalog.Get("/p", {"subagent", "S/A"});
        browser->setExpanded(true);
        QCOMPARE(rig.host.Count(), 1);
        rig.clock.Advance(5s);
        QCOMPARE(rig.host.Count(), 1);
        browser->Watch();
        QCOMPARE(rig.host.Count(), 2);
        browser->Watch();
        QCOMPARE(rig.host.Count(), 2);
        rig.clock.Advance(1s);
        QCOMPARE(rig.host.Count(), 3);
    }

    void openChildOpensOnlyListedChildren() {
        CatalogRig rig;
        rig.host.lists["S"] = {Info("A")};
        SubagentBrowser* browser = rig.catalog.Get("/p", {"session", "S"});
        browser->LoadAsync({});
        // "Z" is not in the loaded list, so no tab opens for it.
        browser->openChild("Z");
        browser->openChild("A");
        QCOMPARE(rig.opened, (std::vector<TabKey>{{"subagent", "S/A"}}));
    }
};

class CatalogTest : public QObject {
    Q_OBJECT
  private slots:
    // A session gets a browser when it is running or has an agent id, unless it is archived. Here
    // "run" and "agent" qualify, "idle" does not, and "old" is left out despite its running state,
    // so two requests go out.
    void applyTracksActiveSessionsAndDropsGoneOnes() {
        CatalogRig rig;
        tov::ProjectView view;
        view.sessions = {Session("run", "running"), Session("idle"), Session("agent"),
                         Session("old", "running")};
        view.sessions[2].agent_id = "a-1";
        view.sessions[3].archived = true;
        rig.catalog.Apply(view);
        QVERIFY(rig.catalog.Find({"session", "run"}) != nullptr);
        QVERIFY(rig.catalog.Find({"session", "agent"}) != nullptr);
        QVERIFY(rig.catalog.Find({"session", "idle"}) == nullptr);
        QVERIFY(rig.catalog.Find({"session", "old"}) == nullptr);
        QCOMPARE(rig.host.Count(), 2);
        QPointer<SubagentBrowser> sub = rig.catalog.Get("/p", {"subagent", "run/A"});
        // Dropping the session must also drop the browser of its subagent "run/A", which never
        // appears in the view itself.
        view.sessions.erase(view.sessions.begin());
        rig.catalog.Apply(view);
        QVERIFY(rig.catalog.Find({"session", "run"}) == nullptr);
        QVERIFY(rig.catalog.Find({"subagent", "run/A"}) == nullptr);
        // The browser is stopped at once but deleted later, so the pointer is still valid here.
        QVERIFY(sub && sub->Stopped());
        // No event loop runs in these tests, so the deferred deletion has to be carried out by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!sub);
    }

    // Loads happen at 0 s and 1 s while the session runs. After it turns idle, a follow-up that
    // was already due may still run once, and then the count must stay put.
    void anIdleSessionStopsPollingAfterRunning() {
        CatalogRig rig;
        tov::ProjectView view;
        view.sessions = {Session("S", "running")};
        rig.catalog.Apply(view);
        rig.clock.Advance(1s);
        QCOMPARE(rig.host.Count(), 2);
        view.sessions[0].state = "idle";
        rig.catalog.Apply(view);  // not active and no agent: only the flag is cleared
        const int before = rig.host.Count();
        rig.clock.Advance(10s);
        // Allows for that one leftover follow-up without requiring it.
        QVERIFY(rig.host.Count() <= before + 1);
        const int settled = rig.host.Count();
        rig.clock.Advance(10s);
        QCOMPARE(rig.host.Count(), settled);
    }

    // A key counts as inactive only once a loaded list shows that its subagent is not running.
    // Then its browser is dropped and its title can no longer be found.
    void notRunningChildrenMakeTheirKeysInactive() {
        CatalogRig rig;
        rig.host.lists["S"] = {Info("A")};
        SubagentBrowser* root = rig.catalog.Get("/p", {"session", "S"});
        // No list has been loaded yet, so absence proves nothing and the key is not inactive.
        QVERIFY(!rig.catalog.IsInactive({"subagent", "S/A"}));  // nothing listed yet
        root->LoadAsync({});
        QCOMPARE(rig.updated, (std::vector<TabKey>{{"session", "S"}}));
        QVERIFY(!rig.catalog.IsInactive({"subagent", "S/A"}));
        QCOMPARE(rig.catalog.FindTitle({"subagent", "S/A"}), std::optional<std::string>("A"));
        rig.catalog.Get("/p", {"subagent", "S/A"});
        rig.host.lists["S"] = {Info("A", false)};
        root->LoadAsync({});
        QVERIFY(rig.catalog.IsInactive({"subagent", "S/A"}));
        QVERIFY(rig.catalog.Find({"subagent", "S/A"}) == nullptr);  // dropped after the change
        QCOMPARE(rig.catalog.FindTitle({"subagent", "S/A"}), std::nullopt);
    }

    // A key is judged by the nearest ancestor whose list is known. A subagent key without a "/"
    // has no parent and is inactive, while a session key never depends on a parent list.
    void inactivityFollowsTheAncestors() {
        CatalogRig rig;
        QVERIFY(rig.catalog.IsInactive({"subagent", "S"}));  // no "/"
        QVERIFY(!rig.catalog.IsInactive({"session", "S"}));
        // S lists B alone. "S/A/C" is therefore inactive through its missing ancestor A, while
        // "S/B/C" stays active because B is listed and B's own children are not known.
        rig.host.lists["S"] = {Info("B")};
        rig.catalog.Get("/p", {"session", "S"})->LoadAsync({});
        // The grandchild's parent never loaded: the grandparent decides.
        QVERIFY(rig.catalog.IsInactive({"subagent", "S/A/C"}));
        QVERIFY(!rig.catalog.IsInactive({"subagent", "S/B/C"}));
        QCOMPARE(SubagentCatalog::ParentOf({"subagent", "S/A/C"}),
                 (std::optional<TabKey>{{"subagent", "S/A"}}));
        QCOMPARE(SubagentCatalog::ParentOf({"subagent", "S/A"}),
                 (std::optional<TabKey>{{"session", "S"}}));
    }

    // The gate is shared by the browsers of one catalog, so T's request goes out only after S's
    // has been answered.
    void oneListRequestAtATime() {
        CatalogRig rig;
        rig.host.hold = true;
        rig.catalog.Get("/p", {"session", "S"})->LoadAsync({});
        rig.catalog.Get("/p", {"session", "T"})->LoadAsync({});
        QCOMPARE(rig.host.Count(), 1);
        rig.host.CompleteOne();
        QCOMPARE(rig.host.Count(), 2);
        QCOMPARE(rig.host.sent[1].session, std::optional<std::string>("T"));
    }

    // Before the reset S is in flight and T waits behind it. Afterwards U is sent at once, so the
    // count of two is S and U; T's waiting request is never sent.
    void resetDropsBrowsersAndFreesTheGate() {
        CatalogRig rig;
        rig.host.hold = true;
        QPointer<SubagentBrowser> old = rig.catalog.Get("/p", {"session", "S"});
        old->LoadAsync({});
        rig.catalog.Get("/p", {"session", "T"})->LoadAsync({});
        rig.catalog.Reset();
        QCOMPARE(rig.catalog.Size(), std::size_t(0));
        QVERIFY(old->Stopped());
        rig.catalog.Get("/p", {"session", "U"})->LoadAsync({});
        QCOMPARE(rig.host.Count(), 2);  // not behind the request of the old catalog
        rig.host.lists["S"] = {Info("A")};
        // The oldest held request is S's. Its browser is stopped but not yet deleted, so the reply
        // does reach a live object and must leave it unchanged.
        rig.host.CompleteOne();  // the late reply of a dropped browser changes nothing
        QVERIFY(old->Children().empty());
    }
};

class TabTest : public QObject {
    Q_OBJECT
  private slots:
    void titleAndHistory() {
        std::vector<tov::TovCommand> sent;
        tov::CommandReply reply;
        // The reply is captured by reference, so changing it between loads changes the next
        // answer. It is delivered before LoadAsync returns.
        auto send = [&](const tov::TovCommand& c, CommandDone done) {
            sent.push_back(c);
            done(reply);
        };
        // Without a title the tab shows the read-only text, which also gets the subagent prefix.
        SubagentTabViewModel tab({"subagent", "S/A/B"}, "/p", send, nullptr, std::nullopt);
        QCOMPARE(tab.title(), QStringLiteral("sub::") + TovText::Text(tov_keys::SubagentReadOnly));
        QCOMPARE(tab.titleLead(), QStringLiteral("sub::"));
        SubagentTabViewModel hook({"subagent", "S/H"}, "/p", send, nullptr,
                                  std::string("hook::lint"));
        QCOMPARE(hook.titleLead(), QStringLiteral("hook::"));
        QCOMPARE(hook.titleText(), QStringLiteral("lint"));

        tab.LoadAsync({});
        QCOMPARE(sent.back().action, std::string("inspect-subagent"));
        QCOMPARE(sent.back().session, std::optional<std::string>("S"));
        QCOMPARE(sent.back().ancestry, (std::vector<std::string>{"A", "B"}));
        // A reply without rows is a valid empty history, not an error.
        QCOMPARE(tab.status(), TovText::Text(tov_keys::NoSubagentMessages));

        reply.title = "Explorer";
        // One agent row is enough to clear the status, which shows a text only when the list ends
        // up empty.
        reply.rows = tov::raw_rows({tov::FeedRow::make("agent", "Found it.")});
        QSignalSpy tip(&tab, &TabViewModel::tipChanged);
        tab.LoadAsync({});
        QCOMPARE(tab.title(), QStringLiteral("sub::Explorer"));
        QVERIFY(tip.count() >= 1);
        QCOMPARE(tab.Rows().size(), 1);
        QVERIFY(qobject_cast<FeedRowViewModel*>(tab.Rows().front()) != nullptr);
        QCOMPARE(tab.status(), QString());

        // The reply still holds the title and the row from before, but the error takes precedence,
        // so neither is read and the tab keeps what it shows.
        reply.error = "Subagent not found.";
        tab.LoadAsync({});
        QCOMPARE(tab.status(), QStringLiteral("Subagent not found."));
        QCOMPARE(tab.Rows().size(), 1);
        QCOMPARE(tab.title(), QStringLiteral("sub::Explorer"));
    }
};

// The read-only tab of an archived session over a scripted host: pages of rows.
class ArchivedTabTest : public QObject {
    Q_OBJECT

    static std::vector<tov::FeedRow> Numbered(std::int32_t from, std::int32_t count) {
        // Indexes run on from the first one: from 100 with count 30 gives 100 to 129, even ones as
        // "user" and odd ones as "agent". A count of zero gives an empty page.
        std::vector<tov::FeedRow> rows;
        for (std::int32_t i = from; i < from + count; ++i) {
            auto row =
                tov::FeedRow::make(i % 2 == 0 ? "user" : "agent", "message " + std::to_string(i));
            row.index = i;
            rows.push_back(std::move(row));
        }
        return rows;
    }

    static tov::SavedSession Saved() {
        tov::SavedSession saved;
        saved.id = "S";
        saved.project = "/p";
        saved.title = "Worktree work";
        saved.archived = true;
        // The tab shows this text both as its reason and as its tip.
        saved.read_only_reason =
            "This session worked in /p-wt, which was removed with its worktree.";
        return saved;
    }

  private slots:
    void readsEveryPageAndSaysWhy() {
        // A feed of 130 rows: a full page, a short one, then none.
        std::vector<tov::TovCommand> sent;
        // One slot is enough because the tab asks for the next page only after the previous reply.
        CommandDone held;
        auto send = [&](const tov::TovCommand& c, CommandDone done) {
            sent.push_back(c);
            held = std::move(done);
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, Saved(), send);
        QCOMPARE(tab.title(), QStringLiteral("Worktree work"));
        QCOMPARE(
            tab.reason(),
            QStringLiteral("This session worked in /p-wt, which was removed with its worktree."));
        QCOMPARE(tab.tip(), tab.reason());

        bool done = false;
        tab.LoadAsync([&] { done = true; });
        QCOMPARE(tab.status(), TovText::Text(tov_keys::LoadingSubagentHistory));
        // Each pair is the offset expected in the request and the number of rows answered. The
        // next offset is the last index plus one, and the short page of 30 does not end the read;
        // the empty page does.
        const std::vector<std::pair<std::int32_t, std::int32_t>> pages = {
            {0, 100}, {100, 30}, {130, 0}};
        for (const auto& [from, count] : pages) {
            QVERIFY(!done);
            QCOMPARE(sent.back().action, std::string("page"));
            QCOMPARE(sent.back().project, std::string("/p"));
            QCOMPARE(sent.back().session, std::optional<std::string>("S"));
            QCOMPARE(sent.back().offset, from);
            QCOMPARE(sent.back().limit, ArchivedSessionTabViewModel::kPageSize);
            tov::CommandReply reply;
            reply.rows = tov::raw_rows(Numbered(from, count));
            // Rows show only once the whole feed is read.
            QCOMPARE(tab.Rows().size(), 0);
            // The slot is emptied before the call, because the reply makes the tab send again and
            // fill the slot while the old callback is still running.
            std::exchange(held, {})(reply);
        }
        QVERIFY(done);
        QCOMPARE(sent.size(), pages.size());
        QCOMPARE(tab.Rows().size(), 130);
        QCOMPARE(qobject_cast<FeedRowViewModel*>(tab.Rows().front())->Index(), 0);
        // Indexes start at zero, so the last of 130 rows has index 129.
        QCOMPARE(qobject_cast<FeedRowViewModel*>(tab.Rows().back())->Index(), 129);
        QCOMPARE(tab.status(), QString());
        // Nothing it asked for sends to the session or runs it again.
        for (const auto& command : sent) QCOMPARE(command.action, std::string("page"));
    }

    // The first load takes two calls: three rows at offset 0, then an empty page. The second load
    // fails on its first page, and the three rows stay beside the error text.
    void aFailedPageKeepsWhatShowsAndSaysWhy() {
        tov::CommandReply reply;
        reply.rows = tov::raw_rows(Numbered(0, 3));
        int calls = 0;
        auto send = [&](const tov::TovCommand& c, CommandDone done) {
            ++calls;
            // Offset 0 gets the current reply, which later becomes the failure; other offsets get
            // an empty page that ends the read.
            tov::CommandReply answer = c.offset == 0 ? reply : tov::CommandReply{};
            done(answer);
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, Saved(), send);
        tab.LoadAsync({});
        QCOMPARE(calls, 2);
        QCOMPARE(tab.Rows().size(), 3);

        reply = tov::CommandReply::failure("Not connected to the host.");
        tab.LoadAsync({});
        QCOMPARE(tab.status(), QStringLiteral("Not connected to the host."));
        QCOMPARE(tab.Rows().size(), 3);
    }

    void roundEndsReadAsInTheLiveFeed() {
        // A round that ended with its answer has no row of its own; other ends keep theirs.
        std::vector<tov::FeedRow> feed = Numbered(0, 2);
        const std::pair<const char*, const char*> ends[] = {
            {"end_turn", "end_turn"}, {"cancelled", "cancelled"}, {"error", "It failed."}};
        for (const auto& [status, text] : ends) {
            auto end = tov::FeedRow::make("end", text, std::string(status));
            // The size before the append is the next free index, so the three ends become 2, 3 and
            // 4 after the two messages.
            end.index = static_cast<std::int32_t>(feed.size());
            feed.push_back(std::move(end));
        }
        tov::CommandReply reply;
        reply.rows = tov::raw_rows(feed);
        auto send = [&](const tov::TovCommand& c, CommandDone done) {
            done(c.offset == 0 ? reply : tov::CommandReply{});
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, Saved(), send);
        tab.LoadAsync({});
        QStringList kinds;
        for (QObject* row : tab.Rows()) {
            const auto* shown = qobject_cast<FeedRowViewModel*>(row);
            kinds << QString::fromStdString(shown->Kind() + ":" + shown->Row().status.value_or(""));
        }
        // Five rows went in and four show: the "end_turn" row is dropped as a normal end, while
        // the cancelled and failed ends remain.
        QCOMPARE(kinds, (QStringList{"user:", "agent:", "end:cancelled", "end:error"}));
    }

    // The host ignores the offset and sends rows 0 and 1 each time. The second request starts at
    // 2, gets only rows below that and stops, so there are two calls and no duplicates. Without
    // this rule the read would never end.
    void aHostThatRepeatsItselfEndsTheRead() {
        // Rows from before the offset asked for end the read instead of being read again.
        int calls = 0;
        auto send = [&](const tov::TovCommand&, CommandDone done) {
            ++calls;
            tov::CommandReply reply;
            reply.rows = tov::raw_rows(Numbered(0, 2));
            done(reply);
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, Saved(), send);
        tab.LoadAsync({});
        QCOMPARE(calls, 2);
        QCOMPARE(tab.Rows().size(), 2);
    }

    void anEmptyFeedAndABlankTitle() {
        auto saved = Saved();
        // Spaces alone count as no title, so the tab falls back to the general archived text.
        saved.title = "  ";
        auto send = [](const tov::TovCommand&, CommandDone done) { done(tov::CommandReply{}); };
        ArchivedSessionTabViewModel tab({"archived", "S"}, saved, send);
        QCOMPARE(tab.title(), TovText::Text(tov_keys::Archived));
        tab.LoadAsync({});
        QCOMPARE(tab.Rows().size(), 0);
        QCOMPARE(tab.status(), TovText::Text(tov_keys::NoSubagentMessages));
    }

    // Both loads have a first page outstanding. The older one's done still runs, so its caller is
    // not left waiting, but it asks for no further page; hence two requests and not three.
    void aNewerLoadWins() {
        std::vector<CommandDone> held;
        auto send = [&](const tov::TovCommand&, CommandDone done) {
            held.push_back(std::move(done));
        };
        ArchivedSessionTabViewModel tab({"archived", "S"}, Saved(), send);
        bool first = false;
        tab.LoadAsync([&] { first = true; });
        tab.LoadAsync({});
        tov::CommandReply reply;
        reply.rows = tov::raw_rows(Numbered(0, 2));
        held.at(0)(reply);  // the older load stops here
        QVERIFY(first);
        QCOMPARE(held.size(), std::size_t{2});
        // The newer load takes these rows and asks for its second page, which becomes entry 2; the
        // empty reply to that one ends the read and shows the rows.
        held.at(1)(reply);
        held.at(2)(tov::CommandReply{});
        QCOMPARE(tab.Rows().size(), 2);
    }
};

int RunTests(int argc, char* argv[]) {
    // Must exist before the tests run, since posted events such as deferred deletions depend on
    // the application object.
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<TitleTest>();
    tests.Run<BrowserTest>();
    tests.Run<CatalogTest>();
    tests.Run<TabTest>();
    tests.Run<ArchivedTabTest>();
    // Zero failures gives the exit value that means success.
    return tests.Failures();
}

}  // namespace subagent_tests

#include "subagent_tests.moc"
