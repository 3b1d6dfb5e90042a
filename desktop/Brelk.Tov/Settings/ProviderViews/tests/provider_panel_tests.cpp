// Tests of the providers panel, offscreen: the layout rules it reflows by, and the panel over a
// providers model whose host replies the test gives: Enter in the access form, a model's check
// box that waits for the host, and the quota line's refresh. Run one class by name:
// brelk-tov-settings-tests PanelTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "local_network.hpp"
#include "provider_fixtures.hpp"
#include "provider_panel_layout.hpp"
#include "provider_settings_view_model.hpp"
#include "test_runner.hpp"
#include "theme.hpp"

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

QQuickItem* ItemNamed(QQuickItem* item, const QString& name) {
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* inner : item->childItems())
        if (QQuickItem* found = ItemNamed(inner, name)) return found;
    return nullptr;
}

// The first visible item of that name under `root`.
QQuickItem* ShownItem(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* inner : root->childItems())
        if (QQuickItem* found = ShownItem(inner, name)) return found;
    return nullptr;
}

QString Dots(int n) { return QString(n, QChar(0x25CF)); }

QPointF Centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Lays the window out and draws it once, so that items stand where they show.
void Settle(QQuickWindow* window) { (void)window->grabWindow(); }

void Click(QQuickWindow* window, QQuickItem* item) {
    Settle(window);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, Centre(item).toPoint());
}

// The providers panel in a window over a model whose replies the test gives.
class PanelWindow {
  public:
    explicit PanelWindow(tov::ProviderState state, double width = 900)
        : network_(std::make_shared<theme::NetworkCounts>()),
          model_(std::make_unique<ProviderSettingsViewModel>(send.Function(), 0)) {
        theme::prepare(engine_, network_);
        model_->Apply(state);
        QQmlComponent component(&engine_);
        component.setData(
            "import QtQuick\nimport Brelk.ProviderViews\n"
            "ProviderPanel { anchors.fill: parent }\n",
            QUrl("qrc:/panel-test.qml"));
        if (component.isError()) qFatal("%s", qPrintable(component.errorString()));
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(int(width), 700);
        QObject* object = component.createWithInitialProperties(
            {{"providers", QVariant::fromValue(model_.get())}});
        if (!object) qFatal("%s", qPrintable(component.errorString()));
        panel_ = qobject_cast<QQuickItem*>(object);
        panel_->setParent(window_.get());
        panel_->setParentItem(window_->contentItem());
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("the panel's window did not show");
    }

    ~PanelWindow() {
        delete panel_;
        window_.reset();
    }

    ProviderSettingsViewModel& model() { return *model_; }
    QQuickWindow* window() { return window_.get(); }
    QQuickItem* panel() { return panel_; }
    QQuickItem* named(const char* name) { return ItemNamed(panel_, QString::fromLatin1(name)); }
    QQuickItem* shown(const char* name) { return ShownItem(panel_, QString::fromLatin1(name)); }
    void resize(double width) {
        window_->resize(int(width), window_->height());
        QCoreApplication::processEvents();
    }
    // Replaces the panel's model by a fresh one with `state`.
    ProviderSettingsViewModel& replaceModel(tov::ProviderState state, const QString& current = {}) {
        auto next = std::make_unique<ProviderSettingsViewModel>(send.Function(), 0);
        next->Apply(state);
        next->navigate(current);
        panel_->setProperty("providers", QVariant::fromValue(next.get()));
        previous_ = std::move(model_);
        model_ = std::move(next);
        return *model_;
    }
    std::size_t Sent(const std::string& verb) const {
        std::size_t n = 0;
        for (const auto& v : send.Verbs()) n += v == verb;
        return n;
    }

    ScriptedSend send;

  private:
    theme::LocalOnlyNetworkFactory network_;
    QQmlEngine engine_;
    std::unique_ptr<ProviderSettingsViewModel> previous_;
    std::unique_ptr<ProviderSettingsViewModel> model_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* panel_ = nullptr;
};

tov::ProviderConnection Openai(std::string id, std::vector<tov::ProviderModel> models = {}) {
    auto connection = Connection(id, "openai", "ok", std::move(models));
    connection.access.name = id;
    return connection;
}

}  // namespace

// The layout rules alone.
class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void LayoutMode_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("579 stacks") << 579.0 << false << true;
        QTest::newRow("579.9 stacks") << 579.9 << false << true;
        QTest::newRow("580 is wide") << 580.0 << true << false;
        QTest::newRow("581 is wide") << 581.0 << true << false;
        QTest::newRow("1 stacks") << 1.0 << false << true;
        QTest::newRow("0 keeps wide") << 0.0 << false << false;
        QTest::newRow("0 keeps stacked") << 0.0 << true << true;
        QTest::newRow("negative keeps stacked") << -20.0 << true << true;
        QTest::newRow("not a number keeps wide") << kNaN << false << false;
    }
    void LayoutMode() {
        QFETCH(double, width);
        QFETCH(bool, before);
        QFETCH(bool, stacked);
        QCOMPARE(ProviderPanelLayout::UpdateLayoutMode(width, before), stacked);
    }

    void StepColumns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("0") << 0.0 << 1;
        QTest::newRow("negative") << -300.0 << 1;
        QTest::newRow("111") << 111.0 << 1;
        QTest::newRow("223") << 223.0 << 1;
        QTest::newRow("224") << 224.0 << 2;
        QTest::newRow("335") << 335.0 << 2;
        QTest::newRow("336") << 336.0 << 3;
        QTest::newRow("10000") << 10000.0 << 3;
        QTest::newRow("beyond 32 bits") << 1e12 << 3;
        QTest::newRow("infinite") << kInfinity << 3;
        QTest::newRow("not a number") << kNaN << 1;
    }
    void StepColumns() {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(ProviderPanelLayout::StepColumns(width), columns);
    }

    void Narrow_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("429.9") << 429.9 << true;
        QTest::newRow("430") << 430.0 << false;
        QTest::newRow("431") << 431.0 << false;
        QTest::newRow("100") << 100.0 << true;
    }
    void Narrow() {
        QFETCH(double, width);
        QFETCH(bool, narrow);
        QCOMPARE(ProviderPanelLayout::Narrow(width), narrow);
    }

    // The object the panel binds: a change of mode is announced once; a width of 0 changes nothing.
    void ModeFollowsTheWidth() {
        ProviderPanelLayout layout;
        QSignalSpy changes(&layout, &ProviderPanelLayout::stackedChanged);
        QVERIFY(!layout.stacked());
        layout.setWidth(900);
        QCOMPARE(changes.count(), 0);
        layout.setWidth(579);
        QVERIFY(layout.stacked());
        layout.setWidth(400);
        layout.setWidth(0);
        QVERIFY(layout.stacked());
        QCOMPARE(changes.count(), 1);
        layout.setWidth(580);
        QVERIFY(!layout.stacked());
        QCOMPARE(changes.count(), 2);
    }
};

// The panel over a scripted host.
class PanelTest : public QObject {
    Q_OBJECT

  private slots:
    void NamedElements() {
        PanelWindow page(State(1, {}));
        for (const char* name : {"ProviderLayout", "ConnectionsCard", "ConnectionsList",
                                 "AddConnectionButton", "ProviderDetailCard", "QuotaDetails"})
            QVERIFY2(page.named(name), name);
        auto* add = page.named("AddConnectionButton");
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(add);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("+ Add connection"));
    }

    // Side by side from 580; below it the connections card is on top, at most 148 high.
    void LayoutFollowsTheWidth() {
        std::vector<tov::ProviderConnection> many;
        for (int i = 0; i < 12; ++i) many.push_back(Openai("connection-" + std::to_string(i)));
        PanelWindow page(State(1, many), 580);
        QCoreApplication::processEvents();
        auto* connections = page.named("ConnectionsCard");
        auto* detail = page.named("ProviderDetailCard");
        QCOMPARE(page.panel()->property("stacked").toBool(), false);
        QVERIFY(detail->x() >= connections->x() + connections->width());
        QVERIFY(connections->width() >= 170);
        QCOMPARE(detail->y(), connections->y());

        page.resize(579);
        QTRY_COMPARE(page.panel()->property("stacked").toBool(), true);
        QTRY_VERIFY(detail->y() >= connections->y() + connections->height());
        QVERIFY(connections->height() <= 148);
        QCOMPARE(connections->width(), detail->width());
        // "+ Add connection" sits at the right end of the heading row.
        auto* add = page.named("AddConnectionButton");
        QVERIFY(add->mapToItem(connections, QPointF()).y() < 40);
        QVERIFY(add->mapToItem(connections, QPointF(add->width(), 0)).x() >
                connections->width() - 30);

        page.resize(0);
        QCOMPARE(page.panel()->property("stacked").toBool(), true);
        page.resize(900);
        QTRY_COMPARE(page.panel()->property("stacked").toBool(), false);
    }

    void StepHeaderAndNarrowLists() {
        PanelWindow page(State(1, {Openai("o", {Model("m", true)})}), 900);
        auto* header = page.named("StepHeader");
        QCOMPARE(header->property("columns").toInt(),
                 ProviderPanelLayout::StepColumns(header->width()));
        QCOMPARE(header->property("columns").toInt(), 3);
        page.resize(330);
        QTRY_COMPARE(header->property("columns").toInt(),
                     ProviderPanelLayout::StepColumns(header->width()));
        QVERIFY(header->property("columns").toInt() < 3);
        auto* catalogue = page.named("CatalogArea");
        QCOMPARE(catalogue->property("narrow").toBool(), true);
        page.resize(900);
        QTRY_COMPARE(catalogue->property("narrow").toBool(), false);

        // A narrow model list puts each row's actions on a second line under the name.
        page.model().navigate("o");
        auto* list = page.named("ModelList");
        QTRY_VERIFY(page.shown("ModelRow0"));
        auto* row = page.shown("ModelRow0");
        auto* actions = ItemNamed(row, "ModelActions");
        auto* name = ItemNamed(row, "ModelName");
        QCOMPARE(list->property("narrow").toBool(), false);
        Settle(page.window());
        QCOMPARE(actions->y(), 0.0);
        page.resize(420);
        QTRY_COMPARE(list->property("narrow").toBool(), true);
        Settle(page.window());
        QVERIFY(actions->y() >= name->y() + name->height());
        QVERIFY(row->height() > 40);
    }

    // What was found on this computer heads the catalogue; in a narrow catalogue the description
    // moves under the preset's name. "Connect" checks the found key at once.
    void FoundEntries() {
        PanelWindow page(State(1, {}));
        page.model().LoadCatalogAsync();
        page.send.Reply(0, CatalogReply(Catalogue()));
        auto anthropic = Catalogue()[3];
        anthropic.found = "ANTHROPIC_API_KEY in the environment";
        page.send.Reply(1, CatalogReply({anthropic}));
        QTRY_VERIFY(page.shown("FoundDescription"));
        auto* description = page.shown("FoundDescription");
        Settle(page.window());
        QCOMPARE(description->y(), description->parentItem()->childItems().at(0)->y());
        page.resize(400);
        QTRY_COMPARE(page.named("CatalogArea")->property("narrow").toBool(), true);
        Settle(page.window());
        QVERIFY(description->y() > 10);
        QAccessibleInterface* connect =
            QAccessible::queryAccessibleInterface(ItemNamed(page.panel(), "FoundConnect"));
        QCOMPARE(connect->text(QAccessible::Name), QStringLiteral("Connect"));
        QCOMPARE(connect->text(QAccessible::Description), QStringLiteral("anthropic"));
        connect->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(page.send.Last().Command.action, std::string("provider-check"));
    }

    // Enter in a box of the access form checks it, but not while a check runs.
    void EnterVerifiesUnlessBusy() {
        PanelWindow page(State(1, {}));
        page.model().Pick(Catalogue()[0]);  // openai: a key
        QTRY_VERIFY(page.shown("KeyBox"));
        auto* key = page.shown("KeyBox");
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(key);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("API key"));
        key->forceActiveFocus();
        for (const char c : std::string_view("sk-one")) QTest::keyClick(page.window(), c);
        QCOMPARE(page.model().form()->secret(), QStringLiteral("sk-one"));
        QTest::keyClick(page.window(), Qt::Key_Return);
        QCOMPARE(page.Sent("provider-check"), 1u);
        QVERIFY(page.model().busy());
        // While the check runs the form is disabled; Enter anywhere sends nothing more.
        QVERIFY(!key->isEnabled());
        QTest::keyClick(page.window(), Qt::Key_Return);
        key->forceActiveFocus();
        QTest::keyClick(page.window(), Qt::Key_Enter);
        QCOMPARE(page.Sent("provider-check"), 1u);
        page.send.Fail(page.send.Count() - 1, "rejected");
        QVERIFY(!page.model().busy());
        key->forceActiveFocus();
        QTRY_VERIFY(key->hasActiveFocus());
        QTest::keyClick(page.window(), Qt::Key_Enter);
        QCOMPARE(page.Sent("provider-check"), 2u);
        QCOMPARE(key->property("text").toString(), Dots(6));
    }

    // The key box holds a dot per character and never the key: typing, deleting, pasting and
    // an input method's text all reach the form, and nothing can be copied out.
    void KeyLivesOnlyInTheForm() {
        PanelWindow page(State(1, {}));
        page.model().Pick(Catalogue()[0]);
        QTRY_VERIFY(page.shown("KeyBox"));
        auto* key = page.shown("KeyBox");
        ProviderAccessForm* form = page.model().form();
        key->forceActiveFocus();
        for (const char c : std::string_view("sk-abc")) QTest::keyClick(page.window(), c);
        QCOMPARE(form->secret(), QStringLiteral("sk-abc"));
        QCOMPARE(key->property("text").toString(), Dots(6));
        QTest::keyClick(page.window(), Qt::Key_Backspace);
        QTest::keyClick(page.window(), Qt::Key_Left);
        QTest::keyClick(page.window(), Qt::Key_Left);
        QTest::keyClick(page.window(), Qt::Key_Delete);
        QCOMPARE(form->secret(), QStringLiteral("sk-b"));
        QGuiApplication::clipboard()->setText(QStringLiteral("XY\n"));
        QTest::keyClick(page.window(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->secret(), QStringLiteral("sk-XYb"));
        QCOMPARE(key->property("text").toString(), Dots(6));
        // Copy and cut leave the clipboard as it was.
        QMetaObject::invokeMethod(key, "selectAll");
        QTest::keyClick(page.window(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(page.window(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("XY\n"));
        QCOMPARE(form->secret(), QStringLiteral("sk-XYb"));
        // Text put into the box another way goes to the form too, the box keeping dots.
        QMetaObject::invokeMethod(key, "deselect");
        QMetaObject::invokeMethod(key, "insert", Q_ARG(int, 6),
                                  Q_ARG(QString, QStringLiteral("z9")));
        QCOMPARE(form->secret(), QStringLiteral("sk-XYbz9"));
        QCOMPARE(key->property("text").toString(), Dots(8));
        // Assistive technology reads dots.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(key);
        QVERIFY(face->textInterface());
        QCOMPARE(face->textInterface()->text(0, face->textInterface()->characterCount()), Dots(8));
        QCOMPARE(face->text(QAccessible::Value), Dots(8));
        // Back to the catalogue and into a new form: an empty box.
        page.model().back();
        page.model().Pick(Catalogue()[0]);
        QTRY_VERIFY(page.shown("KeyBox"));
        QCOMPARE(page.shown("KeyBox")->property("text").toString(), QString());
    }

    // The model's check box shows the host's state: a click asks the host, and the box changes
    // when the new state arrives.
    void CheckBoxWaitsForTheHost() {
        auto connection = Connection("o", "anthropic", "ok", {Model("alpha"), Model("beta")});
        PanelWindow page(State(1, {connection}));
        page.model().navigate("o");
        QTRY_VERIFY(page.shown("ModelRow0"));
        auto* row = page.shown("ModelRow0");
        auto* box = ItemNamed(row, "ModelCheck");
        QVERIFY(box);
        QCOMPARE(box->property("checked").toBool(), false);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(face->role(), QAccessible::CheckBox);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("alpha"));

        Click(page.window(), box);
        QCOMPARE(page.Sent("provider-mark"), 1u);
        QCOMPARE(page.send.Last().Command.text, std::string("alpha"));
        QCOMPARE(page.send.Last().Command.marked, std::optional<bool>(true));
        QCOMPARE(box->property("checked").toBool(), false);
        connection.models[0].marked = true;
        page.send.ReplyLast(Reply(State(2, {connection})));
        QTRY_COMPARE(box->property("checked").toBool(), true);

        // The accessible toggle asks the host the same way and leaves the box as it was.
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(page.Sent("provider-mark"), 2u);
        QCOMPARE(page.send.Last().Command.marked, std::optional<bool>(false));
        QCOMPARE(box->property("checked").toBool(), true);
        // A refused change leaves it too.
        page.send.Fail(page.send.Count() - 1, "no");
        QCOMPARE(box->property("checked").toBool(), true);
    }

    // The quota line refreshes each time it comes into view, and only then.
    void QuotaRefreshesWhenShown() {
        PanelWindow page(
            State(1, {Openai("first"), Openai("second"), Connection("local", "ollama")}));
        QCOMPARE(page.Sent("provider-refresh"), 0u);
        page.model().navigate("first");
        QCOMPARE(page.Sent("provider-refresh"), 1u);
        QCOMPARE(page.send.Last().Command.connection, std::string("first"));
        page.send.ReplyLast(Reply());
        QVERIFY(page.shown("QuotaDetails"));

        // Another connection with a quota straight from the first: the line stays shown.
        page.model().navigate("second");
        QCOMPARE(page.Sent("provider-refresh"), 1u);

        // Visibility changes of elements that hold no quota line send nothing.
        auto* connections = page.named("ConnectionsCard");
        connections->setVisible(false);
        connections->setVisible(true);
        page.model().setConfirm(true);
        page.model().setConfirm(false);
        QCOMPARE(page.Sent("provider-refresh"), 1u);

        // The catalogue, then the connection again: shown again, refreshed again.
        page.model().navigate("");
        page.model().navigate("second");
        QCOMPARE(page.Sent("provider-refresh"), 2u);
        page.send.ReplyLast(Reply());

        // A connection without a quota hides the line; the next one with a quota refreshes.
        page.model().navigate("local");
        QVERIFY(!page.shown("QuotaDetails"));
        page.model().navigate("first");
        QCOMPARE(page.Sent("provider-refresh"), 3u);
        page.send.ReplyLast(Reply());

        // The section hidden and shown again (the panel's own visibility) refreshes too.
        page.panel()->setVisible(false);
        page.panel()->setVisible(true);
        QCOMPARE(page.Sent("provider-refresh"), 4u);
        page.send.ReplyLast(Reply());

        // Another model on the panel, showing a connection with a quota: refreshed at once.
        page.replaceModel(State(1, {Openai("third")}), "third");
        QCOMPARE(page.Sent("provider-refresh"), 5u);
        QCOMPARE(page.send.Last().Command.connection, std::string("third"));
        page.send.ReplyLast(Reply());
        // One on the catalogue step: nothing to refresh.
        page.replaceModel(State(1, {Openai("fourth")}));
        QCOMPARE(page.Sent("provider-refresh"), 5u);
    }

    // Enter in the model-name box adds the model; another connection starts with an empty box.
    void AddModelByName() {
        PanelWindow page(State(1, {Connection("o", "anthropic", "ok", {Model("alpha", true)}),
                                   Connection("p", "mistral", "ok", {Model("beta", true)})}));
        page.model().navigate("o");
        QTRY_VERIFY(page.shown("NewModel"));
        auto* box = page.shown("NewModel");
        box->forceActiveFocus();
        for (const char c : std::string_view("gamma")) QTest::keyClick(page.window(), c);
        QTest::keyClick(page.window(), Qt::Key_Return);
        QCOMPARE(page.Sent("provider-add-model"), 1u);
        QCOMPARE(page.send.Last().Command.text, std::string("gamma"));
        page.send.ReplyLast(Reply(
            State(2, {Connection("o", "anthropic", "ok", {Model("alpha", true), Model("gamma")}),
                      Connection("p", "mistral", "ok", {Model("beta", true)})})));
        QCOMPARE(box->property("text").toString(), QString());
        for (const char c : std::string_view("half")) QTest::keyClick(page.window(), c);
        page.model().navigate("p");
        QCOMPARE(box->property("text").toString(), QString());
        QCOMPARE(page.model().newModel(), QString());
    }

    // "Disconnect" asks first; "Cancel" brings the status row back.
    void DisconnectAsksFirst() {
        PanelWindow page(State(1, {Openai("o", {Model("m", true)})}));
        page.model().navigate("o");
        QTRY_VERIFY(page.shown("DisconnectButton"));
        Click(page.window(), page.shown("DisconnectButton"));
        QVERIFY(page.model().confirm());
        QVERIFY(!page.shown("StatusRow"));
        QVERIFY(page.shown("DisconnectConfirmation"));
        QCOMPARE(page.send.Count(), 1u);  // the quota's refresh only
        QAccessibleInterface* keep =
            QAccessible::queryAccessibleInterface(page.shown("KeepConnection"));
        QCOMPARE(keep->text(QAccessible::Name), QStringLiteral("Cancel"));
        keep->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!page.model().confirm());
        QVERIFY(page.shown("StatusRow"));
        QCOMPARE(page.send.Count(), 1u);
    }
};

int RunProviderPanelTests(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<LayoutTest>();
    tests.Run<PanelTest>();
    return tests.Failures();
}

#include "provider_panel_tests.moc"
