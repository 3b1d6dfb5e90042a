// The placement tracker over an offscreen window: applying a stored placement before the
// first show, following the window's states and writing the placement back.

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "lifetime_test_support.hpp"
#include "window_placement_tracker.hpp"

using namespace brelk::desktop;
using namespace brelk;

namespace {

// A window as the program makes its main window: a size to start with and a minimum.
struct Tracked {
    QWindow window;
    WindowPlacementTracker tracker{window};

    Tracked() {
        window.setMinimumSize(QSize(300, 200));
        window.resize(640, 480);
    }
    QRect Screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    void Show() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

WindowPlacement Captured(WindowPlacementTracker& tracker,
                         std::optional<WindowPlacement> stored = std::nullopt) {
    WorkspaceTabs workspace;
    workspace.Placement = stored;
    tracker.Capture(workspace);
    return workspace.Placement.value_or(WindowPlacement{-1, -1, -1, -1, false});
}

}  // namespace

void PlacementTrackerTest::aStoredPlacementThatFitsIsAppliedExactly() {
    Tracked t;
    QVERIFY(t.Screen().width() >= 700 && t.Screen().height() >= 500);
    t.tracker.Apply(WindowPlacement{50, 40, 600, 400, false});
    QCOMPARE(t.window.geometry(), QRect(50, 40, 600, 400));
    QVERIFY(!t.window.isVisible());
    t.Show();
    QCOMPARE(t.window.geometry(), QRect(50, 40, 600, 400));
    QCOMPARE(t.window.windowStates(), Qt::WindowNoState);
    QCOMPARE(Captured(t.tracker), (WindowPlacement{50, 40, 600, 400, false}));

    // Moves and resizes in the normal state are followed, also once the window is hidden.
    t.window.setGeometry(QRect(60, 70, 500, 300));
    t.window.hide();
    QCOMPARE(Captured(t.tracker), (WindowPlacement{60, 70, 500, 300, false}));
}

void PlacementTrackerTest::aPlacementTooLargeOrOffScreenIsFitted() {
    Tracked t;
    const QRect screen = t.Screen();
    t.tracker.Apply(WindowPlacement{screen.x() + 100, screen.y() + 50, 5000, 5000, false});
    QCOMPARE(t.window.geometry(), screen);

    Tracked away;
    away.tracker.Apply(
        WindowPlacement{-3000, screen.y() + 20, 400, 0, false});  // height 0: the minimum
    QCOMPARE(away.window.geometry(), QRect(screen.x(), screen.y() + 20, 400, 200));
    QCOMPARE(*away.tracker.RememberedNormal(),
             (WindowPlacement{screen.x(), screen.y() + 20, 400, 200, false}));

    // Nothing stored: the window keeps the size it was made with.
    Tracked kept;
    kept.tracker.Apply(std::nullopt);
    QCOMPARE(kept.window.size(), QSize(640, 480));
    QVERIFY(!kept.tracker.RememberedNormal());
}

void PlacementTrackerTest::nothingStoredAndNeverShownLeavesTheRecordEmpty() {
    QWindow window;  // never sized, never shown
    WindowPlacementTracker tracker(window);
    WorkspaceTabs workspace;
    tracker.Capture(workspace);
    QVERIFY(!workspace.Placement);
    // A stored placement stays when nothing newer is known.
    workspace.Placement = WindowPlacement{1, 2, 800, 600, false};
    tracker.Capture(workspace);
    QCOMPARE(*workspace.Placement, (WindowPlacement{1, 2, 800, 600, false}));
}

void PlacementTrackerTest::aMaximizedPlacementMaximizesOnOpeningAndKeepsTheNormalBounds() {
    Tracked t;
    t.tracker.Apply(WindowPlacement{50, 40, 600, 400, true});
    QCOMPARE(t.window.geometry(), QRect(50, 40, 600, 400));
    QCOMPARE(t.window.windowStates(), Qt::WindowNoState);  // not before it opens
    t.Show();
    QTRY_COMPARE(t.window.windowStates(), Qt::WindowMaximized);
    QVERIFY(t.tracker.CountsAsMaximized());
    // Maximized at exit: the last normal bounds, maximized.
    QCOMPARE(Captured(t.tracker), (WindowPlacement{50, 40, 600, 400, true}));

    // Leaving the maximized state returns to the normal bounds and clears the flag.
    t.window.showNormal();
    QTRY_COMPARE(t.window.windowStates(), Qt::WindowNoState);
    QTRY_COMPARE(t.window.geometry(), QRect(50, 40, 600, 400));
    QCOMPARE(Captured(t.tracker), (WindowPlacement{50, 40, 600, 400, false}));
}

void PlacementTrackerTest::minimizingKeepsWhetherTheWindowWasMaximized() {
    Tracked t;
    t.tracker.Apply(WindowPlacement{50, 40, 600, 400, false});
    t.Show();
    t.window.showMinimized();
    QTRY_VERIFY(t.window.windowStates() & Qt::WindowMinimized);
    QCOMPARE(Captured(t.tracker), (WindowPlacement{50, 40, 600, 400, false}));

    t.window.showMaximized();
    QTRY_COMPARE(t.window.windowStates(), Qt::WindowMaximized);
    t.window.showMinimized();
    QTRY_VERIFY(t.window.windowStates() & Qt::WindowMinimized);
    QCOMPARE(Captured(t.tracker), (WindowPlacement{50, 40, 600, 400, true}));
}

void PlacementTrackerTest::physicalPixelsFollowTheScreensRatio() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    QCOMPARE(WindowPlacementTracker::ToPhysical(origin + QPoint(10, 20), screen),
             origin + QPoint(qRound(10 * ratio), qRound(20 * ratio)));
    QCOMPARE(WindowPlacementTracker::ToLogical(
                 origin + QPoint(qRound(10 * ratio), qRound(20 * ratio)), screen),
             origin + QPoint(10, 20));
    const auto areas = WindowPlacementTracker::ScreenAreas();
    QCOMPARE(areas.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    const QRect available = screen->availableGeometry();
    QCOMPARE(areas[0].Width, qRound(available.width() * ratio));
    QCOMPARE(areas[0].Height, qRound(available.height() * ratio));
    QCOMPARE(areas[0].Scaling, ratio);

    // A stored corner in physical pixels lands at its logical place; the size stays in units.
    Tracked t;
    const QPoint corner =
        WindowPlacementTracker::ToPhysical(available.topLeft() + QPoint(20, 10), screen);
    t.tracker.Apply(WindowPlacement{corner.x(), corner.y(), 320, 240, false});
    QCOMPARE(t.window.position(), available.topLeft() + QPoint(20, 10));
    QCOMPARE(t.window.size(), QSize(320, 240));
    t.Show();
    QCOMPARE(Captured(t.tracker), (WindowPlacement{corner.x(), corner.y(), 320, 240, false}));
}
