// Qt Test of the board panel bound to a board tab whose send answers at once, offscreen: the
// width rule, the controls' names, keys that must do nothing, plain text, the row templates
// and the fault toast.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "board_panel_layout.hpp"
#include "board_samples.hpp"
#include "local_network.hpp"
#include "test_runner.hpp"
#include "theme.hpp"

namespace board_panel_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::board_samples;

namespace {

// Shows the board panel in a real window over a view model with canned answers, and checks what a
// user would see and what gets sent. Shown holds the whole setup, and each test makes its own, so
// no state passes between them. Tests find items by object name or accessible name, act through
// keys, signals or commands, then compare the panel, the view model and the log of sent commands.
// Member order in Shown matters: the window goes first on destruction, then the engine, then the
// network factory and board they use.
struct Shown {
    ImmediateSend send;
    std::vector<std::string> opened;
    // Takes its function from send, which must be declared earlier. The callback captures this, so
    // a Shown has to stay where it was built.
    BoardTabViewModel board{"/work/demo", send.Function(),
                            [this](const std::string& id, Done done) {
                                opened.push_back(id);
                                // Reports the session as opened at once, when the caller gave
                                // something to report to.
                                if (done) done();
                            }};
    theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
    QQmlApplicationEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* panel = nullptr;

    explicit Shown(int width = 1000) {
        // The answers go in before the tab is activated, so anything it asks for from then on
        // finds them.
        Fill(send);
        board.setIsActive(true);
        board.Apply(Snapshot());
        theme::prepare(engine, network);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Brelk.BoardViews
Window {
    id: root
    required property BoardTabViewModel board
    width: 1000; height: 900; visible: true
    BoardPanel { objectName: "panel"; anchors.fill: parent; model: root.board }
})",
                          QUrl());
        // The markup declares board as required, so it has to be supplied at creation; setting it
        // afterwards would be too late.
        auto* object =
            component.createWithInitialProperties({{"board", QVariant::fromValue(&board)}});
        if (!object) qWarning() << component.errors();
        window.reset(qobject_cast<QQuickWindow*>(object));
        // Overrides the 1000 in the markup, so a test can start on either side of the reflow
        // width.
        window->setWidth(width);
        panel = window->findChild<QQuickItem*>("panel");
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning() << "the window was never shown";
    }

    // Items of the panel's item tree (Repeater rows are only there), by object name.
    QList<QQuickItem*> All(const char* name) const {
        QList<QQuickItem*> found;
        Walk(panel, [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name)) found << item;
        });
        return found;
    }
    // The first match in tree order, or nullptr; with repeated rows that is the first row's item.
    QQuickItem* Find(const char* name) const {
        const auto found = All(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Visits a parent before its children, depth first, which settles what "first" means for the
    // finders here.
    template <class F>
    static void Walk(QQuickItem* item, const F& visit) {
        visit(item);
        for (QQuickItem* child : item->childItems()) Walk(child, visit);
    }
    // The name a screen reader would get, empty when the item has no accessible interface.
    static QString Name(QQuickItem* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        return face ? face->text(QAccessible::Name) : QString();
    }
    QQuickItem* Named(const QString& name) const {
        QQuickItem* found = nullptr;
        Walk(panel, [&](QQuickItem* item) {
            // Hidden items are skipped because both sections' controls may be in the tree while
            // one is shown. The walk goes on after a match, but the first one is kept.
            if (!found && item->isVisible() && Name(item) == name) found = item;
        });
        return found;
    }
    // Bindings update at once, but layouts are arranged later, so positions are only worth reading
    // after the event loop has run for a moment.
    void Settle() const {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
};

// Types ASCII text into the window's focused item.
void Type(QWindow* window, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) QTest::keyClick(window, *c);
}

// Scene coordinates make items with different parents comparable; a larger value is lower on the
// screen.
double Top(QQuickItem* item) { return item->mapToScene({0, 0}).y(); }

}  // namespace

class BoardPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void widthRule() {
        QVERIFY(BoardPanelLayout::Compact(559));
        QVERIFY(!BoardPanelLayout::Compact(560));
        QVERIFY(!BoardPanelLayout::Compact(0));
        QVERIFY(BoardPanelLayout::Compact(1));

        Shown shown(559);
        shown.Settle();
        auto* summary = shown.Find("summaryBox");
        auto* post = shown.Find("postButton");
        QVERIFY(summary && post);
        // The box must start below the button, with one pixel of slack for rounding: a button at
        // 100 with height 32 needs a box top above 131.
        QVERIFY(Top(summary) > Top(post) + post->height() - 1);
        auto* actions = shown.All("boardEntryActions").first();
        auto* number = shown.All("entryNumber").first();
        QVERIFY(Top(actions) > Top(number));

        // One pixel wider in the same window must undo the reflow, which shows that the layout
        // follows the width after creation too.
        shown.window->setWidth(560);
        shown.Settle();
        // Items on one line may be centred differently, so their tops need only differ by less
        // than one item's height.
        QVERIFY(qAbs(Top(summary) - Top(post)) < post->height());
        QVERIFY(qAbs(Top(actions) - Top(number)) < number->height());
    }

    void namesAndRows() {
        Shown shown;
        shown.Settle();
        for (const char* name :
             {"All", "FACT", "OBSERVED", "FAIL", "CLAIM", "PATCH_SUMMARY", "Post", "Refresh",
              "Archive (>30d)", "Board", "Messages", "Retract", "Collapse", "Unfold"})
            QVERIFY2(shown.Named(QString::fromUtf8(name)) != nullptr, name);
        QVERIFY(shown.Named("Concise summary (100 chars; 300 for PATCH_SUMMARY)") != nullptr);
        QVERIFY(shown.Named("Filter with grep syntax (a&b,c&d)") != nullptr);
        QVERIFY(shown.Named(QStringLiteral("Optional details for unfold…")) != nullptr);
        // Oldest of the loaded entries on top.
        QVERIFY(shown.Named("#10 PATCH_SUMMARY moved the retry loop out of the socket reader") !=
                nullptr);
        auto* fact = shown.Named("#14 FACT build is green on main after the cache fix");
        QVERIFY(fact != nullptr);
        QVERIFY(
            Top(fact) >
            Top(shown.Named("#10 PATCH_SUMMARY moved the retry loop out of the socket reader")));
        QVERIFY(!shown.Find("boardEmpty")->isVisible());

        // Badges: STALE and ARCHIVE only where they belong; the user's own entry has no link.
        int stale = 0, archive = 0, links = 0;
        // Every row can carry the badge item, hidden where it does not apply, so visible ones are
        // counted, each true adding 1.
        for (auto* badge : shown.All("staleBadge")) stale += badge->isVisible();
        for (auto* badge : shown.All("archiveBadge")) archive += badge->isVisible();
        for (auto* link : shown.All("authorLink")) links += link->isVisible();
        QCOMPARE(stale, 1);
        QCOMPARE(archive, 1);
        QCOMPARE(links, 3);

        // The author link opens the session of the entry.
        auto* builder = shown.Named("Builder");
        QVERIFY(builder != nullptr);
        // Emits the signal directly, so the check does not depend on where the link lies or on
        // mouse delivery.
        QMetaObject::invokeMethod(builder, "clicked");
        QCOMPARE(shown.opened, std::vector<std::string>{kSession});

        // Texts are plain: markup shows as typed.
        for (auto* detail : shown.All("detail"))
            if (detail->isVisible())
                QVERIFY(detail->property("text").toString().contains("<b>markup"));
        // 0 is Qt's value for plain text.
        for (auto* summary : shown.All("summary"))
            QCOMPARE(summary->property("textFormat").toInt(), 0);
    }

    void enterDoesNothing() {
        Shown shown;
        shown.Settle();
        // Showing the board may already have sent commands, so the checks below compare with this
        // count rather than with zero.
        const std::size_t before = shown.send.sent.size();
        auto* summary = shown.Find("summaryBox");
        summary->forceActiveFocus();
        Type(shown.window.get(), "ready");
        // Return is the main key and Enter the keypad's; Qt reports them as different keys, so
        // both are tried.
        QTest::keyClick(shown.window.get(), Qt::Key_Return);
        QTest::keyClick(shown.window.get(), Qt::Key_Enter);
        QCOMPARE(shown.board.draftSummary(), QString("ready"));
        QCOMPARE(shown.send.sent.size(), before);

        auto* search = shown.Find("searchBox");
        search->forceActiveFocus();
        Type(shown.window.get(), "foo");
        QTest::keyClick(shown.window.get(), Qt::Key_Return);
        QCOMPARE(shown.board.searchPattern(), QString("foo"));
        QCOMPARE(shown.send.sent.size(), before);

        auto* detail = shown.Find("detailBox");
        detail->forceActiveFocus();
        Type(shown.window.get(), "a");
        // The detail box takes several lines, so here Return must add a line break and still send
        // nothing.
        QTest::keyClick(shown.window.get(), Qt::Key_Return);
        Type(shown.window.get(), "b");
        QCOMPARE(shown.board.draftDetail(), QString("a\nb"));
        QCOMPARE(shown.send.sent.size(), before);

        // Only Post posts; the drafts empty once the host took it.
        QMetaObject::invokeMethod(shown.Find("postButton"), "clicked");
        // The index before is the first command sent after the baseline, so this also proves that
        // the typing above sent none.
        QCOMPARE(shown.send.sent.at(before).action, std::string("board-write"));
        QCOMPARE(shown.board.draftSummary(), QString());
        // The box must follow the cleared draft even after it was typed into.
        QCOMPARE(summary->property("text").toString(), QString());

        shown.board.messagesSectionCommand()->execute();
        shown.Settle();
        auto* message = shown.Find("messageBox");
        message->forceActiveFocus();
        Type(shown.window.get(), "hi");
        QTest::keyClick(shown.window.get(), Qt::Key_Return);
        QCOMPARE(shown.board.draftMessage(), QString("hi"));
        // The last command is still the read of the messages, so Return sent nothing after it.
        QCOMPARE(shown.send.sent.back().action, std::string("msg-read"));
    }

    void messagesAndToast() {
        Shown shown;
        shown.board.messagesSectionCommand()->execute();
        shown.Settle();
        QVERIFY(!shown.Find("boardSection")->isVisible());
        QVERIFY(shown.Named("Send") != nullptr);
        QVERIFY(shown.Named("Project channel") != nullptr);
        QVERIFY(shown.Named(QStringLiteral("Builder → Reviewer")) != nullptr);
        QVERIFY(shown.Named(QStringLiteral("User → ") + QString::fromStdString(kReviewer)) !=
                nullptr);
        int direct = 0;
        // Counts by the badge's text rather than its visibility.
        for (auto* badge : shown.All("messageBadge"))
            direct += badge->property("text").toString() == "DM";
        QCOMPARE(direct, 2);

        auto* toast = shown.Find("BoardFaultToast");
        QVERIFY(!toast->isVisible());
        shown.board.tabStatus()->setFault("Not connected to the host.");
        // Read without Settle, since visibility follows the fault through a binding and needs no
        // layout pass.
        QVERIFY(toast->isVisible());
        QCOMPARE(Shown::Name(toast), QString("Not connected to the host."));
        shown.board.tabStatus()->dismissFaultCommand()->execute();
        QVERIFY(!toast->isVisible());
    }
};

int RunTests(int argc, char* argv[]) {
    // Fixed before anything is formatted, so number and date texts do not vary with the machine's
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<BoardPanelTest>();
    return tests.Failures();
}

}  // namespace board_panel_tests

#include "board_panel_tests.moc"
