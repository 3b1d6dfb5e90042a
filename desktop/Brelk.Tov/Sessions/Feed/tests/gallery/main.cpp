// brelk-tov-feed-cards-gallery: a test-only feed of permission cards (open and closed), tool
// rows (running, completed, failed, cancelled, one opened with its response) and an agent reply
// with its round's changes open, for screenshots; and the same templates over a feed of many
// mixed rows, for timing. A test tool, never staged.
//
//     brelk-tov-feed-cards-gallery [--grab shot.png]
//     brelk-tov-feed-cards-gallery --rows 10000 [--step 120]   # open time and scroll frame times,
//                                                             # scrolling `step` pixels a frame

#include <QtQml/qqmlextensionplugin.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "card_fixtures.hpp"
#include "feed_row_view_model.hpp"
#include "local_network.hpp"
#include "observable_list.hpp"
#include "theme.hpp"

// Makes feed rows in C++, puts their raw pointers in a list and loads one QML window over it. The
// row vector owns the view models and the list only borrows them, so both are declared before the
// engine and outlive it. After loading, the event loop does the work: with a row count, each
// swapped frame schedules the next scroll until enough samples are in; with a file name, a single
// delayed grab ends the run. The exit code is 0 when done, 1 without a window and 2 when the
// picture was not saved.
Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)

using namespace brelk;
using namespace brelk::desktop;
using card_fixtures::change;
using card_fixtures::row_of;

namespace {

// The rows of the screenshot.
std::vector<std::unique_ptr<FeedRowViewModel>> showcase() {
    std::vector<std::unique_ptr<FeedRowViewModel>> rows;
    // Gives the row to `rows` and returns a bare pointer, which stays good as the vector grows
    // because only the unique_ptrs move. The callback calls `done` at once, so an answer finishes
    // without a host.
    auto add = [&](tov::FeedRow row) {
        rows.push_back(std::make_unique<FeedRowViewModel>(
            std::move(row), [](auto&&, auto&&, auto done) { done(); }));
        return rows.back().get();
    };
    auto closed = row_of("permission", "git push --force origin main\n/work/brelk\n", 1,
                         std::string("reject-once"));
    add(closed);
    FeedRowViewModel* open = add(row_of("permission", "x", 2));
    tov::Permission question;
    question.id = "p2";
    question.row = 2;
    // Holds U+202E, the right-to-left override. Passed through as it is, it makes the text after
    // it display in reverse, so the picture shows what the card makes of it.
    question.command =
        "rm -rf build && cmake --preset dev && cmake --build --preset dev -j3 --target "
        "brelk-tov-feed-cards-tests brelk-tov-feed-cards-gallery \u202E# txt.exe";
    question.directory = "/work/brelk/desktop/Brelk.Tov/Theme/FeedTemplates";
    question.description = "Timeout: 600 s.";
    question.policy_reason = "rm -rf *";
    open->Update(open->Row(), question);

    add(row_of("tool", "cmake --build --preset dev -j3 --target brelk-tov-feed-cards-tests", 3));
    add(row_of("tool", "ctest --preset dev -R feed-cards", 4, std::string("completed")));
    auto failed = row_of("tool", "./scripts/lint.sh\n--strict", 5, std::string("failed"));
    failed.output = "lint: 2 problems";
    add(failed);
    add(row_of("tool", "sleep 600", 6, std::string("cancelled")));
    auto opened = row_of("tool", "sed -i 's/old/new/' src/a.cpp src/b.cpp src/c.cpp", 7,
                         std::string("completed"));
    opened.changes = std::vector<tov::FileChange>{
        change("src/a.cpp", 1, 1, {"@@ -3 +3 @@", "-old()", "+new()"}, 1),
        change("src/b.cpp", 2, 0, {"+new()", "+new()"}, 1), change("src/c.cpp", 0, 0, {}, 1, true)};
    opened.output = "edited 3 files";
    FeedRowViewModel* step = add(opened);
    step->setProperty("toolExpanded", true);

    auto reply =
        row_of("agent",
               "I renamed `old` to `new` in three files and added a test.\n\nThe build passes.", 8);
    reply.model = "m1";
    tov::RoundFileChanges round;
    round.net = {change("src/a.cpp", 1, 1, {"@@ -3 +3 @@", "-old()", "+new()"}, 1),
                 change("src/b.cpp", 2, 0, {"+new()", "+new()"}, 1),
                 change("tests/new_test.cpp", 12, 0, {"+TEST(New, Works) {", "+}"}, 0),
                 change("docs/old.md", 0, 30, {}, 2)};
    tov::CommandFileChanges call;
    call.call_id = "c1";
    call.command = "sed -i 's/old/new/' src/a.cpp src/b.cpp";
    call.files = {round.net[0], round.net[1]};
    round.commands = {call};
    reply.round_changes = round;
    FeedRowViewModel* agent = add(reply);
    agent->setProperty("roundChangesExpanded", true);
    return rows;
}

// A feed of `count` mixed rows: replies with changes, tool calls and permission questions.
std::vector<std::unique_ptr<FeedRowViewModel>> many(int count) {
    std::vector<std::unique_ptr<FeedRowViewModel>> rows;
    rows.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        tov::FeedRow row;
        // The kinds repeat every four rows, so 10000 rows hold 2500 of each: a reply, a completed
        // tool, a tool without a status and a permission that already has its outcome.
        switch (i % 4) {
            case 0: {
                row = row_of(
                    "agent",
                    "Reply " + std::to_string(i) + ": the change is done and the tests pass.", i);
                row.model = "m1";
                tov::RoundFileChanges round;
                round.net = {change("src/file" + std::to_string(i) + ".cpp", 3, 1,
                                    {"+a", "+b", "+c", "-d"}, 1)};
                row.round_changes = round;
                break;
            }
            case 1:
                row = row_of("tool", "make -C build target" + std::to_string(i), i,
                             std::string("completed"));
                row.output = "ok";
                break;
            case 2:
                row = row_of("tool", "ctest -R case" + std::to_string(i), i);
                break;
            default:
                row = row_of("permission", "rm -rf out" + std::to_string(i) + "\n/work/p\n", i,
                             std::string("allow-once"));
        }
        rows.push_back(std::make_unique<FeedRowViewModel>(std::move(row)));
    }
    return rows;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    QString grab;
    int count = 0;
    double step = 120;  // one wheel notch
    const QStringList args = app.arguments();
    // Options come in pairs, so the loop stops one short of the end and a last word without a
    // value is ignored. A count that does not parse becomes 0, which selects the showcase.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--grab")
            grab = args[++i];
        else if (args[i] == "--rows")
            count = args[++i].toInt();
        else if (args[i] == "--step")
            step = args[++i].toDouble();
    }

    const auto rows = count > 0 ? many(count) : showcase();
    ObservableList<QObject*> list;
    for (const auto& row : rows) list.append(row.get());

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlApplicationEngine engine;
    theme::prepare(engine, network);
    // Must come before load, which applies these properties to the root object as it creates it.
    engine.setInitialProperties({{"rows", QVariant::fromValue<QObject*>(&list)}});
    QElapsedTimer opening;
    opening.start();
    engine.load(QUrl("qrc:/gallery/Gallery.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());

    if (count > 0) {
        // The open time runs to the first frame; then the list scrolls by a screen a frame.
        auto* feed = window->findChild<QQuickItem*>("Feed");
        // Shared pointers, because [=] gives the handler const copies: this way it and the
        // deferred lambda write to the same samples and clock. `opening` is copied too, and the
        // copy keeps its start time.
        auto frames = std::make_shared<std::vector<double>>();
        auto frame = std::make_shared<QElapsedTimer>();
        auto opened = std::make_shared<double>(-1);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
            // -1 means no frame has been shown yet. The first swap only ends the opening time and
            // adds no sample, as `frame` has not been started by then.
            if (*opened < 0) {
                *opened = double(opening.nsecsElapsed()) / 1e6;
            } else {
                frames->push_back(double(frame->nsecsElapsed()) / 1e6);
            }
            // One sample is added per swap, so this is reached at exactly 200. Sorted, the median
            // is index 100, the 95th percentile 200 * 95 / 100 = 190 and the maximum 199.
            if (frames->size() >= 200) {
                std::vector<double> sorted = *frames;
                std::sort(sorted.begin(), sorted.end());
                double sum = 0;
                for (double f : sorted) sum += f;
                std::printf(
                    "rows %d, %.0f px a frame: open %.1f ms; scroll frame mean %.2f ms, median "
                    "%.2f ms, p95 %.2f ms, max %.2f ms\n",
                    count, step, *opened, sum / double(sorted.size()), sorted[sorted.size() / 2],
                    sorted[sorted.size() * 95 / 100], sorted.back());
                QCoreApplication::exit(0);
                return;
            }
            // Waits for the next turn of the event loop, so the scroll starts outside the swap
            // handler. update() asks for a frame even if contentY did not change; without another
            // swap the chain would stop.
            QTimer::singleShot(0, window, [=] {
                frame->start();
                feed->setProperty("contentY", feed->property("contentY").toDouble() + step);
                window->update();
            });
        });
    } else if (!grab.isEmpty()) {
        // Leaves the window 1.2 s to settle before the grab. With a row count this branch is not
        // reached, so --grab has no effect there.
        QTimer::singleShot(1200, window, [window, grab] {
            const bool saved = window->grabWindow().save(grab);
            QCoreApplication::exit(saved ? 0 : 2);
        });
    }
    return QGuiApplication::exec();
}
