#pragma once

// The question asked before a session leaves the rail: a small modal window over the main
// window that archives, archives and stops asking, or keeps the session (Cancel, Escape or
// closing the window).
//
//     DeleteSessionDialog::Ask(window, item, [](ArchiveDecision decision) { ... });

#include <functional>

#include "archive_decision.hpp"
#include "rail_item.hpp"

class QQuickWindow;

namespace brelk::desktop {

class DeleteSessionDialog {
  public:
    // Shows the question for the entry's session over `owner` and answers exactly once, on
    // this thread; Cancel at once when the window has no QML engine to build it with.
    static void Ask(QQuickWindow* owner, const RailItem& item,
                    std::function<void(ArchiveDecision)> done);
};

}  // namespace brelk::desktop
