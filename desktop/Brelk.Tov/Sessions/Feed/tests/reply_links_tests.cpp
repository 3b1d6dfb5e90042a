// Tests of what the links of a rendered reply do, offscreen: the click, the file link menu of
// agent replies, the shell's file actions behind them and the file chooser. Run one class by
// name: brelk-tov-theme-tests LinkMenuTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "brelk/desktop/tov_text_format.hpp"
#include "desktop_file_actions.hpp"
#include "local_network.hpp"
#include "reply_file_picker.hpp"
#include "reply_files.hpp"
#include "reply_link_actions.hpp"
#include "shell_rig.hpp"
#include "test_runner.hpp"
#include "test_window.hpp"
#include "theme.hpp"

namespace reply_links_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

// Records what would have gone to the system.
class FakeLauncher final : public IDesktopLauncher {
  public:
    QList<QUrl> opened;
    QList<QUrl> shown;
    // Reports success each time, so a fault in a test that uses this launcher does not come from
    // the launch itself.
    bool Open(const QUrl& url) override {
        opened << url;
        return true;
    }
    // Calls `done` before returning, so the caller sees the outcome within the same call.
    void ShowItem(const QUrl& file, std::function<void(bool)> done) override {
        shown << file;
        done(true);
    }
};

// Records the names it is asked to open, in a trusted project.
class FakeOpener final : public ReplyFileOpener {
  public:
    QStringList opened;
    std::string Root() const override { return "/work/app"; }
    bool IsTrusted() const override { return true; }
    void Refuse(const QString&) override {}
    // Notes the name just as the links passed it on, with no search for the file and no use of the
    // chooser. A test can thus compare it with the link text.
    void OpenAsync(const std::string& name, Chooser) override {
        opened << QString::fromStdString(name);
    }
    void WithFileAsync(const std::string&, Chooser, FileAction) override {}
};

// The shell on the rig's first project, its snapshot trusted or not.
ShellViewModel& Listed(Rig& rig, bool trusted) {
    // Builds the shell and waits until the rail has its files. The spy and the canned "list" reply
    // are set up before Connect, so neither the signal nor the request can come too early for
    // them.
    auto& shell = rig.Make();
    QSignalSpy listed(&rig.Rail(), &RailViewModel::FilesChanged);
    tov::ProjectView view = View(rig.p1, 1, {"a"});
    view.project_trusted = trusted;
    rig.link.replies["list"] = ReplyWith({.view = view});
    shell.SelectProject(rig.p1);
    rig.link.Connect();
    // QTRY_VERIFY returns without a value when it fails, which a function returning a reference
    // cannot do; the lambda gives it a void function to leave. After a failure the shell is still
    // returned.
    [&] { QTRY_VERIFY(listed.count() > 0); }();
    return shell;
}

QStringList Texts(const ReplyLinkActions& links, const QList<int>& actions) {
    QStringList texts;
    for (int action : actions) texts << links.actionText(action);
    return texts;
}

// Gathers every match in the tree, parents before their children, so the first entry is the
// outermost item on the earliest branch.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) out << item;
    for (QQuickItem* inner : item->childItems()) collect(inner, name, out);
}

QQuickItem* child(QQuickItem* root, const char* name) {
    QList<QQuickItem*> out;
    collect(root, QString::fromLatin1(name), out);
    // value(0) gives null for an empty list, where first() would not be allowed.
    return out.value(0);
}

// A rendered message in a window whose content hands in the shell's file opener (none: no shell).
std::unique_ptr<QQuickWindow> Show(QQmlEngine& engine, const QString& markdown, bool agentReply,
                                   ShellViewModel* shell) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Brelk.FeedTemplates\nSessionMarkdown {}",
                      QUrl("qrc:/test.qml"));
    auto window = ShowInWindow(component, {{"markdown", markdown}, {"agentReply", agentReply}},
                               {640, 400}, ItemFit::Width);
    // The opener is attached to the content item, above the message and after the message was
    // created. The links must therefore look for it when they are used and not when they are
    // built. With no shell, none is attached.
    if (window && shell) ReplyFiles::On(window->contentItem())->setOpener(shell->replyFiles());
    return window;
}

ReplyLinkActions* Links(QQuickWindow* window) {
    // The rendered message is the first child of the content item, and its link actions are found
    // among its QObject descendants.
    return window->contentItem()->childItems().value(0)->findChild<ReplyLinkActions*>();
}

// A rendered message in the window of a shell on the rig's first project, its links' launcher
// recording what would go to the system.
struct Scene {
    // Members are built in this order and destroyed in reverse. The shell is a reference into the
    // rig, so the rig comes first, and the window goes before the shell whose opener it uses.
    Rig rig;
    ShellViewModel& shell;
    Faults faults;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::unique_ptr<QQuickWindow> window;
    // Owned by the message in the window; stays null when no window could be made.
    ReplyLinkActions* links = nullptr;

    Scene(QQmlEngine& engine, const QString& markdown, bool agentReply = true, bool trusted = true)
        : shell(Listed(rig, trusted)),
          faults(rig.Rail()),
          window(Show(engine, markdown, agentReply, &shell)) {
        // Leaves early without a window, so tests check scene.window before they touch `links`.
        if (!window) return;
        links = Links(window.get());
        // Swaps in the recording launcher before any link is used, so no test opens a real browser
        // or program.
        links->SetLauncher(launcher);
    }
};

// The middle of the first character of `word` in the message's first text block.
QPoint PointOf(QQuickWindow* window, const QString& word) {
    QQuickItem* text = child(window->contentItem(), "MarkdownText");
    QString plain;
    // Asks for the text as displayed, without Markdown marks, so the index found below counts
    // rendered characters.
    QMetaObject::invokeMethod(text, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                              Q_ARG(int, text->property("length").toInt()));
    QRectF box;
    // The position after the word's first character. In "Edit src/main.c now" the word "main.c"
    // starts at 9, so the rectangle is that of position 10, inside the link. A word that is not
    // found gives -1 + 1 = 0, the start of the text.
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, box),
                              Q_ARG(int, static_cast<int>(plain.indexOf(word)) + 1));
    // Mouse events take window coordinates, and the rectangle is in those of the text item.
    return text->mapToScene(box.center()).toPoint();
}

// Null both when there is no menu and when it is not fully open. The `opened` property turns true
// only once the menu has finished opening, so callers wait for it.
QObject* OpenMenu(QQuickWindow* window) {
    QObject* menu = window->contentItem()->childItems().value(0)->findChild<QObject*>("LinkMenu");
    return menu && menu->property("opened").toBool() ? menu : nullptr;
}

QStringList MenuTexts(QObject* menu) {
    QStringList texts;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        // An entry without an item still adds a text, so the list keeps the menu's length and a
        // gap shows up in the comparison.
        texts << (item ? item->property("text").toString() : QString("<none>"));
    }
    return texts;
}

}  // namespace

class LinkMenuTest : public QObject {
    Q_OBJECT
    QQmlEngine engine_;
    theme::LocalOnlyNetworkFactory network_{std::make_shared<theme::NetworkCounts>()};

  private slots:
    void initTestCase() { theme::prepare(engine_, network_); }

    void onlyFileLinksOfAgentRepliesHaveOne() {
        // Needs no window or shell: which menu a link gets depends here on its text and on whether
        // an agent wrote the message.
        ReplyLinkActions links;
        QVERIFY(links.menuFor("src/main.c", false).isEmpty());
        QVERIFY(links.menuFor("ftp://example.org/a.c", true).isEmpty());
        QVERIFY(links.menuFor("https://example.org", true).isEmpty());
        QVERIFY(links.menuFor("//server/a.c", true).isEmpty());
        QCOMPARE(Texts(links, links.menuFor("src/main.c", true)),
                 (QStringList{"Open", "Run", "Show in file manager"}));
        // 3 stands for no action, and its text is empty.
        QCOMPARE(links.actionText(3), QString());
    }

    void anUntrustedProjectOffersNoRun() {
        Scene scene(engine_, "see [main.c](src/main.c)", true, false);
        QVERIFY(scene.window);
        QCOMPARE(Texts(*scene.links, scene.links->menuFor("src/main.c", true)),
                 (QStringList{"Open", "Show in file manager"}));
        // Asked all the same, Run says why in the rail and runs nothing.
        Write(scene.rig.p1 + "/src/main.c", "int main() {}\n");
        // Calls the action directly, past the menu that leaves it out. The refusal must sit in the
        // action itself, and it is there at once: the next check does not wait.
        scene.links->act("src/main.c", ReplyLinkActions::Run);
        QCOMPARE(scene.faults.shown,
                 QStringList{"Trust this project folder first to enable this action."});
        QVERIFY(scene.launcher->opened.isEmpty());
    }

    // A right click on a file link of a reply opens its menu; a user's message has none.
    void aRightClickOpensTheMenuOfAReply() {
        for (const bool agentReply : {true, false}) {
            Scene scene(engine_, "Edit [src/main.c](src/main.c) now", agentReply);
            QVERIFY(scene.window);
            QTest::mouseClick(scene.window.get(), Qt::RightButton, {},
                              PointOf(scene.window.get(), "main.c"));
            if (agentReply) {
                QTRY_VERIFY(OpenMenu(scene.window.get()) != nullptr);
                QCOMPARE(MenuTexts(OpenMenu(scene.window.get())),
                         (QStringList{"Open", "Run", "Show in file manager"}));
            } else {
                // That nothing opens cannot be waited for, so the test gives a menu 50 ms to
                // appear before it looks.
                QTest::qWait(50);
                QVERIFY(OpenMenu(scene.window.get()) == nullptr);
            }
        }
    }
};

class LinkActionTest : public QObject {
    Q_OBJECT
    QQmlEngine engine_;
    theme::LocalOnlyNetworkFactory network_{std::make_shared<theme::NetworkCounts>()};

  private slots:
    void initTestCase() { theme::prepare(engine_, network_); }

    // A click on a file link opens its tab; web and mail links go to the system; others do nothing.
    void aClickOpensWhatTheLinkNames() {
        Scene scene(engine_, "Edit [src/main.c](src/main.c), see [docs](https://example.org/docs)");
        QVERIFY(scene.window);
        // Written after the scene is up, since the file is looked for only when the link is
        // clicked.
        Write(scene.rig.p1 + "/src/main.c", "int main() {}\n");
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          PointOf(scene.window.get(), "main.c"));
        // The tab opens later, so this waits; the web link below reaches the launcher within the
        // click.
        QTRY_VERIFY(scene.shell.ActiveTab() != nullptr);
        QCOMPARE(scene.shell.ActiveTab()->key(), (TabKey{"file", scene.rig.p1 + "/src/main.c"}));
        QTest::mouseClick(scene.window.get(), Qt::LeftButton, {},
                          PointOf(scene.window.get(), "docs"));
        QCOMPARE(scene.launcher->opened, QList<QUrl>{QUrl("https://example.org/docs")});
        // Of these three only the mail address may be added. The list is compared as a whole, so
        // an entry from the ftp or javascript link would make it too long.
        scene.links->execute("mailto:me@example.org");
        scene.links->execute("ftp://example.org/a.c");
        scene.links->execute("javascript:alert(1)");
        QCOMPARE(scene.launcher->opened,
                 (QList<QUrl>{QUrl("https://example.org/docs"), QUrl("mailto:me@example.org")}));
    }

    // Nothing outside the project opens or runs, whatever the link says.
    void namesOutsideTheProjectStayShut() {
        Scene scene(engine_, "x");
        QVERIFY(scene.window);
        // Puts a real file into the rig's own directory instead of the project's, so that a link
        // leading out of the project has something to find.
        Write(scene.rig.dir.path().toStdString() + "/x", "outside");
        for (const char* link : {"/etc/passwd", "../x", "file:///etc/passwd"}) {
            // Each link must cause two faults, one for opening and one for running. The count goes
            // from 0 to 1 and 2 for the first link and ends at 6 after the third.
            const auto before = scene.faults.shown.size();
            scene.links->execute(link);
            QTRY_COMPARE(scene.faults.shown.size(), before + 1);
            // Clears the message between the two attempts. Clearing does not count as a fault
            // shown, as the next check expects exactly before + 2.
            scene.rig.Rail().setFault({});
            scene.links->act(scene.links->localPath(link), ReplyLinkActions::Run);
            QTRY_COMPARE(scene.faults.shown.size(), before + 2);
            scene.rig.Rail().setFault({});
        }
        QVERIFY(scene.launcher->opened.isEmpty());
        // No tab at all or one of another kind is fine; only a file tab would mean that something
        // was opened.
        QVERIFY(scene.shell.ActiveTab() == nullptr ||
                scene.shell.ActiveTab()->key().Kind != "file");
    }

    void runAndShowGoToTheSystem() {
        Scene scene(engine_, "x");
        QVERIFY(scene.window);
        const std::string script = scene.rig.p1 + "/tools/build.sh";
        Write(script, "#!/bin/sh\n");
        Write(scene.rig.p1 + "/tools/evil.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
        scene.links->act("tools/build.sh", ReplyLinkActions::Run);
        QTRY_COMPARE(scene.launcher->opened,
                     QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(script))});
        // Showing goes through ShowItem, so it lands in `shown` and leaves `opened` with its
        // single entry.
        scene.links->act("tools/build.sh", ReplyLinkActions::ShowInFileManager);
        QTRY_COMPARE(scene.launcher->shown,
                     QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(script))});
        // A desktop entry is a command, never handed over.
        scene.links->act("tools/evil.desktop", ReplyLinkActions::Run);
        QTRY_COMPARE(scene.faults.shown.size(), 1);
        QCOMPARE(scene.faults.shown[0],
                 TovText::Format(tov_keys::FileActionFailed, "tools/evil.desktop",
                                 "The system could not launch the file."));
        // Still just the script: the desktop entry did not reach the launcher.
        QCOMPARE(scene.launcher->opened.size(), 1);
    }

    void severalMatchesAskWhichOne() {
        Scene scene(engine_, "x");
        QVERIFY(scene.window);
        Write(scene.rig.p1 + "/a/app.c", "");
        Write(scene.rig.p1 + "/b/app.c", "");
        std::vector<std::string> asked;
        // Stands in for the file chooser and takes the last candidate. An opener that simply used
        // the first match would end at a/app.c and fail the last check.
        scene.links->SetChooser([&](const std::vector<std::string>& candidates,
                                    std::function<void(std::optional<std::string>)> chosen) {
            asked = candidates;
            chosen(candidates.back());
        });
        scene.links->execute("app.c");
        // Checks the kind too, so the wait does not end at some other tab that is already active.
        QTRY_VERIFY(scene.shell.ActiveTab() != nullptr &&
                    scene.shell.ActiveTab()->key().Kind == "file");
        QCOMPARE(asked,
                 (std::vector<std::string>{scene.rig.p1 + "/a/app.c", scene.rig.p1 + "/b/app.c"}));
        QCOMPARE(scene.shell.ActiveTab()->key(), (TabKey{"file", scene.rig.p1 + "/b/app.c"}));
    }

    // The links open their files through the opener handed in nearest to them: their own
    // `files`, then the view's, then an item's above it, then the window's. The window's view
    // model is no opener.
    void theNearestOpenerHandedInOpensTheFiles() {
        Rig rig;
        auto window = Show(engine_, "x", true, nullptr);
        QVERIFY(window);
        // The shell is set as the window's view model and nothing else is handed in, so the null
        // check below proves that the links do not take it for an opener.
        window->setProperty("viewModel", QVariant::fromValue<QObject*>(&rig.Make()));
        ReplyLinkActions* links = Links(window.get());
        QQuickItem* view = links->view();
        QVERIFY(links->Files() == nullptr);
        FakeOpener onWindow, above, onView, own;
        struct Case {
            const char* name;
            std::function<void()> handIn;
            FakeOpener* opens;
        };
        const std::vector<Case> cases = {
            {"the window", [&] { ReplyFiles::On(window.get())->setOpener(&onWindow); }, &onWindow},
            {"an item above", [&] { ReplyFiles::On(window->contentItem())->setOpener(&above); },
             &above},
            {"the view", [&] { ReplyFiles::On(view)->setOpener(&onView); }, &onView},
            {"the links", [&] { links->setFiles(&own); }, &own},
        };
        // Goes from the farthest place to the nearest and leaves the earlier openers attached, so
        // each new one has to win over all those before it. Each must have received exactly one
        // name.
        for (const Case& c : cases) {
            c.handIn();
            links->execute(QString("src/%1.c").arg(c.name));
            QCOMPARE(c.opens->opened, QStringList{QString("src/%1.c").arg(c.name)});
        }
        // The last link went to `own` alone: the three outer openers still have one name each, 1 +
        // 1 + 1 = 3.
        QCOMPARE(onWindow.opened.size() + above.opened.size() + onView.opened.size(), 3);
        // `own` is destroyed before the window that holds the links, so the links let go of it
        // here.
        links->setFiles(nullptr);
    }

    void withoutAShellNothingHappens() {
        auto window = Show(engine_, "x", true, nullptr);
        QVERIFY(window);
        auto launcher = std::make_shared<FakeLauncher>();
        Links(window.get())->SetLauncher(launcher);
        // With no opener to be found both calls must simply return. Neither may fall back on
        // handing the name to the system.
        Links(window.get())->execute("src/main.c");
        Links(window.get())->act("src/main.c", ReplyLinkActions::Run);
        QVERIFY(launcher->opened.isEmpty());
    }
};

class FilePickerTest : public QObject {
    Q_OBJECT
    QQmlEngine engine_;
    theme::LocalOnlyNetworkFactory network_{std::make_shared<theme::NetworkCounts>()};

    std::unique_ptr<QQuickWindow> Owner() {
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nWindow { width: 800; height: 600; visible: true }",
                          QUrl("qrc:/owner.qml"));
        auto window =
            std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(component.create()));
        // Only gives the window time to appear; whether it was exposed in time is not checked
        // here.
        if (window) (void)QTest::qWaitForWindowExposed(window.get());
        return window;
    }

    // Finds the picker among the application's top-level windows by its object name. Hidden ones
    // are skipped, so a picker that was closed earlier is not taken for the current one.
    static QQuickWindow* Picker() {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->objectName() == "ReplyFilePicker" && window->isVisible())
                return qobject_cast<QQuickWindow*>(window);
        return nullptr;
    }

  private slots:
    void initTestCase() { theme::prepare(engine_, network_); }

    void chooseWaitsForASelection() {
        auto owner = Owner();
        QVERIFY(owner);
        // The outer optional tells whether the callback has run, the inner one whether a file was
        // chosen. Without the two levels, closing the picker would look the same as no answer yet.
        std::optional<std::optional<std::string>> answer;
        ReplyFilePicker::Choose(owner.get(), "/work/app", {"/work/app/a/x.c", "/work/app/b/x.c"},
                                [&](std::optional<std::string> file) { answer = std::move(file); });
        QTRY_VERIFY(Picker() != nullptr);
        QQuickWindow* picker = Picker();
        QCOMPARE(picker->title(), QString("Choose a file"));
        QQuickItem* choose = child(picker->contentItem(), "Choose");
        QVERIFY(choose);
        QCOMPARE(choose->property("text").toString(), QString("Choose"));
        QVERIFY(!choose->isEnabled());
        QQuickItem* files = child(picker->contentItem(), "Files");
        QCOMPARE(files->property("count").toInt(), 2);
        // The entries are shown relative to the root: /work/app/a/x.c becomes a/x.c. The answer
        // below is the full path again.
        QCOMPARE(files->property("model").toStringList(), (QStringList{"a/x.c", "b/x.c"}));
        files->setProperty("currentIndex", 1);
        QVERIFY(choose->isEnabled());
        // Emits the button's signal directly, which a disabled button would not prevent; that is
        // why isEnabled() is checked just before.
        QMetaObject::invokeMethod(choose, "clicked");
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<std::string>("/work/app/b/x.c"));
    }

    void closingChoosesNone() {
        auto owner = Owner();
        QVERIFY(owner);
        std::optional<std::optional<std::string>> answer;
        ReplyFilePicker::Choose(owner.get(), "/work/app", {"/work/app/a/x.c", "/work/app/b/x.c"},
                                [&](std::optional<std::string> file) { answer = std::move(file); });
        QTRY_VERIFY(Picker() != nullptr);
        Picker()->close();
        QTRY_VERIFY(answer.has_value());
        // The callback ran but brought no file, so closing still answers the one who asked.
        QVERIFY(!answer->has_value());
    }
};

int RunTests(int argc, char* argv[]) {
    // The application object and the theme must exist before the first test class builds its
    // engine.
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<LinkMenuTest>();
    tests.Run<LinkActionTest>();
    tests.Run<FilePickerTest>();
    // The failures of the three classes are the result, so 0 means that all passed.
    return tests.Failures();
}

}  // namespace reply_links_tests

#include "reply_links_tests.moc"
