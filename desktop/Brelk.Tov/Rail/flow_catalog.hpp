#pragma once

// The flow files (*.brelkflow) of one project folder, kept current from change
// notifications, and the one reader of a flow file's text for the editor.
//
//     auto catalog = FlowCatalog::Open("/home/me/project");  // watching from now on
//     catalog->SetChanged([] { ... });     // any thread: the list may have changed
//     auto flows = catalog->List();        // on a worker: full paths, in no order
//     auto text = catalog->Read(path);     // on a worker: "File outside the project." for
//                                          // anything but a flow file inside the project
//     catalog->Write(path, text);          // on a worker: atomically, refused the same way
//     catalog->Close();                    // stops watching; no Changed after it returns
//
// The first listing scans the whole project; later listings look again only at the paths
// the watcher reported (a full scan again after the watcher lost events, and on every
// listing once the system's watch limit is reached). Folders named .brelk, .git or
// .worktrees and linked folders are never searched. Paths use '/' and compare
// case-sensitively. Thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace spdlog {
class logger;
}

namespace brelk::desktop {

class FlowCatalog {
  public:
    // Starts watching `projectFolder` (made absolute). `log` (optional) hears once that
    // the watch limit was reached.
    static std::shared_ptr<FlowCatalog> Open(const std::string& projectFolder,
                                             std::shared_ptr<spdlog::logger> log = nullptr);
    ~FlowCatalog();
    FlowCatalog(const FlowCatalog&) = delete;
    FlowCatalog& operator=(const FlowCatalog&) = delete;

    // The project folder, absolute, without a trailing '/'.
    const std::string& Root() const;

    // The known flows after bringing them up to date. An I/O error keeps the reported
    // paths for the next listing.
    Result<std::vector<std::string>> List();

    // The text of one flow file of the project (UTF-8; a byte-order mark decides the
    // encoding). Refused with "File outside the project." before anything is opened for
    // a path outside the project (compared case-sensitively), a ".." segment, a name not
    // ending in ".brelkflow", a folder on the way that leads outside, or a linked file.
    // Blocking: run it off the interface thread.
    Result<std::string> Read(std::string_view path) const;

    // Replaces the whole flow file with `text` (UTF-8, no byte-order mark) atomically: a
    // temporary file in the same folder, flushed, renamed over it. An existing file keeps
    // its permission bits; a new one follows the umask. Refused like Read for a path that
    // is not a flow file inside `projectFolder` (made absolute).
    // Blocking: run it off the interface thread.
    static Status Write(std::string_view projectFolder, std::string_view path,
                        std::string_view text);
    Status Write(std::string_view path, std::string_view text) const {
        return Write(Root(), path, text);
    }

    // The handler of "the list may have changed": called on the watcher's thread, never
    // under the catalog's lock. One handler; an empty one removes it.
    void SetChanged(std::function<void()> handler);

    // Stops the watcher and waits for its thread; idempotent.
    void Close();

    // What the watcher does when it lost events: the next listing scans the whole project,
    // and Changed is raised.
    void ReportWatcherError();

    // Whether a file name names a flow file: it ends in ".brelkflow" in any ASCII case.
    static bool NameMatches(std::string_view path);

    struct State;

  private:
    explicit FlowCatalog(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace brelk::desktop
