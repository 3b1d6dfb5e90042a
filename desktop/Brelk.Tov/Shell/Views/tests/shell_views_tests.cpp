// Tests of the shell view: the width rules, the pane keys, the scroll memory, the remove button
// of a rail row, and the routine and hook menus, offscreen. Run one class by name:
// brelk-tov-shell-views-tests WidthTest.

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>

#include "brelk/desktop/workspace_store.hpp"
#include "fake_shell.hpp"
#include "local_network.hpp"
#include "shell_panel_behaviour.hpp"
#include "test_runner.hpp"
#include "theme.hpp"

// Tests the shell's QML views and the C++ behaviour behind them against a real shell view model
// and workspace store, with only the link and the tabs faked. Rig builds the model side in a
// temporary folder; View compiles a QML snippet, shows it in a window and finds items by object
// name. A test changes the model or sends input, then checks the other side, waiting with QTRY
// where the event loop must run first. Some tests use the behaviour alone, so they need no window.
// Each test makes its own objects, and main runs the classes in turn. The plugin imports keep the
// static QML modules linked, so the snippets can import them.
Q_IMPORT_QML_PLUGIN(Brelk_ShellViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

// A data folder, two project folders and a shell over the scripted link.
struct Rig {
    // Members are destroyed in reverse order, so the order here matters: the shell goes first,
    // then the store and the link it was given, and the folder they work in is deleted last.
    QTemporaryDir dir;
    TovPaths paths;
    std::string p1;
    std::string p2;
    FakeShellLink link;
    std::unique_ptr<WorkspaceStore> store;
    std::unique_ptr<ShellViewModel> shell;

    Rig() {
        const std::string root = dir.path().toStdString();
        paths.Root = root + "/data";
        paths.Mode = TovMode::Isolated;
        p1 = root + "/one";
        p2 = root + "/two";
        for (const auto& folder : {paths.Root, p1, p2}) std::filesystem::create_directories(folder);
        store = std::make_unique<WorkspaceStore>(paths);
        // The logger writes to a null sink, so shell messages don't mix with the test output. Tabs
        // come from MakeFakeTab.
        shell = std::make_unique<ShellViewModel>(paths, link, *store,
                                                 std::make_shared<spdlog::logger>("shell-views-test",
                                                                                  std::make_shared<spdlog::sinks::null_sink_mt>()),
                                                 ShellServices{.Create = MakeFakeTab, .PruneDrafts = {}});
        // Each test starts with project one open; project two is left for the test that switches
        // projects.
        shell->SelectProject(p1);
    }
};

// An engine with the theme, and a window holding a component made from `source` with `properties`.
struct View {
    // Declared before the engine, so it is still alive while the engine is being destroyed.
    theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
    QQmlApplicationEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // Null until Make has created an item. Named searches from here, so Make must have succeeded
    // first; tests wrap it in QVERIFY, which leaves the test function on failure.
    QQuickItem* root = nullptr;

    View() { theme::prepare(engine, network); }

    // Compiles the snippet, creates its root item and shows it at the given size. False means a
    // QML error, a root that is no item, or a window that was not exposed in time. The default
    // width of 1280 is in the range where the rail has its full 288.
    bool Make(const QByteArray& source, const QVariantMap& properties, QSize size = {1280, 810}) {
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("file:///shell-views-test/Test.qml")));
        // The errors are printed because the caller's QVERIFY reports only that Make returned
        // false.
        if (!component.isReady()) {
            qWarning() << component.errors();
            return false;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        // The properties are set during creation, before bindings are first evaluated, so a view
        // never sees itself without its shell or entry.
        QObject* made = component.createWithInitialProperties(properties);
        if (made == nullptr) {
            qWarning() << component.errors();
            return false;
        }
        root = qobject_cast<QQuickItem*>(made);
        if (root == nullptr) return false;
        root->setParentItem(window->contentItem());
        root->setSize(size);
        // Only the width follows the window; the height stays as set above. Without this, resizing
        // the window would leave the panel at its first width.
        QObject::connect(window->contentItem(), &QQuickItem::widthChanged, root,
                         [this] { root->setWidth(window->width()); });
        window->show();
        // Focus, key and mouse events need a window that is really up, so Make returns only after
        // the exposure.
        return QTest::qWaitForWindowExposed(window.get());
    }

    template <class T = QQuickItem>
    T* Named(const QString& name) const {
        // The search goes through all descendants but not the root itself, and gives null when no
        // child has that name and type.
        return root->findChild<T*>(name);
    }
};

}  // namespace

class WidthTest : public QObject {
    Q_OBJECT
  private slots:
    // The rail rows fit 64 + width / 5, held between 232 and 288: 1000 gives 264, 900 gives 244,
    // while 1400 would give 344 and is cut to 288. Compact turns on somewhere between 960 and 900.
    void railWidthAndCompactFollowTheWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("rail");
        QTest::addColumn<bool>("compact");
        QTest::newRow("1400") << 1400.0 << 288.0 << false;
        QTest::newRow("1120") << 1120.0 << 288.0 << false;
        QTest::newRow("1000") << 1000.0 << 264.0 << false;
        QTest::newRow("960") << 960.0 << 256.0 << false;
        QTest::newRow("900") << 900.0 << 244.0 << true;
        QTest::newRow("840") << 840.0 << 232.0 << true;
        QTest::newRow("700") << 700.0 << 232.0 << true;
        // Zero takes the smallest rail like any narrow width, but is not compact, although 700 is.
        QTest::newRow("0") << 0.0 << 232.0 << false;
    }
    void railWidthAndCompactFollowTheWidth() {
        QFETCH(double, width);
        QFETCH(double, rail);
        QFETCH(bool, compact);
        ShellPanelBehaviour behaviour;
        behaviour.setWidth(width);
        QCOMPARE(behaviour.railWidth(), rail);
        QCOMPARE(behaviour.compact(), compact);
    }

    // The panel in a window: the rail takes the adaptive width and the tabs turn compact.
    void thePanelFollowsItsWindow() {
        Rig rig;
        View view;
        QVERIFY(view.Make("import Brelk.ShellViews\nShellPanel {}",
                          {{"shell", QVariant::fromValue(rig.shell.get())}}));
        auto* rail = view.Named("RailPane");
        QVERIFY(rail);
        QTRY_COMPARE(rail->width(), 288.0);
        QCOMPARE(view.root->property("compact").toBool(), false);
        // The same 900 as in the table, now through the window, the root item and its bindings: 64
        // + 900 / 5 = 244.
        view.window->resize(900, 810);
        QTRY_COMPARE(rail->width(), 244.0);
        QCOMPARE(view.root->property("compact").toBool(), true);

        // The rail toggle hides the rail and shows it again at its width.
        auto* toggle = view.Named("RailToggleButton");
        QVERIFY(toggle);
        // Called by name, since the test knows the button only as a QQuickItem. If the method were
        // missing, the call would fail quietly and the visibility check below would time out.
        QMetaObject::invokeMethod(toggle, "toggle");
        QTRY_VERIFY(!rail->isVisible());
        QMetaObject::invokeMethod(toggle, "toggle");
        QTRY_VERIFY(rail->isVisible());
        QCOMPARE(rail->width(), 244.0);
    }
};

class PaneKeysTest : public QObject {
    Q_OBJECT
  private slots:
    void theArrowKeysMoveAmongThePaneTabs() {
        Rig rig;
        View view;
        QVERIFY(view.Make("import Brelk.ShellViews\nShellPanel {}",
                          {{"shell", QVariant::fromValue(rig.shell.get())}}));
        RailViewModel& rail = rig.shell->Rail();
        auto* files = view.Named("FilesTabButton");
        auto* git = view.Named("GitTabButton");
        QVERIFY(files && git);
        // Files is the middle pane, with Agents before it and Git after it, so there is room to
        // move both ways.
        rail.SetPaneMode(RailViewModel::RailPaneMode::Files);
        files->forceActiveFocus();
        // Key events sent to the window go to the item with active focus, so no key is sent before
        // the tab has it.
        QTRY_VERIFY(files->hasActiveFocus());

        QTest::keyClick(view.window.get(), Qt::Key_Right);
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Git);
        // The focus must move together with the mode; otherwise the next key would still go to the
        // old tab.
        QVERIFY(git->hasActiveFocus());
        QTRY_VERIFY(view.Named("GitPane")->isVisible());
        QVERIFY(!view.Named("FilesPane")->isVisible());

        // At the end Right changes nothing but is still used; Up and Down are left alone.
        auto* behaviour = view.root->property("behaviour").value<ShellPanelBehaviour*>();
        QVERIFY(behaviour);
        QVERIFY(behaviour->paneKey(Qt::Key_Right));
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Git);
        QVERIFY(!behaviour->paneKey(Qt::Key_Up));
        QVERIFY(!behaviour->paneKey(Qt::Key_Down));
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Git);

        QTest::keyClick(view.window.get(), Qt::Key_Left);
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Files);
        QVERIFY(files->hasActiveFocus());
        QTest::keyClick(view.window.get(), Qt::Key_Home);
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Agents);
        QVERIFY(view.Named("AgentsTabButton")->hasActiveFocus());
        // Left on the first pane stays there; the keys do not wrap round to Git.
        QTest::keyClick(view.window.get(), Qt::Key_Left);
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Agents);
        // End goes straight from Agents to Git, past Files.
        QTest::keyClick(view.window.get(), Qt::Key_End);
        QCOMPARE(rail.PaneMode(), RailViewModel::RailPaneMode::Git);
    }

    // With no shell set there is no pane mode to change, so even Right is reported as not used and
    // stays free for others.
    void withoutAShellNoKeyIsUsed() {
        ShellPanelBehaviour behaviour;
        QVERIFY(!behaviour.paneKey(Qt::Key_Right));
    }
};

class ScrollMemoryTest : public QObject {
    Q_OBJECT
  private slots:
    void eachPaneGetsItsOffsetBackAndANewProjectStartsAtTheTop() {
        Rig rig;
        // No view here: the test plays the panes itself, calling scrolled as they would. Made
        // after the rig, so it is destroyed before the shell it points to.
        ShellPanelBehaviour behaviour;
        behaviour.setShell(rig.shell.get());
        RailViewModel& rail = rig.shell->Rail();
        QSignalSpy restores(&behaviour, &ShellPanelBehaviour::restoreScroll);
        // While restoring, the scrolls that the restore itself causes are not kept.
        connect(&behaviour, &ShellPanelBehaviour::restoreScroll, &behaviour,
                [&](int pane, double, double) { behaviour.scrolled(pane, 0, 999); });

        behaviour.scrolled(ShellPanelBehaviour::kAgentsPane, 0, 120);
        rail.SetPaneMode(RailViewModel::RailPaneMode::Files);
        // Restoring is on as soon as the mode changes, while the signal comes later from the event
        // loop. Scrolls reported in between are dropped: if the 5 below were kept, the second
        // restore would give 5 and not 120.
        QVERIFY(behaviour.restoring());
        behaviour.scrolled(ShellPanelBehaviour::kAgentsPane, 0, 5);  // the layout of the switch
        QTRY_COMPARE(restores.size(), 1);
        // Files was never scrolled, so its first restore is to the top.
        QCOMPARE(restores.at(0), (QVariantList{1, 0.0, 0.0}));
        QVERIFY(!behaviour.restoring());

        behaviour.scrolled(ShellPanelBehaviour::kFilesPane, 0, 40);
        rail.SetPaneMode(RailViewModel::RailPaneMode::Agents);
        QTRY_COMPARE(restores.size(), 2);
        QCOMPARE(restores.at(1), (QVariantList{0, 0.0, 120.0}));
        rail.SetPaneMode(RailViewModel::RailPaneMode::Git);
        QTRY_COMPARE(restores.size(), 3);
        // Going to Git restores pane 0 once more. Still 120 shows that the 999 sent back during
        // the previous restore was not kept.
        QCOMPARE(restores.at(2), (QVariantList{0, 0.0, 120.0}));
        rail.SetPaneMode(RailViewModel::RailPaneMode::Files);
        QTRY_COMPARE(restores.size(), 4);
        QCOMPARE(restores.at(3), (QVariantList{1, 0.0, 40.0}));

        // Another project: the Files pane starts at the top.
        rig.shell->SelectProject(rig.p2);
        // A project switch may restore more than once, so only the last restore is compared.
        QTRY_VERIFY(restores.size() >= 5);
        QCOMPARE(restores.last(), (QVariantList{1, 0.0, 0.0}));
        QCOMPARE(behaviour.Offset(ShellPanelBehaviour::kFilesPane), QPointF(0, 0));
        // The switch resets the Files offset from 40 to 0 but leaves the Agents offset alone.
        QCOMPARE(behaviour.Offset(ShellPanelBehaviour::kAgentsPane), QPointF(0, 120));
    }
};

class RemoveButtonTest : public QObject {
    Q_OBJECT

    static constexpr const char* kRow =
        "import QtQuick\nimport Brelk.ShellViews\nRailBranchTemplate { width: 280 }";

  private slots:
    // Shown only for a removable entry, and then under the pointer, with the focus inside or
    // while the entry is the active tab's.
    void visibilityTable_data() {
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("shown");
        // In each row, shown is removable and any of hovered, focused or active. A fixed entry
        // therefore expects false in all four rows.
        for (bool removable : {true, false}) {
            const char* r = removable ? "removable" : "fixed";
            QTest::addRow("%s idle", r) << removable << false << "" << false;
            QTest::addRow("%s hovered", r) << removable << false << "hover" << removable;
            QTest::addRow("%s focused", r) << removable << false << "focus" << removable;
            QTest::addRow("%s selected", r) << removable << true << "" << removable;
        }
    }
    void visibilityTable() {
        QFETCH(bool, removable);
        QFETCH(bool, active);
        QFETCH(QString, how);
        QFETCH(bool, shown);
        const RailItem item =
            RailItem({"session", "s1"}, QStringLiteral("s1"), std::nullopt).WithCanRemove(removable).WithActive(active);
        View view;
        QVERIFY(view.Make(kRow, {{"entry", QVariant::fromValue(item)}}, {300, 80}));
        // The pointer is first parked in the window's last corner, so that the idle, focused and
        // selected rows are not decided by a hover.
        QTest::mouseMove(view.window.get(), QPoint(299, 79));
        auto* remove = view.Named("RemoveButton");
        QVERIFY(remove);
        if (how == "hover") QTest::mouseMove(view.window.get(), QPoint(40, 10));
        // Focuses a child of the row rather than the row, as the rule is about focus anywhere
        // inside.
        if (how == "focus") view.Named("SessionRow")->childItems().at(0)->forceActiveFocus();
        QTRY_COMPARE(remove->isVisible(), shown);
        // Checked for hidden buttons too: hiding must not change the width.
        QCOMPARE(remove->width(), 28.0);
    }

    // The trash for an empty draft, the archive box for a used session; the names follow.
    void iconsFollowTheDraftState() {
        for (bool draft : {true, false}) {
            // Removable and active, so the button shows without pointer or focus.
            const RailItem item = RailItem({"session", "s1"}, QStringLiteral("s1"), std::nullopt)
                                      .WithCanRemove(true)
                                      .WithActive(true)
                                      .WithEmptyDraft(draft);
            View view;
            QVERIFY(view.Make(kRow, {{"entry", QVariant::fromValue(item)}}, {300, 80}));
            // An item inside a hidden parent reports itself as not visible, so the icons can be
            // told apart only once the button shows.
            QTRY_VERIFY(view.Named("RemoveButton")->isVisible());
            QCOMPARE(view.Named("TrashIcon")->isVisible(), draft);
            QCOMPARE(view.Named("ArchiveIcon")->isVisible(), !draft);
        }
    }
};

class TriggerMenuTest : public QObject {
    Q_OBJECT

    static QStringList Entries(QObject* menu) {
        // Reads the menu through its meta-object by property and method name, giving each entry's
        // text and "-" for a separator.
        QStringList entries;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QObject* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, reinterpret_cast<QQuickItem*&>(entry)),
                                      Q_ARG(int, i));
            // Separators are known by class name. QML may add a suffix to the names of types it
            // defines, so the test looks for the word inside the name instead of comparing all of
            // it.
            const QString type = QString::fromLatin1(entry->metaObject()->className());
            entries << (type.contains(QLatin1String("Separator")) ? QStringLiteral("-") : entry->property("text").toString());
        }
        return entries;
    }

  private slots:
    void routineMenuHasFourEntriesAndHookMenuThree() {
        const QByteArray source =
            "import QtQuick\nimport Brelk.ShellViews\n"
            "TriggerRow { width: 280; item: ({title: 'Nightly', summary: 'Every day', isAgent: true, "
            "toggleLabel: 'Pause', isActive: false, tip: '', actions: null}) }";
        {
            View view;
            QVERIFY(view.Make(source, {{"routine", true}}, {300, 60}));
            auto* menu = view.root->property("menu").value<QObject*>();
            QVERIFY(menu);
            // The third entry takes its text from the item's toggleLabel, here Pause. The
            // separator is listed but is not one of the four entries.
            QCOMPARE(Entries(menu), (QStringList{"Routine settings", "Run now", "Pause", "-", "Delete"}));
            QVERIFY(view.Named("AgentIcon")->isVisible());
            QVERIFY(!view.Named("GraphIcon")->isVisible());
        }
        {
            View view;
            QVERIFY(view.Make(source, {{"routine", false}}, {300, 60}));
            auto* menu = view.root->property("menu").value<QObject*>();
            QVERIFY(menu);
            // The same item with routine false: the first entry is renamed and Run now is gone.
            QCOMPARE(Entries(menu), (QStringList{"Hook settings", "Pause", "-", "Delete"}));
        }
    }
};

class HookTest : public QObject {
    Q_OBJECT
  private slots:
    // Outside a window the unsaved-files question answers Cancel at once, and the folder and
    // clipboard callbacks complete.
    void callbacksOutsideAWindowAnswerAtOnce() {
        Rig rig;
        ShellPanelBehaviour behaviour;
        behaviour.setShell(rig.shell.get());
        QVERIFY(rig.shell->ConfirmUnsaved && rig.shell->OpenDirectory && rig.shell->CopyText);
        std::optional<UnsavedChangesDecision> decision;
        rig.shell->ConfirmUnsaved({QStringLiteral("notes.md")}, [&](UnsavedChangesDecision d) { decision = d; });
        // Compared without running the event loop, so the answer must come inside the call. An
        // empty optional would mean no answer at all.
        QCOMPARE(decision, std::optional(UnsavedChangesDecision::Cancel));
        int completed = 0;
        rig.shell->OpenDirectory(QString::fromStdString(rig.p1), [&] { ++completed; });
        rig.shell->CopyText(QStringLiteral("text"), [&] { ++completed; });
        QCOMPARE(completed, 2);
    }

    // The remove button of a row outside a window does nothing.
    void removingOutsideAWindowSendsNothing() {
        Rig rig;
        ShellPanelBehaviour behaviour;
        behaviour.setShell(rig.shell.get());
        const std::size_t before = rig.link.sent.size();
        // The entry is a removable empty draft, so nothing about the entry itself rules out
        // removal.
        behaviour.deleteSession(QVariant::fromValue(
            RailItem({"session", "s1"}, QStringLiteral("s1"), std::nullopt).WithCanRemove(true).WithEmptyDraft(true)));
        QCOMPARE(rig.link.sent.size(), before);
    }

    // The section flags are the live workspace record's.
    void sectionFlagsWriteTheWorkspace() {
        Rig rig;
        ShellPanelBehaviour behaviour;
        behaviour.setShell(rig.shell.get());
        QSignalSpy changed(&behaviour, &ShellPanelBehaviour::expandedChanged);
        QVERIFY(behaviour.sessionsExpanded());
        behaviour.setSessionsExpanded(false);
        behaviour.setFlowsExpanded(false);
        QCOMPARE(rig.shell->Workspace().SessionsExpanded, false);
        QCOMPARE(rig.shell->Workspace().FlowsExpanded, false);
        QCOMPARE(rig.shell->Workspace().RoutinesExpanded, true);
        // One signal for each flag that really changed. Setting the same value again below sends
        // none, so the count stays at 2.
        QCOMPARE(changed.size(), 2);
        behaviour.setSessionsExpanded(false);
        QCOMPARE(changed.size(), 2);
    }

    // A file row selects its node even when it was selected already.
    void selectingAFileRunsTheTreesSelectionEachTime() {
        Rig rig;
        ShellPanelBehaviour behaviour;
        behaviour.setShell(rig.shell.get());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the project is listed.
        std::ofstream(rig.p1 + "/notes.md") << "x";
        ProjectFilesViewModel* files = rig.shell->Rail().files();
        files->SelectProjectAsync(QString::fromStdString(rig.p1));
        // The listing is asynchronous, so the first node is taken only once there is one.
        QTRY_VERIFY(files->nodes()->count() > 0);
        auto* node = files->nodes()->at(0);
        behaviour.selectFileNode(node);
        QVERIFY(node->isSelected());
        QCOMPARE(files->selectedNode(), node);
        // Clears the selection from the tree's side. Choosing the same node again must set it
        // anew, so selectFileNode cannot skip a node just because it was chosen before.
        files->setSelectedNode(nullptr);
        behaviour.selectFileNode(node);
        QCOMPARE(files->selectedNode(), node);
    }
};

int main(int argc, char** argv) {
    // The application object must exist before any window, and the theme is installed before the
    // tests make their engines.
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<WidthTest>();
    tests.Run<PaneKeysTest>();
    tests.Run<ScrollMemoryTest>();
    tests.Run<RemoveButtonTest>();
    tests.Run<TriggerMenuTest>();
    tests.Run<HookTest>();
    // The failure count is the exit code, so zero means that every class run passed.
    return tests.Failures();
}

#include "shell_views_tests.moc"
