// Tests of the feed's changed-file, round changes, permission, tool and agent reply templates,
// offscreen, over fixture rows. Run one class by name: brelk-tov-theme-tests PermissionTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

#include "card_fixtures.hpp"
#include "feed_row_view_model.hpp"
#include "file_change_item.hpp"
#include "format_marks.hpp"
#include "local_network.hpp"
#include "markdown_blocks.hpp"
#include "palette.hpp"
#include "reply_file_links.hpp"
#include "round_feed.hpp"
#include "style_sheet.hpp"
#include "test_runner.hpp"
#include "test_window.hpp"
#include "theme.hpp"

namespace feed_cards_tests {

using namespace brelk;
using namespace brelk::desktop;
using card_fixtures::change;
using card_fixtures::row_of;

namespace {

// The counts in the feed carry the minus sign U+2212 rather than the hyphen of the keyboard.
// Expected texts are joined with this constant, since "-3" would not compare equal to what the
// header and the counts show.
const QString kMinus(QChar(0x2212));

// Expected colours are read from the palette by key, so a changed palette value needs no change
// here. A test that names a hex value instead, as the diff line backgrounds do, pins that very
// colour.
QColor brush(const char16_t* key) { return theme::PaletteTable::colour(key); }

// An engine with the program's modules, shared by a test class; each view in a window of its own.
class Views {
  public:
    // The counts object is made here and handed to the factory. The engine is then prepared with
    // that factory before any component is made from it, so that the modules named in show() can
    // be found.
    Views() : network_(std::make_shared<theme::NetworkCounts>()) {
        theme::prepare(engine_, network_);
    }

    // Makes the item that the QML describes, with the given starting properties, in a window 900
    // high. The caller owns the window and checks it for null before use. Objects passed by
    // pointer in the properties, such as a row on the stack, have to outlive the window, which is
    // why the tests declare the row first and the window after it.
    std::unique_ptr<QQuickWindow> show(const QByteArray& qml, const QVariantMap& properties,
                                       int width = 640) {
        QQmlComponent component(&engine_);
        component.setData(
            "import QtQuick\nimport QtQuick.Controls\nimport Brelk.Theme\nimport "
            "Brelk.FeedTemplates\n" +
                qml,
            QUrl("qrc:/test.qml"));
        return ShowInWindow(component, properties, {width, 900}, ItemFit::Width);
    }

    QQmlEngine& engine() { return engine_; }

  private:
    // Declared before the engine, because members are destroyed in reverse order: the engine goes
    // first, while the factory it was prepared with still exists. Swapping the two would let the
    // engine outlive it.
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
};

// Goes through the visual tree, each item before its children and siblings in their order, so
// results come in tree order and tests can index them, as with the lines of a diff. It follows
// childItems rather than QObject children, as a delegate's item may have no QObject parent in the
// tree. Hidden items are found too.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) out << item;
    for (QQuickItem* inner : item->childItems()) collect(inner, name, out);
}

QList<QQuickItem*> all(QQuickWindow* window, const char* name) {
    QList<QQuickItem*> out;
    collect(window->contentItem(), QString::fromLatin1(name), out);
    return out;
}

// The first match, or null when there is none, as value(0) of an empty list gives a default value
// instead of failing. Comparing it with nullptr tells that an item was not built at all, which is
// stricter than finding it hidden.
QQuickItem* child(QQuickWindow* window, const char* name) { return all(window, name).value(0); }

// Keeps the items that are visible in effect: isVisible is false for an item whose parent is
// hidden, even if its own flag is set. Tests with two tabs or two states use this where the unseen
// one may still be built.
QList<QQuickItem*> shown(QQuickWindow* window, const char* name) {
    QList<QQuickItem*> out;
    for (QQuickItem* item : all(window, name))
        if (item->isVisible()) out << item;
    return out;
}

// False both for an item that is hidden and for one that was never built. Where the difference
// matters, a test compares child() with nullptr.
bool visible(QQuickWindow* window, const char* name) { return !shown(window, name).isEmpty(); }

QString text_of(QQuickItem* item) {
    return item ? item->property("text").toString() : QString("<none>");
}
QString text_of(QQuickWindow* window, const char* name) { return text_of(child(window, name)); }

// The text a rich text block shows, without its markup.
QString plain_text(QQuickItem* item) {
    // The text property of a rich block holds markup, so the characters shown are asked of the
    // item itself: getText over the range from 0 to its length. It is called by name, as the tests
    // know the item as a plain QQuickItem.
    if (!item) return "<none>";
    QString text;
    QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                              Q_ARG(int, item->property("length").toInt()));
    return text;
}

// The name as assistive technology gets it, through the accessibility interface and not through a
// QML property, so a control that has a text but no accessible name does not pass.
QString accessible_name(QObject* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString("<no interface>");
}

// Presses a control the way assistive technology does, without a pointer position. True means that
// the control has actions, not that the press had an effect. Tests of a disabled or hidden button
// rely on this: they want true here and then check that nothing was sent.
bool act(QObject* item, const QString& action) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    if (!face || !face->actionInterface()) return false;
    face->actionInterface()->doAction(action);
    return true;
}

// Looks beneath the given item, so with several entries in a window the caller picks one by what
// it passes. The item must not be null, since collect reads its name; an item without a toggle
// gives null.
QQuickItem* section_toggle(QQuickItem* expander) {
    QList<QQuickItem*> found;
    collect(expander, "SectionToggle", found);
    return found.value(0);
}

// The templates take the change as a FileChangeItem value under the name "change", so the
// contract's struct is wrapped before it goes into the properties.
QVariantMap with_change(const tov::FileChange& c) {
    return {{"change", QVariant::fromValue(FileChangeItem{c})}};
}

// A question for the row with the given index: row 4 gets the id "perm-4", which is what an answer
// has to carry back. Tests pass the same number here and to row_of. The defaults give a question
// without a policy reason and with the lasting permission on offer.
tov::Permission question(std::int32_t row, std::string command,
                         std::optional<std::string> reason = {}, bool allowAlways = true) {
    tov::Permission p;
    p.id = "perm-" + std::to_string(row);
    p.command = std::move(command);
    p.directory = "/work/project";
    // Ends in a full stop on purpose: the card is expected to show "Timeout: 120 s" without it.
    p.description = "Timeout: 120 s.";
    p.row = row;
    p.policy_reason = std::move(reason);
    p.allow_always = allowAlways;
    return p;
}

}  // namespace

class MarksTest : public QObject {
    Q_OBJECT
  private slots:
    void formatCharactersBecomeVisibleMarks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QString("ls -la") << QString("ls -la");
        // The right-to-left override would make "txt.exe" read backwards on screen. Its place is
        // taken by the code point between the angle brackets U+27E8 and U+27E9, and the letters
        // around it stay in their order.
        QTest::newRow("override") << QString("echo \u202Etxt.exe")
                                  << QString("echo \u27E8U+202E\u27E9txt.exe");
        QTest::newRow("zero width") << QString("r\u200Bm") << QString("r\u27E8U+200B\u27E9m");
        // Characters standing next to each other get a mark each: the last two, U+2069 and U+200F,
        // become two bracketed codes in a row and are not merged.
        QTest::newRow("isolates and mark")
            << QString("\u2066a\u2069\u200F")
            << QString("\u27E8U+2066\u27E9a\u27E8U+2069\u27E9\u27E8U+200F\u27E9");
        QTest::newRow("byte order mark")
            << QString(QChar(0xFEFF)) + "cat" << QString("\u27E8U+FEFF\u27E9cat");
        // The neighbours just outside the marked ranges: U+200A and U+2010 around 200B to 200F,
        // U+2029 and U+202F around 202A to 202E, U+2065 and U+206A around 2066 to 2069. A range
        // that is one too wide at either end fails here.
        QTest::newRow("ends of the ranges") << QString("\u200A\u2010\u2029\u202F\u2065\u206A")
                                            << QString("\u200A\u2010\u2029\u202F\u2065\u206A");
        // Hebrew runs from right to left by the nature of its letters, without a format character,
        // so it has to stay as it is, like the Chinese text.
        QTest::newRow("other scripts stay")
            << QString("echo \u05E9\u05DC\u05D5\u05DD \u4F60\u597D")
            << QString("echo \u05E9\u05DC\u05D5\u05DD \u4F60\u597D");
    }
    void formatCharactersBecomeVisibleMarks() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(FormatMarks::Visible(text), shown);
    }
};

// Goes from the small parts to the whole: the counts and the kind icon alone, then the entry that
// holds them and opens to a diff, and last the style rules that give these parts their sizes.
class FileChangeTest : public QObject {
    Q_OBJECT
    Views views_;

  private slots:
    void countsShowWithTheirSignsOrNotAtAll() {
        auto counted = views_.show("FileDiffStats {}", with_change(change("a.txt", 12, 3)));
        QVERIFY(counted);
        QCOMPARE(text_of(counted.get(), "Added"), QString("+12"));
        QCOMPARE(text_of(counted.get(), "Removed"), kMinus + "3");
        QCOMPARE(child(counted.get(), "Added")->property("color").value<QColor>(),
                 brush(u"DiffAdditionBrush"));
        QCOMPARE(child(counted.get(), "Removed")->property("color").value<QColor>(),
                 brush(u"ErrorBrush"));
        // Zero is a known count and is shown, as "+0" and a minus with 0. The case after it has
        // the same two zeros but is flagged as unavailable, and there the whole item hides. A test
        // for zero in the template would mix the two up.
        auto zero = views_.show("FileDiffStats {}", with_change(change("a.txt", 0, 0)));
        QVERIFY(zero);
        QVERIFY(visible(zero.get(), "FileDiffStats"));
        QCOMPARE(text_of(zero.get(), "Added"), QString("+0"));
        QCOMPARE(text_of(zero.get(), "Removed"), kMinus + "0");
        auto unknown =
            views_.show("FileDiffStats {}", with_change(change("a.txt", 0, 0, {}, 1, true)));
        QVERIFY(unknown);
        QVERIFY(!visible(unknown.get(), "FileDiffStats"));
        QVERIFY(!visible(unknown.get(), "Added"));
    }

    // The kind alone chooses shape and colour, and the label alone chooses whether the icon shows.
    // Kinds 0 to 5 have icons of their own; an invalid QVariant, meaning no kind, and a number
    // outside the range, such as 9, both come to the question icon in the muted colour.
    void kindIconsTakeTheirShapeAndColour_data() {
        QTest::addColumn<QVariant>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour");
        QTest::newRow("added") << QVariant(0) << "Added"
                               << "PlusIcon"
                               << "DiffAdditionBrush";
        QTest::newRow("modified") << QVariant(1) << "Modified"
                                  << "PencilIcon"
                                  << "QuestionBrush";
        QTest::newRow("deleted") << QVariant(2) << "Deleted"
                                 << "TrashIcon"
                                 << "ErrorBrush";
        QTest::newRow("renamed") << QVariant(3) << "Renamed"
                                 << "RenameArrowIcon"
                                 << "BrelkLinkBrush";
        QTest::newRow("copied") << QVariant(4) << "Copied"
                                << "CopyIcon"
                                << "BrelkIncomingConnectionBrush";
        QTest::newRow("conflicted") << QVariant(5) << "Conflict"
                                    << "ErrorIcon"
                                    << "BrelkOutgoingConnectionBrush";
        QTest::newRow("no kind, a status") << QVariant() << "??"
                                           << "QuestionIcon"
                                           << "BrelkMutedTextBrush";
        QTest::newRow("unknown number") << QVariant(9) << "X"
                                        << "QuestionIcon"
                                        << "BrelkMutedTextBrush";
        // Without a label the icon is hidden, yet it still has the shape and colour of kind 0. The
        // test can check this because child() finds hidden items.
        QTest::newRow("no label") << QVariant(0) << ""
                                  << "PlusIcon"
                                  << "DiffAdditionBrush";
    }
    void kindIconsTakeTheirShapeAndColour() {
        QFETCH(QVariant, kind);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        auto window = views_.show("DiffKindIcon {}", {{"kind", kind}, {"kindLabel", label}});
        QVERIFY(window);
        QQuickItem* mark = child(window.get(), "DiffKind");
        QCOMPARE(mark->property("icon").toString(), icon);
        QCOMPARE(mark->property("color").value<QColor>(), theme::PaletteTable::colour(colour));
        QCOMPARE(mark->isVisible(), !label.isEmpty());
        // The size holds for the hidden icon as well, as these checks run for each row of the
        // data.
        QCOMPARE(mark->implicitWidth(), 14.0);
        QCOMPARE(mark->implicitHeight(), 14.0);
        // The tool tip is an attached property, so its name has to be resolved with the imports of
        // the item's own context. A plain property("ToolTip.text") would look for a property of
        // that literal name and find nothing.
        QCOMPARE(QQmlProperty(mark, "ToolTip.text", qmlContext(mark)).read().toString(), label);
        if (!label.isEmpty()) QCOMPARE(accessible_name(mark), label);
    }

    // The preview exists just while the entry is open. A round can hold many files, and this way a
    // closed one costs no diff lines. The test opens, closes and opens again to see that the lines
    // are built, dropped and built anew.
    void aClosedEntryHoldsNoPreviewAndOpeningBuildsOneLinePerDiffLine() {
        const auto c = change("src/main.cpp", 2, 1,
                              {"@@ -1,2 +1,3 @@", "+added", "-removed", " same", "+more"}, 1);
        auto window = views_.show("RoundFileDiff {}", with_change(c));
        QVERIFY(window);
        QQuickItem* entry = child(window.get(), "RoundFileDiff");
        QCOMPARE(accessible_name(entry), QString("src/main.cpp"));
        QCOMPARE(text_of(window.get(), "FilePath"), QString("src/main.cpp"));
        QVERIFY(child(window.get(), "FileDiffPreview") == nullptr);
        QVERIFY(all(window.get(), "DiffLine").isEmpty());
        QQuickItem* toggle = section_toggle(entry);
        QCOMPARE(toggle->property("Accessible.description").toString(), QString());
        QVERIFY(act(toggle, QAccessibleActionInterface::pressAction()));
        // Five strings in the excerpt give five line items, the "@@" line included. The check is
        // retried because the preview may need a turn of the event loop after the press.
        QTRY_COMPARE(all(window.get(), "DiffLine").size(), 5);
        const auto lines = all(window.get(), "DiffLine");
        // By index: 1 is "+added" and 2 is "-removed", which have backgrounds of their own. 3 is
        // the context line and 0 the "@@" line, and both stay fully transparent, so the frame
        // behind them shows.
        QCOMPARE(lines.at(1)->property("background").value<QColor>(), QColor("#234B36"));
        QCOMPARE(lines.at(2)->property("background").value<QColor>(), QColor("#582E38"));
        QCOMPARE(lines.at(3)->property("background").value<QColor>().alpha(), 0);
        QCOMPARE(lines.at(0)->property("background").value<QColor>().alpha(), 0);
        // Diff lines keep their length, in the diff's size.
        QCOMPARE(lines.at(1)->property("wrapMode").toInt(), 0);  // no wrapping
        QCOMPARE(lines.at(1)->property("font").value<QFont>().pixelSize(), 12);
        // The scrolling area is named after the file, so that a reader who lands in it knows which
        // of several diffs this is.
        QCOMPARE(accessible_name(child(window.get(), "DiffCode")), QString("src/main.cpp"));
        QVERIFY(act(toggle, QAccessibleActionInterface::pressAction()));
        // Retried as well, since QML items are usually deleted later and not within the press
        // itself. Once the lines are gone, the preview that held them must be gone too.
        QTRY_VERIFY(all(window.get(), "DiffLine").isEmpty());
        QVERIFY(child(window.get(), "FileDiffPreview") == nullptr);
        // Opened anew, it builds a fresh preview.
        QVERIFY(act(toggle, QAccessibleActionInterface::pressAction()));
        QTRY_COMPARE(all(window.get(), "DiffLine").size(), 5);
    }

    void aLongPathIsCutAndTheCountsStayInView() {
        // The path is 4 + 300 + 8 = 312 characters, far more than fits in a window 360 wide, so
        // the path and the counts compete for the row.
        const std::string path = "src/" + std::string(300, 'x') + "/end.txt";
        auto window = views_.show("RoundFileDiff {}", with_change(change(path, 4, 2)), 360);
        QVERIFY(window);
        QQuickItem* counts = child(window.get(), "FileDiffStats");
        QVERIFY(counts->isVisible());
        // The right edge of the counts in window coordinates. The counts keep their full width and
        // the path gives way: its text reports itself as truncated.
        const QPointF at = counts->mapToScene(QPointF(counts->width(), 0));
        QVERIFY2(at.x() <= 360, qPrintable(QString::number(at.x())));
        QQuickItem* path_text = child(window.get(), "FilePath");
        QVERIFY(path_text->property("truncated").toBool());
    }

    // A long excerpt scrolls inside a viewport at most 220 high; a long line scrolls sideways.
    void theDiffViewportIsBoundedAndLinesKeepTheirLength() {
        // Sixty lines are far higher than the viewport, and the fourth has 401 characters, so the
        // content overflows in both directions at once.
        std::vector<std::string> lines(60, "+line");
        lines[3] = "+" + std::string(400, 'w');
        auto window = views_.show("RoundFileDiff { expanded: true }",
                                  with_change(change("a", 60, 0, lines)), 400);
        QVERIFY(window);
        // The preview may be built a little after the window shows, so the pointer is fetched only
        // after the wait; fetched earlier it could be null.
        QTRY_VERIFY(child(window.get(), "DiffCode") != nullptr);
        QQuickItem* viewport = child(window.get(), "DiffCode");
        // The 220 is the maxHeight that the sheet gives to diffCode, checked by itself in
        // theDiffViewportHeight's counterpart below.
        QCOMPARE(viewport->height(), 220.0);
        QVERIFY(viewport->property("contentHeight").toDouble() > 220);
        QVERIFY(viewport->property("contentWidth").toDouble() > viewport->width());
        // One line for 401 characters shows that the long line was not wrapped but made the
        // content wider.
        QCOMPARE(all(window.get(), "DiffLine").at(3)->property("lineCount").toInt(), 1);
    }

    // A change may come without any excerpt, as with an empty file. Opening it still builds the
    // preview, and its frame keeps a height above zero, so the press has a visible result.
    void anEmptyExcerptOpensToAnEmptyFrame() {
        auto window =
            views_.show("RoundFileDiff { expanded: true }", with_change(change("a", 0, 0)));
        QVERIFY(window);
        QTRY_VERIFY(child(window.get(), "FileDiffPreview") != nullptr);
        QVERIFY(all(window.get(), "DiffLine").isEmpty());
        QVERIFY(child(window.get(), "FileDiffPreview")->height() > 0);
    }

    // Asks the style table directly, without a window. In these calls come the control's type, its
    // classes, its states and the part of its template, which is empty for the control itself. The
    // values here are those that the layout tests of this class meet again as pixels.
    void theSheetGivesTheDiffStyles() {
        using theme::StyleTable;
        QCOMPARE(StyleTable::resolve(u"ScrollViewer", {"diffCode"}, {}, u"")
                     .value("maxHeight")
                     .toDouble(),
                 220.0);
        const auto round = StyleTable::resolve(u"ScrollViewer", {"roundDiffViewport"}, {}, u"");
        QCOMPARE(round.value("maxHeight").toDouble(), 300.0);
        QCOMPARE(round.value("horizontalScrollBar").toString(), QString("disabled"));
        // The same mono text block wraps in general but keeps its lines whole inside a diff. The
        // state "within-diffCode" makes the difference, and the next check asks for the block
        // without it.
        const auto line =
            StyleTable::resolve(u"SelectableTextBlock", {"mono"}, {"within-diffCode"}, u"");
        QCOMPARE(line.value("wrap").toBool(), false);
        QCOMPARE(line.value("paddingLeft").toDouble(), 8.0);
        QCOMPARE(
            StyleTable::resolve(u"SelectableTextBlock", {"mono"}, {}, u"").value("wrap").toBool(),
            true);
        // Here the numbers of the matching rules are compared, not their values. A change to the
        // sheet that renumbers its rules therefore needs these lists changed as well.
        QCOMPARE(StyleTable::matching(u"PathIcon", {"diffKind"}, {"Tag=Deleted"}, u""),
                 (std::vector<int>{24, 28}));
        QCOMPARE(StyleTable::resolve(u"Expander", {"fileDiff"}, {}, u"SectionToggle")
                     .value("minHeight")
                     .toDouble(),
                 26.0);
        QCOMPARE(StyleTable::matching(u"Expander", {"localFileDiff"}, {}, u"SectionToggle"),
                 (std::vector<int>{33}));
        // The class alone brings no style. With the two states, inside a file diff and inside
        // something expanded, one rule matches.
        QVERIFY(StyleTable::resolve(u"ContentControl", {"filePreview"}, {}, u"").isEmpty());
        QCOMPARE(StyleTable::matching(u"ContentControl", {"filePreview"},
                                      {"within-fileDiff", "within-expanded"}, u""),
                 (std::vector<int>{34}));
    }
};

class RoundChangesTest : public QObject {
    Q_OBJECT
    Views views_;

    static std::unique_ptr<RoundChangesViewModel> round(tov::RoundFileChanges changes) {
        // The header is made in a statement of its own, before the changes are moved. Within one
        // call the order of the arguments is not fixed, and the header could be made from changes
        // already emptied by the move.
        auto header = RoundChangesViewModel::CreateHeader(changes);
        return std::make_unique<RoundChangesViewModel>(std::move(changes), std::move(header));
    }

  private slots:
    void theHeaderShowsItsRunsInTheirColours() {
        tov::RoundFileChanges changes;
        // The second file has 3 added lines but is flagged as unavailable, so the header counts it
        // as a file and leaves its lines out: 2 files and +10, not +13. The suffix, checked below,
        // is not empty in that case.
        changes.net = {change("a.txt", 10, 2), change("b.txt", 3, 0, {}, 0, true)};
        auto model = round(changes);
        auto window = views_.show("RoundChangesHeader {}",
                                  {{"header", QVariant::fromValue(model->Header())}}, 200);
        QVERIFY(window);
        QQuickItem* heading = child(window.get(), "RoundChangesHeading");
        // The heading's text has font tags for the colours, so its accessible name is the header's
        // plain text; otherwise a reader would hear the markup.
        QCOMPARE(accessible_name(heading), model->Header().Text());
        QVERIFY(model->Header().Text().startsWith("Files changed: 2 · +10 " + kMinus + "2"));
        QVERIFY(!model->Header().Suffix.isEmpty());
        const QString rich = text_of(heading);
        QVERIFY2(rich.contains(brush(u"DiffAdditionBrush").name() + "\">+10</font>"),
                 qPrintable(rich));
        // The space between the two counts is inside the coloured run of the removed lines, hence
        // the space before the minus here.
        QVERIFY2(rich.contains(brush(u"ErrorBrush").name() + "\"> " + kMinus + "2</font>"),
                 qPrintable(rich));
        // A narrow feed wraps the header instead of cutting it.
        QVERIFY(heading->property("lineCount").toInt() > 1);

        tov::RoundFileChanges unknown;
        // With no countable file there is nothing to colour: the heading has no font tag at all
        // and ends in words instead of numbers.
        unknown.net = {change("a.txt", 0, 0, {}, 1, true)};
        auto none = round(unknown);
        auto plain =
            views_.show("RoundChangesHeader {}", {{"header", QVariant::fromValue(none->Header())}});
        QVERIFY(plain);
        QVERIFY(!text_of(plain.get(), "RoundChangesHeading").contains("<font"));
        QVERIFY(text_of(plain.get(), "RoundChangesHeading").endsWith("line count unavailable"));
    }

    void bothTabsShowTheirListsOrTheirEmptyTexts() {
        tov::RoundFileChanges changes;
        // A round with net changes but no commands. The second half of the test has it the other
        // way round, so each tab is seen once with its list and once with its empty text.
        changes.net = {change("a.txt", 1, 0, {"+x"}), change("b.txt", 0, 1, {"-y"}, 2)};
        auto model = round(changes);
        auto window = views_.show("RoundChangesContent {}",
                                  {{"changes", QVariant::fromValue<QObject*>(model.get())}});
        QVERIFY(window);
        QVERIFY(visible(window.get(), "NetChanges"));
        QVERIFY(!visible(window.get(), "EmptyNet"));
        // Counted among the visible entries, as a list on the tab that is not chosen may exist
        // without being seen.
        QCOMPARE(shown(window.get(), "RoundFileDiff").size(), 2);
        QCOMPARE(text_of(window.get(), "NetTab"), QString("Net changes"));
        QCOMPARE(text_of(window.get(), "CommandsTab"), QString("By command"));
        QVERIFY(act(child(window.get(), "CommandsTab"), QAccessibleActionInterface::pressAction()));
        QTRY_VERIFY(visible(window.get(), "CommandChanges"));
        QVERIFY(!visible(window.get(), "NetChanges"));
        QCOMPARE(text_of(shown(window.get(), "EmptyCommands").value(0)),
                 QString("No command changes were recorded."));

        tov::RoundFileChanges by_command;
        tov::CommandFileChanges call;
        call.call_id = "c1";
        // The file name alone is over 200 characters, too long for a view 400 wide. The caption's
        // text property still has to be the whole command, whatever part of it is drawn.
        call.command = "sed -i s/a/b/ " + std::string(200, 'f') + ".txt";
        call.files = {change("f.txt", 1, 1)};
        by_command.commands = {call};
        auto commands = round(by_command);
        auto second =
            views_.show("RoundChangesContent {}",
                        {{"changes", QVariant::fromValue<QObject*>(commands.get())}}, 400);
        QVERIFY(second);
        QCOMPARE(text_of(shown(second.get(), "EmptyNet").value(0)),
                 QString("No confirmed net changes."));
        QVERIFY(act(child(second.get(), "CommandsTab"), QAccessibleActionInterface::pressAction()));
        QTRY_VERIFY(visible(second.get(), "CommandChanges"));
        QVERIFY(!visible(second.get(), "EmptyCommands"));
        QQuickItem* caption = child(second.get(), "CommandCaption");
        QCOMPARE(text_of(caption), QString::fromStdString(call.command));
        // The tool tip with the whole command sits on the caption's parent, not on the text
        // itself, so both the item and the context are taken from there.
        QCOMPARE(
            QQmlProperty(caption->parentItem(), "ToolTip.text", qmlContext(caption->parentItem()))
                .read()
                .toString(),
            QString::fromStdString(call.command));
        QCOMPARE(shown(second.get(), "RoundFileDiff").size(), 1);
    }
};

class PermissionTest : public QObject {
    Q_OBJECT
    Views views_;

  private slots:
    void theOpenQuestionShowsTheCardAndTheClosedOneItsSummary() {
        // What the row sends when a button is pressed: the chosen option and the question's id. It
        // is declared before the row because the row's callback refers to it.
        std::vector<std::pair<std::string, std::string>> answers;
        // The row's own text has the command, the folder and the description on lines of their
        // own, and the summary reads from it. The card, while the question is open, reads from the
        // question that Update brings.
        FeedRowViewModel row(
            row_of("permission", "rm -rf build\n/work/project\nremoves the build", 4),
            [&](const std::string& option, const std::string& id, std::function<void()> done) {
                answers.emplace_back(option, id);
                // Called at once, as if the answer had been delivered, so the row does not stay in
                // its waiting state for the rest of the test.
                done();
            });
        const auto open = question(4, "rm -rf build", std::string("rm *"));
        row.Update(row.Row(), open);
        auto window =
            views_.show("PermissionRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QVERIFY(visible(window.get(), "PermissionQuestion"));
        QVERIFY(!visible(window.get(), "PermissionSummary"));
        QVERIFY(child(window.get(), "PermissionRow")
                    ->property("classes")
                    .toStringList()
                    .contains("asking"));
        QCOMPARE(text_of(window.get(), "QuestionHeading"), QString("Allow command?"));
        QCOMPARE(text_of(window.get(), "QuestionCommand"), QString("rm -rf build"));
        QCOMPARE(text_of(window.get(), "QuestionDirectory"), QString("/work/project"));
        QCOMPARE(text_of(window.get(), "QuestionDescription"), QString("Timeout: 120 s"));
        QVERIFY(visible(window.get(), "PolicyReason"));
        QCOMPARE(text_of(window.get(), "PolicyReason"), QString("Policy: rm *"));
        QCOMPARE(shown(window.get(), "AlwaysAllow").size(), 1);
        QCOMPARE(text_of(window.get(), "Allow"), QString("Allow"));
        QCOMPARE(text_of(window.get(), "AlwaysAllow"), QString("Always allow commands"));
        QCOMPARE(text_of(window.get(), "Deny"), QString("Deny"));

        QVERIFY(act(child(window.get(), "Allow"), QAccessibleActionInterface::pressAction()));
        // The button's label and the option sent are different things: "Allow" sends "allow-once".
        // The agent's side works with the option names, so a reworded button must not change them.
        QCOMPARE(answers,
                 (std::vector<std::pair<std::string, std::string>>{{"allow-once", "perm-4"}}));

        // The question closes with its outcome: the card shrinks to its summary.
        tov::FeedRow answered = row.Row();
        // The outcome comes as the row's new status, and the nullopt in the next call says that no
        // question is open any more. The answer by itself does not close the card.
        answered.status = "allow-once";
        row.Update(answered, std::nullopt);
        QTRY_VERIFY(visible(window.get(), "PermissionSummary"));
        QVERIFY(!visible(window.get(), "PermissionQuestion"));
        QVERIFY(!visible(window.get(), "AnswerButtons"));
        QVERIFY(!child(window.get(), "PermissionRow")
                     ->property("classes")
                     .toStringList()
                     .contains("asking"));
        QCOMPARE(text_of(window.get(), "PermissionLabel"), QString("Allowed"));
        QCOMPARE(text_of(window.get(), "SummaryCommand"), QString("rm -rf build"));
        QQuickItem* summary = child(window.get(), "SummaryCommand");
        // The summary has room for just the command, so the folder, the second line of the row's
        // text, moves to the tool tip.
        QCOMPARE(QQmlProperty(summary, "ToolTip.text", qmlContext(summary)).read().toString(),
                 QString("/work/project"));
        // A press after the question moved on sends nothing.
        QVERIFY(act(child(window.get(), "Deny"), QAccessibleActionInterface::pressAction()));
        // The hidden button still exists and still accepts the press, so the count staying at 1
        // shows that the row itself refuses an answer without an open question.
        QCOMPARE(answers.size(), std::size_t(1));
    }

    void withoutAllowAlwaysTwoButtonsAndWithoutARuleNoPolicyLine() {
        std::vector<std::string> options;
        FeedRowViewModel row(
            row_of("permission", "make", 2),
            [&](const std::string& option, const std::string&, std::function<void()> done) {
                options.push_back(option);
                done();
            });
        row.Update(row.Row(), question(2, "make", std::nullopt, false));
        auto window =
            views_.show("PermissionRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}}, 300);
        QVERIFY(window);
        QVERIFY(!visible(window.get(), "PolicyReason"));
        QVERIFY(!visible(window.get(), "AlwaysAllow"));
        QQuickItem* allow = child(window.get(), "Allow");
        QQuickItem* deny = child(window.get(), "Deny");
        // No gap where the hidden button would stand.
        QCOMPARE(deny->x(), allow->x() + allow->width() + 6);
        QVERIFY(act(deny, QAccessibleActionInterface::pressAction()));
        // Denying has one form, "reject-once", whether or not a lasting permission was on offer.
        QCOMPARE(options, std::vector<std::string>{"reject-once"});
    }

    // Keeps the callback instead of calling it, which holds the answer in flight for as long as
    // the test wants. In the time between, both buttons are disabled and a second press must not
    // send a second answer.
    void theButtonsWaitWhileAnAnswerIsSent() {
        std::function<void()> finish;
        int calls = 0;
        FeedRowViewModel row(
            row_of("permission", "make", 2),
            [&](const std::string&, const std::string&, std::function<void()> done) {
                ++calls;
                finish = std::move(done);
            });
        row.Update(row.Row(), question(2, "make"));
        auto window =
            views_.show("PermissionRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QVERIFY(act(child(window.get(), "Allow"), QAccessibleActionInterface::pressAction()));
        // Checked without a retry: the buttons have to be disabled by the time the first press
        // returns, or a quick second press could get through.
        QVERIFY(!child(window.get(), "Allow")->isEnabled());
        QVERIFY(!child(window.get(), "Deny")->isEnabled());
        QVERIFY(act(child(window.get(), "Deny"), QAccessibleActionInterface::pressAction()));
        QCOMPARE(calls, 1);
        finish();
        // The question was not withdrawn or answered by an Update, so it is still open, and after
        // the callback the user can answer again.
        QVERIFY(child(window.get(), "Deny")->isEnabled());
    }

    // A status that the row does not know and a missing status both give the neutral label, so a
    // later kind of outcome is not shown as allowed or denied.
    void outcomeLabels_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("allow-once") << "allow-once"
                                    << "Allowed";
        QTest::newRow("allow-always") << "allow-always"
                                      << "Commands: always allow";
        QTest::newRow("reject-once") << "reject-once"
                                     << "Denied";
        QTest::newRow("withdrawn") << "withdrawn"
                                   << "Withdrawn by agent";
        QTest::newRow("other") << "later"
                               << "Permission request";
        QTest::newRow("none") << ""
                              << "Permission request";
    }
    void outcomeLabels() {
        QFETCH(QString, status);
        QFETCH(QString, label);
        auto r = row_of("permission", "make\n/p", 1);
        // An empty string in the data stands for no status at all: the optional is left unset
        // rather than set to an empty text.
        if (!status.isEmpty()) r.status = status.toStdString();
        // Made without a callback and given no question, the row comes up as a summary straight
        // away, even where it has no outcome.
        FeedRowViewModel row(r);
        auto window =
            views_.show("PermissionRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QVERIFY(visible(window.get(), "PermissionSummary"));
        QCOMPARE(text_of(window.get(), "PermissionLabel"), label);
    }

    // The approved text is shown whole: format characters as marks, long commands wrapped.
    void theCommandAndFolderWrapAndShowFormatCharacters() {
        // The row's text is just "x", unlike the question's command, so the checks below pass only
        // if the card shows what the question asks.
        FeedRowViewModel row(row_of("permission", "x", 3));
        auto q = question(3, "echo safe \u202E# hidden \u2066x\u2069 " + std::string(400, 'a'));
        q.directory = "/work/\u200Bproject";
        row.Update(row.Row(), q);
        auto window =
            views_.show("PermissionRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}}, 320);
        QVERIFY(window);
        const QString shown_command = text_of(window.get(), "QuestionCommand");
        QVERIFY(shown_command.contains(QString("\u27E8U+202E\u27E9")));
        QVERIFY(shown_command.contains(QString("\u27E8U+2066\u27E9x\u27E8U+2069\u27E9")));
        // The mark has to replace the character. If the raw override stayed next to its mark, it
        // would still turn the rest of the line around.
        QVERIFY(!shown_command.contains(QChar(0x202E)));
        QCOMPARE(text_of(window.get(), "QuestionDirectory"),
                 QString("/work/\u27E8U+200B\u27E9project"));
        QQuickItem* command = child(window.get(), "QuestionCommand");
        // 400 letters without a space offer no place to break at a word, so more than three lines
        // at a width of 320 show that the text also breaks within a word. The next check sees that
        // nothing reaches past the right edge.
        QVERIFY(command->property("lineCount").toInt() > 3);
        QVERIFY(command->mapToScene(QPointF(command->width(), 0)).x() <= 320);
    }
};

// The feed's row frame builds these templates for the rows of their kinds.
class RowFrameTest : public QObject {
    Q_OBJECT
    Views views_;

  private slots:
    // The same frame and the same text with three kinds, so the kind alone decides which template
    // is built.
    void theFrameBuildsTheTemplateOfTheKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("permission") << "permission"
                                    << "PermissionRow";
        QTest::newRow("tool") << "tool"
                              << "ToolRow";
        QTest::newRow("agent") << "agent"
                               << "AgentRow";
    }
    void theFrameBuildsTheTemplateOfTheKind() {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        FeedRowViewModel row(row_of(kind.toStdString(), "make\n/p", 1));
        auto window = views_.show("FeedRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        // Retried, since the frame may build the inner template after it is itself shown. The name
        // is converted to Latin-1 within the call, and the temporary lives until the check is
        // done.
        QTRY_VERIFY(child(window.get(), shown.toLatin1().constData()) != nullptr);
    }
};

class ToolRowTest : public QObject {
    Q_OBJECT
    Views views_;

  private slots:
    // An empty status means a command still running. The word is set in all four states but hidden
    // for success, where the check mark is enough; the other three are shown in words as well.
    void statesShowTheirMarkAndWord_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("wordShown");
        QTest::newRow("running") << ""
                                 << "DotIcon"
                                 << "Running" << true;
        QTest::newRow("completed") << "completed"
                                   << "CheckIcon"
                                   << "Succeeded" << false;
        QTest::newRow("failed") << "failed"
                                << "ErrorIcon"
                                << "Error" << true;
        QTest::newRow("cancelled") << "cancelled"
                                   << "CancelledIcon"
                                   << "Cancelled" << true;
    }
    void statesShowTheirMarkAndWord() {
        QFETCH(QString, status);
        QFETCH(QString, icon);
        QFETCH(QString, word);
        QFETCH(bool, wordShown);
        // The command has two lines. The preview shows the first one and an ellipsis for the rest,
        // as checked below.
        auto r = row_of("tool", "cmake --build build\n  --target all", 7);
        if (!status.isEmpty()) r.status = status.toStdString();
        FeedRowViewModel row(r);
        auto window = views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QCOMPARE(child(window.get(), "ToolMark")->property("icon").toString(), icon);
        QCOMPARE(text_of(window.get(), "ToolStatus"), word);
        QCOMPARE(visible(window.get(), "ToolStatus"), wordShown);
        QCOMPARE(text_of(window.get(), "CommandPreview"), QString("cmake --build build \u2026"));
        // A closed row has built no body: the place for it exists, but its item is null.
        QVERIFY(child(window.get(), "ToolBody")->property("item").value<QObject*>() == nullptr);
        if (status == "failed")
            QCOMPARE(child(window.get(), "ToolStatus")->property("color").value<QColor>(),
                     brush(u"ErrorBrush"));
        if (status == "cancelled")
            QCOMPARE(child(window.get(), "ToolStatus")->property("color").value<QColor>(),
                     brush(u"QuestionBrush"));
    }

    void theResponseShowsChangesAndOutputAndTheOpenStateSurvivesARebuild() {
        auto r = row_of("tool", "./fix.sh", 8, std::string("completed"));
        // Three changed files, but the summary names two and ends in an ellipsis for the third:
        // "a.txt +1 −0 · b.txt +0 −2 …".
        r.changes = std::vector<tov::FileChange>{change("a.txt", 1, 0, {"+a"}),
                                                 change("b.txt", 0, 2, {"-b", "-c"}),
                                                 change("c.txt", 0, 0)};
        r.output = "fixed";
        FeedRowViewModel row(r);
        auto window = views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QCOMPARE(text_of(window.get(), "ChangeSummary"),
                 QString("a.txt +1 ") + kMinus + "0 · b.txt +0 " + kMinus + "2 \u2026");
        QQuickItem* summary = child(window.get(), "ChangeSummary");
        QCOMPARE(
            QQmlProperty(summary, "Layout.maximumWidth", qmlContext(summary)).read().toDouble(),
            220.0);
        QVERIFY(act(section_toggle(child(window.get(), "ToolRow")),
                    QAccessibleActionInterface::pressAction()));
        QTRY_VERIFY(visible(window.get(), "ToolRequest"));
        QCOMPARE(text_of(window.get(), "RequestText"), QString("./fix.sh"));
        QVERIFY(visible(window.get(), "ToolResponse"));
        QVERIFY(visible(window.get(), "ToolChanges"));
        QCOMPARE(text_of(window.get(), "OutputText"), QString("fixed"));
        QStringList pieces;
        for (QQuickItem* piece : all(window.get(), "TextPiece")) pieces << text_of(piece);
        // In tree order the request comes before the output. Each is short enough for a single
        // piece.
        QCOMPARE(pieces, QStringList({"./fix.sh", "fixed"}));
        // One line from a.txt, two from b.txt and none from c.txt make 3. No file entry was
        // pressed, so the diffs in a response are open from the start.
        QCOMPARE(all(window.get(), "DiffLine").size(), 3);
        // The open state is kept on the row and not in the view, so it outlives the window that is
        // closed next, and the second view opens without a press.
        QVERIFY(row.property("toolExpanded").toBool());
        window.reset();
        auto again = views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(again);
        QTRY_VERIFY(visible(again.get(), "ToolRequest"));
    }

    // Output of one long word shows in pieces, each laid out on its own, that hold it all.
    void aLongWordOfOutputShowsInBoundedPieces() {
        auto r = row_of("tool", "cat blob", 10, std::string("completed"));
        std::string blob;
        // 20000 letters with neither a space nor a line break, so a split at words or lines would
        // leave it as one piece.
        for (int i = 0; i < 20000; ++i) blob += static_cast<char>('a' + i % 26);
        r.output = blob;
        FeedRowViewModel row(r);
        row.setProperty("toolExpanded", true);
        auto window = views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QTRY_VERIFY(visible(window.get(), "OutputText"));
        QString joined;
        int pieces = 0;
        for (QQuickItem* piece : all(window.get(), "TextPiece")) {
            const QString text = text_of(piece);
            QVERIFY(text.size() <= 2048);
            // The request is made of text pieces too, so its text is left out before the output is
            // put together again.
            if (text != "cat blob") {
                joined += text;
                ++pieces;
            }
        }
        // Pieces of at most 2048 characters need 20000 / 2048 = 9.8, so at least 10. Joined in
        // tree order they must give back the output with nothing lost or repeated at the cuts.
        QVERIFY(pieces >= 10);
        QCOMPARE(joined, QString::fromStdString(blob));
    }

    void withoutOutputOrChangesNoResponseCard() {
        FeedRowViewModel row(row_of("tool", "true", 9));
        // Setting the state on the row before the view is made opens it from the start, without a
        // press.
        row.setProperty("toolExpanded", true);
        auto window = views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QTRY_VERIFY(visible(window.get(), "ToolRequest"));
        QVERIFY(!visible(window.get(), "ToolResponse"));
        // The same row with output but no changes: the response appears, and inside it the part
        // for the files stays hidden.
        auto r = row_of("tool", "true", 9);
        r.output = "out";
        FeedRowViewModel with_output(r);
        with_output.setProperty("toolExpanded", true);
        auto second =
            views_.show("ToolRow {}", {{"row", QVariant::fromValue<QObject*>(&with_output)}});
        QVERIFY(second);
        QTRY_VERIFY(visible(second.get(), "ToolResponse"));
        QVERIFY(!visible(second.get(), "ToolChanges"));
        QVERIFY(visible(second.get(), "OutputText"));
    }
};

class AgentRowTest : public QObject {
    Q_OBJECT
    Views views_;

  private slots:
    void aReplyWithoutChangesHasNoSection() {
        auto r = row_of("agent", "Done. **All** good.", 3);
        r.model = "m1";
        FeedRowViewModel row(r);
        auto window = views_.show("AgentRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        // The outer item keeps the reply as written, with its asterisks. The block inside it shows
        // the same reply without them.
        QCOMPARE(text_of(window.get(), "SessionMarkdown"), QString("Done. **All** good."));
        QCOMPARE(plain_text(child(window.get(), "MarkdownText")), QString("Done. All good."));
        QVERIFY(visible(window.get(), "AssistantBadge"));
        QVERIFY(!visible(window.get(), "RoundChanges"));
    }

    // A reply reads as a document: a heading, a bold run with code inside, a table and a fenced
    // block with its copy button; markup in it and pictures stay text.
    void aReplyRendersAsADocument() {
        // One reply with the cases that could go wrong together: typed tags, a Markdown picture,
        // code in bold and in a table, a fenced block with leading spaces and "<x>", and an
        // indented block.
        const std::string reply =
            "# Plan\n\n**run `make`** in <b>x</b> <img src=x onerror=alert(1)> "
            "![a](/etc/passwd)\n\n"
            "| file | lines |\n|---|---|\n| `src/main.c` | 12 |\n\n```sh\nmake all\n  ./run "
            "<x>\n```\n\n    indented\n";
        FeedRowViewModel row(row_of("agent", reply, 3));
        auto window = views_.show("AgentRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        const auto texts = shown(window.get(), "MarkdownText");
        // The heading, the paragraph and the table share one rich text block, and just the code is
        // set apart. So the reader can select across them in one go.
        QCOMPARE(texts.size(), 1);
        const QString rich = texts[0]->property("text").toString();
        QVERIFY(rich.contains("<h1"));
        QVERIFY(rich.contains("<table"));
        // Neither the typed tag nor the Markdown picture may become an image, as rich text would
        // then load it. The typed tag shows as text, and of the picture its description "a" is
        // left.
        QVERIFY(!rich.contains("<img"));
        const QString plain = plain_text(texts[0]);
        QVERIFY(plain.startsWith("Plan"));
        QVERIFY2(plain.contains("run make in <b>x</b> <img src=x onerror=alert(1)> a"),
                 qPrintable(plain));
        QVERIFY(plain.contains("src/main.c"));
        // A reader hears the block's words, without its marks.
        const QString heard = accessible_name(texts[0]);
        QVERIFY2(heard.startsWith("Plan\nrun make in <b>x</b> <img src=x onerror=alert(1)> a"),
                 qPrintable(heard));
        // A table row is heard as one line with its cells apart by a space, so the cells do not
        // run together as "main.c12".
        QVERIFY2(heard.contains("src/main.c 12"), qPrintable(heard));
        const auto codes = shown(window.get(), "Code");
        // The fenced and the indented block both become code. The two leading spaces inside the
        // fence stay, while the four that mark the indented block are taken off.
        QCOMPARE(codes.size(), 2);
        QCOMPARE(text_of(codes[0]), QString("make all\n  ./run <x>"));
        QCOMPARE(text_of(codes[1]), QString("indented"));
        const auto copies = shown(window.get(), "CopyCodeBlock");
        QCOMPARE(copies.size(), 2);
        // The copy button holds the code as written, with a real "<x>", so what is pasted is not
        // the escaped form.
        QCOMPARE(copies[0]->property("text").toString(), QString("make all\n  ./run <x>"));
        QCOMPARE(accessible_name(copies[0]->findChild<QQuickItem*>("CopyButton")),
                 QString("Copy block"));
    }

    // What a reader hears of a rich text block: its words, references read, a line for each
    // line, paragraph, item, heading or row and a space between cells, at most its start.
    void aBlockIsHeardAsItsWords_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("heard");
        QTest::newRow("marks") << "<p>a <b>bold</b> <a href=\"x\">link</a></p>" << 100
                               << "a bold link";
        // Named, decimal and hexadecimal references are all read: 65 and the hexadecimal 42 are
        // "A" and "B".
        QTest::newRow("references")
            << "&lt;b&gt; &amp; &quot;q&quot; &#65;&#x42;&nbsp;!" << 100 << "<b> & \"q\" AB !";
        QTest::newRow("lines") << "<h2>T</h2><p>one<br/>two</p><ul><li>x</li><li>y</li></ul>" << 100
                               << "T\none\ntwo\nx\ny";
        QTest::newRow("cells") << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"
                               << 100 << "a b\nc";
        // The limit counts the characters heard and not the tags: a limit of 3 gives "abc",
        // although the text before them already holds "<p>".
        QTest::newRow("its start") << "<p>abcdef</p>" << 3 << "abc";
        // An ampersand that starts no reference stays as it is instead of swallowing the text
        // after it.
        QTest::newRow("a bare ampersand") << "a & b" << 100 << "a & b";
    }
    void aBlockIsHeardAsItsWords() {
        QFETCH(QString, html);
        QFETCH(int, limit);
        QFETCH(QString, heard);
        QCOMPARE(MarkdownBlocks::Spoken(html, limit), heard);
    }

    // The first file changes of a round arrive with a reply already shown: its header is made
    // once its properties are there, with no complaint about a missing one.
    void changesArrivingLaterMakeTheHeaderWhole() {
        auto r = row_of("agent", "Done.", 3);
        FeedRowViewModel row(r);
        auto window = views_.show("AgentRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QVERIFY(!visible(window.get(), "RoundChanges"));
        // Set after the first view is up, so it guards the steps from here on: any warning about a
        // required property, as when the header is made too early, fails the test.
        QTest::failOnWarning(QRegularExpression("Required property"));
        tov::RoundFileChanges changes;
        changes.net = {change("a.txt", 2, 1, {"+a", "+b", "-c"})};
        // The row was made from a copy, so the local one can be changed and handed back through
        // Update, as when the same row comes again with more in it.
        r.round_changes = changes;
        row.Update(r, std::nullopt);
        QTRY_VERIFY(visible(window.get(), "RoundChanges"));
        QTRY_VERIFY(child(window.get(), "RoundChangesHeading") != nullptr);
        QCOMPARE(child(window.get(), "RoundChangesHeading")->property("text").toString().isEmpty(),
                 false);
    }

    // A long reply's blocks come to a document already marked long, so that its view puts them
    // straight into the list that lays out only the blocks in view, whether the text came at once
    // or grew from a short one; a text that turns short again comes back to the plain column.
    void aLongReplyIsLongBeforeItsBlocksCome() {
        std::string reply;
        for (int i = 0; reply.size() < 100 * 1024; ++i)
            reply += "## Step " + std::to_string(i) +
                     "\n\nThe reader in src/reader.cpp stops at the first blank line.\n\n"
                     "```cpp\nint parse();\n```\n\n";
        const QString long_text = QString::fromStdString(reply);
        // An empty start is a reply that comes at once, and a short one is a reply that grows. In
        // the second case the document already holds blocks from the plain column when the long
        // text arrives.
        for (const QString& start : {QString(), QString("Short **start**.")}) {
            MarkdownDocument document;
            document.setMarkdown(start);
            QCOMPARE(document.lazy(), false);
            QList<bool> long_at_insert;
            // Reads the flag at the moment of each insertion, which is when a view reacts. Read
            // after the rendering, it would be true even if it had been set too late.
            connect(&document, &QAbstractItemModel::rowsInserted, &document,
                    [&] { long_at_insert.append(document.lazy()); });
            QSignalSpy rendered(&document, &MarkdownDocument::rendered);
            document.setMarkdown(long_text);
            QVERIFY(rendered.wait(20000));
            QVERIFY(document.count() > MarkdownDocument::kLazyBlocks);
            // Needed for the next check to mean anything: an empty list contains no false either.
            QVERIFY(!long_at_insert.isEmpty());
            QVERIFY2(!long_at_insert.contains(false), qPrintable(start));
            // A short text is read within the call, so the flag and the single block are there
            // without waiting.
            document.setMarkdown("Short again.");
            QCOMPARE(document.lazy(), false);
            QCOMPARE(document.count(), 1);
        }
    }

    // A long reply shown anew has its start on asking, as the long document it is part of, while
    // the whole is rendered on a worker; the start's blocks stay as they are when the whole comes.
    void aLongReplyShowsItsStartAtOnce() {
        std::string reply;
        for (int i = 0; reply.size() < 100 * 1024; ++i)
            reply += "## Step " + std::to_string(i) + "\n\n- keep src/reader" + std::to_string(i) +
                     ".cpp\n- run it\n\n```cpp\nint parse();\n```\n\n";
        const QString text = QString::fromStdString(reply);
        MarkdownDocument document;
        // Watches for blocks that are rewritten in place. None may be when the whole comes, or the
        // text already on screen would be laid out a second time.
        QSignalSpy changed(&document, &QAbstractItemModel::dataChanged);
        QSignalSpy rendered(&document, &MarkdownDocument::rendered);
        document.setMarkdown(text);
        document.showStart();
        // A copy of the blocks made from the start alone. It is compared with the beginning of the
        // whole later, after the document has gone on.
        const std::vector<MarkdownBlockItem> start = document.Blocks();
        QVERIFY(start.size() >= 2);
        QVERIFY(document.lazy());
        QVERIFY(start.front().content.contains("Step 0"));
        // The whole has not been announced yet, so the blocks checked above can only come from
        // showStart.
        QCOMPARE(rendered.count(), 0);
        QVERIFY(rendered.wait(20000));
        const std::vector<MarkdownBlockItem> whole = MarkdownBlocks::Blocks(text);
        QCOMPARE(document.Blocks().size(), whole.size());
        // The start has to be an exact beginning of the whole. It must not end in a block that the
        // rest of the text would extend, such as half a list.
        QVERIFY(std::equal(start.begin(), start.end(), whole.begin()));
        QCOMPARE(changed.count(), 0);
    }

    // A reply streamed in pieces of a few tokens, as a model writes it, has after each piece the
    // blocks of its whole text so far, file links and all, whatever its shape: from its first
    // long reading on (on the worker), each piece is read on the interface thread, at once,
    // from the reply's last cut.
    void aStreamedReplyHasTheBlocksOfItsWholeText() {
        std::string varied = "# Answer\n\n";
        for (int i = 0; varied.size() < 48 * 1024; ++i) {
            const std::string n = std::to_string(i);
            varied += "## Step " + n + "\n\nI changed `src/module" + n +
                      "/parser.cpp:42` and docs/notes.md so that\nthe reader stops at the first "
                      "blank line.\n\n- keep src/legacy/reader.h\n- run the suite\n    - again\n\n"
                      "| file | lines |\n|---|---:|\n| `include/parser.h` | 7 |\n\n"
                      "```cpp\nint parse();\n\nint read();\n```\n\n> A quote.\n\n";
        }
        // Four shapes that make cutting hard: many short blocks, one paragraph of 40 KiB without a
        // place to cut, a link whose definition comes after its use and so changes an earlier
        // block, and a fence that never closes and takes in all that follows.
        const std::vector<std::pair<const char*, std::string>> shapes = {
            {"varied", varied},
            {"one paragraph", std::string(40 * 1024, 'w') + " and src/a.cpp"},
            {"definition late",
             varied + "See [the notes].\n\n[the notes]: docs/notes.md\n\nEnd.\n"},
            {"open fence", varied + "```\nint a;\n\nint b;\n"},
        };
        for (const auto& [name, reply] : shapes) {
            const QString text = QString::fromStdString(reply);
            MarkdownDocument document;
            document.setFormatLinks(true);
            QSignalSpy rendered(&document, &MarkdownDocument::rendered);
            // One character more than is read at once, so that the first reading goes to the
            // worker and leaves a cut for the later pieces to start from.
            qsizetype end = MarkdownDocument::kAtOnce + 1;
            document.setMarkdown(text.left(end));
            QVERIFY(rendered.wait(20000));
            for (int piece = 0; end < text.size(); ++piece) {
                // Pieces grow from 8 to 48 characters and then start again at 8, so the ends fall
                // at changing places, also within a word, a link or a fence. The last one is held
                // to the length of the text.
                end = std::min(text.size(), end + 8 + piece % 41);
                const int before = rendered.count();
                document.setMarkdown(text.left(end));
                // A piece read on this thread has already raised the count when the call returns.
                // Only if it has not does the test wait for the worker.
                QVERIFY2(rendered.count() == before + 1 || rendered.wait(20000),
                         qPrintable(QString("%1 at %2").arg(name).arg(end)));
                // Rendering the whole text for comparison is slow, so it is done for every 97th
                // piece and for the last one, which is the finished reply.
                if (piece % 97 == 0 || end == text.size()) {
                    const auto whole =
                        MarkdownBlocks::Blocks(ReplyFileLinks::Format(text.left(end)));
                    QVERIFY2(document.Blocks() == whole,
                             qPrintable(QString("%1 at %2").arg(name).arg(end)));
                }
            }
        }
        // A varied reply is read at once from its last cut on.
        MarkdownDocument document;
        document.setFormatLinks(true);
        QSignalSpy rendered(&document, &MarkdownDocument::rendered);
        const QString text = QString::fromStdString(varied);
        document.setMarkdown(text);
        QVERIFY(rendered.wait(20000));
        document.setMarkdown(text + "More of src/main.cpp.");
        // No wait before this check: the second rendering has to be done within the call. Going
        // back to the worker would leave the count at 1.
        QCOMPARE(rendered.count(), 2);
        QCOMPARE(document.Blocks(),
                 MarkdownBlocks::Blocks(ReplyFileLinks::Format(text + "More of src/main.cpp.")));
    }

    // Blocks made ahead for a long reply (with its page, on a worker) show at once, without a
    // rendering of the document's own, and are the blocks its own rendering makes; blocks of
    // another text or made with other settings are left, and the document renders its own.
    void aLongReplyTakesTheBlocksMadeAheadOfItsText() {
        std::string reply = "# Answer\n\n";
        for (int i = 0; reply.size() < 100 * 1024; ++i)
            reply += "## Step " + std::to_string(i) + "\n\nSee src/reader" + std::to_string(i) +
                     ".cpp first.\n\n```cpp\nint parse();\n```\n\n";
        const QString text = QString::fromStdString(reply);
        const auto own = MarkdownBlocks::Blocks(ReplyFileLinks::Format(text));
        struct Case {
            const char* what;
            std::shared_ptr<const PreparedMarkdown> prepared;
            bool taken;
        };
        // The first case fits in text and settings, and each of the next three differs from it in
        // one thing. All have to end with the same blocks; they differ in whether the document had
        // to render them.
        const std::vector<Case> cases = {
            {"the same text and settings", PreparedMarkdown::Of(text, true, false), true},
            {"another text", PreparedMarkdown::Of(text + "More.", true, false), false},
            {"without links", PreparedMarkdown::Of(text, false, false), false},
            {"as typed", PreparedMarkdown::Of(text, true, true), false},
            {"none", nullptr, false},
        };
        for (const Case& c : cases) {
            for (const bool live_first : {false, true}) {
                MarkdownDocument document;
                document.setFormatLinks(true);
                // A live reply's view takes the stored text later, as its row arrives.
                if (live_first) document.setMarkdown(text.left(200));
                // Made after the short text was set, so that its rendering is not counted as one
                // of the long text.
                QSignalSpy rendered(&document, &MarkdownDocument::rendered);
                // Set before the text, as the document decides when the text comes whether the
                // blocks at hand belong to it.
                document.setPrepared(QVariant::fromValue(c.prepared));
                document.setMarkdown(text);
                const QString what = QString("%1%2").arg(c.what, live_first ? ", live first" : "");
                // Checked right after the call: blocks taken over are announced at once, while a
                // rendering of the document's own is still on the worker at this point and is
                // waited for below.
                QCOMPARE(rendered.count() == 1, c.taken);
                if (!c.taken) QVERIFY2(rendered.wait(20000), qPrintable(what));
                QVERIFY2(document.Blocks() == own, qPrintable(what));
            }
        }
    }

    // A long message's list shows it from its start until the reader moves it, in every view
    // that shows one: an agent's reply and a prompt shown whole. The list places its blocks as
    // it makes them, and a block above the one it shows that turns out taller or shorter (made
    // before the list had its width, or when the width changes) leaves that block where it was,
    // the start above it out of view: the list goes back to the start. Moved by the reader, it
    // stays where the reader took it.
    void aLongMessagesListHoldsItsStartUntilTheReaderMovesIt_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("view");
        QTest::addColumn<QString>("card");
        QTest::newRow("an agent's reply") << "agent" << QByteArray("AgentRow {}") << "AgentRow";
        QTest::newRow("a prompt shown whole") << "user" << QByteArray("UserRow {}") << "UserRow";
    }
    void aLongMessagesListHoldsItsStartUntilTheReaderMovesIt() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, view);
        QFETCH(QString, card);
        std::string whole;
        for (int i = 0; whole.size() < 64 * 1024; ++i)
            whole += "## Part " + std::to_string(i) + "\n\nThe reader in src/module" +
                     std::to_string(i) + "/reader.cpp now stops at the first blank line.\n\n" +
                     "- keep `read_all()` as it is\n- run `ctest -j6`\n\n";
        FeedRowViewModel row(row_of(kind.toStdString(), whole, 1));
        row.SetImages(std::nullopt, {});
        // A long prompt is otherwise not shown whole, and the list under test belongs to the whole
        // one.
        row.setProperty("showFullMessage", true);
        auto window = views_.show(view, {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QTRY_VERIFY(child(window.get(), "MarkdownPages") != nullptr);
        QQuickItem* pages = child(window.get(), "MarkdownPages");
        QTRY_VERIFY(pages->property("count").toInt() > 8);
        QQuickItem* message = child(window.get(), card.toLatin1().constData());
        QVERIFY(message);
        const qreal width = message->width();
        // The index of the block at the top edge of the view. indexAt takes content coordinates,
        // so the scroll position is added, and one pixel more puts the point inside the block. It
        // is -1 where no block lies at that point.
        const auto first_shown = [pages] {
            int index = -1;
            QMetaObject::invokeMethod(pages, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, 10),
                                      Q_ARG(qreal, pages->property("contentY").toDouble() + 1));
            return index;
        };
        QTRY_COMPARE(first_shown(), 0);

        // The list left on a later block by itself, its blocks' heights then changing.
        QMetaObject::invokeMethod(pages, "positionViewAtIndex", Q_ARG(int, 3), Q_ARG(int, 0));
        // At 120 less the paragraphs wrap into more lines, so the blocks above the one shown
        // change their height. As no reader has moved the list, it has to go back to block 0.
        message->setWidth(width - 120);
        QTRY_COMPARE(first_shown(), 0);

        // The list gets its keys only with the focus. The End key then counts as a move by the
        // reader, unlike the call to positionViewAtIndex above.
        pages->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_End);
        QTRY_VERIFY(first_shown() > 3);
        message->setWidth(width);
        // A fixed wait, because the check is that nothing happens: a retried check would pass at
        // once, before the new width had any chance to send the list back.
        QTest::qWait(300);
        QVERIFY(first_shown() > 3);
    }

    // A document made in QML renders once its properties are all set, not once for each: a long
    // reply's only rendering on the worker has its file links.
    void aDocumentInQmlRendersOnceWithAllItsProperties() {
        QString text = "See src/main.cpp first.\n\n";
        while (text.size() <= MarkdownDocument::kAtOnce) text += "More of the **reply**.\n\n";
        // Both bound, as in a message's view: the text's binding is evaluated first.
        QQmlContext context(views_.engine().rootContext());
        context.setContextProperty("replyText", text);
        context.setContextProperty("withLinks", true);
        QQmlComponent component(&views_.engine());
        component.setData(
            "import Brelk.FeedTemplates\n"
            "MarkdownDocument { markdown: replyText; formatLinks: withLinks }",
            QUrl("qrc:/document.qml"));
        // Creation is split in two so that the spy can be connected while the properties are set
        // but the document is not yet complete. A plain create() could start the rendering before
        // anything listens.
        std::unique_ptr<QObject> made(component.beginCreate(&context));
        auto* document = qobject_cast<MarkdownDocument*>(made.get());
        QVERIFY2(document, qPrintable(component.errorString()));
        QSignalSpy rendered(document, &MarkdownDocument::rendered);
        component.completeCreate();
        QVERIFY(rendered.wait(20000));
        QVERIFY(document->count() > 0);
        // The first announced rendering already has to contain a link. Had the document rendered
        // as soon as its text was bound, the links would still have been off and the block would
        // have no href.
        QVERIFY2(document->Blocks().front().content.contains("href"),
                 qPrintable(document->Blocks().front().content.left(100)));
    }

    void aReplyWithChangesOpensItsSection() {
        // The reply is long enough to wrap to many lines, so the section's place below it and the
        // badge's place at the top are clearly apart.
        auto r = row_of("agent", std::string(3000, 'w'), 3);
        tov::RoundFileChanges changes;
        changes.net = {change("a.txt", 2, 1, {"+a", "+b", "-c"})};
        r.round_changes = changes;
        FeedRowViewModel row(r);
        auto window = views_.show("AgentRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QQuickItem* section = child(window.get(), "RoundChanges");
        QVERIFY(section->isVisible());
        QCOMPARE(accessible_name(section_toggle(section)),
                 QString("Files changed: 1 · +2 ") + kMinus + "1");
        // While the section is closed, its header shows the totals and the list of files is not
        // built.
        QVERIFY(child(window.get(), "RoundChangesContent") == nullptr);
        // 10 below the reply; the badge stays at the top.
        QQuickItem* text = child(window.get(), "SessionMarkdown");
        // From the bottom edge of the reply to the top edge of the section, both in window
        // coordinates, as the two items need not have the same parent.
        QCOMPARE(
            section->mapToScene(QPointF()).y() - text->mapToScene(QPointF(0, text->height())).y(),
            10.0);
        QCOMPARE(section->property("implicitHeight").toDouble(), section->height());
        QVERIFY(child(window.get(), "AssistantBadge")->mapToScene(QPointF()).y() < 20);
        QVERIFY(act(section_toggle(section), QAccessibleActionInterface::pressAction()));
        QTRY_VERIFY(child(window.get(), "RoundChangesContent") != nullptr);
        // As with a tool row, the state is kept on the row, so a view made anew for it builds the
        // list of files without a press.
        QVERIFY(row.property("roundChangesExpanded").toBool());
        QCOMPARE(shown(window.get(), "RoundFileDiff").size(), 1);
        window.reset();
        auto again = views_.show("AgentRow {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(again);
        QTRY_VERIFY(child(again.get(), "RoundChangesContent") != nullptr);
    }
};

int RunTests(int argc, char* argv[]) {
    // The application object comes first, since windows and fonts need it. It also takes the
    // arguments meant for Qt out of argc and argv, so the runner after it sees what is left, such
    // as the name of a test class.
    QGuiApplication app(argc, argv);
    // Comes before the first test class is run, because each class with a Views member makes its
    // engine as soon as it is constructed.
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<MarksTest>();
    tests.Run<FileChangeTest>();
    tests.Run<RoundChangesTest>();
    tests.Run<PermissionTest>();
    tests.Run<RowFrameTest>();
    tests.Run<ToolRowTest>();
    tests.Run<AgentRowTest>();
    // The failures of all the classes together: a failing class does not keep the later ones from
    // running.
    return tests.Failures();
}

}  // namespace feed_cards_tests

#include "feed_cards_tests.moc"
