#pragma once

// Follows the main window so that it reopens where it was left: remembers its
// last normal bounds, puts a stored placement back before the window first
// shows (fitted to the screens attached now) and writes the placement into the
// workspace record when asked. Positions are physical pixels (logical × the
// screen's device pixel ratio), sizes device-independent units.
//
//     WindowPlacementTracker tracker(*window);
//     tracker.Apply(store.Restore().Placement);   // before the first show
//     ...
//     tracker.Capture(shell.Workspace());          // then save window.json
//
// Lives as long as the window and only on the interface thread.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <optional>
#include <vector>

#include "brelk/desktop/window_placement_rules.hpp"
#include "brelk/desktop/workspace_tabs.hpp"

class QScreen;
class QWindow;

namespace brelk::desktop {

class WindowPlacementTracker final : public QObject {
    Q_OBJECT

  public:
    explicit WindowPlacementTracker(QWindow& window, QObject* parent = nullptr);

    // Sizes and places the window for the stored placement; nothing without one.
    // A maximized placement maximizes once the window first shows.
    void Apply(const std::optional<WindowPlacement>& placement);
    // Writes the placement into the record: the last normal bounds and whether the
    // window counts as maximized; the record stays as it is when nothing is known.
    void Capture(WorkspaceTabs& workspace);

    // The screens attached now, in the platform's order.
    static std::vector<ScreenArea> ScreenAreas();
    // A point of Qt's device-independent space in physical pixels of `screen`, and back.
    static QPoint ToPhysical(QPoint logical, const QScreen* screen);
    static QPoint ToLogical(QPoint physical, const QScreen* screen);

    const std::optional<WindowPlacement>& RememberedNormal() const noexcept { return normal_; }
    bool CountsAsMaximized() const noexcept { return maximized_; }

  private:
    void ApplyRestoredState();
    void RememberNormal();
    void OnStateChanged(Qt::WindowState state);
    void OnPropertyChanged();

    QPointer<QWindow> window_;
    std::optional<WindowPlacement> normal_;
    bool maximized_ = false;
    bool applied_ = false;
    QMetaObject::Connection opened_;
};

}  // namespace brelk::desktop
