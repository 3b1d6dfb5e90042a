#pragma once

// "Choose a file": a modal window over the main window listing the project files a name in a
// reply matches, relative to the project folder. Choose is enabled once one is selected;
// closing the window any other way chooses none.
//
//     ReplyFilePicker::Choose(window, "/work/app", {"/work/app/a/x.c", "/work/app/b/x.c"},
//                             [](std::optional<std::string> file) { ... });

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QQuickWindow;

namespace brelk::desktop {

class ReplyFilePicker {
  public:
    // Answers exactly once, on this thread; none at once when the window has no QML engine.
    static void Choose(QQuickWindow* owner, const std::string& root,
                       const std::vector<std::string>& candidates,
                       std::function<void(std::optional<std::string>)> done);
};

}  // namespace brelk::desktop
