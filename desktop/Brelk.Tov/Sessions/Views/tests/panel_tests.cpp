// Tests of the session panel, offscreen: its fixed rules, the composer's keys, pasting and
// picking files, where the feed's viewport goes while rows arrive, the layout at small sizes,
// the right pane and the usage chip. The panel is built over a session tab whose send is
// scripted. Run one class by name: brelk-tov-sessions-ui-tests KeysTest.

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brelk/desktop/prompt_identity.hpp"
#include "feed_row_view_model.hpp"
#include "local_network.hpp"
#include "scripted_feed.hpp"
#include "session_feed.hpp"
#include "session_panel_controller.hpp"
#include "session_panel_rules.hpp"
#include "session_tab_view_model.hpp"
#include "slash_command_list.hpp"
#include "test_runner.hpp"
#include "theme.hpp"

namespace panel_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

// The tab is built with this id and session() puts the same one into the view it applies, so what
// Apply delivers refers to the tab's own session.
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// The host's side of the send: the session's feed for "page", the skill commands for
// "slash-commands", and every command recorded.
class ScriptedHost {
  public:
    // Read at the moment a "page" command arrives, so a test can replace or extend the rows
    // between two loads of the same panel.
    std::vector<tov::FeedRow> feed;
    std::vector<tov::SlashCommand> commands;
    std::vector<tov::TovCommand> sent;

    // The returned function keeps a pointer to this host, so the host must outlive the tab that
    // holds it. The tests declare the host before the fixture for that reason: locals are
    // destroyed in reverse order, so the panel goes first.
    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            // An action other than the two reads below gets a plain success, so "send",
            // "withdraw", "cancel" and "model" are accepted without a script.
            tov::CommandReply reply = tov::CommandReply::success();
            if (command.action == "page") {
                reply = desktop::testing::PageReply(feed, command);
            } else if (command.action == "slash-commands") {
                reply.slash_commands = commands;
            }
            // The reply is given before the call returns, with no trip through the event loop.
            // Tests can therefore look at the recorded commands straight after a key press.
            done(reply);
        };
    }
    // Reads are left out because loading rows and opening the command list issue them at times a
    // test does not control. With {"page", "send"} recorded the result is {"send"}, or both when
    // withReads is true. The raw `sent` list is not filtered, so sent.back() can be a read if one
    // came last.
    std::vector<std::string> Verbs(bool withReads = false) const {
        std::vector<std::string> verbs;
        for (const auto& c : sent)
            if (withReads || (c.action != "page" && c.action != "slash-commands"))
                verbs.push_back(c.action);
        return verbs;
    }
};

// `count` is the number of rows the session claims to have and has to agree with the scripted
// feed. The feed revision is 1 for every view made here, so a test that wants to announce a
// changed feed for the same session raises it itself.
tov::SessionView session(std::int32_t count = 0, const char* state = "idle") {
    tov::SessionView view;
    view.id = kSession;
    view.project = "/work/app";
    view.agent_id = "agent-1";
    view.title = "Fix the build";
    view.state = state;
    view.count = count;
    view.feed_revision = 1;
    return view;
}

// A feed of `count` agent replies of a few lines each after one prompt.
std::vector<tov::FeedRow> replies(std::int32_t count) {
    // Row 0 is the user's prompt and the rest are the agent's, so replies(3) gives user, agent,
    // agent. Three lines of text make a row tall enough that 60 rows overflow the viewport more
    // than twice in an 800 x 600 window.
    std::vector<tov::FeedRow> rows;
    for (std::int32_t i = 0; i < count; ++i)
        rows.push_back(desktop::testing::FeedRowAt(
            i, i == 0 ? "user" : "agent",
            "reply " + std::to_string(i) + "\nsecond line\nthird line"));
    return rows;
}

// A session tab over the scripted host, shown in a session panel (or the whole tab view) in a
// window of the given size.
class PanelFixture {
  public:
    // Builds the chain in the order it depends on: the tab over the host's function, the engine,
    // the window whose `vm` property is the tab, then the first layout. `view` is the QML type to
    // show, "SessionPanel" or "SessionTabView".
    PanelFixture(ScriptedHost& host, int width, int height, const char* view = "SessionPanel")
        : network_(std::make_shared<theme::NetworkCounts>()),
          tab_(std::make_unique<SessionTabViewModel>("/work/app", kSession, host.Function())) {
        // The engine is prepared before the component is given its markup, because the imports in
        // that markup are resolved against this engine.
        theme::prepare(engine_, network_);
        QQmlComponent component(&engine_);
        // The two views take the tab under different property names, `viewModel` for the panel and
        // `model` for the whole tab view, hence the two endings. Both are named "Under" so that
        // one lookup below serves either.
        const QByteArray markup =
            QByteArrayLiteral(
                "import QtQuick\nimport Brelk.Sessions\nimport Brelk.SessionViews\n"
                "Window {\n property SessionTabViewModel vm\n visible: true\n"
                " color: \"#101318\"\n ") +
            view +
            (QByteArray(view) == "SessionPanel"
                 ? " { objectName: \"Under\"; anchors.fill: parent; viewModel: vm }\n}\n"
                 : " { objectName: \"Under\"; anchors.fill: parent; model: vm }\n}\n");
        component.setData(markup, QUrl(QStringLiteral("qrc:/test/Panel.qml")));
        // Markup that doesn't compile ends the whole run here with the QML error, as no test in
        // this program could go on without the view.
        if (component.isError()) qFatal("%s", qPrintable(component.errorString()));
        // The tab is passed as an initial property, so the bindings on `vm` see it from their
        // first evaluation instead of starting from null. An object made by a component belongs to
        // the caller, which is why window_ takes it over.
        window_.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("vm"), QVariant::fromValue(tab_.get())}})));
        if (!window_) qWarning().noquote() << component.errorString();
        window_->resize(width, height);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // "Under" is written in the markup itself, so the ordinary object search reaches it. Items
        // made by delegates need Named() instead.
        under_ = window_->findChild<QQuickItem*>(QStringLiteral("Under"));
        // Being exposed doesn't mean the resize has reached the anchored view. Waiting for the
        // width keeps tests from measuring a layout made for an earlier size.
        QTRY_VERIFY(under_ && under_->width() == width);
    }

    SessionTabViewModel& Tab() { return *tab_; }
    QQuickWindow& Window() { return *window_; }
    QQuickItem* View() { return under_; }
    // The item of that name in the window's item tree (delegates are no object children).
    QQuickItem* Named(const char* name) {
        // The search starts at the window's content item rather than at the view. The first match
        // in depth-first order is returned, so for a name shared by several delegates this gives
        // one of them, and null when nothing has the name.
        return Find(window_->contentItem(), QString::fromLatin1(name));
    }
    QQuickItem* Input() { return Named("Input"); }
    // Scene coordinates, so that rectangles of items with different parents can be compared. A
    // missing item gives an empty rectangle at the origin, which can satisfy some comparisons, so
    // a test should also check something that an empty rectangle fails.
    QRectF Bounds(const char* name) {
        QQuickItem* item = Named(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
    void Focus() {
        // Keys are sent to the window, which hands them to the item with active focus. Without
        // this step they would not reach the composer's box.
        Input()->forceActiveFocus();
        QTRY_VERIFY(Input()->hasActiveFocus());
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window_.get(), key, modifiers);
    }
    // Shows `count` rows of the scripted feed, following its end.
    void Load(ScriptedHost& host, std::int32_t count) {
        // The rows are put in place before Apply announces their count, so a read started by
        // either of the next steps already finds them. Calling Load again with a larger count
        // plays a session that has grown.
        host.feed = replies(count);
        tab_->Apply(session(count));
        bool done = false;
        // The callback writes to a local by reference, so the wait below also keeps that local
        // alive until the load has finished.
        tab_->Feed().LoadAsync(true, [&] { done = true; });
        QTRY_VERIFY(done);
    }

  private:
    static QQuickItem* Find(QQuickItem* item, const QString& name) {
        if (!item) return nullptr;
        if (item->objectName() == name) return item;
        // Walks the visual children, where delegates hang, and stops at the first hit. Visibility
        // plays no part: a hidden item is found as well, so tests check isVisible() separately.
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = Find(child, name)) return found;
        return nullptr;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // window with its bindings goes before the tab it shows, the tab before the engine, and the
    // engine before the network factory it was prepared with.
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
    std::unique_ptr<SessionTabViewModel> tab_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* under_ = nullptr;
};

// Calls `visit` on the item and on every item below it.
template <class Visit>
void Collect(QQuickItem* item, const Visit& visit) {
    // Unlike the fixture's Find, this doesn't stop at a match. A parent is visited before its
    // children, so a visitor that keeps the first hit gets the outermost one on that branch.
    if (!item) return;
    visit(item);
    for (QQuickItem* child : item->childItems()) Collect(child, visit);
}

// Types ASCII text into the window's focused item, a key at a time.
void type(QQuickWindow& window, const char* text) {
    // The keys go to whichever item has focus at that moment, so the caller focuses the box or
    // waits for the search field first. Going key by key lets the command list and the model
    // search react as they would to typing.
    for (const char* c = text; *c; ++c) QTest::keyClick(&window, *c);
}

// Found by type below the view, which lets tests call the controller's functions directly where a
// real gesture is not the subject. The result is null if the view holds no such controller.
SessionPanelController* controller_of(PanelFixture& fixture) {
    return fixture.View()->findChild<SessionPanelController*>();
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------------

class RulesTest : public QObject {
    Q_OBJECT

  private slots:
    void sizeClasses_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("feedHost");
        QTest::addColumn<QStringList>("classes");
        QTest::newRow("wide and tall") << 1280.0 << 810.0 << 600.0 << QStringList{};
        // Width and height are classed independently, and the milder class comes without the
        // stronger one: 500 wide is compact but not ultraCompact, and 300 high is short but not
        // veryShort.
        QTest::newRow("500 x 300") << 500.0 << 300.0 << 150.0 << QStringList{"compact", "short"};
        // The stronger classes are added to the milder ones and don't replace them, so styling for
        // "compact" also applies at 330 wide. A feed host of 60 is still high enough to avoid
        // feedTooShort.
        QTest::newRow("330 x 220") << 330.0 << 220.0 << 60.0
                                   << QStringList{"compact", "ultraCompact", "short", "veryShort"};
        QTest::newRow("600 x 200") << 600.0 << 200.0 << 60.0 << QStringList{"short", "veryShort"};
        QTest::newRow("300 wide") << 300.0 << 800.0 << 500.0
                                  << QStringList{"compact", "ultraCompact"};
        // 520, 340 and 44 sit on the good side of their limits: a panel of exactly this size gets
        // no class. The next row lowers only the feed's host below the limit, to 43, with plenty
        // of room elsewhere.
        QTest::newRow("just wide enough") << 520.0 << 340.0 << 44.0 << QStringList{};
        QTest::newRow("feed too short") << 800.0 << 600.0 << 43.0 << QStringList{"feedTooShort"};
        // Zero sizes occur before the first layout. They must not count as tiny, or a panel would
        // start out with the classes of the smallest size.
        QTest::newRow("not laid out yet") << 0.0 << 0.0 << 0.0 << QStringList{};
    }
    void sizeClasses() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, feedHost);
        QFETCH(QStringList, classes);
        // The lists are compared in order, so Names() has to give the width classes before the
        // height classes, with the milder of each pair first.
        QCOMPARE(PanelSizeClasses::For(width, height, feedHost).Names(), classes);
    }

    void rightPaneWidth_data() {
        QTest::addColumn<double>("view");
        QTest::addColumn<double>("pane");
        // A quarter of the view's width, held between 148 and 280. 400 and 500 would give 100 and
        // 125 and are raised to 148; 800 and 1000 give exactly 200 and 250; 1600 would give 400
        // and is cut to 280.
        for (auto [view, pane] : {std::pair{400.0, 148.0},
                                  {500.0, 148.0},
                                  {800.0, 200.0},
                                  {1000.0, 250.0},
                                  {1600.0, 280.0},
                                  {2000.0, 280.0}})
            QTest::addRow("%g", view) << view << pane;
    }
    void rightPaneWidth() {
        QFETCH(double, view);
        QFETCH(double, pane);
        QCOMPARE(RightPaneWidth(view), pane);
        // The rule object has to give the same width as the plain function, so that a layout using
        // one and code using the other can't disagree.
        QCOMPARE(SessionViewRules::rightPaneWidth(view), pane);
    }

    // Two tolerances with different jobs. AtEnd allows a distance of 1, so 999 of 1000 passes and
    // 998.5 doesn't; WithinEndSlack allows 32, so 968 passes and 967.5 doesn't. A feed with
    // nothing to scroll, 0 of 0, counts as being at its end.
    void endTests() {
        QVERIFY(AtEnd(999, 1000));
        QVERIFY(!AtEnd(998.5, 1000));
        QVERIFY(WithinEndSlack(968, 1000));
        QVERIFY(!WithinEndSlack(967.5, 1000));
        QVERIFY(AtEnd(0, 0));
    }

    // The arguments say whether there are tokens and whether there is a cost. The four parts are
    // the token value, the divider, the cost label and the cost. The divider needs both sides, and
    // the label appears only when the cost stands alone, as BadgeTest checks on the real items.
    void badgeParts() {
        QCOMPARE(UsageBadgeParts::For(true, true), (UsageBadgeParts{true, true, false, true}));
        QCOMPARE(UsageBadgeParts::For(true, false), (UsageBadgeParts{true, false, false, false}));
        QCOMPARE(UsageBadgeParts::For(false, true), (UsageBadgeParts{false, false, true, true}));
        QCOMPARE(UsageBadgeParts::For(false, false), UsageBadgeParts{});
    }
};

// ---- Keys, pasting and files --------------------------------------------------------------------

class KeysTest : public QObject {
    Q_OBJECT

  private slots:
    void enterOnAnEmptyDraftIsSwallowed() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        panel.Focus();
        panel.Key(Qt::Key_Return);
        // Both the box and the draft are checked, because the key could fail in two ways: by
        // leaving a line break in the box, or by sending an empty message.
        QCOMPARE(panel.Input()->property("text").toString(), QString());
        QCOMPARE(panel.Tab().draft(), QString());
        QVERIFY(host.Verbs().empty());
    }

    void enterSendsAndShiftEnterBreaksTheLine() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        panel.Focus();
        type(panel.Window(), "Say");
        panel.Key(Qt::Key_Return, Qt::ShiftModifier);
        type(panel.Window(), "hello");
        // Shift+Enter has put a real line break into the draft, and nothing has been sent yet. The
        // plain Enter below then sends both lines as one text.
        QCOMPARE(panel.Tab().draft(), QStringLiteral("Say\nhello"));
        QVERIFY(host.Verbs().empty());
        panel.Key(Qt::Key_Return);
        QCOMPARE(host.Verbs(), std::vector<std::string>{"send"});
        QCOMPARE(host.sent.back().text, std::optional<std::string>("Say\nhello"));
        // Sending must empty the tab's draft and the box alike. If one kept the text, the next
        // message would start with the old one.
        QCOMPARE(panel.Tab().draft(), QString());
        QCOMPARE(panel.Input()->property("text").toString(), QString());
    }

    void enterWithTheListOpenSendsOnlyTheTypedCommand() {
        ScriptedHost host;
        // One name is the beginning of the other, so "/rev" fits both commands. What Enter does
        // must then depend on which one is selected, and not just on the list being open.
        host.commands = {{"review", "Review the change"}, {"rev", "Revise"}};
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        panel.Focus();
        type(panel.Window(), "/rev");
        SlashCommandList& list = panel.Tab().SlashCommands();
        // The entries come from the host's reply to "slash-commands", so the list is awaited
        // before a selection is made in it.
        QTRY_VERIFY(list.isOpen());
        list.SetSelected({"rev", "Revise"});
        // The selected command is exactly what stands in the box, so there is nothing to complete
        // and Enter sends it.
        QVERIFY(list.selectedIsTyped());
        panel.Key(Qt::Key_Return);
        QCOMPARE(host.Verbs(), std::vector<std::string>{"send"});
        QCOMPARE(host.sent.back().text, std::optional<std::string>("/rev"));

        type(panel.Window(), "/re");
        QTRY_VERIFY(list.isOpen());
        list.SetSelected({"review", "Review the change"});
        // Here "/re" is only the start of "/review". Enter completes the text and sends nothing,
        // which is why the recorded verbs below still hold the single "send" from before.
        QVERIFY(!list.selectedIsTyped());
        panel.Key(Qt::Key_Return);
        QCOMPARE(panel.Tab().draft(), QStringLiteral("/review "));
        QCOMPARE(host.Verbs(), std::vector<std::string>{"send"});
        // "/review " has eight characters: the slash, six letters and a space. The cursor has to
        // stand after them so that arguments can be typed at once.
        QCOMPARE(panel.Input()->property("cursorPosition").toInt(), 8);
    }

    void tabIsSwallowedAndUpWraps() {
        ScriptedHost host;
        host.commands = {{"alpha", ""}, {"beta", ""}, {"gamma", ""}};
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        panel.Focus();
        type(panel.Window(), "/");
        SlashCommandList& list = panel.Tab().SlashCommands();
        QTRY_VERIFY(list.isOpen());
        QCOMPARE(list.Selected()->name, std::string("alpha"));
        // The selection goes round at the ends: Up from the first entry reaches the last, and Down
        // from there returns to the first.
        panel.Key(Qt::Key_Up);
        QCOMPARE(list.Selected()->name, std::string("gamma"));
        panel.Key(Qt::Key_Down);
        QCOMPARE(list.Selected()->name, std::string("alpha"));
        // Tab completes the selected command with a trailing space. It must neither put a tab
        // character into the draft nor do its usual job of moving focus to the next control.
        panel.Key(Qt::Key_Tab);
        QCOMPARE(panel.Tab().draft(), QStringLiteral("/alpha "));
        QVERIFY(!panel.Tab().draft().contains(QLatin1Char('\t')));
        QVERIFY(panel.Input()->hasActiveFocus());
    }

    void ctrlShiftVIsNotIntercepted() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        auto* controller = controller_of(panel);
        // With an image on the clipboard, a handler that ignored the Shift modifier would have
        // something to attach, so the empty attachment list below proves something.
        QGuiApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_ARGB32));
        // The handler is asked directly and its answer is the point: false means that the key was
        // not taken and stays with the box.
        QVERIFY(!controller->inputKey(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier,
                                      panel.Input()));
        QVERIFY(panel.Tab().Attachments().empty());
    }

    void ctrlVPastesAnImageAsASnapshotAndLeavesTextToTheBox() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        panel.Focus();
        QImage image(8, 6, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(image);
        panel.Key(Qt::Key_V, Qt::ControlModifier);
        // The attachment is polled for, so the test doesn't depend on the image being ready within
        // the key's own event. The draft must stay empty, as the picture is no text.
        QTRY_COMPARE(panel.Tab().Attachments().size(), std::size_t{1});
        QCOMPARE(panel.Tab().Attachments()[0].name, std::string("Snapshot.png"));
        QCOMPARE(panel.Tab().draft(), QString());

        // Setting text replaces the image on the clipboard. The same key must now reach the box as
        // an ordinary paste, and the attachment count has to stay at one.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted words"));
        panel.Key(Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(panel.Tab().draft(), QStringLiteral("pasted words"));
        QCOMPARE(panel.Tab().Attachments().size(), std::size_t{1});
    }

    void aFolderAmongPickedFilesStopsTheReading() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        QTemporaryDir dir;
        // The file is closed, and its content written out, when the local QFile goes out of scope
        // at the end of each call. The files are therefore complete before they are attached.
        const auto write = [&](const char* name) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4 test");
        };
        write("a.pdf");
        write("b.pdf");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        // The folder stands between two good files on purpose. a.pdf comes before it and is kept;
        // b.pdf comes after it and must not be attached, which shows that reading stops at the
        // folder instead of skipping it.
        controller_of(panel)->attachUrls({QUrl::fromLocalFile(dir.filePath("a.pdf")),
                                          QUrl::fromLocalFile(dir.filePath("folder")),
                                          QUrl::fromLocalFile(dir.filePath("b.pdf"))});
        QTRY_COMPARE(panel.Tab().fault(), QStringLiteral("You can attach files, not folders."));
        QCOMPARE(panel.Tab().Attachments().size(), std::size_t{1});
        QCOMPARE(panel.Tab().Attachments()[0].name, std::string("a.pdf"));
        QVERIFY(panel.Named("FailureBanner")->isVisible());

        // The chip's remove button takes it off the draft.
        auto* remove = panel.Named("RemoveAttachment");
        QVERIFY(remove);
        // The signal is raised by name, so the button's handler runs without depending on where
        // the button lies or whether a mouse press would hit it.
        QMetaObject::invokeMethod(remove, "clicked");
        QTRY_VERIFY(panel.Tab().Attachments().empty());
    }

    // The attachment dialog's choice is read from the dialog itself (its selectedFiles, a list
    // of URLs); no dialog attaches nothing.
    void theFilesADialogChoseAreAttached() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("c.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 test");
        // The QFile stays in scope until the end of the test, so it has to be closed here for its
        // buffered bytes to be on disk when the attachment is read.
        file.close();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The controller reads the choice through a property named selectedFiles, so a bare object
        // with that property is enough and no native dialog has to open.
        component.setData("import QtQuick\nQtObject { property list<url> selectedFiles }", QUrl());
        std::unique_ptr<QObject> dialog(component.create());
        QVERIFY2(dialog, qPrintable(component.errorString()));
        dialog->setProperty("selectedFiles",
                            QVariant::fromValue(QList<QUrl>{QUrl::fromLocalFile(file.fileName())}));
        // A null dialog is accepted and leaves the attachments empty. It is tried first, so that
        // the count of one below can come only from the second call.
        controller_of(panel)->attachChosen(nullptr);
        QCOMPARE(panel.Tab().Attachments().size(), std::size_t{0});
        controller_of(panel)->attachChosen(dialog.get());
        QTRY_COMPARE(panel.Tab().Attachments().size(), std::size_t{1});
        QCOMPARE(panel.Tab().Attachments()[0].name, std::string("c.pdf"));
    }
};

// ---- The feed's viewport ------------------------------------------------------------------------

class ScrollTest : public QObject {
    Q_OBJECT

  private slots:
    // The button shows as soon as the open session grows past the rows the feed holds, not only
    // when the panel is made for a feed that already has earlier rows.
    void loadEarlierShowsWhenTheShownSessionGrowsPastItsWindow() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        // Three rows fit into what the feed holds, so there is nothing earlier to offer. The same
        // panel is then given 300 rows, more than it holds at once, and the button has to appear
        // without the panel being rebuilt.
        panel.Load(host, 3);
        QVERIFY(!panel.Tab().hasPrevious());
        QTRY_VERIFY(!panel.Named("LoadEarlier")->isVisible());
        panel.Load(host, 300);
        QVERIFY(panel.Tab().hasPrevious());
        QTRY_VERIFY(panel.Named("LoadEarlier")->isVisible());
        QTRY_VERIFY(panel.Named("LoadEarlier")->height() > 0);
        // The button takes its own space above the feed instead of lying over it. Half a unit is
        // allowed for rounding in the layout.
        QTRY_VERIFY(panel.Bounds("LoadEarlier").bottom() <= panel.Bounds("FeedHost").top() + 0.5);
    }

    void wheelingUpStopsFollowingAndBackFollowsAgain() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Load(host, 120);
        auto* feed = qobject_cast<QQuickItem*>(panel.Named("Feed"));
        // The content must be well over one viewport high, or the wheel would have nothing to
        // scroll and the feed would count as being at its end throughout.
        QTRY_VERIFY(feed->property("contentHeight").toDouble() > 2 * feed->height());
        QTRY_VERIFY(feed->property("atYEnd").toBool());
        QVERIFY(panel.Tab().followsTail());
        QVERIFY(!panel.Tab().showJumpToEnd());

        const QPointF at = feed->mapToScene(QPointF(feed->width() / 2, feed->height() / 2));
        // A positive value turns the wheel up, towards older rows. The second delta is the angle,
        // three times the pixels, so wheel(40) carries 120, one notch of a common mouse. The event
        // is sent and not posted, so its effect on the tab can be checked right after the call.
        const auto wheel = [&](int pixels) {
            QWheelEvent event(at, at, QPoint(0, pixels), QPoint(0, pixels * 3), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(&panel.Window(), &event);
        };
        wheel(40);
        QVERIFY(!panel.Tab().followsTail());
        QVERIFY(panel.Tab().showJumpToEnd());
        QTRY_VERIFY(panel.Named("JumpToEndButton")->isVisible());

        // Counted with the reads included, because the read that follows is a "page" command and
        // the default filter would hide it.
        const int pages = static_cast<int>(host.Verbs(true).size());
        // Only half of the first turn's delta is taken back, yet the tab follows again: the reader
        // needn't hit the exact end.
        wheel(-20);
        QVERIFY(panel.Tab().followsTail());
        QVERIFY(!panel.Tab().showJumpToEnd());
        QVERIFY(static_cast<int>(host.Verbs(true).size()) > pages);  // the tail is read again
    }

    // A tool step opened at the bottom of the feed comes into view: its header stays in sight,
    // and its body as far as the feed's height allows.
    void anOpenedToolStepAtTheBottomComesIntoView() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        host.feed = replies(40);
        tov::FeedRow tool = desktop::testing::FeedRowAt(40, "tool", "seq 1 80", "completed");
        std::string lines;
        for (int i = 1; i <= 80; ++i) lines += std::to_string(i) + "\n";
        tool.output = lines;
        // The feed is 40 replies, the tool row at index 40 and the agent's row at 41, which makes
        // the 42 rows the applied session claims. One row after the step means that it is near the
        // end without being the last.
        host.feed.push_back(tool);
        host.feed.push_back(desktop::testing::FeedRowAt(41, "agent", "Counted."));
        panel.Tab().Apply(session(42, "running"));
        bool done = false;
        panel.Tab().Feed().LoadAsync(true, [&] { done = true; });
        QTRY_VERIFY(done);
        auto* feed = qobject_cast<QQuickItem*>(panel.Named("Feed"));
        QTRY_VERIFY(feed->property("contentHeight").toDouble() > 2 * feed->height());
        QTRY_VERIFY(panel.Named("ToolRow") != nullptr);
        QQuickItem* step = panel.Named("ToolRow");
        const QRectF shown = feed->mapRectToScene(QRectF(0, 0, feed->width(), feed->height()));
        // Computed anew at each use, because the step moves and grows while the waits below run.
        // The feed's own rectangle above is taken once, as only its content scrolls.
        const auto bounds = [&] {
            return step->mapRectToScene(QRectF(0, 0, step->width(), step->height()));
        };
        // The step's top has to be in the viewport before the click, or the click at the header's
        // position would land on something else.
        QTRY_VERIFY(bounds().top() >= shown.top() && bounds().top() < shown.bottom());
        // Opened by a click on its header, as a person does.
        QQuickItem* toggle = nullptr;
        // The name is searched for below this step alone, and the first hit is kept. A search
        // through the window could return the toggle of another row.
        Collect(step, [&](QQuickItem* item) {
            if (!toggle && item->objectName() == "SectionToggle") toggle = item;
        });
        QVERIFY(toggle);
        QTest::mouseClick(
            &panel.Window(), Qt::LeftButton, Qt::NoModifier,
            toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        // Eighty lines of output make the opened step taller than the viewport, so it can't be
        // shown whole. That is the case in which the header must win: the check below wants the
        // step's top at the feed's top, within one unit.
        QTRY_VERIFY(step->height() > shown.height());
        QTRY_VERIFY2(
            std::abs(bounds().top() - shown.top()) < 1.0,
            qPrintable(
                QStringLiteral("the step's top at %1 (%5 tall, %6 in the list, %7 named), the "
                               "feed's at %2, content at %3 of %4")
                    .arg(bounds().top())
                    .arg(shown.top())
                    .arg(feed->property("contentY").toDouble())
                    .arg(feed->property("contentHeight").toDouble())
                    .arg(step->height())
                    .arg(step->mapToItem(qvariant_cast<QQuickItem*>(feed->property("contentItem")),
                                         QPointF(0, 0))
                             .y())
                    .arg(panel.Named("ToolRow") == step)));
    }

    void growthWhileFollowingPinsTheEndButTheReaderIsNotPulledBack() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Load(host, 60);
        auto* feed = qobject_cast<QQuickItem*>(panel.Named("Feed"));
        QTRY_VERIFY(feed->property("contentHeight").toDouble() > 2 * feed->height());
        QTRY_VERIFY(feed->property("atYEnd").toBool());
        const double before = feed->property("contentY").toDouble();

        // Ten more rows arrive while the tab follows its end. The content position must increase
        // and the viewport must again stand at the new end.
        panel.Load(host, 70);
        QTRY_VERIFY(feed->property("contentY").toDouble() > before);
        QTRY_VERIFY(feed->property("atYEnd").toBool());

        // The reader moved up: new rows do not pull the viewport back.
        const QPointF at = feed->mapToScene(QPointF(feed->width() / 2, feed->height() / 2));
        // A turn of 300 is far beyond the 32 units of slack, so the tab can't take the reader to
        // be still at the end.
        QWheelEvent event(at, at, QPoint(0, 300), QPoint(0, 900), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&panel.Window(), &event);
        QVERIFY(!panel.Tab().followsTail());
        const double reading = feed->property("contentY").toDouble();
        panel.Load(host, 80);
        // What is proved here is that nothing moves. A polling check would pass at once, before a
        // late scroll could happen, so the test first lets events run for a fixed time.
        QTest::qWait(100);
        QVERIFY(!feed->property("atYEnd").toBool());
        QCOMPARE(feed->property("contentY").toDouble(), reading);
    }

    void expandingASectionStopsFollowing() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        QVERIFY(panel.Tab().followsTail());
        // Called directly, without opening a section. Had the tab gone on following, the growth of
        // the opened section would pin the viewport to the end and push away what the reader just
        // opened.
        controller_of(panel)->feedExpanding();
        QVERIFY(!panel.Tab().followsTail());
    }

    void onlyTheNewestOfTwoPostedRevealsRuns() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Load(host, 60);
        auto* controller = controller_of(panel);
        // Following is turned off so that scrolling to the end can't mix with the reveals; the spy
        // on scrollToEnd must stay empty.
        panel.Tab().SetFollowsTail(false);
        QSignalSpy reveals(controller, &SessionPanelController::revealIndex);
        QSignalSpy ends(controller, &SessionPanelController::scrollToEnd);
        // The two requests come with no event loop run between them, so both are waiting when the
        // first could be carried out. The later one has to replace the earlier one.
        emit panel.Tab().scrollRequested(10);
        emit panel.Tab().scrollRequested(20);
        QTRY_COMPARE(reveals.size(), 1);
        // The wait above succeeds with the first reveal. This extra time would let a second one
        // arrive and be counted.
        QTest::qWait(20);
        QCOMPARE(reveals.size(), 1);
        // The signal carries a position in the displayed rows, while the request named a row's
        // index in the feed. The two can differ, so the position is turned back into its row and
        // that row's Index() is compared with 20.
        const auto* item = qobject_cast<FeedRowViewModel*>(panel.Tab().Feed().DisplayRows().at(
            static_cast<std::size_t>(reveals.at(0).at(0).toInt())));
        QVERIFY(item);
        QCOMPARE(item->Index(), 20);
        QCOMPARE(ends.size(), 0);

        // A new binding drops a reveal still queued for the old one.
        emit panel.Tab().scrollRequested(30);
        // The queued reveal refers to rows of the old binding. Had it run after the change, the
        // count below would be two.
        controller->bind(nullptr);
        QTest::qWait(20);
        QCOMPARE(reveals.size(), 1);
    }

    void aScrollBarPressStopsFollowingUntilItsRelease() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        auto* controller = controller_of(panel);
        controller->scrollBarPressed();
        QVERIFY(controller->scrollBarDrag());
        QVERIFY(!panel.Tab().followsTail());
        // Released 10 units before an end at 1000: too far for the strict end test, which allows
        // 1, but within the slack of 32. The tab therefore follows again without the bar having to
        // touch the end.
        controller->scrollBarReleased(990, 1000);
        QVERIFY(!controller->scrollBarDrag());
        QVERIFY(panel.Tab().followsTail());
    }
};

// ---- Layout -------------------------------------------------------------------------------------

class PanelTest : public QObject {
    Q_OBJECT

  private slots:
    void namesEveryElement() {
        ScriptedHost host;
        PanelFixture panel(host, 1000, 700);
        // Only existence is asked for, not visibility: without usage, for one, the chip is hidden
        // but still in the item tree. Other code finds these items by name, so renaming one breaks
        // that lookup; the message gives the missing name.
        for (const char* name : {"LoadEarlier",
                                 "FeedHost",
                                 "UsageBadgeHost",
                                 "UsageBadge",
                                 "UsageMetricTokensLabel",
                                 "UsageChipValue",
                                 "UsageChipCost",
                                 "UsagePopup",
                                 "UsageTokenDetails",
                                 "UsageTotal",
                                 "UsagePopupCost",
                                 "UsagePopupCostNote",
                                 "UsageCacheBar",
                                 "UsageCachePercent",
                                 "Feed",
                                 "JumpToEndButton",
                                 "ComposerHost",
                                 "CommandList",
                                 "Input",
                                 "ComposerBar",
                                 "AttachButton",
                                 "SlashButton",
                                 "ConnectProviderButton",
                                 "PickerStrip",
                                 "ModelPicker",
                                 "EffortPicker",
                                 "PermissionPicker",
                                 "HookPicker",
                                 "SendButton"})
            QVERIFY2(panel.Named(name), name);
    }

    void sizeClassesFollowThePanel() {
        ScriptedHost host;
        PanelFixture panel(host, 500, 300);
        auto* controller = controller_of(panel);
        // The sizes are those of two rows in RulesTest, but here the feed host's height comes from
        // the real layout. The absence of feedTooShort thus also shows that the composer leaves
        // the feed enough room.
        QCOMPARE(controller->sizeClasses(), (QStringList{"compact", "short"}));
        panel.Window().resize(330, 220);
        QTRY_COMPARE(controller->sizeClasses(),
                     (QStringList{"compact", "ultraCompact", "short", "veryShort"}));
    }

    void threeHundredWideSplitsTheComposerBar() {
        ScriptedHost host;
        PanelFixture panel(host, 300, 600);
        // A session with a model: the pickers show, not the offer to connect a provider.
        tov::SessionView view = session();
        view.choice = tov::ModelChoice{"Work", "gpt-5", "c1", std::nullopt};
        panel.Tab().Apply(view);
        // The send button is 28 square in the narrow layout and 32 in the wide one, so its size
        // tells when the layout has switched.
        QTRY_COMPARE(panel.Bounds("SendButton").size(), QSizeF(28, 28));
        QTRY_VERIFY(panel.Bounds("AttachButton").top() >=
                    panel.Bounds("PickerStrip").bottom() + 4 - 0.5);
        // These rectangles are copies and don't follow later layout changes, so they are taken
        // after the waits above have seen the two-row layout in place.
        const QRectF strip = panel.Bounds("PickerStrip");
        const QRectF attach = panel.Bounds("AttachButton");
        const QRectF slash = panel.Bounds("SlashButton");
        const QRectF send = panel.Bounds("SendButton");
        QVERIFY2(attach.top() >= strip.bottom() + 4 - 0.5, "the buttons sit in a second row");
        QCOMPARE(slash.top() >= strip.bottom(), true);
        QCOMPARE(send.top() >= strip.bottom(), true);
        // In the second row the order from the left is attach, slash, send.
        QVERIFY(attach.left() < slash.left() && slash.right() < send.left());
        QVERIFY(strip.width() > 200);  // across all four columns

        panel.Window().resize(800, 600);
        QTRY_COMPARE(panel.Bounds("SendButton").size(), QSizeF(32, 32));
        // With room for one row, the attach button starts above the strip's lower edge, which
        // means the two now stand side by side.
        QTRY_COMPARE(panel.Bounds("AttachButton").top() < panel.Bounds("PickerStrip").bottom(),
                     true);
    }

    void theEmptyFeedHintAndTheFailureBanner() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        QTRY_VERIFY(panel.Named("EmptyFeedHint")->isVisible());
        QVERIFY(!panel.Named("FailureBanner")->isVisible());
        panel.Tab().setConnectionStatus(QStringLiteral("The host is not running."));
        QTRY_VERIFY(panel.Named("StartHostBanner")->isVisible());
        // The connection's status and a fault are shown by different banners. The first is cleared
        // before the fault is set, so the two states are checked one at a time.
        panel.Tab().setConnectionStatus(QString());
        panel.Tab().SetFault(QStringLiteral("Refused."), false);
        QTRY_VERIFY(panel.Named("FailureBanner")->isVisible());
        QVERIFY(!panel.Named("ModelHint")->isVisible());
    }

    void pendingCardsShowTheirButtonsOnlyWhenQueued() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        tov::SessionView view = session(0, "running");
        // Only a key and a text are given, and such a message counts as queued: the card shows
        // "Queued" and offers its actions.
        view.pending =
            std::vector<tov::PendingMessage>{tov::PendingMessage{.key = "k1", .text = "next step"}};
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("PendingUserRow"));
        QVERIFY(panel.Named("PendingActions")->isVisible());
        QCOMPARE(panel.Named("PendingStatus")->property("text").toString(),
                 QStringLiteral("Queued"));
        QCOMPARE(panel.Named("PendingPreview")->property("text").toString(),
                 QStringLiteral("next step"));
        QMetaObject::invokeMethod(panel.Named("DeleteButton"), "clicked");
        QCOMPARE(host.Verbs(), std::vector<std::string>{"withdraw"});
        // The withdrawal names the message by its key and not by its text, so two queued messages
        // with the same words would stay distinct.
        QCOMPARE(host.sent.back().key, std::optional<std::string>("k1"));
    }

    // The host's snapshot may still hold the message when the feed already brings its row: the
    // card's place in the list is given the row, and the row is what shows there.
    void aCardWhosePlaceTheRowTakesShowsTheRow() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Load(host, 2);
        tov::SessionView view = session(2);
        view.pending =
            std::vector<tov::PendingMessage>{tov::PendingMessage{.key = "k1", .text = "next step"}};
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("PendingUserRow"));

        // The feed already holds rows 0 and 1, so the prompt arrives as row 2 and the session's
        // count goes to 3. The view being applied again still carries the pending message.
        tov::FeedRow prompt = desktop::testing::FeedRowAt(2, "user", "next step");
        // This key ties the row to the card. It is made from the agent's id, the same "agent-1"
        // that session() sets, and the pending message's key; with another agent id or key the two
        // would be taken for different messages.
        prompt.key = PromptIdentity::ForKey("agent-1", "k1");
        host.feed.push_back(prompt);
        view.count = 3;
        // The raised revision tells the tab that the feed has changed since the view applied
        // before.
        view.feed_revision = 2;
        panel.Tab().Apply(view);
        bool done = false;
        panel.Tab().Feed().LoadAsync(true, [&] { done = true; });
        QTRY_VERIFY(done);
        QTRY_VERIFY(!panel.Named("PendingUserRow"));
        std::vector<std::string> shown;
        Collect(panel.View(), [&](QQuickItem* item) {
            if (item->objectName() != QStringLiteral("FeedRowWrapper")) return;
            // A wrapper's `row` need not be a feed row, as pending cards share the list. The cast
            // drops those, so `shown` holds just the texts of real rows.
            if (const auto* row = item->property("row").value<FeedRowViewModel*>())
                shown.push_back(row->Row().text);
        });
        // Two replies and the prompt make three. A prompt shown both as a card's leftover and as a
        // row, or a place left empty, would change this number.
        QCOMPARE(shown.size(), std::size_t(3));
        QVERIFY(std::ranges::find(shown, "next step") != shown.end());
    }

    void theRightPaneTakesAQuarter_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("pane");
        QTest::newRow("500") << 500 << 148.0;
        QTest::newRow("1000") << 1000 << 250.0;
        QTest::newRow("2000") << 2000 << 280.0;
    }
    void theRightPaneTakesAQuarter() {
        QFETCH(int, width);
        QFETCH(double, pane);
        ScriptedHost host;
        PanelFixture tab(host, width, 600, "SessionTabView");
        tab.Tab().Apply(session());
        QTRY_COMPARE(tab.Named("RightPane")->width(), pane);
        // The panel gets what the pane leaves: at 1000 wide, 250 for the pane and 750 for the
        // panel. At 500 the pane keeps its minimum of 148 and the panel has 352.
        QCOMPARE(tab.Named("SessionPanel")->width(), width - pane);
        QCOMPARE(tab.Named("CurrentTask")->property("text").toString(),
                 QStringLiteral("No current task"));
        QVERIFY(tab.Named("NoBackgroundTasks")->isVisible());
        QVERIFY(!tab.Named("CancelRound")->isVisible());
        QVERIFY(!tab.Named("WorkingSubagents")->isVisible());
        // A collapsed pane must give back its whole width and leave no strip behind.
        tab.Tab().setIsTaskPaneExpanded(false);
        QTRY_COMPARE(tab.Named("SessionPanel")->width(), double(width));
    }

    // Escape cancels the round from the side pane too, and only while the round can be cancelled.
    void escapeInTheSidePaneCancelsTheRound() {
        ScriptedHost host;
        PanelFixture tab(host, 1000, 600, "SessionTabView");
        tab.Tab().Apply(session(0, "running"));
        QQuickItem* cancel = tab.Named("CancelRound");
        QTRY_VERIFY(cancel->isVisible());
        // Focus is put on an item of the side pane, so the Escape has to be handled outside the
        // composer's box.
        cancel->forceActiveFocus();
        QTRY_VERIFY(cancel->hasActiveFocus());
        tab.Key(Qt::Key_Escape);
        QTRY_COMPARE(host.Verbs(), std::vector<std::string>{"cancel"});

        tab.Tab().Apply(session(0, "idle"));
        QTRY_VERIFY(!cancel->isVisible());
        // The cancel button is hidden by now and can't be the place the key goes to, so the pane
        // itself gets the focus. The list of verbs must still hold the one "cancel" from the
        // running round.
        tab.Named("RightPane")->forceActiveFocus();
        tab.Key(Qt::Key_Escape);
        QCOMPARE(host.Verbs(), std::vector<std::string>{"cancel"});
    }
};

// ---- The usage chip -----------------------------------------------------------------------------

class BadgeTest : public QObject {
    Q_OBJECT

  private slots:
    void absentWithoutUsage() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        panel.Tab().Apply(session());
        QVERIFY(!panel.Named("UsageBadgeHost")->isVisible());
        // Without the chip the feed keeps a margin of 10 at the top. With it, the tests below find
        // 48, so no room is reserved for a chip that isn't shown.
        QCOMPARE(panel.Named("Feed")->y(), 10.0);
    }

    void tokensAndCost() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        tov::SessionView view = session();
        view.usage_input_tokens = 12'000;
        view.usage_output_tokens = 300;
        view.usage_cached_input_tokens = 6'000;
        view.usage_turns = 4;
        view.usage_cache_hit_turns = 2;
        // The cost is parsed from text into a decimal, so 0.42 is held as written and not as the
        // nearest binary fraction.
        view.cost = tov::codec::Decimal::parse("0.42");
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("UsageBadgeHost")->isVisible());
        QVERIFY(panel.Named("UsageMetricTokensLabel")->isVisible());
        QVERIFY(panel.Named("UsageDivider")->isVisible());
        // Next to tokens the cost needs no label, as the divider sets it apart. The label appears
        // only in the test with a cost alone.
        QVERIFY(!panel.Named("UsageCostLabel")->isVisible());
        QVERIFY(panel.Named("UsageChipCost")->isVisible());
        // The feed starts below the chip, so the chip never covers a card, scrolled or not.
        QQuickItem* feed = panel.Named("Feed");
        QQuickItem* badge = panel.Named("UsageBadgeHost");
        // The chip and the feed may have different parents, so the chip's lower edge is mapped
        // into the coordinates in which feed->y() is given. It is a lambda because the value is
        // needed again after the resize.
        const auto badge_bottom = [&] {
            return badge->mapToItem(feed->parentItem(), QPointF(0, badge->height())).y();
        };
        QCOMPARE(feed->y(), 48.0);
        QVERIFY2(badge_bottom() <= feed->y(), qPrintable(QString::number(badge_bottom())));
        panel.Window().resize(500, 600);
        // At 500 wide the panel is compact: the chip drops its tokens label and the feed starts 4
        // units higher, at 44 instead of 48.
        QTRY_COMPARE(feed->y(), 44.0);
        QVERIFY2(badge_bottom() <= feed->y(), qPrintable(QString::number(badge_bottom())));
        QVERIFY(!panel.Named("UsageMetricTokensLabel")->isVisible());
    }

    void costOnlyShowsCostWithoutDivider() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        tov::SessionView view = session();
        view.cost = tov::codec::Decimal::parse("0.42");
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("UsageBadgeHost")->isVisible());
        QVERIFY(!panel.Named("UsageChipValue")->isVisible());
        QVERIFY(!panel.Named("UsageDivider")->isVisible());
        QVERIFY(panel.Named("UsageCostLabel")->isVisible());
        QCOMPARE(panel.Named("UsageCostLabel")->property("text").toString(),
                 QStringLiteral("Cost"));
        QVERIFY(panel.Named("UsageChipCost")->isVisible());
        // With no tokens there is nothing to break down, so the popup's token details stay hidden
        // while the cost remains.
        QVERIFY(!panel.Named("UsageTokenDetails")->isVisible());
    }

    void hoverOpensTheCardAndAShortFeedLetsClicksThrough() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        tov::SessionView view = session();
        view.usage_input_tokens = 1'000;
        view.usage_output_tokens = 10;
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("UsageBadge")->isVisible());
        const QPointF centre = panel.Bounds("UsageBadge").center();
        QTest::mouseMove(&panel.Window(), centre.toPoint());
        QTRY_VERIFY(panel.Named("UsagePopup")->isVisible());
        // A point well away from the chip, near the left edge; leaving the chip is enough to close
        // the card, without a click.
        QTest::mouseMove(&panel.Window(), QPoint(10, 300));
        QTRY_VERIFY(!panel.Named("UsagePopup")->isVisible());

        // A window so low that the feed's host is under 44 units high.
        panel.Window().resize(800, 120);
        auto* host_item = panel.Named("UsageBadgeHost");
        QTRY_VERIFY(controller_of(panel)->feedTooShort());
        // The chip is made transparent and disabled, and a disabled item takes no mouse events.
        // Opacity alone would leave an unseen chip catching the clicks meant for the feed.
        QCOMPARE(host_item->opacity(), 0.0);
        QVERIFY(!host_item->isEnabled());
    }
};

namespace {

// "Work" with two marked models and "Lab" with one.
tov::ProviderState two_connections() {
    tov::ProviderState state;
    state.revision = 3;
    tov::ProviderConnection work;
    work.id = "c1";
    work.access.name = "Work";
    work.status = "ok";
    // One model has a display name and the other doesn't, so tests cover both the shown name
    // "GPT-5" and a model known by its id alone.
    work.models = {tov::ProviderModel{.id = "gpt-5", .marked = true, .display_name = "GPT-5"},
                   tov::ProviderModel{.id = "mini", .marked = true}};
    tov::ProviderConnection lab;
    lab.id = "c2";
    lab.access.name = "Lab";
    lab.status = "ok";
    lab.models = {tov::ProviderModel{.id = "llama", .marked = true}};
    state.connections = {work, lab};
    return state;
}

// A real click through the window at the item's centre, for cases where it matters what the mouse
// hits. The item has to be in sight; raising "clicked" by name, as done elsewhere, has no such
// need.
void click(QQuickWindow& window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The preview is a top-level window of its own and so not in the panel's item tree, where Named()
// looks. Hidden ones are passed over because a closed window can still be listed for a while.
QWindow* preview_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QStringLiteral("ImagePreview") && window->isVisible())
            return window;
    return nullptr;
}

}  // namespace

class PickerViewTest : public QObject {
    Q_OBJECT

    static void open(PanelFixture& panel) {
        // `open` isn't declared under the slots, so Qt Test doesn't run it as a test. It returns
        // once the search field has focus, as the keys typed next would otherwise go to the
        // composer.
        QMetaObject::invokeMethod(panel.Named("ModelPicker"), "clicked");
        QTRY_VERIFY(panel.Named("Search") && panel.Named("Search")->isVisible());
        QTRY_VERIFY(panel.Named("Search")->hasActiveFocus());
    }

  private slots:
    void theModelMenuSearchesAndChooses() {
        ScriptedHost host;
        PanelFixture panel(host, 1000, 700);
        panel.Tab().UpdateProviders(two_connections());
        tov::SessionView view = session();
        view.choice = tov::ModelChoice{"Work", "gpt-5", "c1", std::nullopt};
        panel.Tab().Apply(view);
        // The button shows the model's display name and the connection's name, looked up from the
        // provider state, and not the id "gpt-5" that the session's choice holds.
        QCOMPARE(panel.Named("ModelPicker")->property("text").toString(),
                 QStringLiteral("GPT-5 · Work"));

        open(panel);
        QVERIFY(panel.Named("Matches")->isVisible());
        QVERIFY(!panel.Named("NoMatches")->isVisible());
        // Above the button.
        QVERIFY(panel.Bounds("Search").bottom() < panel.Bounds("ModelPicker").top());

        // A tap on a heading does nothing and leaves the menu open.
        QTRY_VERIFY(panel.Named("Model0"));
        // Headings take up places in the same list as the models, so the entry at 0 is a
        // connection's heading and the first model comes after it.
        click(panel.Window(), panel.Named("Model0"));
        QVERIFY(panel.Named("Search")->isVisible());
        QVERIFY(host.Verbs().empty());

        // Capitals find the lower-case id; Enter chooses the first model row and closes.
        type(panel.Window(), "MINI");
        QTRY_COMPARE(panel.Named("Search")->property("text").toString(), QStringLiteral("MINI"));
        panel.Key(Qt::Key_Return);
        // The menu may be removed or just hidden when it closes, so either outcome is accepted.
        QTRY_VERIFY(!panel.Named("Search") || !panel.Named("Search")->isVisible());
        QCOMPARE(host.Verbs(), std::vector<std::string>{"model"});
        QCOMPARE(host.sent.back().choice->model, std::string("mini"));

        // Reopened: an empty search and every row; a connection's name alone finds nothing,
        // and Enter then does nothing.
        open(panel);
        QCOMPARE(panel.Named("Search")->property("text").toString(), QString());
        // "Lab" is a connection's name and isn't contained in its model "llama", so the search,
        // which looks at models, comes up empty. Enter then keeps the menu open and the count of
        // commands stays at one.
        type(panel.Window(), "Lab");
        QTRY_VERIFY(panel.Named("NoMatches")->isVisible());
        QVERIFY(!panel.Named("Matches")->isVisible());
        panel.Key(Qt::Key_Return);
        QVERIFY(panel.Named("Search")->isVisible());
        QCOMPARE(host.Verbs().size(), std::size_t{1});

        // Down moves into the list; Enter there chooses the selected row.
        panel.Named("Search")->setProperty("text", QStringLiteral("lla"));
        panel.Key(Qt::Key_Down);
        QTRY_VERIFY(!panel.Named("Search")->hasActiveFocus());
        panel.Key(Qt::Key_Return);
        QTRY_COMPARE(host.Verbs().size(), std::size_t{2});
        QCOMPARE(host.sent.back().choice->model, std::string("llama"));

        // "Providers…" closes the menu and opens the provider settings.
        int opened = 0;
        panel.Tab().SetOpenProviders(
            [&](std::optional<std::string> connection, std::function<void()> done) {
                // No particular connection is asked for when the settings are opened from this
                // menu, so the argument is empty.
                QVERIFY(!connection);
                ++opened;
                done();
            });
        open(panel);
        QMetaObject::invokeMethod(panel.Named("ProvidersButton"), "clicked");
        QCOMPARE(opened, 1);
        QTRY_VERIFY(!panel.Named("Search") || !panel.Named("Search")->isVisible());
    }

    void effortAndHookPickersFollowTheTab() {
        ScriptedHost host;
        PanelFixture panel(host, 1000, 700);
        // Without a model and with no provider offering one, the composer offers to connect one.
        panel.Tab().Apply(session());
        QTRY_VERIFY(panel.Named("ConnectProviderButton")->isVisible());
        QVERIFY(!panel.Named("PickerStrip")->isVisible());
        tov::ProviderState providers = two_connections();
        // The effort levels are given to "gpt-5", the model chosen below. The picker then appears
        // and shows the choice's effort, "high".
        providers.connections[0].models[0].effort_levels = {"low", "high"};
        panel.Tab().UpdateProviders(providers);
        tov::SessionView view = session();
        view.choice = tov::ModelChoice{"Work", "gpt-5", "c1", "high"};
        panel.Tab().Apply(view);
        QTRY_VERIFY(panel.Named("EffortPicker")->isVisible());
        QCOMPARE(panel.Named("EffortPicker")->property("displayText").toString(),
                 QStringLiteral("high"));
        // No hooks are known yet, so there is nothing to pick. Once one arrives the picker appears
        // with the plain word "Hook", and not the hook's name, as none has been chosen.
        QVERIFY(!panel.Named("HookPicker")->isVisible());
        tov::SessionHookView hook;
        hook.id = "h1";
        hook.name = "Review";
        panel.Tab().UpdateHooks({hook});
        QTRY_VERIFY(panel.Named("HookPicker")->isVisible());
        QCOMPARE(panel.Named("HookPicker")->property("displayText").toString(),
                 QStringLiteral("Hook"));
        QVERIFY(panel.Named("PermissionPicker")->isEnabled());
        QCOMPARE(panel.Named("PermissionPicker")->property("text").toString(),
                 QStringLiteral("Ask"));
    }

    void anImageChipOpensItsPreview_data() {
        QTest::addColumn<QSize>("owner");
        QTest::addColumn<QSize>("preview");
        // The preview is at most 960 x 720 and no larger than its owner: 1920 x 1080 leaves room
        // for the full size, while 800 x 600 cuts it to the owner's own size.
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(960, 720);
        QTest::newRow("800 x 600") << QSize(800, 600) << QSize(800, 600);
    }
    void anImageChipOpensItsPreview() {
        QFETCH(QSize, owner);
        QFETCH(QSize, preview);
        ScriptedHost host;
        PanelFixture panel(host, owner.width(), owner.height());
        panel.Tab().Apply(session());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.png"));
        // At 300 x 200 the picture is smaller than both expected previews, so the window's size
        // can't have come from the picture.
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(path));
        panel.Tab().addFile(path);
        QTRY_COMPARE(panel.Tab().Attachments().size(), std::size_t{1});
        QQuickItem* button = nullptr;
        // The item is looked up again at each try, because the chip's delegate may not exist yet
        // when the waiting begins.
        QTRY_VERIFY((button = panel.Named("AttachmentPreview")) && button->isVisible());
        QCOMPARE(button->width(), 44.0);
        auto* thumbnail = button->property("thumbnail").value<QObject*>();
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->property("openName").toString(),
                 QStringLiteral("Open image: shot.png"));

        QMetaObject::invokeMethod(button, "clicked");
        QTRY_VERIFY(preview_window());
        QWindow* window = preview_window();
        QCOMPARE(window->size(), preview);
        const QRect owned = panel.Window().geometry();
        // Centred over its owner: for 1920 x 1080 the offset is (1920 - 960) / 2 = 480 across and
        // (1080 - 720) / 2 = 180 down. For 800 x 600 both are 0.
        QCOMPARE(window->position(),
                 owned.topLeft() + QPoint((owned.width() - preview.width()) / 2,
                                          (owned.height() - preview.height()) / 2));
        QCOMPARE(window->title(), QStringLiteral("shot.png"));
        QCOMPARE(window->modality(), Qt::ApplicationModal);
        // The Escape is sent only once the preview is the active window, as window shortcuts in Qt
        // respond in an active window.
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!preview_window());
    }

    void aThumbnailLeavingTheViewLetsGoAndReloadsOnItsReturn() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.jpg"));
        QImage picture(120, 90, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        QVERIFY(picture.save(path, "JPEG"));
        panel.Tab().addFile(path);
        QQuickItem* button = nullptr;
        QTRY_VERIFY((button = panel.Named("AttachmentPreview")) && button->isVisible());
        // Kept before the button is detached, since afterwards the button no longer knows where it
        // belonged.
        QQuickItem* parent = button->parentItem();
        // An item without a parent is outside the window's scene and counts as not visible, the
        // same change a delegate sees when it is taken out of the view. Giving it back its parent
        // must show it again.
        button->setParentItem(nullptr);
        QVERIFY(!button->isVisible());
        button->setParentItem(parent);
        QTRY_VERIFY(button->isVisible());
    }

    void aFileThatIsNoImageShowsNoThumbnail() {
        ScriptedHost host;
        PanelFixture panel(host, 800, 600);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("notes.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        file.close();
        panel.Tab().addFile(path);
        QTRY_COMPARE(panel.Tab().Attachments().size(), std::size_t{1});
        QTRY_VERIFY(panel.Named("AttachmentName"));
        // The hidden preview button still exists and can be asked for its thumbnail. The file
        // remains attached and its name is shown; only the picture is missing, and the thumbnail
        // says so through `failed`.
        auto* thumbnail = panel.Named("AttachmentPreview")->property("thumbnail").value<QObject*>();
        QTRY_VERIFY(thumbnail->property("failed").toBool());
        QVERIFY(!panel.Named("AttachmentPreview")->isVisible());
    }
};

int RunTests(int argc, char* argv[]) {
    // The application object comes first, as windows, the clipboard and the theme depend on it,
    // and the theme is installed before a fixture builds its engine. The runner receives the
    // arguments as well, and its count of failures becomes the result.
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<RulesTest>();
    tests.Run<KeysTest>();
    tests.Run<ScrollTest>();
    tests.Run<PanelTest>();
    tests.Run<BadgeTest>();
    tests.Run<PickerViewTest>();
    return tests.Failures();
}

}  // namespace panel_tests

#include "panel_tests.moc"
