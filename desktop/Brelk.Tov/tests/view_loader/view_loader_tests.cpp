// Qt Test that loads every view the program shows for a view model, offscreen: the main window
// is given one fixture view model of each type that its view map (Views/ContentView.qml) knows,
// and the view of that type has to appear without one warning of the QML engine (type and
// reference errors, failed assignments, bindings on properties without a change signal). The
// table below is checked against the view map itself, so a view model type added to the map
// without a row here fails the test. The two dialogs the views open in windows of their own
// (archiving a session, editing a queued message) are opened over the main window the same way.

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "active_flows_tab_view_model.hpp"
#include "archived_session_tab_view_model.hpp"
#include "board_samples.hpp"
#include "delete_session_dialog.hpp"
#include "edit_pending_dialog.hpp"
#include "fake_terminal_link.hpp"
#include "file_tab_view_model.hpp"
#include "flow_tab_support.hpp"
#include "git_shell_tab.hpp"
#include "git_test_support.hpp"
#include "history_view_model.hpp"
#include "hook_editor_tab_view_model.hpp"
#include "local_network.hpp"
#include "preparation_view_model.hpp"
#include "qml_plugins.hpp"
#include "rail_item.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "routine_history_tab_view_model.hpp"
#include "run_test_support.hpp"
#include "session_shell_tab.hpp"
#include "session_tab_view_model.hpp"
#include "settings_rig.hpp"
#include "subagent_tab_view_model.hpp"
#include "terminal_tab_view_model.hpp"
#include "test_runner.hpp"
#include "text_file_draft_store.hpp"
#include "text_file_tab_view_model.hpp"
#include "theme.hpp"

using namespace brelk;
using namespace brelk::desktop;

namespace {

// Both session fixtures use this id. Each row makes its own Fixtures and calls a single maker, so
// the two sessions do not meet.
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// Answers every command at once with success.
template <class Done>
void Succeed(const tov::TovCommand&, Done done) {
    // The reply arrives while the sender is still inside its call, so no fixture has to wait for a
    // command.
    done(tov::CommandReply::success());
}

// The fixture view models, each made when its row asks for it and kept while the test runs.
class Fixtures {
  public:
    // Later fixtures may point at earlier ones (a session's shell tab at the session).
    ~Fixtures() {
        while (!kept_.empty()) kept_.pop_back();
    }

    QObject* Preparation() {
        // Built with the same three null arguments as the start view model that the tests below
        // give to the main window.
        return Keep(std::make_unique<PreparationViewModel>(nullptr, nullptr, nullptr));
    }

    // The rig owns this object, so it does not go through Keep, which would delete it a second
    // time.
    QObject* Shell() { return settings_.shell.get(); }
    // Shown on its Permissions section: the policy editor is made only while it is shown, and
    // every other section is built with the page.
    QObject* Settings() {
        SettingsViewModel& settings = settings_.Make();
        // Called for its effect; the result is dropped. It has to run before the page is built,
        // because the row for SettingsViewModel expects a CommandPolicyPanel and looks for it
        // once, without waiting.
        settings.permissionsSection();
        return &settings;
    }

    // Neither callback ever answers: the first ignores its Reply and the second its completion
    // function. The panel is therefore loaded with any request it makes still pending.
    QObject* History() {
        return Keep(std::make_unique<HistoryViewModel>(
            [](const std::string&, bool, const common::CancellationToken&,
               HistoryViewModel::Reply) {},
            [](const tov::SavedSession&, std::function<void(Status)>) {}));
    }

    QObject* Session() { return Keep(MakeSession()); }
    // The shell's tab takes the session it wraps as its child.
    QObject* SessionTab() {
        auto session = MakeSession();
        auto* tab = Keep(std::make_unique<SessionShellTab>(session.get()));
        // The tab deletes the session as its child, so the pointer has to let go here or the
        // session would be deleted twice. Until the tab exists, the pointer still owns the session
        // and frees it if construction throws.
        session.release();
        return tab;
    }

    QObject* Subagent() {
        return Keep(std::make_unique<SubagentTabViewModel>(TabKey{"subagent", "S/A"}, "/p",
                                                           Succeed<CommandDone>, nullptr,
                                                           std::string("Explorer")));
    }

    QObject* Archived() {
        tov::SavedSession saved{.id = "S",
                                .project = "/p",
                                .title = "Plan work",
                                .archived = true,
                                .read_only_reason = "Its worktree was removed."};
        return Keep(std::make_unique<ArchivedSessionTabViewModel>(TabKey{"archived", "S"}, saved,
                                                                  Succeed<CommandDone>));
    }

    QObject* TextFile() {
        const std::string path = flows_.Path("notes.txt");
        // Written before the view model receives the path, so the file is there whenever the view
        // model reads it.
        flows_.Write("notes.txt", "first line\nsecond line\n");
        // Drafts go below the temporary project's root, which keeps them apart from the drafts of
        // a real user.
        auto drafts = std::make_shared<const TextFileDraftStore>(
            std::filesystem::path(flows_.Root()) / "drafts");
        return Keep(std::make_unique<TextFileTabViewModel>(path, nullptr, std::move(drafts)));
    }
    QObject* Image() {
        // The fixture writes no file at this path, so the view has to come up without warnings
        // even though no image is supplied.
        return Keep(std::make_unique<ImageFileTabViewModel>("/p/logo.png", nullptr));
    }

    QObject* Flow() {
        flows_.Write("flows/a.brelkflow", flow_tests::kFlow);
        auto* tab = Keep(std::make_unique<FlowTabViewModel>(
            flows_.Path("flows/a.brelkflow"), SessionTabBuilder{.Project = flows_.Root(),
                                                                .Send = flow_send_.Function(),
                                                                .Indicators = &indicators_}));
        flow_tests::Finished read;
        // Reading the flow finishes later, through the callback, so the wait below has to run the
        // event loop. The tab is handed out after the read so that the panel is loaded with the
        // flow's content.
        tab->Refresh(flows_.Catalog(), read.Callback());
        // A QVERIFY cannot stand here, since on failure it returns without a value. After 10
        // seconds the timeout is only logged and the tab is returned anyway. The message goes to
        // the test log and not to QmlWarnings, which hears the engine alone.
        if (!QTest::qWaitFor([&] { return read.ran; }, 10000))
            qWarning() << "the flow was not read";
        return tab;
    }

    QObject* Git() { return git_.model.get(); }
    // The shell's tab takes the Git tab it wraps as its child.
    QObject* GitTab() {
        auto* tab = Keep(std::make_unique<GitShellTab>(shell_git_.model.get()));
        // The tab now owns the model, and the pointer in shell_git_ is null afterwards, so GitTab
        // can be called once per Fixtures. Git uses a separate rig and is not affected.
        shell_git_.model.release();
        return tab;
    }

    QObject* Board() {
        // The replies are filled in before the board exists, so a command it sends while it is
        // being constructed already finds its answer.
        board_samples::Fill(board_send_);
        auto* board = Keep(std::make_unique<BoardTabViewModel>("/work/demo", board_send_.Function(),
                                                               [](const std::string&, Done done) {
                                                                   // Done can be empty here, so it is tested before the
                                                                   // call.
                                                                   if (done) done();
                                                               }));
        // Without a snapshot the board would have no content, and the bindings of the items that
        // show it would not be exercised.
        board->Apply(board_samples::Snapshot());
        return board;
    }

    QObject* Terminal() {
        // No shell is started: these values merely describe a running one, and the link comes from
        // the test support.
        tov::TerminalSessionInfo info{.id = "t1",
                                      .project = "/p/app",
                                      .working_directory = "/p/app",
                                      .title = "app",
                                      .shell = "/bin/bash",
                                      .pid = 7,
                                      .cols = 120,
                                      .rows = 32,
                                      .running = true};
        return Keep(std::make_unique<TerminalTabViewModel>(
            info, Succeed<CommandDone>, std::make_shared<testing::FakeTerminalLink>()));
    }

    QObject* RoutineEditor() {
        return Keep(std::make_unique<RoutineEditorTabViewModel>(
            "/p", std::nullopt, std::vector<std::string>{"flows/hello.brelkflow"},
            Succeed<CommandDone>,
            [](const std::string&, std::function<void(Status)> done) { done({}); }));
    }

    QObject* HookEditor() {
        return Keep(std::make_unique<HookEditorTabViewModel>(
            "/p", std::nullopt, HookEditorCatalog{{"flows/review.brelkflow"}, {}},
            Succeed<CommandDone>,
            [](const std::string&, std::function<void(Status)> done) { done({}); }));
    }

    QObject* ActiveFlows() {
        return Keep(std::make_unique<ActiveFlowsTabViewModel>(
            run_tests::kProject, Succeed<CommandDone>,
            [](const std::string&, Done done) { done(); }));
    }
    QObject* RoutineHistory() {
        return Keep(std::make_unique<RoutineHistoryTabViewModel>(
            run_tests::Trigger("t1", "Nightly"), Succeed<CommandDone>,
            [](const std::string&, Done done) { done(); }));
    }

  private:
    // Returns ownership instead of keeping the object, because the callers differ: Session passes
    // it to Keep, while SessionTab hands it to the tab that wraps it.
    static std::unique_ptr<SessionTabViewModel> MakeSession() {
        return std::make_unique<SessionTabViewModel>("/p", kSession, Succeed<CommandDone>);
    }

    template <class T>
    T* Keep(std::unique_ptr<T> object) {
        // The raw pointer is taken before the move, which leaves `object` null. It is returned as
        // T* and not as QObject*, so that Flow and Board can go on to call Refresh and Apply on
        // it.
        T* kept = object.get();
        kept_.push_back(std::move(object));
        return kept;
    }

    // The rigs are declared before kept_, and the destructor empties kept_ first, so a kept view
    // model is gone before the rig, project or sender it may still refer to.
    testing::Rig settings_;
    flow_tests::TempProject flows_;
    flow_tests::ScriptedSend flow_send_;
    SessionIndicators indicators_;
    git_testing::Tab git_;
    git_testing::Tab shell_git_;
    board_samples::ImmediateSend board_send_;
    // In order of creation. The destructor removes from the back, because a vector does not
    // promise to destroy its elements in reverse.
    std::vector<std::unique_ptr<QObject>> kept_;
};

// One view of the view map: the type of the view model, the QML type of its view, the fixture,
// and the views that the view builds inside itself with it (shown or, in another section, hidden).
struct Row {
    // Spelled as in the view map's `as` expression. It is also the name of the test's data row, so
    // a failure shows which view model was loaded.
    const char* viewModel;
    // The type the map gives to the component's id, not the id itself: FlowPanel, not flowView.
    // Two rows may name the same view, as both session rows do.
    const char* view;
    // Holds a pointer to a member function of Fixtures; calling make(fixtures) runs that member on
    // the given object.
    std::function<QObject*(Fixtures&)> make;
    // Empty by default, so a row without inner views can leave it out. Each name listed has to be
    // found at least once below the window.
    std::vector<const char*> inside = {};
};

// Built on the first call and shared afterwards, so an index stored by a _data function still
// means the same row when the test fetches it.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"PreparationViewModel", "PreparationView", &Fixtures::Preparation},
        {"ShellViewModel", "ShellPanel", &Fixtures::Shell, {"ShellRail"}},
        {"HistoryViewModel", "HistoryPanel", &Fixtures::History},
        {"SessionTabViewModel",
         "SessionTabView",
         &Fixtures::Session,
         {"SessionPanel", "SessionModelPicker"}},
        {"SessionShellTab",
         "SessionTabView",
         &Fixtures::SessionTab,
         {"SessionPanel", "SessionModelPicker"}},
        {"SubagentTabViewModel", "SubagentTabView", &Fixtures::Subagent, {"SubagentBrowserView"}},
        {"ArchivedSessionTabViewModel", "ArchivedSessionTabView", &Fixtures::Archived},
        {"SettingsViewModel",
         "SettingsTemplate",
         &Fixtures::Settings,
         {"GeneralSection", "ProjectSettingsPanel", "CommandPolicyPanel", "ProviderPanel",
          "UsagePanel"}},
        {"TextFileTabViewModel", "TextFileView", &Fixtures::TextFile},
        {"ImageFileTabViewModel", "ImageFileView", &Fixtures::Image},
        {"FlowTabViewModel", "FlowPanel", &Fixtures::Flow},
        {"GitShellTab", "GitPanel", &Fixtures::GitTab},
        {"GitTabViewModel", "GitPanel", &Fixtures::Git, {"ConflictFileDrawer"}},
        {"BoardTabViewModel", "BoardPanel", &Fixtures::Board},
        {"TerminalTabViewModel", "TerminalPanel", &Fixtures::Terminal},
        {"RoutineEditorTabViewModel", "RoutineEditorPanel", &Fixtures::RoutineEditor},
        {"HookEditorTabViewModel", "HookEditorPanel", &Fixtures::HookEditor},
        {"ActiveFlowsTabViewModel",
         "ActiveFlowsPanel",
         &Fixtures::ActiveFlows,
         {"FlowRunHistoryPanel"}},
        {"RoutineHistoryTabViewModel",
         "RoutineHistoryPanel",
         &Fixtures::RoutineHistory,
         {"FlowRunHistoryPanel"}},
    };
    return rows;
}

// The items below `root` whose QML type is `type` (its class name is the type's, with a suffix).
int Count(QQuickItem* root, const QString& type) {
    // The engine names a QML type's class with a suffix that starts with an underscore. For the
    // type FlowPanel, a class FlowPanel_QMLTYPE_12 counts and FlowPanelHeader_QMLTYPE_3 does not,
    // because the underscore is part of the prefix compared. The plain name matches types written
    // in C++.
    const QString name = QString::fromLatin1(root->metaObject()->className());
    int found = name == type || name.startsWith(type + QLatin1Char('_')) ? 1 : 0;
    // Follows the visual children whether or not they are visible, which is how a view in a hidden
    // section is found. The root itself is counted too.
    for (auto* child : root->childItems()) found += Count(child, type);
    return found;
}

// What the engine reports while views are built and shown: binding type and reference errors,
// failed assignments, bindings on properties without a change signal.
class QmlWarnings {
  public:
    // Only what the engine reports after this connection is recorded, so the object has to be made
    // before anything is loaded.
    explicit QmlWarnings(QQmlEngine& engine) {
        QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                         [this](const QList<QQmlError>& errors) {
                             for (const auto& error : errors) seen_ << error.toString();
                         });
    }
    // The list is never cleared, so a later check also covers everything reported before it.
    bool none() const { return seen_.isEmpty(); }
    QString text() const { return seen_.join(QLatin1Char('\n')); }

  private:
    QStringList seen_;
};

// The source of the program's view map, as the program carries it.
QString ViewMapSource() {
    QFile file(QStringLiteral(":/qt/qml/Brelk/Tov/Window/ContentView.qml"));
    // An unreadable resource gives an empty string, which the test of the view map rejects before
    // it parses anything.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The shown window other than `main`, or null.
QQuickWindow* OtherWindow(QQuickWindow* main) {
    // The application also lists hidden windows. Since those are skipped, a dialog that was closed
    // but not yet deleted no longer counts, and the same function can serve to wait for opening
    // and for closing.
    for (auto* window : QGuiApplication::topLevelWindows())
        if (window != main && window->isVisible())
            if (auto* quick = qobject_cast<QQuickWindow*>(window)) return quick;
    return nullptr;
}

// The dialogs, each opened over `owner` by its own opener; the dialog closes itself later.
struct Dialog {
    const char* name;
    // The engine is passed to every opener because EditPendingDialog needs it; the opener of
    // DeleteSessionDialog ignores it.
    std::function<void(QQmlEngine&, QQuickWindow*)> open;
};

const std::vector<Dialog>& Dialogs() {
    static const std::vector<Dialog> dialogs = {
        {"DeleteSessionDialog",
         [](QQmlEngine&, QQuickWindow* owner) {
             // The decision is ignored: the test closes the window without choosing an answer.
             DeleteSessionDialog::Ask(owner,
                                      RailItem({"session", "s1"}, "Fix the build", std::nullopt),
                                      [](ArchiveDecision) {});
         }},
        {"EditPendingDialog",
         [](QQmlEngine& engine, QQuickWindow* owner) {
             tov::PendingMessage message;
             message.key = "k1";
             message.text = "Run the tests again";
             // One attachment is added so that the dialog is opened with something to show beside
             // the text.
             message.attachments.push_back(tov::QueuedAttachment{.name = "log.txt", .hash = "h1"});
             EditPendingDialog::Open(engine, owner, std::move(message),
                                     [](const QString&, EditPendingDialog::SaveDone done) {
                                         done(tov::CommandReply::success());
                                     });
         }},
    };
    return dialogs;
}

}  // namespace

class ViewLoaderTest : public QObject {
    Q_OBJECT
  private slots:
    void everyTypeOfTheViewMapHasARow() {
        const QString source = ViewMapSource();
        QVERIFY2(!source.isEmpty(), "the view map is not in the program's resources");
        // "(content.model as FlowTabViewModel) !== null ? flowView", and "id: flowView\n FlowPanel
        // {".
        QMap<QString, QString> components;
        // Maps each component's id to its type: "id: flowView\n FlowPanel {" gives flowView →
        // FlowPanel. The whitespace between the two may include a line break.
        for (const auto& match : QRegularExpression(QStringLiteral(R"(id:\s*(\w+)\s+(\w+)\s*\{)"))
                                     .globalMatch(source)) {
            const auto m = match;
            components.insert(m.captured(1), m.captured(2));
        }
        std::set<std::pair<QString, QString>> mapped;
        for (const auto& match :
             QRegularExpression(QStringLiteral(R"(as\s+(\w+)\)\s*!==\s*null\s*\?\s*(\w+))"))
                 .globalMatch(source)) {
            const auto m = match;
            // Completes the pair through the id: `as FlowTabViewModel) !== null ? flowView`
            // becomes (FlowTabViewModel, FlowPanel). An id missing from components gives an empty
            // view name, which matches no row, so the comparison below fails instead of skipping
            // it.
            mapped.emplace(m.captured(1), components.value(m.captured(2)));
        }
        // If the map were rewritten so that the expressions stopped matching, the first loop below
        // would have nothing to check. This minimum makes that a failure of its own.
        QVERIFY(mapped.size() >= 10);
        std::set<std::pair<QString, QString>> rows;
        for (const auto& row : Rows())
            rows.emplace(QString::fromLatin1(row.viewModel), QString::fromLatin1(row.view));
        // Pairs are compared, not just view models, so a row that names the wrong view for a known
        // view model fails as well.
        for (const auto& [model, view] : mapped)
            QVERIFY2(rows.count({model, view}) == 1,
                     qPrintable(QStringLiteral("the view map shows %1 for %2, which has no row")
                                    .arg(view, model)));
        // The opposite direction: a row left behind after its type was removed from the map, or
        // changed to another view, is reported.
        for (const auto& [model, view] : rows)
            QVERIFY2(
                mapped.count({model, view}) == 1,
                qPrintable(
                    QStringLiteral("the row %1 → %2 is not in the view map").arg(model, view)));
    }

    // The check itself: a binding that reads through null is reported.
    void aTypeErrorIsSeen() {
        QQmlEngine engine;
        QmlWarnings warnings(engine);
        QQmlComponent component(&engine);
        // The QML is given inline; the URL only names the source in error messages.
        component.setData(
            "import QtQuick\nItem { property QtObject model: null; width: model.width }",
            QUrl(QStringLiteral("qrc:/broken.qml")));
        std::unique_ptr<QObject> item(component.create());
        // The item is created although its width binding throws. A failed binding does not make
        // creation fail, which is why the tests have to listen to the engine's warnings.
        QVERIFY(item);
        QTRY_VERIFY(!warnings.none());
        QVERIFY2(warnings.text().contains(QLatin1String("TypeError")), qPrintable(warnings.text()));
    }

    void eachViewLoadsWithoutAQmlWarning_data() {
        // The column carries an index, because Row is not a type registered for test data.
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < Rows().size(); ++i)
            QTest::addRow("%s", Rows()[i].viewModel) << static_cast<int>(i);
    }

    void eachViewLoadsWithoutAQmlWarning() {
        QFETCH(int, row);
        const Row& shown = Rows()[static_cast<std::size_t>(row)];
        // Made anew for each row, and declared before the engine so that the shown view model is
        // destroyed after it.
        Fixtures fixtures;
        QObject* model = shown.make(fixtures);
        QVERIFY(model);

        // Declared before the engine, so the window never shows a view model that is gone.
        PreparationViewModel start(nullptr, nullptr, nullptr);
        // A plain QObject matches none of the view map's casts, so showing it leaves the window
        // without a view.
        QObject none;
        // Passed by reference to prepare, so it has to outlive the engine and is declared before
        // it.
        theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
        QQmlApplicationEngine engine;
        QmlWarnings warnings(engine);
        theme::prepare(engine, network);
        // Has to come before load, which creates the window with these values. The cast makes the
        // variant hold a QObject*, the same type that setProperty passes later.
        engine.setInitialProperties(
            {{"viewModel", QVariant::fromValue(static_cast<QObject*>(&start))}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Tov/Window/MainWindow.qml")));
        // load returns nothing; a window that could not be created shows up as an empty list of
        // root objects.
        QVERIFY(!engine.rootObjects().isEmpty());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->resize(1280, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Replaced after the window is exposed, so the view is built in a window that is already
        // showing, by the same property the program's view map depends on.
        window->setProperty("viewModel", QVariant::fromValue(model));
        const QString view = QString::fromLatin1(shown.view);
        // Polled for up to 10 seconds, because a view may be created after the property changes.
        QTRY_VERIFY_WITH_TIMEOUT(Count(window->contentItem(), view) >= 1, 10000);
        // Checked once without polling: the inner views have to exist as soon as the outer one
        // does.
        for (const char* inner : shown.inside)
            QVERIFY2(Count(window->contentItem(), QString::fromLatin1(inner)) >= 1, inner);
        // Let what the view starts on its first frames (loaders, deferred layouts) run too.
        QTest::qWait(200);
        // Checked before the view is taken down, so a failure here belongs to loading and one at
        // the end to removal.
        QVERIFY2(warnings.none(), qPrintable(warnings.text()));
        // Another view model (one without a view) takes the view down again.
        window->setProperty("viewModel", QVariant::fromValue(&none));
        QTRY_COMPARE(Count(window->contentItem(), view), 0);
        // Bindings may run again while the view loses its view model; a read through null at that
        // moment is caught here.
        QVERIFY2(warnings.none(), qPrintable(warnings.text()));
    }

    // Text elements keep their selection without the focus; the window clears the one that had
    // the focus before.
    void onlyTheTextThatLastTookTheFocusShowsASelection() {
        PreparationViewModel start(nullptr, nullptr, nullptr);
        theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
        QQmlApplicationEngine engine;
        QmlWarnings warnings(engine);
        theme::prepare(engine, network);
        engine.setInitialProperties(
            {{"viewModel", QVariant::fromValue(static_cast<QObject*>(&start))}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Tov/Window/MainWindow.qml")));
        QVERIFY(!engine.rootObjects().isEmpty());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // An item has active focus only in an active window, so the focus changes below depend on
        // this.
        window->requestActivate();

        QQmlComponent component(&engine);
        // With persistentSelection the elements keep their selection when they lose the focus.
        // Without it they would clear it themselves, and the test would pass even if the window
        // did nothing.
        component.setData(
            "import QtQuick\n"
            "Item {\n"
            "    TextEdit { objectName: \"edit\"; text: \"first text\"; persistentSelection: true "
            "}\n"
            "    TextInput { objectName: \"input\"; y: 40; text: \"second text\"; "
            "persistentSelection: true }\n"
            "}",
            QUrl(QStringLiteral("qrc:/texts.qml")));
        std::unique_ptr<QQuickItem> texts(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(texts, qPrintable(component.errorString()));
        // Places the texts in the window's scene, which they need to take the focus. This sets the
        // visual parent only; the unique_ptr still owns them and deletes them before the engine
        // goes.
        texts->setParentItem(window->contentItem());
        auto* edit = texts->findChild<QQuickItem*>(QStringLiteral("edit"));
        auto* input = texts->findChild<QQuickItem*>(QStringLiteral("input"));
        QVERIFY(edit && input);
        // Read by property name, because Qt's classes for the two elements are not public.
        const auto selected = [](QQuickItem* item) {
            return item->property("selectedText").toString();
        };

        edit->forceActiveFocus();
        QVERIFY(QMetaObject::invokeMethod(edit, "selectAll"));
        QCOMPARE(selected(edit), QStringLiteral("first text"));
        input->forceActiveFocus();
        // Polled, since the window may clear the old selection after the focus has moved.
        QTRY_COMPARE(selected(edit), QString());
        QVERIFY(QMetaObject::invokeMethod(input, "selectAll"));
        QCOMPARE(selected(input), QStringLiteral("second text"));
        // Goes back the other way, so that clearing is shown for a TextInput as well as for a
        // TextEdit.
        edit->forceActiveFocus();
        QTRY_COMPARE(selected(input), QString());
        QVERIFY2(warnings.none(), qPrintable(warnings.text()));
    }

    void eachDialogOpensWithoutAQmlWarning_data() {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < Dialogs().size(); ++i)
            QTest::addRow("%s", Dialogs()[i].name) << static_cast<int>(i);
    }

    void eachDialogOpensWithoutAQmlWarning() {
        QFETCH(int, row);
        const Dialog& shown = Dialogs()[static_cast<std::size_t>(row)];
        PreparationViewModel start(nullptr, nullptr, nullptr);
        theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
        QQmlApplicationEngine engine;
        QmlWarnings warnings(engine);
        theme::prepare(engine, network);
        engine.setInitialProperties(
            {{"viewModel", QVariant::fromValue(static_cast<QObject*>(&start))}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Tov/Window/MainWindow.qml")));
        QVERIFY(!engine.rootObjects().isEmpty());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        shown.open(engine, window);
        QQuickWindow* dialog = nullptr;
        // The assignment is part of the polled expression, so `dialog` ends up holding the window
        // found by the last attempt.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = OtherWindow(window)) != nullptr, 10000);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // A window can be exposed and still be empty, so its content is checked separately.
        QVERIFY2(!dialog->contentItem()->childItems().isEmpty(), shown.name);
        QTest::qWait(200);
        QVERIFY2(warnings.none(), qPrintable(warnings.text()));
        dialog->close();
        QTRY_VERIFY(OtherWindow(window) == nullptr);
        // Delivers pending deleteLater calls for all objects now, so warnings from the dialog's
        // destruction arrive before the final check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(warnings.none(), qPrintable(warnings.text()));
    }
};

int main(int argc, char* argv[]) {
    // Has to exist before any window or engine is created.
    QApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<ViewLoaderTest>();
    // The number of failures is the exit code, so zero means that every test passed.
    return tests.Failures();
}

#include "view_loader_tests.moc"
