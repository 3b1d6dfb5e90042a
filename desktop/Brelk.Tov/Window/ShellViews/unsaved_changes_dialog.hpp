#pragma once

// The question asked before tabs with unsaved files close: a modal window over the main window
// listing their titles, answered Cancel (also Escape or closing it), Save or Discard changes.
//
//     UnsavedChangesDialog::Ask(window, {"notes.md"}, [](UnsavedChangesDecision d) { ... });

#include <QStringList>
#include <functional>

#include "shell_roles.hpp"

class QQuickWindow;

namespace brelk::desktop {

class UnsavedChangesDialog {
  public:
    // Answers exactly once, on this thread; Cancel at once when the window has no QML engine.
    static void Ask(QQuickWindow* owner, const QStringList& titles,
                    std::function<void(UnsavedChangesDecision)> done);
};

}  // namespace brelk::desktop
