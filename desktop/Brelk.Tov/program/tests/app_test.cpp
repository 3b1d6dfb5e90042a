// The preparation screen's view model, the application object over a real host and
// over hosts that fail or never answer, the request watcher and the mark's pixels.

#include "app.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <sstream>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "desktop_instance.hpp"
#include "desktop_lifetime.hpp"
#include "file_tab_view_model.hpp"
#include "history_view_model.hpp"
#include "loading_mark.hpp"
#include "local_network.hpp"
#include "program.hpp"
#include "qml_plugins.hpp"
#include "qt_log_bridge.hpp"
#include "session_tab_view_model.hpp"
#include "shell_view_model.hpp"
#include "theme.hpp"

using namespace brelk::desktop;
namespace fs = std::filesystem;

namespace {

// The expected texts are written out here instead of being read from the text table, so a changed
// wording makes the tests fail.
const QString kLoading = QString::fromUtf8("Loading workspace…");
const QString kFailedPrefix = QStringLiteral("Could not prepare the build. ");

// Writes a file together with its missing parent folders. The mode is set afterwards and replaces
// all permission bits, so the umask has no say; files that are to be run need owner_all instead of
// the default.
void put(const fs::path& path, std::string_view text,
         fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    brelk::test_support::write_text(path, text);
    fs::permissions(path, mode);
}

}  // namespace

// Drives the view model alone, without an application object or host. The work merely stores its
// completion, so the test decides when and how often a run ends.
class PreparationTest : public QObject {
    Q_OBJECT
  private slots:
    void failureShowsTheMessageAndRetryStartsOver() {
        int runs = 0;
        // Holds the completion of the latest run. Calling it leaves it in place, which is what
        // lets the test complete the same run twice.
        PreparationViewModel::Done pending;
        std::vector<std::string> reported;
        PreparationViewModel preparation(
            nullptr, [&](PreparationViewModel::Done done) { ++runs, pending = std::move(done); },
            [&](const brelk::Error& failure) { reported.push_back(failure.message); });
        QSignalSpy finished(&preparation, &PreparationViewModel::finished);
        QCOMPARE(preparation.status(), kLoading);
        QCOMPARE(preparation.retryText(), QStringLiteral("Retry"));

        preparation.run();
        preparation.run();  // a run is going on: nothing more starts
        QCOMPARE(runs, 1);
        QVERIFY(preparation.running());
        // The completion works directly, without the event loop, so the checks below need no
        // waiting.
        pending(std::unexpected(brelk::Error::not_found("TOV host not found.")));
        // The first completion has ended the run, so this one returns early: finished() stays at
        // one emission and "late" reaches neither the status nor `reported`.
        pending(std::unexpected(brelk::Error::io("late")));  // a second completion is ignored
        QCOMPARE(finished.count(), 1);
        QVERIFY(preparation.failed());
        QCOMPARE(preparation.status(), kFailedPrefix + "TOV host not found.");
        QCOMPARE(reported, std::vector<std::string>{"TOV host not found."});

        // The second run overwrites `pending` with a completion that carries run number 2.
        preparation.retry();
        QCOMPARE(runs, 2);
        QVERIFY(!preparation.failed());
        QCOMPARE(preparation.status(), kLoading);
        // An empty Status is a success. It leaves the status line alone, which therefore still
        // shows the loading text.
        pending({});
        QCOMPARE(finished.count(), 2);
        QVERIFY(!preparation.failed());
        QCOMPARE(preparation.status(), kLoading);
    }
};

// A bundle whose desktop is a stand-in file and whose host is the real one, a
// failing script or one that waits until told to end.
class AppTest : public QObject {
    Q_OBJECT

    struct Run {
        // The order of the members matters: `data` is taken from `bundle` and `instance` from
        // `data`, while `app` comes last because it holds pointers to `options` and `instance` and
        // must be destroyed before them.
        brelk::test_support::HostBundle bundle{BRELK_TOV_HOST_PROGRAM};
        fs::path data = bundle.data_dir();
        LaunchOptions options;
        DesktopInstance instance{data};
        std::unique_ptr<App> app;

        // Without a script the bundle keeps the real host program; with one, the script takes its
        // place under the same path.
        explicit Run(std::optional<std::string> host_script = std::nullopt) {
            put(bundle.root() / "desktop" / "Brelk.Tov", "", fs::perms::owner_all);
            if (host_script) {
                // Removed first, so that the script becomes a file of its own instead of new
                // content in the existing one.
                fs::remove(bundle.host_program());
                put(bundle.host_program(), *host_script, fs::perms::owner_all);
            }
            fs::create_directories(data);
            // Leaves the data folder open to its owner alone, whatever the umask gave it.
            fs::permissions(data, fs::perms::owner_all);
            TovPaths paths{data.string(), TovMode::Portable, bundle.socket_path().string()};
            // The services not named here, such as the log, the analytics and the motion query,
            // keep their defaults, so these tests run the application object without them.
            app = std::make_unique<App>(App::Services{
                .Paths = paths,
                .Options = &options,
                .Instance = &instance,
                .Executable = (bundle.root() / "desktop" / "Brelk.Tov").string(),
            });
        }
        ~Run() {
            // The application goes before its host is stopped, while the bundle's folders still
            // exist, since members are destroyed after this body. A failed check returns from the
            // test function, so this cleanup runs then too.
            app.reset();
            Program::StopHost(data, std::chrono::seconds(10));
        }
        QString status() const { return app->Preparation()->status(); }
    };

  private slots:
    // Runs once before the tests of this class, so the look is in place before any of them makes a
    // window.
    void initTestCase() { theme::install(*qApp); }

    void preparationGivesWayToTheShellOnceTheHostServes() {
        Run run;
        const fs::path project = run.bundle.root().parent_path() / "project";
        fs::create_directories(project);
        // The application holds a pointer to these options, so a project set after its
        // construction but before Start() still counts.
        run.options.Project = project.string();
        // Made before Start(), so that the signal cannot be missed however early it comes.
        QSignalSpy shown(run.app.get(), &App::shellShown);
        QVERIFY(run.app->Start());
        auto* window = run.app->Window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->title(), QStringLiteral("Brelk TOV (Portable)"));
        // Start() returns while the preparation is still on screen; the shell replaces it later,
        // from the event loop.
        QCOMPARE(run.app->Content(), run.app->Preparation());
        // The wait is long because a real host process has to start and answer.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        QVERIFY(run.app->Shell());
        // The cast gives both sides of the comparison the same pointer type, which QCOMPARE needs.
        QCOMPARE(run.app->Content(), static_cast<QObject*>(run.app->Shell()));
        QVERIFY(!run.app->Preparation()->failed());
        // The shell watches the project and hears the host.
        QCOMPARE(run.app->Shell()->root(), QString::fromStdString(project.string()));
        // Polled separately, as the shell may be shown before it has heard from the host.
        QTRY_VERIFY_WITH_TIMEOUT(run.app->Shell()->canStopHost(), 20000);
        QVERIFY(brelk::test_support::read_host_json(run.data / "host.json"));
        // The window now holds the shell and the lifetime: without a tray (as offscreen),
        // closing it runs the shell's exit, which ends the program.
        QVERIFY(run.app->Lifetime());
        QVERIFY(window->isVisible());
        QSignalSpy exiting(run.app.get(), &App::exitRequested);
        // The first request to close is refused and starts the exit instead. Only after
        // exitRequested has come does the same question get a yes, as the last line of this test
        // checks.
        QVERIFY(!run.app->allowClose());
        QTRY_COMPARE_WITH_TIMEOUT(exiting.count(), 1, 20000);
        QVERIFY(run.app->Lifetime()->Exiting());
        QVERIFY(run.app->allowClose());
    }

    void aHostThatCannotStartFailsThePreparationAndClosingThenEnds() {
        // This host ends at once with code 3 and never serves.
        Run run("#!/bin/sh\nexit 3\n");
        QSignalSpy finished(run.app->Preparation(), &PreparationViewModel::finished);
        QVERIFY(run.app->Start());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 30000);
        QVERIFY(run.app->Preparation()->failed());
        // Only the beginning is compared, because the rest is the message of whatever step failed.
        QVERIFY2(run.status().startsWith(kFailedPrefix), qPrintable(run.status()));
        QVERIFY(run.app->Content() == run.app->Preparation());
        QSignalSpy exiting(run.app.get(), &App::exitRequested);
        // With the preparation over there is no work to wait for: the close is still refused, but
        // exitRequested is emitted within this very call, so the count is compared without
        // polling.
        QVERIFY(!run.app->allowClose());
        QCOMPARE(exiting.count(), 1);
    }

    void closingDuringThePreparationCancelsItAndThenEnds() {
        // A host that never serves; it ends once the bundle has gone.
        Run run("#!/bin/sh\nwhile [ -e \"$0\" ]; do sleep 0.05; done\n");
        QVERIFY(run.app->Start());
        // The close has to fall into a run that is going on; without this wait it could come
        // before the work has begun.
        QTRY_VERIFY_WITH_TIMEOUT(run.app->Preparation()->running(), 5000);
        QSignalSpy exiting(run.app.get(), &App::exitRequested);
        QVERIFY(!run.app->allowClose());  // the window stays while the work stops
        QTRY_COMPARE_WITH_TIMEOUT(exiting.count(), 1, 10000);
        // A cancelled preparation must not appear as a failed one.
        QVERIFY(!run.app->Preparation()->failed());
        QVERIFY(run.app->allowClose());
    }

    void aBackgroundStartKeepsTheWindowHiddenAndStill() {
        // The failing host is chosen on purpose: it brings the run to the one outcome that must
        // make a hidden window appear.
        Run run("#!/bin/sh\nexit 3\n");
        run.options.Background = true;
        QSignalSpy finished(run.app->Preparation(), &PreparationViewModel::finished);
        QVERIFY(run.app->Start());
        // Checked right after Start(), before the event loop has had a chance to deliver the
        // failure.
        QVERIFY(!run.app->Window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 30000);
        // A failure is shown, so that it is seen.
        QVERIFY(run.app->Window()->isVisible());
        // False is the starting value, so this shows that nothing switched motion on during the
        // run, even though the window has appeared.
        QVERIFY(!run.app->Preparation()->motionAllowed());
    }
};

// Loads the real main window and checks that moving the focus clears the selection of the text
// left behind.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void aSelectionShowsInOneTextAtATime() {
        // Declared before the engine and therefore destroyed after it, so the engine does not
        // outlive the factory it was prepared with.
        theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
        QQmlApplicationEngine engine;
        theme::prepare(engine, network);
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Tov/Window/MainWindow.qml")));
        // load() returns nothing; a window that failed to load shows as an empty list here.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->show();
        QQmlComponent component(&engine);
        // Both keep their selections when the focus leaves them: the window clears them.
        component.setData(
            "import QtQuick\nColumn { TextEdit { text: 'first reply'; persistentSelection: true } "
            "TextInput { text: 'a field'; persistentSelection: true } "
            "Rectangle { width: 10; height: 10; focus: true } }",
            QUrl("qrc:/selection.qml"));
        std::unique_ptr<QQuickItem> column(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(column, qPrintable(component.errorString()));
        // This sets the visual parent only. The unique_ptr still owns the column and, being
        // declared later, deletes it before the engine goes.
        column->setParentItem(window->contentItem());
        // The children come in the order of the QML text above: the TextEdit, the TextInput, the
        // Rectangle.
        auto* reply = column->childItems().at(0);
        auto* field = column->childItems().at(1);
        auto* plain = column->childItems().at(2);

        reply->forceActiveFocus();
        QMetaObject::invokeMethod(reply, "selectAll");
        QCOMPARE(reply->property("selectedText").toString(), QStringLiteral("first reply"));
        field->forceActiveFocus();
        // Polled, so the test also holds when the window clears the selection in a later turn of
        // the event loop.
        QTRY_COMPARE(reply->property("selectedText").toString(), QString());
        QMetaObject::invokeMethod(field, "selectAll");
        // An element that holds no text takes the focus: the field's selection goes too.
        plain->forceActiveFocus();
        QTRY_COMPARE(field->property("selectedText").toString(), QString());
    }
};

// Gives one window different view models in turn and counts the views in its item tree, so that
// both a missing view and one left behind are noticed.
class ContentViewTest : public QObject {
    Q_OBJECT

    // The items below `root` whose QML type name begins with `type`.
    static int count(QQuickItem* root, const char* type) {
        // The engine adds a suffix to the class name of a QML type, as in
        // "HistoryPanel_QMLTYPE_7", so only the beginning is compared. The root counts itself and
        // then adds the result of each child: a root that does not match, with two matching
        // children, gives 2.
        int found =
            QString::fromLatin1(root->metaObject()->className()).startsWith(QLatin1String(type))
                ? 1
                : 0;
        for (auto* child : root->childItems()) found += count(child, type);
        return found;
    }

  private slots:
    void eachViewModelShowsItsViewAndOthersAnEmptyPage() {
        theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
        QQmlApplicationEngine engine;
        theme::prepare(engine, network);
        // Made without log, work or failure callback; it is only displayed here and not run.
        PreparationViewModel preparation(nullptr, nullptr, nullptr);
        // Both callbacks do nothing, so the panel is shown without any host behind it and its
        // requests stay unanswered.
        HistoryViewModel history(
            [](const std::string&, bool, const brelk::common::CancellationToken&,
               HistoryViewModel::Reply) {},
            [](const brelk::tov::SavedSession&, std::function<void(brelk::Status)>) {});
        QObject unknown;
        // Must come before load(), as the engine hands these values to the root object while
        // creating it.
        engine.setInitialProperties(
            {{"viewModel", QVariant::fromValue(static_cast<QObject*>(&preparation))}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Brelk/Tov/Window/MainWindow.qml")));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        auto* root = window->contentItem();
        QCOMPARE(count(root, "PreparationView"), 1);
        QCOMPARE(count(root, "HistoryPanel"), 0);

        // Replaces the view model in the same window. The cast makes the variant hold a plain
        // QObject pointer, whatever the concrete class is.
        window->setProperty("viewModel", QVariant::fromValue(static_cast<QObject*>(&history)));
        // The new view is waited for first; once it is there, the old one must already be gone,
        // which is why the next check does not poll.
        QTRY_COMPARE(count(root, "HistoryPanel"), 1);
        QCOMPARE(count(root, "PreparationView"), 0);

        // Each command is answered with success on the spot, so the session view needs no host
        // either.
        SessionTabViewModel session("/p", "0123456789abcdef0123456789abcdef",
                                    [](const brelk::tov::TovCommand&, CommandDone done) {
                                        done(brelk::tov::CommandReply::success());
                                    });
        window->setProperty("viewModel", QVariant::fromValue(static_cast<QObject*>(&session)));
        QTRY_COMPARE(count(root, "SessionTabView"), 1);
        QCOMPARE(count(root, "HistoryPanel"), 0);

        // A picture opened from the Files pane shows in the image tab's view.
        ImageFileTabViewModel image("/p/logo.png", nullptr);
        window->setProperty("viewModel", QVariant::fromValue(static_cast<QObject*>(&image)));
        QTRY_COMPARE(count(root, "ImageFileView"), 1);
        QCOMPARE(count(root, "SessionTabView"), 0);

        // A bare QObject matches none of the known view models, so none of the four views may
        // remain.
        window->setProperty("viewModel", QVariant::fromValue(&unknown));
        QTRY_COMPARE(count(root, "HistoryPanel"), 0);
        QCOMPARE(count(root, "SessionTabView"), 0);
        QCOMPARE(count(root, "ImageFileView"), 0);
        QCOMPARE(count(root, "PreparationView"), 0);
    }
};

class QtLogBridgeTest : public QObject {
    Q_OBJECT
  private slots:
    void warningsAndAboveReachTheLogWhileTheBridgeLives() {
        // The log writes into this string, which is declared first because the sink keeps a
        // reference to it.
        std::ostringstream out;
        auto log = std::make_shared<spdlog::logger>(
            "test", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
        // Level and text alone, without time or logger name, so the whole output can be compared
        // exactly.
        log->set_pattern("[%l] %v");
        {
            // The inner scope ends the bridge before the last warning is sent. Diagnostics may be
            // null because the handler uses them for fatal messages only.
            QtLogBridge bridge(log, nullptr);
            // Debug and info messages are dropped by the bridge, so neither appears in the
            // expected text.
            qDebug("chatter");
            qInfo("more chatter");
            qWarning("Binding loop detected");
            qCritical("Cannot open file");
        }
        // The earlier handler is back by now, so this line must not be added to the log.
        qWarning("after the bridge");
        QCOMPARE(
            QString::fromStdString(out.str()),
            QStringLiteral("[warning] Qt: Binding loop detected\n[error] Qt: Cannot open file\n"));
    }
};

// Plays several desktops on one folder inside a single process: one holds the folder, the others
// leave requests for it.
class InstanceWatchTest : public QObject {
    Q_OBJECT
  private slots:
    void watchCallsAtOnceAndForEveryRequest() {
        brelk::test_support::TempDir tmp;
        DesktopInstance running(tmp.path());
        QVERIFY(running.Claim());
        // Forwards without claiming, and before anyone watches, so its request has to wait in the
        // folder.
        DesktopInstance early(tmp.path());
        QVERIFY(early.Forward("/p/early"));

        std::vector<std::optional<std::string>> seen;
        // The callback empties the waiting requests on each call and keeps their projects in order
        // of arrival. The QVERIFY inside returns from the lambda only, not from the test.
        auto watch = running.Watch([&] {
            auto taken = running.TakeRequests();
            QVERIFY(!taken.Failure);
            for (auto& request : taken.Requests) seen.push_back(request.Project);
        });
        // Compared without waiting: Watch() itself must have made the first call.
        QCOMPARE(seen.size(), 1u);  // the request written before the watcher
        QCOMPARE(seen[0], std::optional<std::string>("/p/early"));

        DesktopInstance second(tmp.path());
        // The folder is still held by `running`, so a second claim must fail while forwarding
        // works.
        QVERIFY(!second.Claim());
        // A request without a project is still delivered, and arrives as an empty optional.
        QVERIFY(second.Forward(std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2u, 5000);
        QCOMPARE(seen[1], std::nullopt);

        // Ends the watch; a later request can still be written, but no callback may follow.
        watch.reset();
        QVERIFY(second.Forward("/p/late"));
        // The absence of a call cannot be polled for, so the test gives a late one 200 ms to show
        // itself.
        QTest::qWait(200);
        QCOMPARE(seen.size(), 2u);
    }
};

// Draws the mark into images and compares pixels, so no window or running animation is needed.
class LoadingMarkPixelsTest : public QObject {
    Q_OBJECT

    static QImage render(double phi) {
        // `phi` is a time in seconds, while the painter takes a fraction of the cycle, hence the
        // division below. On the black ground any light the mark adds shows as a higher channel
        // value.
        QImage image(200, 242, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        theme::LoadingMarkPainter mark;
        mark.draw(painter, phi / theme::LoadingMarkMath::cycle_seconds);
        return image;
    }

  private slots:
    void stillAtCycleZeroBrightestAtAThirdOfASecond() {
        const QImage still = render(0);
        // The colour of the moving pulse, which must appear nowhere in the still picture. The
        // masks below drop the alpha byte, so only red, green and blue are compared.
        const QRgb pulse = qRgb(0xB3, 0xD8, 0xFF);
        for (int y = 0; y < still.height(); ++y)
            for (int x = 0; x < still.width(); ++x)
                QVERIFY2((still.pixel(x, y) & 0xFFFFFF) != (pulse & 0xFFFFFF),
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
        // The glow's strength rises from 30 at rest to 180 at 0.34 s; the pixel checks below look
        // for the same rise in the drawn image.
        QCOMPARE(theme::LoadingMarkMath::node_glow(0), 30);
        QCOMPARE(theme::LoadingMarkMath::node_glow(0.34), 180);

        // Above node A only its own glow reaches: brighter at 0.34 s, back to rest at 1.33 s.
        const QPoint above_a(55, 54 - 17 - 4);
        const QImage bright = render(0.34);
        const QImage rested = render(1.33);
        // The sampled point is (55, 33), as 54 - 17 - 4 = 33. The margin of 20 demands a visible
        // rise, not a rounding difference.
        QVERIFY(qBlue(bright.pixel(above_a)) > qBlue(still.pixel(above_a)) + 20);
        // Exact equality is asked for: at 1.33 s the glow must be fully back at its resting
        // strength.
        QCOMPARE(rested.pixel(above_a), still.pixel(above_a));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Every class may run alone: the window's views need the program's style in place.
    theme::install(app);
    // An optional first argument names the one class to run, for example "AppTest"; without it all
    // of them run.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int status = 0;
    // Takes each test object as a temporary that lives until the call ends, so one class is gone
    // before the next is made.
    auto run = [&](QObject&& test, const char* name) {
        // The count passed on is 1, so the test framework does not take the class name for the
        // name of a test function. Results are merged bit by bit: 1 and 2 failures give 3, and any
        // failure keeps the exit code from being zero.
        if (only.isEmpty() || only == QLatin1String(name)) status |= QTest::qExec(&test, 1, argv);
    };
    run(PreparationTest(), "PreparationTest");
    run(AppTest(), "AppTest");
    run(MainWindowTest(), "MainWindowTest");
    run(ContentViewTest(), "ContentViewTest");
    run(QtLogBridgeTest(), "QtLogBridgeTest");
    run(InstanceWatchTest(), "InstanceWatchTest");
    run(LoadingMarkPixelsTest(), "LoadingMarkPixelsTest");
    return status;
}

#include "app_test.moc"
