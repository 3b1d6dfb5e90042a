// Tests of the routine editor's view, offscreen, over real editors with scripted send
// functions: the controls by name and accessible name, what shows for each choice, and the form
// locked while a save is under way. With --grab <folder> it writes PNG files of the editor in
// its three forms instead.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "local_network.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "test_runner.hpp"
#include "test_window.hpp"
#include "theme.hpp"

namespace routine_views_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

QQuickItem* ItemNamed(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = ItemNamed(inner, name)) return found;
    return nullptr;
}

// Shown: the item and every item it sits in are visible.
bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }

QString AccessibleName(QQuickItem* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

struct Editor {
    std::vector<tov::TovCommand> sent;
    std::vector<CommandDone> held;
    std::unique_ptr<RoutineEditorTabViewModel> model;

    explicit Editor(std::optional<tov::FlowTriggerView> routine = std::nullopt) {
        model = std::make_unique<RoutineEditorTabViewModel>(
            "/p", std::move(routine),
            std::vector<std::string>{"flows/hello.brelkflow", "flows/nightly.brelkflow"},
            [this](const tov::TovCommand& command, CommandDone done) {
                sent.push_back(command);
                held.push_back(std::move(done));
            },
            [](const std::string&, std::function<void(Status)> done) { done({}); });
    }
};

class Views {
  public:
    Views() : network_(std::make_shared<theme::NetworkCounts>()) {
        theme::prepare(engine_, network_);
    }

    std::unique_ptr<QQuickWindow> Show(RoutineEditorTabViewModel& model, QSize size = {760, 720}) {
        QQmlComponent component(&engine_);
        component.setData("import Brelk.RoutineViews\nRoutineEditorPanel {}\n",
                          QUrl("qrc:/test.qml"));
        return ShowInWindow(component,
                            {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}}, size,
                            ItemFit::Both);
    }

  private:
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
};

}  // namespace

class PanelTest : public QObject {
    Q_OBJECT
  private slots:
    void aNewRoutine() {
        Views views;
        Editor editor;
        auto window = views.Show(*editor.model);
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        const QList<std::pair<const char*, const char*>> named = {
            {"RoutineNameInput", "Name"},
            {"TargetPicker", "What to run"},
            {"RoutinePromptInput", "Message to send on each run"},
            {"FlowPicker", "Flow"},
            {"TriggerKindPicker", "Trigger"},
            {"SchedulePicker", "Schedule"},
            {"RoutineModelFilterInput", "Model filter (optional)"},
            {"SaveRoutine", "Save"},
            {"MinutesInput", "Minutes"},
            {"ClockInput", "Host time (HH:mm)"},
            {"ExpressionInput", "Custom expression"},
        };
        for (const auto& [name, accessible] : named) {
            QQuickItem* item = ItemNamed(root, QString::fromLatin1(name));
            QVERIFY2(item != nullptr, name);
            QCOMPARE(AccessibleName(item), QString::fromUtf8(accessible));
        }
        QVERIFY(Shown(ItemNamed(root, "RoutinePromptInput")));
        QVERIFY(!Shown(ItemNamed(root, "FlowPicker")));
        QVERIFY(Shown(ItemNamed(root, "MinutesInput")));
        QCOMPARE(ItemNamed(root, "MinutesInput")->property("text").toString(),
                 QStringLiteral("15"));
        QVERIFY(ItemNamed(root, "SchedulePreview")
                    ->property("text")
                    .toString()
                    .startsWith("Next run (host time): "));
        QVERIFY(!Shown(ItemNamed(root, "RoutineError")));
        QVERIFY(!Shown(ItemNamed(root, "RoutineModelFilterInput")));
        QCOMPARE(ItemNamed(root, "TargetPicker")->property("displayText").toString(),
                 QStringLiteral("Agent"));
        QCOMPARE(ItemNamed(root, "TriggerKindPicker")->property("displayText").toString(),
                 QStringLiteral("On a schedule"));
        QCOMPARE(ItemNamed(root, "SchedulePicker")->property("displayText").toString(),
                 QStringLiteral("Every N minutes"));

        editor.model->saveCommand()->execute();
        QVERIFY(Shown(ItemNamed(root, "RoutineError")));
        QCOMPARE(ItemNamed(root, "RoutineError")->property("text").toString(),
                 QStringLiteral("Enter a routine name."));
    }

    void eachChoiceShowsItsFields() {
        Views views;
        Editor editor;
        auto window = views.Show(*editor.model);
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        RoutineEditorTabViewModel& model = *editor.model;

        model.SetTarget(model.Targets()[1]);
        QVERIFY(!Shown(ItemNamed(root, "RoutinePromptInput")));
        QVERIFY(Shown(ItemNamed(root, "FlowPicker")));
        QVERIFY(!ItemNamed(root, "EditFlow")->isEnabled());
        model.SetFlow(model.Flows().front());
        QVERIFY(ItemNamed(root, "EditFlow")->isEnabled());
        QCOMPARE(ItemNamed(root, "FlowPicker")->property("displayText").toString(),
                 QStringLiteral("flows/hello.brelkflow"));

        model.schedule()->SetSelected(model.schedule()->Options()[3]);
        QVERIFY(Shown(ItemNamed(root, "ExpressionInput")));
        QVERIFY(!Shown(ItemNamed(root, "MinutesInput")));
        QVERIFY(!Shown(ItemNamed(root, "ClockInput")));
        model.schedule()->SetSelected(model.schedule()->Options()[2]);
        QVERIFY(Shown(ItemNamed(root, "ClockInput")));
        QVERIFY(!Shown(ItemNamed(root, "ExpressionInput")));

        model.SetTriggerKind(model.TriggerKinds()[1]);
        QVERIFY(!Shown(ItemNamed(root, "SchedulePicker")));
        QVERIFY(!Shown(ItemNamed(root, "SchedulePreview")));
        QVERIFY(Shown(ItemNamed(root, "RoutineModelFilterInput")));
    }

    void theFormIsLockedWhileSaving() {
        Views views;
        Editor editor;
        auto window = views.Show(*editor.model);
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        editor.model->setRoutineName("A");
        editor.model->setPrompt("hi");
        QVERIFY(ItemNamed(root, "SaveRoutine")->isEnabled());
        editor.model->SaveAsync();
        QCOMPARE(editor.sent.size(), std::size_t(1));
        for (const char* name : {"RoutineNameInput", "TargetPicker", "RoutinePromptInput",
                                 "SchedulePicker", "SaveRoutine"})
            QVERIFY2(!ItemNamed(root, name)->isEnabled(), name);
        editor.held.front()(tov::CommandReply::failure("Refused."));
        QVERIFY(ItemNamed(root, "SaveRoutine")->isEnabled());
        QCOMPARE(ItemNamed(root, "RoutineError")->property("text").toString(),
                 QStringLiteral("Refused."));
    }

    void anExistingRoutineLocksItsKindTargetAndFlow() {
        tov::FlowTriggerView routine;
        routine.id = "r1";
        routine.project = "/p";
        routine.kind = "timer";
        routine.target_kind = "flow";
        routine.flow_path = "/p/flows/hello.brelkflow";
        routine.spec = "5s";
        Views views;
        Editor editor(routine);
        auto window = views.Show(*editor.model);
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        for (const char* name : {"TargetPicker", "FlowPicker", "TriggerKindPicker"})
            QVERIFY2(!ItemNamed(root, name)->isEnabled(), name);
        QVERIFY(ItemNamed(root, "EditFlow")->isEnabled());
        QVERIFY(ItemNamed(root, "SchedulePicker")->isEnabled());
        QCOMPARE(ItemNamed(root, "ExpressionInput")->property("text").toString(),
                 QStringLiteral("5s"));
        QCOMPARE(ItemNamed(root, "RoutineNameInput")->property("text").toString(),
                 QStringLiteral("hello"));
    }
};

namespace {

// The editor in its three forms, as PNG files in the folder.
int Grab(const QString& folder) {
    Views views;
    const auto save = [&](RoutineEditorTabViewModel& model, const char* name) {
        auto window = views.Show(model, {760, 640});
        if (!window) return false;
        QTest::qWait(50);
        return window->grabWindow().save(folder + u'/' + QString::fromLatin1(name) +
                                         QStringLiteral(".png"));
    };
    Editor agent;
    Editor flow;
    flow.model->setRoutineName("Every5");
    flow.model->SetTarget(flow.model->Targets()[1]);
    Editor round;
    round.model->setRoutineName("Review");
    round.model->setPrompt("Review the last round's changes.");
    round.model->SetTriggerKind(round.model->TriggerKinds()[1]);
    round.model->setModelFilter("deepseek");
    const bool saved = save(*agent.model, "routine-editor-new") &&
                       save(*flow.model, "routine-editor-flow") &&
                       save(*round.model, "routine-editor-after-round");
    return saved ? 0 : 1;
}

}  // namespace

int RunTests(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    if (argc == 3 && QByteArray(argv[1]) == "--grab") return Grab(QString::fromLocal8Bit(argv[2]));
    TestRunner tests(argc, argv);
    tests.Run<PanelTest>();
    return tests.Failures();
}

}  // namespace routine_views_tests

#include "routine_views_tests.moc"
