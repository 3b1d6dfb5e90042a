/*
 * Loads and saves the workspace in window.json under the root folder, and adjusts what it loads to
 * the present machine and mode.
 */
#include "brelk/desktop/workspace_store.hpp"

#include <system_error>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/desktop/tov_language.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

// Reads paths_ and not the parameter, which has been moved from by then.
WorkspaceStore::WorkspaceStore(TovPaths paths)
    : paths_(std::move(paths)), path_(fs::path(paths_.Root) / "window.json") {}

WorkspaceTabs WorkspaceStore::Restore() {
    std::optional<WorkspaceTabs> read =
        AtomicJsonFile::TryRead<WorkspaceTabs>(path_, DesktopWebJsonContext::Default);
    WorkspaceTabs workspace;
    if (read) {
        workspace = std::move(*read);
    } else {
        workspace.StopOnExit = paths_.Portable();
    }
    // Overrides a stored value too, whereas StopOnExit takes its portable default only when no
    // workspace could be read.
    if (paths_.Portable()) workspace.Autostart = false;
    workspace.Language = TovLanguage::Resolve(workspace.Language).Code;
    std::string project = workspace.Project.value_or(std::string());
    std::error_code ec;
    // With the error code, a folder that can't be checked counts as missing and doesn't throw.
    if (!project.empty() && !fs::is_directory(project, ec)) project.clear();
    // Also run for an empty project, so the selection has an entry in Projects.
    workspace.Select(project);
    return workspace;
}

Status WorkspaceStore::Save(const WorkspaceTabs& workspace) {
    return AtomicJsonFile::Write(path_, workspace, DesktopWebJsonContext::Default);
}

}  // namespace brelk::desktop
