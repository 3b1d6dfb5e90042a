/*
 * Carries a window's placement from the stored record to the window and back. Apply sets the
 * normal bounds before the first show, a queued call after the window opens maximizes it if
 * needed, and from then on the signal handlers keep normal_ and maximized_ current until Capture
 * writes them out. The two are kept apart so that a maximized window still remembers the bounds it
 * returns to. Corners are stored in physical pixels, sizes in logical units.
 */
#include "window_placement_tracker.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace brelk::desktop {

namespace {

// Qt combines states as flags, so a window can be minimized and maximized at once; a single one of
// these bits rules out normal bounds.
bool normalState(Qt::WindowStates states) {
    return !(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

// The physical screen whose area holds the point, else the window's own.
QScreen* screenAt(QPoint physical, QScreen* fallback) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const double ratio = WindowPlacementRules::Scale(screen->devicePixelRatio());
        // Built as ToPhysical maps points: the origin stays unscaled and only the size grows. A
        // 1920 by 1080 logical screen at ratio 1.5 covers 2880 by 1620 here.
        const QRect native(logical.topLeft(),
                           QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                                 static_cast<int>(std::lround(logical.height() * ratio))));
        if (native.contains(physical)) return screen;
    }
    return fallback;
}

}  // namespace

WindowPlacementTracker::WindowPlacementTracker(QWindow& window, QObject* parent)
    : QObject(parent), window_(&window) {
    connect(&window, &QWindow::windowStateChanged, this, &WindowPlacementTracker::OnStateChanged);
    for (auto changed :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(&window, changed, this, &WindowPlacementTracker::OnPropertyChanged);
    connect(&window, &QWindow::activeChanged, this, &WindowPlacementTracker::OnPropertyChanged);
    connect(&window, &QWindow::screenChanged, this, &WindowPlacementTracker::OnPropertyChanged);
    // Once the window has opened: the show has finished by the time the queued call runs.
    opened_ = connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
        // Several shows may queue several calls before the first one runs; applied_ lets just the
        // first take effect.
        if (visible)
            QMetaObject::invokeMethod(this, &WindowPlacementTracker::ApplyRestoredState,
                                      Qt::QueuedConnection);
    });
}

// Scales the offset from the screen's origin, not the point itself. On a screen at (1920, 0) with
// ratio 1.5, logical (2020, 50) has offset (100, 50), which becomes (150, 75) and gives (2070,
// 75).
QPoint WindowPlacementTracker::ToPhysical(QPoint logical, const QScreen* screen) {
    if (!screen) return logical;
    const double ratio = WindowPlacementRules::Scale(screen->devicePixelRatio());
    const QPoint origin = screen->geometry().topLeft();
    const QPointF offset = QPointF(logical - origin) * ratio;
    return origin + QPoint(WindowPlacementRules::RoundToInt32(offset.x()),
                           WindowPlacementRules::RoundToInt32(offset.y()));
}

// The inverse of ToPhysical, needing the same screen: (2070, 75) on that screen goes back to
// (2020, 50).
QPoint WindowPlacementTracker::ToLogical(QPoint physical, const QScreen* screen) {
    if (!screen) return physical;
    const double ratio = WindowPlacementRules::Scale(screen->devicePixelRatio());
    const QPoint origin = screen->geometry().topLeft();
    const QPointF offset = QPointF(physical - origin) / ratio;
    return origin + QPoint(WindowPlacementRules::RoundToInt32(offset.x()),
                           WindowPlacementRules::RoundToInt32(offset.y()));
}

std::vector<ScreenArea> WindowPlacementTracker::ScreenAreas() {
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const double ratio = WindowPlacementRules::Scale(screen->devicePixelRatio());
        const QRect available = screen->availableGeometry();
        const QPoint corner = ToPhysical(available.topLeft(), screen);
        // Corner and size are both physical here, unlike a stored placement, so the ratio goes
        // along for comparing the two.
        areas.push_back({corner.x(), corner.y(),
                         WindowPlacementRules::RoundToInt32(available.width() * ratio),
                         WindowPlacementRules::RoundToInt32(available.height() * ratio),
                         screen->devicePixelRatio()});
    }
    return areas;
}

void WindowPlacementTracker::RememberNormal() {
    if (!window_) return;
    const double width = window_->width();
    const double height = window_->height();
    // A window without a size yet leaves the earlier bounds in place.
    if (!std::isfinite(width) || width <= 0 || !std::isfinite(height) || height <= 0) return;
    const QPoint corner = ToPhysical(window_->position(), window_->screen());
    // The flag is always false here; Capture fills it in from maximized_.
    normal_ = WindowPlacement{corner.x(), corner.y(), width, height, false};
}

void WindowPlacementTracker::Apply(const std::optional<WindowPlacement>& placement) {
    if (!placement || !window_) return;
    const auto screens = ScreenAreas();
    // Negative or oversized values are expected here. In the tests a width of 5000 shrinks to the
    // screen, and height 0 with a minimum of 200 becomes 200.
    WindowPlacement fitted = WindowPlacementRules::Fit(*placement, screens, window_->minimumWidth(),
                                                       window_->minimumHeight());
    // Just noted for now: ApplyRestoredState maximizes once the window is open, so the window
    // first takes its normal bounds.
    maximized_ = placement->Maximized;
    fitted.Maximized = false;
    normal_ = fitted;
    // An explicit position: the toolkit does not centre the window.
    const QPoint corner =
        ToLogical({fitted.X, fitted.Y}, screenAt({fitted.X, fitted.Y}, window_->screen()));
    // The size is already in logical units and is only rounded; the corner alone needs converting.
    window_->resize(static_cast<int>(std::lround(fitted.Width)),
                    static_cast<int>(std::lround(fitted.Height)));
    window_->setPosition(corner);
}

void WindowPlacementTracker::ApplyRestoredState() {
    if (applied_) return;
    // From here on OnStateChanged follows the window, including the change made below.
    applied_ = true;
    disconnect(opened_);
    if (!window_) return;
    // A normal window is read back, since the window system may have placed it elsewhere. A
    // maximized one keeps the bounds from Apply.
    if (!maximized_)
        RememberNormal();
    else
        window_->setWindowStates(Qt::WindowMaximized);
}

void WindowPlacementTracker::OnStateChanged(Qt::WindowState state) {
    // Showing a window reports the normal state first: the stored state is applied after that.
    if (!applied_) return;
    // Minimized and full screen leave the flag alone, so a window minimized from maximized is
    // still saved as maximized.
    if (state == Qt::WindowNoState || state == Qt::WindowMaximized)
        maximized_ = state == Qt::WindowMaximized;
    if (state == Qt::WindowNoState) RememberNormal();
}

void WindowPlacementTracker::OnPropertyChanged() {
    // The visibility test matters during Apply: its resize comes before setPosition, and following
    // it would record the new size with the old corner.
    if (window_ && window_->isVisible() && normalState(window_->windowStates())) RememberNormal();
}

void WindowPlacementTracker::Capture(WorkspaceTabs& workspace) {
    // Visibility isn't required here, so a hidden window's latest bounds are still read. When
    // maximized or minimized, normal_ keeps the last normal bounds.
    if (window_ && normalState(window_->windowStates())) RememberNormal();
    // With no bounds known, the stored placement is the fallback; with neither, the record stays
    // empty.
    std::optional<WindowPlacement> placement = normal_ ? normal_ : workspace.Placement;
    if (!placement) return;
    placement->Maximized = maximized_;
    workspace.Placement = placement;
}

}  // namespace brelk::desktop
