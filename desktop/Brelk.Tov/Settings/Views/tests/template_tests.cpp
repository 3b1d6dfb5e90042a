// Tests of the settings tab's page bound to the real model, offscreen: one highlighted section
// button and one visible section at a time, hosted views kept while hidden, the General column's
// width, wrapping section buttons, and what the portable edition hides. Run one class by name:
// brelk-tov-settings-views-tests TemplateTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "local_network.hpp"
#include "settings_rig.hpp"
#include "test_runner.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_SettingsViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ProviderViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

namespace {

const char* const kButtons[] = {"GeneralSettingsTabButton", "ProjectSettingsTabButton",
                                "PermissionsSettingsTabButton", "ProvidersSettingsTabButton",
                                "UsageSettingsTabButton"};
const char* const kSections[] = {"GeneralSection", "ProjectSection", "PermissionsSection", "ProvidersSection",
                                 "UsageSection"};

// The page in a window over the rig's settings tab.
struct Shown {
    Rig rig;
    theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
    QQmlApplicationEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* page = nullptr;

    explicit Shown(int width = 1000, TovMode mode = TovMode::Isolated) : rig(mode) {
        rig.link.replies["storage-stats"] = ReplyWith(StorageReply(2048));
        auto& settings = rig.Make();
        theme::prepare(engine, network);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Brelk.SettingsViews
Window {
    id: root
    required property SettingsViewModel settings
    width: 1000; height: 900; visible: true
    SettingsTemplate { objectName: "page"; anchors.fill: parent; model: root.settings }
})",
                          QUrl());
        if (!component.isReady()) qWarning() << component.status() << component.errors();
        auto* object = component.createWithInitialProperties(
            {{"settings", QVariant::fromValue(static_cast<QObject*>(&settings))}});
        if (!object) qWarning() << component.errors();
        window.reset(qobject_cast<QQuickWindow*>(object));
        window->setWidth(width);
        page = window->findChild<QQuickItem*>("page");
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning() << "the window was never shown";
    }

    SettingsViewModel& Settings() { return *rig.settings; }
    QQuickItem* Find(const char* name) const { return page->findChild<QQuickItem*>(name); }

    QStringList Primary() const {
        QStringList chosen;
        for (const char* name : kButtons)
            if (Find(name)->property("classes").toStringList().contains("primary")) chosen << name;
        return chosen;
    }
    QStringList VisibleSections() const {
        QStringList shown;
        for (const char* name : kSections)
            if (Find(name)->isVisible()) shown << name;
        return shown;
    }
};

}  // namespace

class TemplateTest : public QObject {
    Q_OBJECT

  private slots:
    void oneSectionAtATime() {
        Shown shown;
        QCOMPARE(shown.Primary(), QStringList{"ProvidersSettingsTabButton"});
        QCOMPARE(shown.VisibleSections(), QStringList{"ProvidersSection"});
        for (int section = 0; section < 5; ++section) {
            QMetaObject::invokeMethod(shown.Find(kButtons[section]), "clicked");
            QCOMPARE(shown.Settings().section(), section);
            QCOMPARE(shown.Primary(), QStringList{kButtons[section]});
            QCOMPARE(shown.VisibleSections(), QStringList{kSections[section]});
        }
    }

    void hostedViewsAreBuiltOnceAndKept() {
        Shown shown;
        QQuickItem* usage = shown.Find("UsageSection");
        QQuickItem* general = shown.Find("GeneralSection");
        QVERIFY(usage && general);  // built with the page, though hidden
        shown.Settings().usageSection();
        shown.Settings().generalSection();
        QCOMPARE(shown.Find("UsageSection"), usage);
        QCOMPARE(shown.Find("GeneralSection"), general);
    }

    void generalColumnKeepsLeftAndNarrow() {
        Shown shown(1400);
        shown.Settings().generalSection();
        QQuickItem* save = shown.Find("Save");
        const QPointF at = save->mapToItem(shown.Find("GeneralSection"), QPointF(0, 0));
        QCOMPARE(at.x(), 0.0);
        QQuickItem* language = shown.Find("Language");
        QVERIFY(language->width() <= 540);
        QVERIFY(language->width() > 400);
        const QPointF right = language->mapToItem(shown.Find("GeneralSection"), QPointF(language->width(), 0));
        QVERIFY(right.x() <= 540);
    }

    void narrowWindowWrapsTheSectionButtons() {
        Shown shown(260);
        QQuickItem* first = shown.Find(kButtons[0]);
        QQuickItem* last = shown.Find(kButtons[4]);
        QVERIFY(last->y() > first->y());
        QVERIFY(last->x() + last->width() <= shown.Find("SectionButtons")->width() + 0.5);
    }

    void statisticsFillTheStorageCard() {
        Shown shown;
        QVERIFY(!shown.Find("StorageBreakdown")->isVisible());
        shown.Settings().generalSection();
        QCOMPARE(shown.Find("StorageTotal")->property("text").toString(), QStringLiteral("2.0 KB"));
        QVERIFY(shown.Find("StorageBreakdown")->isVisible());
    }

    void resetConfirmationTakesTheDangerZonesPlace() {
        Shown shown;
        shown.Settings().generalSection();
        QVERIFY(shown.Find("DangerZone")->isVisible());
        QVERIFY(!shown.Find("ResetConfirmation")->isVisible());
        QMetaObject::invokeMethod(shown.Find("FullReset"), "clicked");
        QVERIFY(!shown.Find("DangerZone")->isVisible());
        QVERIFY(shown.Find("ResetConfirmation")->isVisible());
        QMetaObject::invokeMethod(shown.Find("CancelReset"), "clicked");
        QVERIFY(shown.Find("DangerZone")->isVisible());
    }

    void portableHidesAutostartAndUpdates() {
        Shown portable(1000, TovMode::Portable);
        portable.Settings().generalSection();
        QVERIFY(!portable.Find("Autostart")->isVisible());
        QVERIFY(portable.Find("StopOnExit")->isVisible());
        QVERIFY(!portable.Find("UpdateStatus")->isVisible());
        Shown installed;
        installed.Settings().generalSection();
        QVERIFY(installed.Find("Autostart")->isVisible());
        QVERIFY(installed.Find("UpdateStatus")->isVisible());
        QVERIFY(!installed.Find("CheckForUpdates")->isEnabled());
    }

    void controlsWriteTheModel() {
        Shown shown;
        shown.Settings().generalSection();
        auto* retention = shown.Find("Retention");
        QCOMPARE(retention->property("currentIndex").toInt(), 3);  // 90 days without a file
        QMetaObject::invokeMethod(retention, "activated", Q_ARG(int, 1));
        QCOMPARE(shown.Settings().Retention(), RetentionChoice{7});
        auto* language = shown.Find("Language");
        QMetaObject::invokeMethod(language, "activated", Q_ARG(int, 4));
        QCOMPARE(shown.Settings().Language().Code, std::string("ja"));
        auto* field = shown.Find("ContextWindow");
        QCOMPARE(field->property("text").toString(), QStringLiteral("400000"));
        field->setProperty("text", QStringLiteral("9000"));
        QMetaObject::invokeMethod(field, "textEdited");
        QCOMPARE(shown.Settings().contextWindow(), QStringLiteral("9000"));
    }
};

int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<TemplateTest>();
    return tests.Failures();
}

#include "template_tests.moc"
