#pragma once

// One folder of a project, read for the Files pane's tree: folders first, then
// files, each group by name ignoring ASCII case. Links are skipped (never
// followed), and so are the tool folders .git, .brelk and .worktrees (any
// letter case, a file of that name too) at every depth.
//
//     FileSystemProjectDirectoryLister lister;
//     auto top = lister.List("/home/me/project", "");       // A/, C/, a.txt, b
//     auto sub = lister.List("/home/me/project", "src/app");
//     lister.List(root, "../other");   // Io "File outside the project."

#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

struct ProjectFileEntry {
    std::string Name;          // the entry's own name
    std::string RelativePath;  // from the project folder, parts joined with "/"
    bool IsDirectory = false;

    friend bool operator==(const ProjectFileEntry&, const ProjectFileEntry&) = default;
};

// The order of names in the tree and of paths in the rail: ASCII letter case
// ignored, the exact bytes breaking ties.
bool BeforeIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

class IProjectDirectoryLister {
  public:
    virtual ~IProjectDirectoryLister() = default;
    // The entries of one folder of the project; an empty relative path is the
    // project folder itself. Called on a worker thread. Fails with Io errors: the
    // folder lies outside the project ("File outside the project.") or cannot be read.
    virtual Result<std::vector<ProjectFileEntry>> List(std::string_view root,
                                                       std::string_view relativePath) const = 0;
};

class FileSystemProjectDirectoryLister final : public IProjectDirectoryLister {
  public:
    Result<std::vector<ProjectFileEntry>> List(std::string_view root,
                                               std::string_view relativePath) const override;

    // True for the tool folders' names the tree never shows (ASCII case ignored).
    static bool IsExcludedName(std::string_view name) noexcept;
};

}  // namespace brelk::desktop
