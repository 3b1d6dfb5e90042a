#pragma once

// Handing files and folders to the system: open a file with its program, open a folder in
// the file manager, show a file selected in its folder. Missing files fail with "File not
// found." before the system is asked.
//
//     DesktopFileActions actions(std::make_shared<SystemLauncher>());
//     actions.RevealAsync(path, [](Status s) { if (!s) ShowError(s.error().message); });
//
// Revealing asks the freedesktop file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus) and, when no file manager answers, opens the file's folder instead. The
// callbacks run on the interface thread.

#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

// The system's launcher, as the file actions use it.
class IDesktopLauncher {
  public:
    virtual ~IDesktopLauncher() = default;
    // Opens a file with its default program, or a folder in the file manager; false when
    // the system refused.
    virtual bool Open(const QUrl& url) = 0;
    // Asks the file manager to show the file selected in its folder; `done(false)` when no
    // file manager took the request.
    virtual void ShowItem(const QUrl& file, std::function<void(bool)> done) = 0;
};

// QDesktopServices, and the file manager over D-Bus.
class SystemLauncher final : public IDesktopLauncher {
  public:
    bool Open(const QUrl& url) override;
    void ShowItem(const QUrl& file, std::function<void(bool)> done) override;
};

class DesktopFileActions {
  public:
    using Done = std::function<void(Status)>;

    explicit DesktopFileActions(std::shared_ptr<IDesktopLauncher> launcher)
        : launcher_(std::move(launcher)) {}

    // The full path of an existing file, or NotFound "File not found.".
    static Result<std::filesystem::path> ExistingFile(std::string_view path);

    // "The system could not launch the file." when the system refuses.
    void RunAsync(std::string_view path, const Done& done);
    // "Project folder unavailable." for a missing folder; "Could not open the file’s folder."
    // when the system refuses.
    void OpenDirectoryAsync(std::string_view path, const Done& done);
    // Shows the file selected, else opens its folder; "Could not open the file’s folder."
    // when both fail.
    void RevealAsync(std::string_view path, Done done);

  private:
    std::shared_ptr<IDesktopLauncher> launcher_;
};

}  // namespace brelk::desktop
