#pragma once

// Reads and writes window.json in the root of the data folder.
//
//     WorkspaceStore store(paths);
//     WorkspaceTabs ws = store.Restore();   // never fails
//     if (auto ok = store.Save(ws); !ok) report(ok.error());

#include <filesystem>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/workspace_tabs.hpp"

namespace brelk::desktop {

class IWorkspaceStore {
  public:
    virtual ~IWorkspaceStore() = default;
    virtual WorkspaceTabs Restore() = 0;
    virtual Status Save(const WorkspaceTabs& workspace) = 0;
};

class WorkspaceStore final : public IWorkspaceStore {
  public:
    explicit WorkspaceStore(TovPaths paths);

    const std::filesystem::path& Path() const noexcept { return path_; }

    // A new record from the file: a missing or unreadable file gives the defaults
    // (stop on exit on in the portable folder); autostart is off in the portable
    // folder; the language is one of the eight codes ("en" for any other); a project
    // whose folder has gone becomes "" (its tabs stay); that project is selected.
    WorkspaceTabs Restore() override;

    // Replaces the file atomically. Errors: Io with "Cannot write <path>: <reason>".
    Status Save(const WorkspaceTabs& workspace) override;

  private:
    TovPaths paths_;
    std::filesystem::path path_;
};

}  // namespace brelk::desktop
