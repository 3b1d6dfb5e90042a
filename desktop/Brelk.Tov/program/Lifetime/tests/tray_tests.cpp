// The tray's menu model: the waiting entries and the presenter's fixed items, activity
// line and update item, read without any tray.

#include <QTest>

#include "lifetime_test_support.hpp"
#include "tray_notifications.hpp"
#include "tray_presenter.hpp"

using namespace brelk::desktop;
using namespace brelk;

namespace {

tov::Attention Waiting(const std::string& session, const std::string& title = "Fix the build",
                       const std::string& project = "/home/me/app",
                       const std::string& reason = "permission") {
    tov::Attention item;
    item.project = project;
    item.session = session;
    item.reason = reason;
    item.session_title = title;
    return item;
}

std::vector<tov::Attention> WaitingList(int count) {
    std::vector<tov::Attention> items;
    for (int i = 0; i < count; ++i)
        items.push_back(Waiting("s" + std::to_string(i), "Task " + std::to_string(i)));
    return items;
}

std::shared_ptr<const TrayCommand> Recording(std::vector<TrayParameter>& calls) {
    return std::make_shared<const TrayCommand>(
        [&calls](const TrayParameter& p) { calls.push_back(p); });
}

QStringList Headers(const std::vector<TrayMenu::Item>& items) {
    QStringList headers;
    for (const auto& item : items)
        headers << (item->IsSeparator() ? QStringLiteral("---") : item->header);
    return headers;
}

struct Presenter {
    std::vector<TrayParameter> shown, opened, folders, settings, exits;
    TrayPresenter tray{{Recording(shown), Recording(opened), Recording(folders),
                        Recording(settings), Recording(exits)}};
};

tov::ProjectView Snapshot(std::int32_t running, std::int32_t asking,
                          std::vector<tov::Attention> waiting = {}) {
    tov::ProjectView view;
    view.project = "/home/me/app";
    view.running = running;
    view.asking = asking;
    view.waiting = std::move(waiting);
    return view;
}

const QStringList kFixed{QStringLiteral("Activity unavailable"),
                         QStringLiteral("---"),
                         QStringLiteral("Show Brelk TOV"),
                         QString::fromUtf8("Open folder…"),
                         QStringLiteral("Settings"),
                         QStringLiteral("---"),
                         QStringLiteral("Exit TOV")};

}  // namespace

void TrayMenuTest::compactKeepsOneLineAndCutsAtUserPerceivedCharacters() {
    const QString folder = QStringLiteral("abcdefghijklmnopqrstuvwxy");  // 25 characters
    QCOMPARE(TrayNotifications::Compact(folder, 20),
             QStringLiteral("abcdefghijklmnopqrs") + QString::fromUtf8("…"));
    const QString title(40, QLatin1Char('t'));
    QCOMPARE(TrayNotifications::Compact(title, 32),
             QString(31, QLatin1Char('t')) + QString::fromUtf8("…"));
    QCOMPARE(TrayNotifications::Compact(QString(32, QLatin1Char('x')), 32),
             QString(32, QLatin1Char('x')));
    QCOMPARE(TrayNotifications::Compact(QStringLiteral("  Fix\nthe\t\tbuild \r\n now "), 32),
             QStringLiteral("Fix the build now"));
    QCOMPARE(TrayNotifications::Compact(QStringLiteral(" \n "), 32), QString());
    // A letter with a combining accent and a flag are one element each.
    const QString accented = QString::fromUtf8("e\u0301");
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    QCOMPARE(TrayNotifications::Compact(accented.repeated(3), 3), accented.repeated(3));
    QCOMPARE(TrayNotifications::Compact(flag.repeated(4), 3),
             flag.repeated(2) + QString::fromUtf8("…"));
}

void TrayMenuTest::anEntryNamesTheProjectTheTitleAndTheStatus() {
    TrayMenu menu;
    std::vector<TrayParameter> opened;
    const auto open = Recording(opened);
    TrayNotifications notifications(menu, open);
    const auto item = Waiting("s1", "Fix the build", "/home/me/app/");
    const auto entry = notifications.Entry(item);
    QCOMPARE(entry->header, QString::fromUtf8("app / Fix the build · Waiting for permission"));
    QCOMPARE(entry->command, open);
    QVERIFY(entry->parameter == item);
    entry->Trigger();
    QCOMPARE(opened.size(), 1u);
    QVERIFY(opened[0] == item);

    // A long folder and title are cut; a title over lines becomes one line; "/" alone is kept.
    const auto longer =
        notifications.Entry(Waiting("s2", std::string(40, 'T'), "/work/" + std::string(25, 'p')));
    QCOMPARE(longer->header, QString(19, QLatin1Char('p')) + QString::fromUtf8("… / ") +
                                 QString(31, QLatin1Char('T')) +
                                 QString::fromUtf8("… · Waiting for permission"));
    const auto lines = notifications.Entry(Waiting("s3", "First line\nsecond line", "/"));
    QCOMPARE(lines->header,
             QString::fromUtf8("/ / First line second line · Waiting for permission"));
    const auto bare = notifications.Entry(Waiting("s4", "Title", ""));
    QCOMPARE(bare->header, QString::fromUtf8("Title · Waiting for permission"));
}

void TrayMenuTest::sixWaitingItemsInsertEightAndAnEmptyListRemovesThem() {
    Presenter p;
    TrayMenu& menu = p.tray.Menu();
    TrayNotifications& notifications = p.tray.Notifications();
    const auto six = WaitingList(6);
    notifications.Update(six);
    QCOMPARE(notifications.Count(), 8u);
    QCOMPARE(menu.Count(), kFixed.size() + 8);
    const auto& items = menu.Items();
    QCOMPARE(items[0]->header, QStringLiteral("Waiting for you (6)"));
    QVERIFY(!items[0]->enabled);
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(items[i]->parameter == six[i - 1]);
        QVERIFY(
            items[i]->header.startsWith(QStringLiteral("app / Task ") + QString::number(i - 1)));
    }
    QCOMPARE(items[6]->header, QStringLiteral("More notifications (1)"));
    QCOMPARE(items[6]->submenu.size(), 1u);
    QVERIFY(items[6]->submenu[0]->parameter == six[5]);
    QVERIFY(items[7]->IsSeparator());
    QCOMPARE(Headers(menu.Items()).mid(8), kFixed);

    // Two items: a header, two entries and a separator in place of the eight.
    notifications.Update(WaitingList(2));
    QCOMPARE(notifications.Count(), 4u);
    QCOMPARE(Headers(menu.Items()).mid(4), kFixed);

    notifications.Update({});
    QCOMPARE(notifications.Count(), 0u);
    QCOMPARE(Headers(menu.Items()), kFixed);
}

void TrayMenuTest::anEqualListTouchesNothing() {
    Presenter p;
    TrayMenu& menu = p.tray.Menu();
    p.tray.Notifications().Update(WaitingList(3));
    const auto edits = menu.Edits();
    const auto before = menu.Items();
    p.tray.Notifications().Update(WaitingList(3));
    QCOMPARE(menu.Edits(), edits);
    QVERIFY(menu.Items() == before);
    p.tray.Notifications().Update({});
    const auto emptied = menu.Edits();
    p.tray.Notifications().Update({});
    QCOMPARE(menu.Edits(), emptied);
}

void TrayPresenterTest::theMenuHoldsTheFixedItemsInOrder() {
    Presenter p;
    QCOMPARE(Headers(p.tray.Menu().Items()), kFixed);
    const auto& items = p.tray.Menu().Items();
    QCOMPARE(items[0], p.tray.Activity());
    QVERIFY(!items[0]->enabled);
    items[2]->Trigger();
    items[3]->Trigger();
    items[4]->Trigger();
    items[6]->Trigger();
    items[0]->Trigger();  // disabled: nothing
    QCOMPARE(p.shown.size(), 1u);
    QCOMPARE(p.folders.size(), 1u);
    QCOMPARE(p.settings.size(), 1u);
    QCOMPARE(p.exits.size(), 1u);
}

void TrayPresenterTest::theTooltipFollowsTheSnapshot() {
    Presenter p;
    QCOMPARE(p.tray.Update(std::nullopt), QStringLiteral("Activity unavailable"));
    QCOMPARE(p.tray.Update(Snapshot(0, 0)), QStringLiteral("No activity right now"));
    QCOMPARE(p.tray.Update(Snapshot(2, 1)), QString::fromUtf8("Running: 2 · Need attention: 1"));
    QCOMPARE(p.tray.Activity()->header, QString::fromUtf8("Running: 2 · Need attention: 1"));
    QCOMPARE(p.tray.Update(std::nullopt), QStringLiteral("Activity unavailable"));

    Presenter portable;
    portable.tray.SetPortable(true);
    QCOMPARE(portable.tray.Update(std::nullopt),
             QString::fromUtf8("Brelk TOV (Portable) — Activity unavailable"));
    QCOMPARE(portable.tray.Update(Snapshot(0, 0)),
             QString::fromUtf8("Brelk TOV (Portable) — No activity right now"));
    QCOMPARE(portable.tray.Activity()->header, QStringLiteral("No activity right now"));
}

void TrayPresenterTest::theActivityHeaderIsRewrittenOnlyOnChange() {
    Presenter p;
    TrayMenu& menu = p.tray.Menu();
    auto edits = menu.Edits();
    p.tray.Update(std::nullopt);  // as built: unchanged
    QCOMPARE(menu.Edits(), edits);
    p.tray.Update(Snapshot(2, 1));
    QCOMPARE(menu.Edits(), edits + 1);
    edits = menu.Edits();
    p.tray.Update(Snapshot(2, 1));
    QCOMPARE(menu.Edits(), edits);
    p.tray.Update(Snapshot(2, 2));
    QCOMPARE(menu.Edits(), edits + 1);
    // Known with 0/0 differs from unknown although both counts are 0.
    p.tray.Update(std::nullopt);
    edits = menu.Edits();
    p.tray.Update(Snapshot(0, 0));
    QCOMPARE(menu.Edits(), edits + 1);
}

void TrayPresenterTest::theUpdateItemGoesBeforeTheLastSeparatorIsRenamedAndRemoved() {
    Presenter p;
    std::vector<TrayParameter> restarts;
    const auto restart = Recording(restarts);
    p.tray.Notifications().Update(WaitingList(1));
    p.tray.SetUpdate(QStringLiteral("2.1.0"), restart);
    const auto item = p.tray.UpdateItem();
    QVERIFY(item);
    QStringList expected = Headers(p.tray.Menu().Items());
    QCOMPARE(expected.size(),
             3 + kFixed.size() + 1);  // header, entry, separator; the fixed items; the update
    QCOMPARE(expected.mid(expected.size() - 3),
             (QStringList{QStringLiteral("Restart to update (2.1.0)"), QStringLiteral("---"),
                          QStringLiteral("Exit TOV")}));
    item->Trigger();
    QCOMPARE(restarts.size(), 1u);

    // A second version renames the same item in place.
    p.tray.SetUpdate(QStringLiteral("2.2.0"), restart);
    QCOMPARE(p.tray.UpdateItem(), item);
    QCOMPARE(item->header, QStringLiteral("Restart to update (2.2.0)"));
    QCOMPARE(p.tray.Menu().Count(), static_cast<std::size_t>(expected.size()));

    // A blank version removes it; so does a missing command.
    p.tray.SetUpdate(QStringLiteral("  "), restart);
    QVERIFY(!p.tray.UpdateItem());
    QCOMPARE(Headers(p.tray.Menu().Items()).mid(3), kFixed);
    p.tray.SetUpdate(QStringLiteral("2.3.0"), restart);
    p.tray.SetUpdate(QStringLiteral("2.3.0"), nullptr);
    QVERIFY(!p.tray.UpdateItem());
    p.tray.SetUpdate(std::nullopt, restart);
    QCOMPARE(Headers(p.tray.Menu().Items()).mid(3), kFixed);
}

void TrayPresenterTest::theTrayTargetIsTheFirstItemThatWaitsForAnAnswer() {
    Presenter p;
    const auto idle = Waiting("s1", "Done", "/p", "idle");
    const auto asks = Waiting("s2", "Asks", "/p", "permission");
    p.tray.Update(Snapshot(1, 1, {idle, asks}));
    QVERIFY(p.tray.TrayTarget() == asks);
    p.tray.Update(Snapshot(1, 0, {idle}));
    QVERIFY(!p.tray.TrayTarget());
    p.tray.Update(std::nullopt);
    QVERIFY(!p.tray.TrayTarget());
}
