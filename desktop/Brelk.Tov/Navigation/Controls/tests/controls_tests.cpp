// Tests of the navigation controls, offscreen: interface texts named in markup, the toast,
// the tab strip's headers and dragging, and the image tab's view. Run one class by name:
// brelk-tov-navigation-tests ToastTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QBuffer>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <memory>

#include "brelk/desktop/tov_text.hpp"
#include "file_tab_view_model.hpp"
#include "image_preview_item.hpp"
#include "local_network.hpp"
#include "navigation_command.hpp"
#include "tab_view_model.hpp"
#include "test_runner.hpp"
#include "theme.hpp"
#include "toast_text.hpp"

namespace controls_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

// An engine with the program's modules, shared by a test class.
class Views {
  public:
    Views() : network_(std::make_shared<theme::NetworkCounts>()) {
        theme::prepare(engine_, network_);
    }

    QQmlEngine& engine() { return engine_; }
    std::unique_ptr<QObject> make(const QByteArray& qml, QString* error = nullptr) {
        QQmlComponent component(&engine_);
        component.setData(
            "import QtQuick\nimport QtQuick.Controls\nimport Brelk.Theme\nimport "
            "Brelk.Navigation\n" +
                qml,
            QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            if (error) *error = component.errorString();
            qWarning().noquote() << component.errorString();
        }
        return object;
    }

  private:
    // Declared before engine_, so it is built first and destroyed last: the engine that
    // theme::prepare sets up with it is gone before it is.
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
};

// Searches depth first, an item before its children, and returns the first match. A null item
// gives null, so callers may pass the result of a failed cast.
QQuickItem* item_named(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = item_named(inner, name)) return found;
    return nullptr;
}

// A named object under the root: its QObject children, then the visual tree (items that
// repeaters and views make have no QObject parent).
template <class T = QQuickItem>
T* child(QObject* root, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    // findChild looks only below the root, whereas item_named also tests the item it starts from.
    // For a window the visual search starts at its content item, because the window itself is no
    // item.
    if (T* found = root->findChild<T*>(wanted)) return found;
    QQuickItem* top = qobject_cast<QQuickItem*>(root);
    if (auto* window = qobject_cast<QQuickWindow*>(root)) top = window->contentItem();
    return qobject_cast<T*>(item_named(top, wanted));
}

QString accessible_name(QObject* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    // The placeholder makes a missing interface show up in a failed comparison as something other
    // than an empty name.
    return face ? face->text(QAccessible::Name) : QString("<no interface>");
}

// Null means either that the root is no window or that it was not exposed in time. Tests that send
// pointer events, grab pixels or measure laid-out text call this first, since those need a window
// on screen.
QQuickWindow* shown(QObject* root) {
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (window && !QTest::qWaitForWindowExposed(window)) return nullptr;
    return window;
}

}  // namespace

// Checks the texts that markup asks for by key, both by scanning the source files and by running
// small snippets in an engine.
class TextKeyTest : public QObject {
    Q_OBJECT
  private slots:
    void everyKeyInMarkupHasAText() {
        // Finds only keys written as a literal: Tov.text("Close") captures Close, while a key put
        // together at run time is not matched and so not checked here.
        const QRegularExpression use(QStringLiteral("\\bTov\\.text\\(\\s*\"([^\"]*)\"\\s*\\)"));
        int uses = 0;
        QStringList missing;
        QDirIterator files(QStringLiteral(BRELK_DESKTOP_SOURCE_DIR), {"*.qml"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = use.globalMatch(text); match.hasNext();) {
                const QString key = match.next().captured(1);
                ++uses;
                // Gaps are collected instead of failing at the first one, so a single run lists
                // each missing key with its file.
                if (!TovText::TryGet(key.toStdString())) missing << file.fileName() + ": " + key;
            }
        }
        // With a wrong source folder or a pattern that no longer matches, the list of missing keys
        // would be empty too; this keeps the test from passing on nothing.
        QVERIFY(uses > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
    }

    void theSplitLayoutIsAvailableToMarkup() {
        Views views;
        auto split = views.make("AdaptiveSplitLayout { width: 1000; height: 600 }");
        QVERIFY(split);
        // The layout gets its 1000 by 600 straight from the snippet and no window is needed,
        // because both values are read from properties.
        QCOMPARE(split->property("secondarySize").toDouble(), 380.0);
        QCOMPARE(split->property("stacked").toBool(), false);
    }

    void anUnknownKeyFailsTheView() {
        Views views;
        auto ok = views.make("Item { property string t: Tov.text(\"Close\") }");
        QVERIFY(ok);
        QCOMPARE(ok->property("t").toString(), QString("Close"));
        QString error;
        // Must be registered before the snippet is made. It also works as a check: Qt Test fails
        // the test when the announced warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing TOV string: NoSuchKey"));
        auto bad = views.make("Item { property string t: Tov.text(\"NoSuchKey\") }", &error);
        // Either outcome is accepted: no object at all, or an object whose property stayed empty
        // because its binding failed. What must not happen is a made-up text in the view.
        QVERIFY(!bad || bad->property("t").toString().isEmpty());
    }
};

// Covers the notification toast as a view and, without a view, the functions that pick its text.
// The tests share one engine, but each makes its own root object, so no toast's state reaches the
// next test.
class ToastTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Views> views_;

  private slots:
    // The engine is made here and not in a constructor's initializer, once for the whole class;
    // the test functions use views_ without checking it.
    void initTestCase() { views_ = std::make_unique<Views>(); }

    void dismissButtonFollowsTheCommand() {
        auto root = views_->make(
            "Window { width: 500; height: 300; visible: true\n"
            "  NotificationToast { objectName: 'toast'; width: 440; message: 'Update ready.'; "
            "kind: 'success' }\n"
            "}");
        QVERIFY(shown(root.get()));
        auto* toast = child(root.get(), "toast");
        auto* button = child(root.get(), "DismissButton");
        QVERIFY(toast && button);
        QCOMPARE(accessible_name(toast), QString("Update ready."));
        // With neither a command nor `dismissible` set, the toast offers no way to close it. The
        // action area stays hidden as well while it has no content.
        QVERIFY(!button->isVisible());
        QVERIFY(!child(root.get(), "ActionHost")->isVisible());
        QCOMPARE(button->property("text").toString(), QString("\u00D7"));
        QCOMPARE(accessible_name(button), QString("Close"));

        // A view model's command: the button shows, runs it and tells `dismissed` after it.
        int ran = 0;
        // The command reports done before it returns, so the counts below can be compared right
        // after the click without waiting for events.
        NavigationCommand<void> command([&](NavigationDone done) {
            ++ran;
            done({});
        });
        // The toast is reached as a plain QQuickItem, so its signal is named as a string; there is
        // no C++ member to point to.
        QSignalSpy dismissed(toast, SIGNAL(dismissed()));
        toast->setProperty("dismissCommand",
                           QVariant::fromValue(static_cast<UiCommand*>(&command)));
        QVERIFY(button->isVisible());
        // Emits the button's signal directly. The test is about what follows a click, so no
        // pointer position or hit test is involved.
        QMetaObject::invokeMethod(button, "clicked");
        QCOMPARE(ran, 1);
        QCOMPARE(dismissed.count(), 1);
        // Taking the command away hides the button again. It also has to happen before the end:
        // the command is declared after root, so it is destroyed while the toast still exists.
        toast->setProperty("dismissCommand", QVariant::fromValue(static_cast<UiCommand*>(nullptr)));
        QVERIFY(!button->isVisible());
        // A host that answers `dismissed` itself shows the button without a command.
        toast->setProperty("dismissible", true);
        QVERIFY(button->isVisible());
        QMetaObject::invokeMethod(button, "clicked");
        // The command was removed, so its count stays at 1 while `dismissed` goes on to 2: the
        // signal does not depend on a command.
        QCOMPARE(ran, 1);
        QCOMPARE(dismissed.count(), 2);
        toast->setProperty("dismissible", false);
        QVERIFY(!button->isVisible());
        QQmlEngine::setObjectOwnership(root.get(), QQmlEngine::CppOwnership);
    }

    // The columns hold palette keys, not colours, so a change of the theme's colours does not
    // break the rows. Only success and failure tint the message; neutral and warn keep the normal
    // text brush and differ in the stripe.
    void kindsColourStripeAndMessage_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stripe");
        QTest::addColumn<QString>("message");
        QTest::newRow("neutral") << ""
                                 << "BrelkAccentBrush"
                                 << "BrelkTextBrush";
        QTest::newRow("success") << "success"
                                 << "BrelkIncomingConnectionBrush"
                                 << "BrelkIncomingConnectionBrush";
        QTest::newRow("warn") << "warn"
                              << "QuestionBrush"
                              << "BrelkTextBrush";
        QTest::newRow("failure") << "failure"
                                 << "ErrorBrush"
                                 << "ErrorBrush";
    }
    void kindsColourStripeAndMessage() {
        QFETCH(QString, kind);
        QFETCH(QString, stripe);
        QFETCH(QString, message);
        auto root =
            views_->make("NotificationToast { width: 440; message: 'Host stopped.'; kind: '" +
                         kind.toUtf8() + "' }");
        QVERIFY(root);
        // The expected colours are resolved by markup in the same engine as the toast, through the
        // same palette, and read back as properties.
        auto expected = views_->make(
            "QtObject { property color stripe: BrelkPalette.brush('" + stripe.toUtf8() +
            "'); property color message: BrelkPalette.brush('" + message.toUtf8() + "') }");
        QVERIFY(expected);
        const auto brush = [&](const QString& key) {
            // When stripe and message share a key, as for success, both lookups read `stripe`;
            // that is harmless because both properties then hold the same brush.
            return expected->property(key == stripe ? "stripe" : "message").value<QColor>();
        };
        QCOMPARE(child(root.get(), "AccentStripe")->property("color").value<QColor>(),
                 brush(stripe));
        QCOMPARE(child(root.get(), "MessageText")->property("color").value<QColor>(),
                 brush(message));
    }

    // A long message shows its first sentence in a card of a few lines, with its actions; the
    // whole message stays the toast's accessible description.
    void longMessagesShowTheirFirstSentenceAndActionsShow() {
        // Array(80).join puts the text between 80 empty entries, which gives 79 copies of 32
        // characters, 2528 in all: far more than a card of a few lines can hold.
        auto root = views_->make(
            "NotificationToast { width: 440; message: Array(80).join('A long line of text that "
            "wraps. ')\n"
            "  actionContent: Button { objectName: 'action'; text: 'Restart' } }");
        QVERIFY(root);
        auto* text = child(root.get(), "MessageText");
        QCOMPARE(text->property("text").toString(), QString("A long line of text that wraps."));
        QCOMPARE(accessible_name(root.get()), QString("A long line of text that wraps."));
        // The description must run on past the first sentence, which tells the whole message from
        // the shortened text used as the name.
        QVERIFY(QAccessible::queryAccessibleInterface(root.get())
                    ->text(QAccessible::Description)
                    .startsWith("A long line of text that wraps. A long line"));
        QVERIFY(root->property("height").toDouble() <= 60 + 6 + 60);
        QVERIFY(child(root.get(), "ActionHost")->isVisible());
        // The button is declared inside the toast's `actionContent`, yet its visual parent must be
        // the host, or it would not be laid out and hidden with it.
        QCOMPARE(child(root.get(), "action")->parentItem(), child(root.get(), "ActionHost"));
    }

    // What the card shows of a message, through the toast itself: a short message whole, a long
    // one its first sentence, a long first sentence cut on a word.
    void holdsASentence_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // Thirteen names of 11 characters joined by two make 167 characters, full of dots that
        // must not count as sentence ends.
        const QString paths =
            QStringList{"part-01.txt", "part-02.txt", "part-03.txt", "part-04.txt", "part-05.txt",
                        "part-06.txt", "part-07.txt", "part-08.txt", "part-09.txt", "part-10.txt",
                        "part-11.txt", "part-12.txt", "part-13.txt"}
                .join(", ");
        // Starts with a space, so that appended to a sentence it leaves the end mark followed by a
        // space, which is what makes it an end.
        const QString advice =
            " Resolve the files in the list, or abort the merge, first. Then "
            "commit once more from the commit box above the files, with the same title and the "
            "same description as before.";
        QTest::newRow("short, two sentences") << "Update 1.2.3 is ready. Restart to apply."
                                              << "Update 1.2.3 is ready. Restart to apply.";
        QTest::newRow("long, sentences")
            << "Cannot commit: 13 file(s) still have merge conflicts." + advice
            << "Cannot commit: 13 file(s) still have merge conflicts.";
        // The first line has no end mark; the line break alone must end it. The 20 repeats of 17
        // characters add 340, so the message is not shown whole.
        QTest::newRow("long, a line break ends it")
            << "Push failed\n" + QString("remote: rejected ").repeated(20) << "Push failed";
        const QString refusal =
            "Cannot commit: 13 file(s) still have merge conflicts (" + paths + ")." + advice;
        // The expected text comes from the same function that is tested elsewhere, so this row
        // proves that the toast uses it and that the result keeps to the limit, not where exactly
        // the cut falls.
        const QString cut = ToastShownText(refusal);
        QTest::newRow("long first sentence, brackets hold no end") << refusal << cut;
    }
    void holdsASentence() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        auto root = views_->make("NotificationToast { width: 440 }");
        QVERIFY(root);
        // Set after creation, so the shown text and the accessible name must follow a change of
        // the message and not just its first value.
        root->setProperty("message", message);
        QCOMPARE(child(root.get(), "MessageText")->property("text").toString(), shown);
        QCOMPARE(accessible_name(root.get()), shown);
        // Holds for every row: a whole message, a first sentence and a cut one all stay within the
        // same length.
        QVERIFY(shown.size() <= ToastWholeLength);
    }

    // Where a sentence ends: end marks followed by a space or the end, outside brackets; file
    // names and version numbers end nothing.
    void firstSentenceEndsWhereASentenceDoes_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("rest");
        QTest::newRow("one") << "Saved."
                             << "Saved."
                             << "";
        QTest::newRow("two") << "Saved. Reload?"
                             << "Saved."
                             << "Reload?";
        QTest::newRow("question") << "Keep it? It changed."
                                  << "Keep it?"
                                  << "It changed.";
        // The dot in a.txt is followed by a letter and ends nothing; the one after "first" is
        // followed by a space and does. The 2.38 of the next row works the same way.
        QTest::newRow("file name") << "Open a.txt first. Then save."
                                   << "Open a.txt first."
                                   << "Then save.";
        QTest::newRow("version") << "Needs git 2.38 or later."
                                 << "Needs git 2.38 or later."
                                 << "";
        // The dots after a and b are followed by spaces but stand inside brackets, so the sentence
        // runs on to the dot after the closing one.
        QTest::newRow("brackets") << "Refused (a. b. c). Fix it."
                                  << "Refused (a. b. c)."
                                  << "Fix it.";
        // The break ends the sentence without a mark, and the rest loses the indent before "git"
        // and the space at its end.
        QTest::newRow("line") << "Failed\n  git said no. "
                              << "Failed"
                              << "git said no.";
        // Without any end the whole message is the sentence, trimmed on both sides, and the rest
        // is empty.
        QTest::newRow("no mark") << "  Waiting for the host\u2026  "
                                 << "Waiting for the host\u2026"
                                 << "";
    }
    void firstSentenceEndsWhereASentenceDoes() {
        QFETCH(QString, message);
        QFETCH(QString, sentence);
        QFETCH(QString, rest);
        const auto split = FirstSentence(message);
        QCOMPARE(split.Sentence, sentence);
        QCOMPARE(split.Rest, rest);
    }

    // The "×" button's tip under a resting pointer closes with the toast the button dismissed,
    // instead of staying over the view it covered.
    void theCloseTipGoesWithTheToast() {
        auto root = views_->make(
            "Window { width: 500; height: 300; visible: true\n"
            "  NotificationToast { objectName: 'toast'; width: 440; message: 'Update ready.'; "
            "dismissible: true; onDismissed: visible = false }\n"
            "}");
        auto* window = shown(root.get());
        QVERIFY(window);
        auto* toast = child(root.get(), "toast");
        auto* button = child(root.get(), "DismissButton");
        QVERIFY(toast && button && button->isVisible());
        // Scene coordinates are window coordinates, which the simulated pointer expects; the
        // button's own would be relative to its corner.
        const QPoint middle =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        // A popup's item sits in the window's overlay, among the content item's children.
        const auto tip_open = [&] {
            // Walks the whole visual tree with a list used as a stack. Popup items are known by
            // class name, and only visible ones count, since a closed popup's item may remain in
            // the tree.
            QList<QQuickItem*> items = window->contentItem()->childItems();
            while (!items.isEmpty()) {
                QQuickItem* item = items.takeLast();
                if (QString(item->metaObject()->className()).contains("Popup") && item->isVisible())
                    return true;
                items.append(item->childItems());
            }
            return false;
        };
        button->setProperty("hoverEnabled", true);  // off without a pointing device
        QTest::mouseMove(window, middle);
        QTRY_VERIFY(button->property("hovered").toBool());
        // The tip must really have opened before the click, otherwise the last check would pass
        // without having tested anything. It is polled because hovering takes effect through
        // events and timers.
        QTRY_VERIFY(tip_open());
        // The pointer stays where it is after the click, so nothing but the toast's disappearance
        // can close the tip.
        QTest::mouseClick(window, Qt::LeftButton, {}, middle);
        QTRY_VERIFY(!toast->isVisible());
        QTRY_VERIFY(!tip_open());
        QQmlEngine::setObjectOwnership(root.get(), QQmlEngine::CppOwnership);
    }

    void aLongSentenceIsCutOnAWord() {
        // Sixty times "word " and "end." make one sentence of 304 characters with no earlier end,
        // so only a cut can shorten it.
        const QString words = QString("word ").repeated(60) + "end.";
        const QString shown = ToastShownText(words);
        QVERIFY(shown.size() <= ToastWholeLength);
        QVERIFY(shown.endsWith(QString("word\u2026")));
        // Without the ellipsis the shown text must be an exact beginning of the message. Together
        // with the check above, this shows that the cut falls after a whole word and changes
        // nothing before it.
        QVERIFY(words.startsWith(shown.chopped(1)));
    }

    // Toasts sized by their own content in a column of notices, shown when their moment comes:
    // a long message wraps inside 440, a short one keeps its card narrow, and one with actions
    // is as wide as they are, with no binding loop on the way.
    void toastsOfTheirOwnWidthShowWithoutALoop() {
        // Has to come before the view is made, because a binding loop is reported while bindings
        // are evaluated, from the first layout on.
        QTest::failOnWarning(QRegularExpression("Binding loop"));
        auto root = views_->make(
            "Window { width: 600; height: 500; visible: true\n"
            "  property bool shown: false\n"
            "  Column { width: 440\n"
            "    NotificationToast { objectName: 'actions'; anchors.right: parent.right; visible: "
            "shown\n"
            "      kind: 'warn'; message: 'Changed on disk.'\n"
            "      actionContent: Row { spacing: 6\n"
            "        Button { text: 'Reload from disk'; width: 160; height: 30 } Button { text: "
            "'Keep local edits'; width: 160; height: 30 } } }\n"
            "    NotificationToast { objectName: 'long'; anchors.right: parent.right; visible: "
            "shown; kind: 'failure'\n"
            "      dismissible: true }\n"
            "    NotificationToast { objectName: 'short'; anchors.right: parent.right; message: "
            "'Saved.' } }\n"
            "}");
        QVERIFY(shown(root.get()));
        auto* actions = child(root.get(), "actions");
        auto* wide = child(root.get(), "long");
        auto* narrow = child(root.get(), "short");
        QVERIFY(actions && wide && narrow);
        // The message comes as the toasts show, as a fault does.
        wide->setProperty("message", QString("Flow format error: malformed JSON: ") +
                                         QString("parse error at line 1, ").repeated(12));
        // All three toasts start hidden and appear together, so the column lays them out while
        // their widths are still being worked out, which is when a loop would show.
        root->setProperty("shown", true);
        // Width, wrapping and height depend on each other and may take several passes; the sizes
        // are read only after events have run for a while.
        QTest::qWait(50);
        // Many lines of even length nearly fill the widest card.
        QVERIFY(wide->width() <= 440.0);
        QVERIFY2(wide->width() > 400.0, qPrintable(QString::number(wide->width())));
        auto* text = child(wide, "MessageText");
        // Taller than two line heights means at least three lines, so the text has wrapped and not
        // been cut to fit.
        QVERIFY(text->height() > 2 * QFontMetricsF(text->property("font").value<QFont>()).height());
        QVERIFY(narrow->width() < 200);
        // The lower bound catches a card that collapsed to nothing, which the upper one alone
        // would accept.
        QVERIFY(narrow->width() > 50);
        // Two buttons of 160 and the spacing of 6 need 326; the card must be at least 20 wider to
        // leave room around them, yet stay below the column's 440.
        QVERIFY(actions->width() >= 326 + 20);
        QVERIFY(actions->width() < 440);
        // The host takes the height of its buttons, 30, so the row is neither stretched nor
        // squeezed by the message beside or above it.
        QCOMPARE(child(actions, "ActionHost")->height(), 30.0);
        QQmlEngine::setObjectOwnership(root.get(), QQmlEngine::CppOwnership);
    }

    // A message a little too long for one line wraps on words into two lines of about the same
    // length, in a card as wide as they are: no word left alone on the last line.
    void aWrappedMessageHasLinesOfEvenLength() {
        auto root = views_->make(
            "Window { width: 600; height: 300; visible: true\n"
            "  Column { width: 440\n"
            "    NotificationToast { objectName: 'toast'; anchors.right: parent.right; kind: "
            "'warn'\n"
            "      message: 'Not connected to the host. The TOV host did not answer within 15 s.' "
            "} }\n"
            "}");
        QVERIFY(shown(root.get()));
        auto* toast = child(root.get(), "toast");
        auto* text = child(toast, "MessageText");
        QVERIFY(toast && text);
        // As the connection's banner gets it: hidden while empty, its words come as it shows.
        const QString words = toast->property("message").toString();
        // Emptying and hiding the toast, then waiting, lets it settle at its empty size first. The
        // width must then be worked out anew from the words and not be left over from creation.
        toast->setProperty("message", QString());
        toast->setProperty("visible", false);
        QTest::qWait(20);
        toast->setProperty("message", words);
        toast->setProperty("visible", true);
        QTest::qWait(50);
        QCOMPARE(text->property("lineCount").toInt(), 2);
        // Two even lines need less than the widest card; a card still near 440 would mean that the
        // first line was filled up and the remainder pushed down.
        QVERIFY(toast->width() < 400.0);
        // The last line reaches past the middle of the first.
        QRectF end;
        // The position after the last character gives the caret's rectangle there, and its x is
        // where the last line ends. The call goes by name because the text item is known here only
        // as a QQuickItem.
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                                  Q_ARG(int, text->property("length").toInt()));
        QVERIFY2(end.x() > text->width() / 2,
                 qPrintable(QString::number(end.x()) + " of " + QString::number(text->width())));
        QQmlEngine::setObjectOwnership(root.get(), QQmlEngine::CppOwnership);
    }
};

// Tests the tab headers in two kinds of strip: a Flickable that must scroll to the active header,
// and a ListView whose headers are dragged with simulated pointer events.
class TabStripTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Views> views_;

  private slots:
    void initTestCase() { views_ = std::make_unique<Views>(); }

    void anActiveHeaderComesIntoView() {
        auto root = views_->make(
            "Window { width: 400; height: 100; visible: true\n"
            "  property alias strip: strip\n"
            "  Flickable { id: strip; objectName: 'strip'; width: 300; height: 40; contentWidth: "
            "row.width\n"
            "    Row { id: row; Repeater { model: 20; TabHeader { objectName: 'h' + index; width: "
            "100; height: 30 } } } }\n"
            "}");
        QVERIFY(shown(root.get()));
        auto* strip = child(root.get(), "strip");
        QVERIFY(strip && child(root.get(), "h10") && child(root.get(), "h2"));
        child(root.get(), "h10")->setProperty("isActive", true);
        // Header 10 covers 1000 to 1100 and the strip shows 300, so the smallest scroll that
        // reveals it puts its right edge at the strip's: 1100 - 300 = 800.
        QTRY_COMPARE(strip->property("contentX").toDouble(), 800.0);
        child(root.get(), "h2")->setProperty("isActive", true);
        // Header 2 covers 200 to 300 and now lies left of the view, so this time its left edge
        // decides and the strip goes back to 200.
        QTRY_COMPARE(strip->property("contentX").toDouble(), 200.0);
    }

    void draggingMarksAndMoves() {
        // Declared before root, so the view with its delegates is destroyed first and does not
        // outlive the tabs it shows.
        TabViewModel first({"session", "1"}, "First"), second({"session", "2"}, "Second"),
            third({"session", "3"}, "Third");
        // Must be set before the view is made, because the snippet's `model: tabs` looks the name
        // up when it is created.
        views_->engine().rootContext()->setContextProperty(
            "tabs", QVariant::fromValue(QList<QObject*>{&first, &second, &third}));
        auto root = views_->make(
            "Window { width: 600; height: 100; visible: true\n"
            "  property var moves: []\n"
            "  property int clicks: 0\n"
            "  ListView { id: tabStrip; objectName: 'strip'; width: 600; height: 40; orientation: "
            "ListView.Horizontal\n"
            "    model: tabs\n"
            "    delegate: TabHeader { id: header; objectName: 'header' + index; required property "
            "int index\n"
            "      required property var modelData; tab: modelData; tabIndex: index; width: 150; "
            "height: 32\n"
            "      DraggableTabButton { objectName: 'button' + header.index; anchors.fill: parent; "
            "tab: header.tab\n"
            "        tabIndex: header.tabIndex; strip: tabStrip; stripContent: "
            "tabStrip.contentItem\n"
            "        onClicked: clicks++\n"
            "        onMoveRequested: (dragged, target) => moves = moves.concat([dragged.title + "
            "'>' + target.title]) } } }\n"
            "}");
        QQuickWindow* window = shown(root.get());
        QVERIFY(window);
        // A ListView makes its delegates during layout, so the last header may come later than the
        // window. Each is 150 wide: the first covers x 0 to 150, the second 150 to 300, the third
        // 300 to 450.
        QTRY_VERIFY(child(root.get(), "header2"));
        QCOMPARE(accessible_name(child(root.get(), "button0")), QString("First"));

        // Four units sideways is a click.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(375, 16));
        QTest::mouseMove(window, QPoint(379, 16));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(379, 16));
        QCOMPARE(root->property("clicks").toInt(), 1);

        // The third tab over the first marks its left edge and moves there.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(375, 16));
        // A short step first, then the jump to x 60 in the first header, so that the drag sees
        // more than a single leap from the press.
        QTest::mouseMove(window, QPoint(370, 16));
        QTest::mouseMove(window, QPoint(60, 16));
        QCOMPARE(child(root.get(), "header0")->property("dropEdge").toString(), QString("left"));
        // Moving on to the second header must take the mark off the first; only the header under
        // the pointer carries one. Its left edge is marked because the dragged tab comes from the
        // right.
        QTest::mouseMove(window, QPoint(200, 16));
        QCOMPARE(child(root.get(), "header0")->property("dropEdge").toString(), QString());
        QCOMPARE(child(root.get(), "header1")->property("dropEdge").toString(), QString("left"));
        QTest::mouseMove(window, QPoint(60, 16));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(60, 16));
        // The release clears the mark and asks for one move, dragged tab first and target second.
        // The click count stays at 1, so a drag does not also activate the tab.
        QCOMPARE(child(root.get(), "header0")->property("dropEdge").toString(), QString());
        QCOMPARE(root->property("moves").toStringList(), QStringList{"Third>First"});
        QCOMPARE(root->property("clicks").toInt(), 1);

        // The first over the third marks its right edge.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(75, 16));
        QTest::mouseMove(window, QPoint(80, 16));
        QTest::mouseMove(window, QPoint(380, 16));
        // The dragged tab now comes from the left of its target, so the opposite edge shows where
        // it will land.
        QCOMPARE(child(root.get(), "header2")->property("dropEdge").toString(), QString("right"));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(380, 16));
        // The model does not change on a request, only `moves` records it, so the tabs are still
        // in their first order for this drag and the next.
        QCOMPARE(root->property("moves").toStringList(),
                 (QStringList{"Third>First", "First>Third"}));

        // A release over nothing changes nothing and leaves no mark.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(75, 16));
        QTest::mouseMove(window, QPoint(80, 16));
        // Passes over the third header on purpose: it gets a mark that leaving the strip then has
        // to remove.
        QTest::mouseMove(window, QPoint(380, 16));
        // This point is right of the last header, which ends at 450, and below the strip's height
        // of 40, so no header is under the pointer.
        QTest::mouseMove(window, QPoint(520, 80));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(520, 80));
        QCOMPARE(root->property("moves").toStringList().size(), 2);
        for (const char* name : {"header0", "header1", "header2"})
            QCOMPARE(child(root.get(), name)->property("dropEdge").toString(), QString());
        QCOMPARE(root->property("clicks").toInt(), 1);
    }
};

// Runs the image view on real files with the real reading behind it, so results arrive later and
// are waited for. The pictures are of one colour, which lets a single pixel tell which one is
// drawn and where.
class ImageViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Views> views_;
    // Removes the folder with its files when the test object goes; the names used within the class
    // must differ, since write() replaces a file of the same name.
    QTemporaryDir dir_;

    QString write(const char* name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // The file is closed, and so flushed, when the function returns; the caller gets the full
        // path and can open it at once.
        return file.fileName();
    }
    // Encodes a picture in memory and returns the bytes of the PNG, so the tests need no image
    // files of their own.
    static QByteArray png(int width, int height, QColor colour) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

  private slots:
    void initTestCase() { views_ = std::make_unique<Views>(); }

    void showsThePictureShrunkNeverEnlarged() {
        ImageFileTabViewModel small(write("small.png", png(100, 80, Qt::red)).toStdString(),
                                    nullptr);
        ImageFileTabViewModel big(write("big.png", png(4000, 3000, Qt::blue)).toStdString(),
                                  nullptr);
        auto root = views_->make(
            "Window { width: 400; height: 300; visible: true\n"
            "  ImageFileView { objectName: 'view'; anchors.fill: parent } }");
        QQuickWindow* window = shown(root.get());
        QVERIFY(window);
        auto* view = child(root.get(), "view");
        auto* picture = child<ImagePreviewItem>(root.get(), "Picture");
        view->setProperty("tab", QVariant::fromValue<QObject*>(&big));
        // Another tab at once: the first picture never shows.
        view->setProperty("tab", QVariant::fromValue<QObject*>(&small));
        // No events run between the two assignments, so the first picture cannot have been
        // delivered before the second tab took over.
        QTRY_COMPARE(picture->pictureSize(), QSize(100, 80));
        // The overtaken read ends too, and changes nothing.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        QCOMPARE(picture->pictureSize(), QSize(100, 80));
        QCOMPARE(accessible_name(picture), QString("small.png"));
        const QImage shot = window->grabWindow();
        // Centred in a window 400 wide, a picture of 100 covers x 150 to 250. The middle is
        // therefore red, while x 140 just beside it would be red only if the picture had been
        // enlarged.
        QCOMPARE(shot.pixelColor(200, 150), QColor(Qt::red));
        QVERIFY(shot.pixelColor(200 - 60, 150) != QColor(Qt::red));  // drawn 100 wide, not enlarged

        view->setProperty("tab", QVariant::fromValue<QObject*>(&big));
        // The size is that of the decoded picture, not of the file: 4000 by 3000 arrives reduced
        // by 0.64 on both sides, which keeps its shape.
        QTRY_COMPARE(picture->pictureSize(), QSize(2560, 1920));
        // A 4 to 3 picture fills the 400 by 300 window, so even x 10 is blue. The grab is repeated
        // because the repaint follows the new size only later.
        QTRY_COMPARE(window->grabWindow().pixelColor(10, 150), QColor(Qt::blue));
    }

    void failuresShowInPlace() {
        // The name says PNG and the first bytes claim GIF, but there is no image behind them, so
        // the read fails on the contents and not on a missing file.
        ImageFileTabViewModel bad(write("fake.png", "GIF89a not really").toStdString(), nullptr);
        auto root = views_->make(
            "Window { width: 400; height: 300; visible: true\n"
            "  ImageFileView { objectName: 'view'; anchors.fill: parent } }");
        QVERIFY(shown(root.get()));
        child(root.get(), "view")->setProperty("tab", QVariant::fromValue<QObject*>(&bad));
        auto* error = child(root.get(), "OpenError");
        // The text is the general sentence with the read's own message put in, and it appears only
        // when the read has ended.
        QTRY_COMPARE(error->property("text").toString(),
                     QString("Could not open file: Image format not recognized."));
        QVERIFY(error->isVisible());
        // The picture item is hidden as a whole, so the error stands in its place and not on top
        // of an empty picture.
        QVERIFY(!child(root.get(), "Picture")->isVisible());
    }
};

int RunTests(int argc, char* argv[]) {
    // Comes first: the engines, windows and fonts used by the tests need an application object,
    // and each class makes its engine only when it runs.
    QGuiApplication app(argc, argv);
    // Applied once to the application before any class runs, so all views are made under the same
    // theme.
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<TextKeyTest>();
    tests.Run<ToastTest>();
    tests.Run<TabStripTest>();
    tests.Run<ImageViewTest>();
    // The number of failures is the result, so zero means that each class passed.
    return tests.Failures();
}

}  // namespace controls_tests

#include "controls_tests.moc"
