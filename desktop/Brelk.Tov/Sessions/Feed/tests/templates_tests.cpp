// Tests of the feed templates, offscreen: the choice of a row's template by its kind classes,
// the long-message rule the message rows bind, and each template made for a fixture row and
// read back (texts, classes, what shows). Run one class by name:
// brelk-tov-theme-tests RowTemplateTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed_fixtures.hpp"
#include "feed_row_template.hpp"
#include "feed_row_view_model.hpp"
#include "local_network.hpp"
#include "palette.hpp"
#include "pending_card.hpp"
#include "preview_placement.hpp"
#include "session_tab_view_model.hpp"
#include "style_sheet.hpp"
#include "test_runner.hpp"
#include "test_window.hpp"
#include "theme.hpp"

namespace feed_templates_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

const QString kEllipsis(QChar(0x2026));

// An engine with the program's modules and a window to lay views out in, shared by a test class.
class Views {
  public:
    Views() : network_(std::make_shared<theme::NetworkCounts>()) {
        theme::prepare(engine_, network_);
    }

    // A window 640 wide holding the object the markup makes; the markup's root is an Item.
    std::unique_ptr<QQuickWindow> show(const QByteArray& qml, const QVariantMap& properties = {}) {
        QQmlComponent component(&engine_);
        component.setData(
            "import QtQuick\nimport Brelk.Theme\nimport Brelk.Sessions\nimport "
            "Brelk.FeedTemplates\n" +
                qml,
            QUrl("qrc:/test.qml"));
        return ShowInWindow(component, properties, {640, 480}, ItemFit::Width);
    }

    // A FeedRow of the row (and the session) in a window.
    std::unique_ptr<QQuickWindow> row(FeedRowViewModel& row,
                                      SessionTabViewModel* session = nullptr) {
        return show("FeedRow {}", {{"row", QVariant::fromValue<QObject*>(&row)},
                                   {"session", QVariant::fromValue<QObject*>(session)}});
    }

  private:
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
};

QQuickItem* item_named(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = item_named(inner, name)) return found;
    return nullptr;
}

QQuickItem* child(QQuickWindow* window, const char* name) {
    return item_named(window->contentItem(), QString::fromLatin1(name));
}

QQuickItem* root_of(QQuickWindow* window) { return window->contentItem()->childItems().value(0); }

// Visible on screen: the item and every item above it.
bool shown(QQuickWindow* window, const char* name) {
    QQuickItem* item = child(window, name);
    return item && item->isVisible();
}

QString text_of(QQuickWindow* window, const char* name) {
    QQuickItem* item = child(window, name);
    return item ? item->property("text").toString() : QString("<none>");
}

QStringList classes_of(QQuickWindow* window, const char* name) {
    QQuickItem* item = child(window, name);
    return item ? item->property("classes").toStringList() : QStringList{"<none>"};
}

QString accessible_name(QObject* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString("<no interface>");
}

QQuickItem* content_of(QQuickWindow* window) {
    QQuickItem* root = root_of(window);
    return root ? root->property("contentItem").value<QQuickItem*>() : nullptr;
}

bool toggle(QObject* item) {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!face || !face->actionInterface()) return false;
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

QList<QQuickItem*> items_named(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    if (item == nullptr) return found;
    if (item->objectName() == name) found << item;
    for (QQuickItem* inner : item->childItems()) found << items_named(inner, name);
    return found;
}

int count_named(QQuickItem* item, const QString& name, bool visibleOnly) {
    if (item == nullptr) return 0;
    int n = item->objectName() == name && (!visibleOnly || item->isVisible()) ? 1 : 0;
    for (QQuickItem* inner : item->childItems()) n += count_named(inner, name, visibleOnly);
    return n;
}

bool press(QObject* item) {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    if (!face || !face->actionInterface()) return false;
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The host's side of a session's commands: records each command and answers with success.
class ScriptedSend {
  public:
    std::vector<tov::TovCommand> commands;

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            commands.push_back(command);
            done(tov::CommandReply::success());
        };
    }
    std::vector<tov::TovCommand> Sent(std::string_view action) const {
        std::vector<tov::TovCommand> out;
        for (const auto& c : commands)
            if (c.action == action) out.push_back(c);
        return out;
    }
};

}  // namespace

// The row template the sheet gives each combination of kind classes.
class ChooserTest : public QObject {
    Q_OBJECT
  private slots:
    void templateByClasses_data() {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("expected");
        using F = FeedRowFlag;
        const auto row = [](FeedRowFlags more) {
            return static_cast<int>((FeedRowFlags(F::FeedRow) | more).toInt());
        };
        QTest::newRow("no kind") << row({}) << "ServiceRow";
        QTest::newRow("user") << row(F::User) << "UserRow";
        QTest::newRow("hook feedback") << row(F::HookFeedback) << "HookFeedbackRow";
        QTest::newRow("instruction") << row(F::Instruction) << "SystemInstructionRow";
        QTest::newRow("agent") << row(F::Agent) << "AgentRow";
        QTest::newRow("tool") << row(F::Tool) << "ToolRow";
        QTest::newRow("background notice") << row(F::BackgroundNotice) << "BackgroundNoticeRow";
        QTest::newRow("permission") << row(F::Permission) << "PermissionRow";
        QTest::newRow("user and instruction")
            << row(F::User | F::Instruction) << "SystemInstructionRow";
        QTest::newRow("user and hook feedback")
            << row(F::User | F::HookFeedback) << "HookFeedbackRow";
        QTest::newRow("agent and tool") << row(F::Agent | F::Tool) << "ToolRow";
        QTest::newRow("instruction and agent") << row(F::Instruction | F::Agent) << "AgentRow";
        QTest::newRow("tool and notice")
            << row(F::Tool | F::BackgroundNotice) << "BackgroundNoticeRow";
        QTest::newRow("permission and user") << row(F::Permission | F::User) << "PermissionRow";
        QTest::newRow("permission and notice")
            << row(F::Permission | F::BackgroundNotice) << "PermissionRow";
        QTest::newRow("every kind") << row(F::User | F::HookFeedback | F::Instruction | F::Agent |
                                           F::Tool | F::BackgroundNotice | F::Permission)
                                    << "PermissionRow";
        QTest::newRow("pending instruction")
            << static_cast<int>((F::PendingRow | F::Instruction)) << "SystemInstructionRow";
        QTest::newRow("pending user") << static_cast<int>((F::PendingRow | F::User)) << "";
        QTest::newRow("instruction alone")
            << static_cast<int>(FeedRowFlags(F::Instruction).toInt()) << "";
        QTest::newRow("user alone") << static_cast<int>(FeedRowFlags(F::User).toInt()) << "";
        QTest::newRow("nothing") << 0 << "";
    }
    void templateByClasses() {
        QFETCH(int, flags);
        QFETCH(QString, expected);
        QCOMPARE(feedRowTemplate(FeedRowFlags::fromInt(flags)), expected);
    }

    void rowFlagsFollowTheRowsKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("instruction");
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("prompt") << "user" << false << ""
                                << "hi" << QStringList{"feedRow", "user"} << "UserRow";
        QTest::newRow("instruction")
            << "user" << true << ""
            << "hi" << QStringList{"feedRow", "instruction"} << "SystemInstructionRow";
        QTest::newRow("hook feedback")
            << "user" << false << "lint"
            << "fix it" << QStringList{"feedRow", "hookFeedback"} << "HookFeedbackRow";
        QTest::newRow("agent") << "agent" << false << ""
                               << "done" << QStringList{"feedRow", "agent"} << "AgentRow";
        QTest::newRow("tool") << "tool" << false << ""
                              << "ls" << QStringList{"feedRow", "tool"} << "ToolRow";
        QTest::newRow("permission")
            << "permission" << false << ""
            << "rm" << QStringList{"feedRow", "permission"} << "PermissionRow";
        QTest::newRow("round end") << "end" << false << ""
                                   << "" << QStringList{"feedRow"} << "ServiceRow";
        QTest::newRow("model change") << "model" << false << ""
                                      << "gpt" << QStringList{"feedRow"} << "ServiceRow";
        // The prompt the host sends on its own after a restart mid-round is the program's line.
        QTest::newRow("restart notice")
            << "user" << false << "" << QString::fromUtf8(tov::kHostRestartNotice)
            << QStringList{"feedRow"} << "ServiceRow";
    }
    void rowFlagsFollowTheRowsKind() {
        QFETCH(QString, kind);
        QFETCH(bool, instruction);
        QFETCH(QString, hook);
        QFETCH(QString, text);
        QFETCH(QStringList, classes);
        QFETCH(QString, expected);
        tov::FeedRow r = fixtures::Row(kind.toStdString(), text.toStdString());
        r.system_instruction = instruction;
        if (!hook.isEmpty()) r.hook_name = hook.toStdString();
        FeedRowViewModel vm(r);
        QCOMPARE(feedRowClasses(feedRowFlags(vm)), classes);
        QCOMPARE(feedRowTemplate(feedRowFlags(vm)), expected);
        if (vm.isRestartNotice()) {
            QCOMPARE(vm.serviceText(), text);
            QCOMPARE(vm.accessibleName(), text);
        }
        // The markup's chooser gives the same classes for the row's flags.
        const FeedRowChooser chooser;
        QCOMPARE(chooser.rowClasses(vm.isUser(), vm.isHookFeedback(), vm.isSystemInstruction(),
                                    vm.isAgent(), vm.isTool(), vm.isPermission(),
                                    vm.isBackgroundNotice()),
                 classes);
    }

    // The service line's colours and the feed list's own styles.
    void sheetStyles() {
        using theme::StyleTable;
        const auto foreground = [](QStringList classes) {
            return StyleTable::resolve(u"SelectableTextBlock", classes, {}, {})
                .value("foreground")
                .value<QColor>();
        };
        QCOMPARE(foreground({"service"}),
                 theme::PaletteTable::colour(QStringLiteral("BrelkMutedTextBrush")));
        QCOMPARE(foreground({"service", "success"}), QColor(0x2D, 0xD4, 0xBF));
        QCOMPARE(foreground({"service", "warning"}), QColor(0xF5, 0xBB, 0x40));
        QCOMPARE(foreground({"service", "error"}), QColor(0xFF, 0x77, 0x7D));
        QCOMPARE(foreground({"service", "success", "error"}), QColor(0xFF, 0x77, 0x7D));
        // Classes that colour other element kinds colour no selectable text.
        QVERIFY(
            !StyleTable::resolve(u"SelectableTextBlock", {"warn"}, {}, {}).contains("foreground"));
        QVERIFY(!StyleTable::resolve(u"SelectableTextBlock", {"asking"}, {}, {})
                     .contains("foreground"));
        QVERIFY(!StyleTable::resolve(u"SelectableTextBlock", {"running"}, {}, {})
                     .contains("foreground"));

        const QVariantMap card = StyleTable::resolve(u"Border", {"card", "permission"}, {}, {});
        QCOMPARE(card.value("borderTop").toDouble(), 0.0);
        const QVariantMap asking =
            StyleTable::resolve(u"Border", {"card", "permission", "asking"}, {}, {});
        QCOMPARE(asking.value("borderTop").toDouble(), 2.0);
        QCOMPARE(asking.value("borderBrush").value<QColor>(), QColor(0xF5, 0xBB, 0x40));

        const QVariantMap feed = StyleTable::resolve(u"ListBox", {"feed"}, {}, {});
        QCOMPARE(feed.value("autoScrollToSelected").toBool(), false);
        QCOMPARE(feed.value("background").value<QColor>().alpha(), 0);
        QCOMPARE(StyleTable::resolve(u"ListBox", {"feed"}, {}, u"ScrollViewer")
                     .value("bringIntoViewOnFocus")
                     .toBool(),
                 false);

        const QVariantMap instruction =
            StyleTable::resolve(u"Expander", {"feedSection", "instruction"}, {}, {});
        QCOMPARE(instruction.value("horizontalAlignment").toString(), QString("left"));
        QCOMPARE(instruction.value("paddingLeft").toDouble(), 7.0);
        QCOMPARE(instruction.value("minHeight").toDouble(), 24.0);
        const QVariantMap step = StyleTable::resolve(
            u"Expander", {"feedSection", "toolStep", "backgroundNotice"}, {}, {});
        QCOMPARE(step.value("paddingLeft").toDouble(), 8.0);
        QCOMPARE(step.value("paddingTop").toDouble(), 1.0);
        QCOMPARE(step.value("minHeight").toDouble(), 24.0);
        QCOMPARE(StyleTable::resolve(u"Expander", {"roundCalls"}, {}, {})
                     .value("paddingLeft")
                     .toDouble(),
                 20.0);
    }
};

// The long-message rule the message rows bind: above 4096 characters the first 512 (511 before
// a high surrogate) and "…", until the full text is asked for.
class PreviewTest : public QObject {
    Q_OBJECT
  private slots:
    void longMessages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("shown");
        const QString a512 = QString(512, u'a');
        const QString pair = QString(QChar(0xD83D)) + QChar(0xDE00);
        QTest::newRow("short") << "hello" << false << "hello";
        QTest::newRow("4095") << QString(4095, u'x') << false << QString(4095, u'x');
        QTest::newRow("4096") << QString(4096, u'x') << false << QString(4096, u'x');
        QTest::newRow("4097") << QString(4097, u'x') << true << QString(512, u'x') + kEllipsis;
        QTest::newRow("long, 512 plain") << a512 + QString(4000, u'b') << true << a512 + kEllipsis;
        QTest::newRow("pair across the cut") << QString(511, u'a') + pair + QString(4000, u'b')
                                             << true << QString(511, u'a') + kEllipsis;
        QTest::newRow("pair before the cut") << QString(510, u'a') + pair + QString(4000, u'b')
                                             << true << QString(510, u'a') + pair + kEllipsis;
        QTest::newRow("pairs throughout")
            << pair.repeated(2100) << true << pair.repeated(256) + kEllipsis;
    }
    void longMessages() {
        QFETCH(QString, text);
        QFETCH(bool, preview);
        QFETCH(QString, shown);
        FeedRowViewModel row(fixtures::Row("user", text.toStdString()));
        QCOMPARE(row.hasMessagePreview(), preview);
        QCOMPARE(row.displayedMessage(), shown);
        row.setShowFullMessage(true);
        QCOMPARE(row.displayedMessage(), text);
        row.setShowFullMessage(false);
        QCOMPARE(row.displayedMessage(), shown);
    }
};

// An image preview's place over its owner window: capped, never larger than the owner, centred,
// and following the owner.
class PlacementTest : public QObject {
    Q_OBJECT
  private slots:
    void centredAndCapped_data() {
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("large owner") << QRect(100, 50, 1280, 900) << QRect(260, 140, 960, 720);
        QTest::newRow("narrow owner") << QRect(0, 0, 800, 900) << QRect(0, 90, 800, 720);
        QTest::newRow("small owner") << QRect(10, 20, 640, 480) << QRect(10, 20, 640, 480);
        QTest::newRow("odd leftover") << QRect(0, 0, 961, 723) << QRect(0, 1, 960, 720);
    }
    void centredAndCapped() {
        QFETCH(QRect, owner);
        QFETCH(QRect, placed);
        QWindow window;
        window.setGeometry(owner);
        PreviewPlacement place;
        place.setMaxWidth(960);
        place.setMaxHeight(720);
        place.setOwner(&window);
        QCOMPARE(QRect(place.x(), place.y(), place.width(), place.height()), placed);
    }

    void followsTheOwnerAndItsEnd() {
        PreviewPlacement place;
        place.setMaxWidth(960);
        place.setMaxHeight(720);
        QCOMPARE(QRect(place.x(), place.y(), place.width(), place.height()), QRect());
        QSignalSpy placed(&place, &PreviewPlacement::placementChanged);
        auto window = std::make_unique<QWindow>();
        window->setGeometry(0, 0, 1000, 800);
        place.setOwner(window.get());
        QCOMPARE(placed.size(), 1);
        window->setGeometry(200, 100, 600, 400);
        QCOMPARE(QRect(place.x(), place.y(), place.width(), place.height()),
                 QRect(200, 100, 600, 400));
        window->setPosition(300, 100);
        QCOMPARE(place.x(), 300);
        window.reset();
        QCOMPARE(place.owner(), nullptr);
        QCOMPARE(QRect(place.x(), place.y(), place.width(), place.height()), QRect());
    }
};

// Each template made for a fixture row in a FeedRow, read back.
class RowTemplateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Views> views_;

  private slots:
    void initTestCase() { views_ = std::make_unique<Views>(); }
    void cleanupTestCase() { views_.reset(); }

    void serviceLineShowsItsTextOnly() {
        tov::FeedRow r = fixtures::Row("model", "gpt-5");
        FeedRowViewModel row(r);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(root_of(window.get())->property("templateName").toString(), QString("ServiceRow"));
        QCOMPARE(text_of(window.get(), "ServiceText"), row.serviceText());
        QVERIFY(!row.serviceText().isEmpty());
        QCOMPARE(classes_of(window.get(), "ServiceText"), QStringList{"service"});
        QVERIFY(!shown(window.get(), "ErrorMark"));
        QVERIFY(!shown(window.get(), "RetryButton"));
        QVERIFY(!shown(window.get(), "OpenConnectionButton"));
    }

    void interruptedEndIsAmber_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("warning");
        QTest::newRow("turn limit") << "end"
                                    << "max_turn_requests" << true;
        QTest::newRow("token limit") << "end"
                                     << "max_tokens" << true;
        QTest::newRow("cancelled") << "end"
                                   << "cancelled" << true;
        QTest::newRow("hook cancelled") << "hook"
                                        << "cancelled" << true;
        QTest::newRow("ended") << "end"
                               << "end_turn" << false;
    }
    void interruptedEndIsAmber() {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QFETCH(bool, warning);
        FeedRowViewModel row(fixtures::Row(kind.toStdString(), {}, status.toStdString()));
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(classes_of(window.get(), "ServiceText").contains("warning"), warning);
        QVERIFY(!shown(window.get(), "ErrorMark"));
    }

    // A rejected key: the error mark, the provider's message and "Open connection", which hands
    // the session's failed connection to the shell; once access is back, the teal line and
    // "Retry", which sends "retry" with the row's key.
    void recoveryOffersOneWayOut() {
        ScriptedSend host;
        SessionTabViewModel session("/p", "s1", host.Function());
        int opened = 0;
        session.SetOpenProviders([&](std::optional<std::string>, std::function<void()> done) {
            ++opened;
            done();
        });
        FeedRowViewModel row(fixtures::Row("end", "401", std::string("error")));
        row.SetRecovery(true, true, false, std::string("Acme"), std::nullopt);
        auto window = views_->row(row, &session);
        QVERIFY(window);
        QCOMPARE(text_of(window.get(), "ServiceText"),
                 QString("Request failed. Provider Acme rejected the key or sign-in."));
        QCOMPARE(classes_of(window.get(), "ServiceText"), (QStringList{"service", "error"}));
        QVERIFY(shown(window.get(), "ErrorMark"));
        QVERIFY(shown(window.get(), "OpenConnectionButton"));
        QVERIFY(!shown(window.get(), "RetryButton"));
        QCOMPARE(accessible_name(child(window.get(), "OpenConnectionButton")),
                 QString("Open connection"));
        QVERIFY(press(child(window.get(), "OpenConnectionButton")));
        QCOMPARE(opened, 1);

        row.SetRecovery(true, false, true, std::string("Acme"), std::string("round-7"));
        QCOMPARE(text_of(window.get(), "ServiceText"),
                 QString("Access restored. You can retry the last request."));
        QCOMPARE(classes_of(window.get(), "ServiceText"), (QStringList{"service", "success"}));
        const auto look = theme::StyleTable::resolve(
            u"SelectableTextBlock", classes_of(window.get(), "ServiceText"), {}, {});
        QCOMPARE(child(window.get(), "ServiceText")->property("color").value<QColor>(),
                 look.value("foreground").value<QColor>());
        QVERIFY(!shown(window.get(), "ErrorMark"));
        QVERIFY(!shown(window.get(), "OpenConnectionButton"));
        QVERIFY(shown(window.get(), "RetryButton"));
        QCOMPARE(accessible_name(child(window.get(), "RetryButton")), QString("Retry"));
        QVERIFY(press(child(window.get(), "RetryButton")));
        const auto retries = host.Sent("retry");
        QCOMPARE(retries.size(), std::size_t(1));
        QCOMPARE(retries[0].key, std::optional<std::string>("round-7"));
        QCOMPARE(retries[0].session, std::optional<std::string>("s1"));

        // Restored without a key to retry: the plain restored line, no button.
        row.SetRecovery(true, false, true, std::string("Acme"), std::nullopt);
        QCOMPARE(text_of(window.get(), "ServiceText"), QString("Access restored."));
        QVERIFY(!shown(window.get(), "RetryButton"));
        QVERIFY(!shown(window.get(), "OpenConnectionButton"));
    }

    // A prompt: the person badge, "You", the time, "Copy prompt", the message, and a line per
    // image sent with it, each its thumbnail and its name.
    void userRowShowsThePromptAndItsImages() {
        QTemporaryDir folder;
        auto prompt = fixtures::TwoImages(folder.path());
        FeedRowViewModel row(prompt.row);
        row.SetImages(folder.path().toStdString(), prompt.images);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(root_of(window.get())->property("templateName").toString(), QString("UserRow"));
        QCOMPARE(content_of(window.get())->objectName(), QString("UserRow"));
        QCOMPARE(content_of(window.get())->property("classes").toStringList(),
                 (QStringList{"card", "userMessage"}));
        QCOMPARE(text_of(window.get(), "HeaderTitle"), QString("You"));
        QCOMPARE(text_of(window.get(), "HeaderTime"), row.messageTime());
        QVERIFY2(QRegularExpression("^\\d?\\d[:.]\\d\\d([:.]\\d\\d)?([ \\x{202F}][AP]M)?$")
                     .match(row.messageTime())
                     .hasMatch(),
                 qPrintable(row.messageTime()));
        QCOMPARE(child(window.get(), "BadgeIcon")->property("iconKey").toString(),
                 QString("UserIcon"));
        QCOMPARE(child(window.get(), "Badge")->width(), 32.0);
        QVERIFY(!shown(window.get(), "FullText"));
        QCOMPARE(text_of(window.get(), "Message"), row.displayedMessage());
        QVERIFY(text_of(window.get(), "Message").startsWith("Why do these differ?"));
        QVERIFY(!text_of(window.get(), "Message").contains("[before.png]"));

        QVERIFY(shown(window.get(), "CopyMessage"));
        QQuickItem* copy = child(window.get(), "CopyButton");
        QCOMPARE(accessible_name(copy), QString("Copy prompt"));
        QVERIFY(press(copy));
        QCOMPARE(QGuiApplication::clipboard()->text(), row.copyText());

        QCOMPARE(count_named(window->contentItem(), "ImageName", true), 2);
        QTRY_COMPARE(count_named(window->contentItem(), "Thumbnail", true), 2);
        QStringList names;
        for (QQuickItem* item : items_named(window->contentItem(), "ImageName"))
            names << item->property("text").toString();
        QCOMPARE(names, (QStringList{"before.png", "after.png"}));
    }

    // A thumbnail whose file was altered never shows; its name still does. Shown again once
    // the file is whole, it reads it afresh and appears.
    void alteredImageShowsNoThumbnail() {
        QTemporaryDir folder;
        auto prompt = fixtures::TwoImages(folder.path());
        QFile file(folder.path() + "/attachments/" + QString::fromStdString(prompt.images[0].id));
        QVERIFY(file.open(QIODevice::Append));
        const qint64 whole = file.size();
        file.write("x");
        file.close();
        FeedRowViewModel row(prompt.row);
        row.SetImages(folder.path().toStdString(), prompt.images);
        auto window = views_->row(row);
        QVERIFY(window);
        QTRY_COMPARE(count_named(window->contentItem(), "Thumbnail", true), 1);
        QCOMPARE(count_named(window->contentItem(), "ImageName", true), 2);

        // The altered file's thumbnail fails on its own time, after the whole one shows.
        QQuickItem* failed = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem* item : items_named(window->contentItem(), "Thumbnail"))
                if (item->property("failed").toBool()) failed = item;
            return failed != nullptr;
        }());
        QVERIFY(file.resize(whole));
        // The same thumbnail taken out of the scene and put back.
        QQuickItem* parent = failed->parentItem();
        failed->setParentItem(nullptr);
        failed->setParentItem(parent);
        QTRY_COMPARE(count_named(window->contentItem(), "Thumbnail", true), 2);
        QVERIFY(!failed->property("failed").toBool());
    }

    // A long message shows its preview and the "Full text" switch; the switch shows it whole.
    void longMessageOpensOnFullText() {
        const QString text = QString(600, u'a') + QString(3600, u'b');
        FeedRowViewModel row(fixtures::Row("user", text.toStdString()));
        auto window = views_->row(row);
        QVERIFY(window);
        QVERIFY(shown(window.get(), "FullText"));
        QQuickItem* full = child(window.get(), "FullText");
        QCOMPARE(accessible_name(full), QString("Full text"));
        QCOMPARE(full->property("checked").toBool(), false);
        QCOMPARE(text_of(window.get(), "Message"), QString(512, u'a') + kEllipsis);
        QVERIFY(toggle(full));
        QVERIFY(row.showFullMessage());
        QCOMPARE(text_of(window.get(), "Message"), text);
        row.setShowFullMessage(false);
        QCOMPARE(full->property("checked").toBool(), false);
        QCOMPARE(text_of(window.get(), "Message"), QString(512, u'a') + kEllipsis);
        // The choice lives in the row: a row built again shows it as left.
        row.setShowFullMessage(true);
        auto again = views_->row(row);
        QVERIFY(again);
        QCOMPARE(child(again.get(), "FullText")->property("checked").toBool(), true);
        QCOMPARE(text_of(again.get(), "Message"), text);
    }

    void hookFeedbackHasTheGraphBadgeAndNoCopy() {
        tov::FeedRow r = fixtures::Row("user", "The linter found 2 problems.");
        r.hook_name = "lint";
        r.hook_iteration = 2;
        r.hook_max_iterations = 3;
        FeedRowViewModel row(r);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(root_of(window.get())->property("templateName").toString(),
                 QString("HookFeedbackRow"));
        QCOMPARE(text_of(window.get(), "HeaderTitle"), QString("Hook: lint \u00b7 2/3"));
        QCOMPARE(child(window.get(), "BadgeIcon")->property("iconKey").toString(),
                 QString("GraphIcon"));
        QCOMPARE(child(window.get(), "BadgeIcon")->property("color").value<QColor>(),
                 theme::PaletteTable::colour(QStringLiteral("QuestionBrush")));
        QCOMPARE(child(window.get(), "Badge")->width(), 24.0);
        QVERIFY(!shown(window.get(), "CopyMessage"));
        QCOMPARE(text_of(window.get(), "Message"), QString("The linter found 2 problems."));
        QCOMPARE(count_named(window->contentItem(), "ImageName", false), 0);
    }

    // The header alone: the copy button only on prompts and replies with text.
    void copyButtonOnlyOnPromptsAndReplies_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("label");
        QTest::newRow("prompt") << "user"
                                << "hi" << true << "Copy prompt";
        QTest::newRow("reply") << "agent"
                               << "Done." << true << "Copy reply";
        QTest::newRow("empty reply") << "agent"
                                     << "" << false << "";
        QTest::newRow("tool") << "tool"
                              << "ls" << false << "";
        QTest::newRow("round end") << "end"
                                   << "" << false << "";
    }
    void copyButtonOnlyOnPromptsAndReplies() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, copy);
        QFETCH(QString, label);
        FeedRowViewModel row(fixtures::Row(kind.toStdString(), text.toStdString()));
        auto window =
            views_->show("MessageHeader {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QCOMPARE(shown(window.get(), "CopyMessage"), copy);
        QCOMPARE(accessible_name(child(window.get(), "CopyButton")), label);
        QCOMPARE(text_of(window.get(), "HeaderTitle"), row.label());
        // No time stamp: an empty time.
        QCOMPARE(text_of(window.get(), "HeaderTime"), QString());
    }

    // A long title keeps the width left and ends in an ellipsis.
    void longTitleIsTrimmed() {
        tov::FeedRow r = fixtures::Row("agent", "Done.");
        r.model = std::string(200, 'm');
        FeedRowViewModel row(r);
        auto window =
            views_->show("MessageHeader {}", {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        root_of(window.get())->setWidth(300);
        QQuickItem* title = child(window.get(), "HeaderTitle");
        QVERIFY(title->width() < 300);
        QVERIFY(title->property("truncated").toBool());
        QVERIFY(shown(window.get(), "CopyMessage"));
        QVERIFY(child(window.get(), "CopyButton")->mapToScene({0, 0}).x() < 300);
    }

    // A system instruction is folded to its muted header; opened, its text shows, and it stays
    // open when the row is built again.
    void instructionOpensAndStaysOpen() {
        tov::FeedRow r = fixtures::Row("user", "Always answer in English.\nKeep replies short.");
        r.system_instruction = true;
        FeedRowViewModel row(r);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(root_of(window.get())->property("templateName").toString(),
                 QString("SystemInstructionRow"));
        QQuickItem* section = child(window.get(), "Instruction");
        QCOMPARE(section->property("header").toString(), QString("System instruction"));
        QCOMPARE(child(window.get(), "SectionHeader")->property("classes").toStringList(),
                 (QStringList{"muted", "feedMeta"}));
        QVERIFY(!shown(window.get(), "InstructionText"));
        QVERIFY(section->width() < 320);  // as wide as its header
        QVERIFY(press(child(window.get(), "SectionToggle")));
        QVERIFY(row.instructionExpanded());
        QVERIFY(shown(window.get(), "InstructionText"));
        QCOMPARE(text_of(window.get(), "InstructionText"), row.text());
        QCOMPARE(child(window.get(), "InstructionText")->property("readOnly").toBool(), true);

        auto again = views_->row(row);
        QVERIFY(again);
        QVERIFY(shown(again.get(), "InstructionText"));
        QVERIFY(press(child(again.get(), "SectionToggle")));
        QVERIFY(!row.instructionExpanded());
        QVERIFY(!shown(again.get(), "InstructionText"));
    }

    // Markup in a row's texts shows as typed, everywhere.
    void textsArePlain() {
        const std::string markup = "<b>bold</b> &amp; <img src=\"x.png\">";
        tov::FeedRow prompt = fixtures::Row("user", markup);
        FeedRowViewModel user(prompt);
        auto window = views_->row(user);
        QVERIFY(window);
        QCOMPARE(text_of(window.get(), "Message"), QString::fromStdString(markup));
        // The message renders as markdown, whose markup is text: an entity reads as its character.
        QQuickItem* shownText = child(window.get(), "MarkdownText");
        QVERIFY(shownText);
        QString plain;
        QMetaObject::invokeMethod(shownText, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                                  Q_ARG(int, shownText->property("length").toInt()));
        QCOMPARE(plain, QString("<b>bold</b> & <img src=\"x.png\">"));
        QVERIFY(!shownText->property("text").toString().contains("<img"));
        QCOMPARE(child(window.get(), "HeaderTitle")->property("textFormat").toInt(),
                 int(Qt::PlainText));

        tov::FeedRow hook = fixtures::Row("hook", markup, std::string("failed"));
        hook.hook_name = "<i>lint</i>";
        FeedRowViewModel service(hook);
        auto line = views_->row(service);
        QVERIFY(line);
        QVERIFY(text_of(line.get(), "ServiceText").contains(QString::fromStdString(markup)));
        QCOMPARE(child(line.get(), "ServiceText")->property("textFormat").toInt(),
                 int(Qt::PlainText));
    }

    // A queued instruction looks as it will in the feed, its header carrying the queue status.
    void queuedInstructionLooksAlike() {
        tov::PendingMessage message;
        message.key = "q1";
        message.text = "Always answer in English.";
        message.system_instruction = true;
        PendingCard card(message, true);
        QCOMPARE(feedRowTemplate(FeedRowFlag::PendingRow | FeedRowFlag::Instruction),
                 QString("SystemInstructionRow"));
        auto window = views_->show("SystemInstructionRow {}",
                                   {{"card", QVariant::fromValue<QObject*>(&card)}});
        QVERIFY(window);
        QQuickItem* section = child(window.get(), "Instruction");
        QCOMPARE(section->property("header").toString(),
                 QString("System instruction \u00b7 Queued"));
        QCOMPARE(section->property("classes").toStringList(),
                 (QStringList{"feedSection", "instruction"}));
        QVERIFY(!shown(window.get(), "InstructionText"));
        QVERIFY(press(child(window.get(), "SectionToggle")));
        QVERIFY(card.instructionExpanded());
        QCOMPARE(text_of(window.get(), "InstructionText"), QString("Always answer in English."));
    }

    // A background notice shows only its title until opened; then its text, line by line.
    void backgroundNoticeOpensOnItsText() {
        tov::FeedRow r = fixtures::Row("user", "Build finished.\nAll 212 tests passed.");
        r.is_background_task_notice = true;
        FeedRowViewModel row(r);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(root_of(window.get())->property("templateName").toString(),
                 QString("BackgroundNoticeRow"));
        QQuickItem* section = child(window.get(), "Notice");
        QCOMPARE(section->property("header").toString(), QString("Background task notification"));
        QCOMPARE(section->property("classes").toStringList(),
                 (QStringList{"feedSection", "toolStep", "backgroundNotice"}));
        QCOMPARE(section->width(), 640.0);
        QVERIFY(!shown(window.get(), "NoticeText"));
        QVERIFY(press(child(window.get(), "SectionToggle")));
        QVERIFY(row.backgroundNoticeExpanded());
        QVERIFY(shown(window.get(), "NoticeText"));
        QCOMPARE(text_of(window.get(), "NoticeText"),
                 QString("Build finished.\nAll 212 tests passed."));
    }

    // A row whose kind changes is drawn with its new template at once.
    void templateFollowsTheRowsFlags() {
        tov::FeedRow r = fixtures::Row("user", "Be brief.");
        FeedRowViewModel row(r);
        auto window = views_->row(row);
        QVERIFY(window);
        QCOMPARE(content_of(window.get())->objectName(), QString("UserRow"));
        r.system_instruction = true;
        row.Update(r, std::nullopt);
        QCOMPARE(root_of(window.get())->property("templateName").toString(),
                 QString("SystemInstructionRow"));
        QTRY_VERIFY(child(window.get(), "Instruction") != nullptr);
        QVERIFY(child(window.get(), "HeaderTitle") == nullptr);
    }

    // The list item frame: the item's accessible name, its content over the whole width and
    // 7 units below it.
    void itemFrameKeepsSevenBelow() {
        FeedRowViewModel row(fixtures::Row("model", "gpt-5"));
        auto window = views_->show(
            "FeedItemTheme { id: entry; property FeedRowViewModel row; accessibleName: "
            "entry.row.accessibleName;"
            " contentTemplate: Component { FeedRow { objectName: 'Frame'; row: entry.row } } }",
            {{"row", QVariant::fromValue<QObject*>(&row)}});
        QVERIFY(window);
        QQuickItem* frame = child(window.get(), "Frame");
        QVERIFY(frame);
        QCOMPARE(frame->width(), 640.0);
        QCOMPARE(root_of(window.get())->implicitHeight(), frame->implicitHeight() + 7);
        QCOMPARE(accessible_name(root_of(window.get())), row.accessibleName());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(root_of(window.get()));
        QCOMPARE(face->role(), QAccessible::ListItem);
    }

    // Without a session the recovery buttons do nothing.
    void recoveryWithoutASession() {
        FeedRowViewModel row(fixtures::Row("end", "", std::string("error")));
        row.SetRecovery(false, false, false, std::nullopt, std::string("k"));
        auto window = views_->row(row);
        QVERIFY(window);
        QVERIFY(shown(window.get(), "RetryButton"));
        QVERIFY(press(child(window.get(), "RetryButton")));
    }
};

int RunTests(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<ChooserTest>();
    tests.Run<PreviewTest>();
    tests.Run<PlacementTest>();
    tests.Run<RowTemplateTest>();
    return tests.Failures();
}

}  // namespace feed_templates_tests

#include "templates_tests.moc"
