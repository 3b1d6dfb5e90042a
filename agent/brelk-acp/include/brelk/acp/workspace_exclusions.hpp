#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::acp {

// One watched ignore file. Two stamps that differ mean the ignore rules may have changed.
struct IgnoreStamp {
    std::filesystem::path path;
    bool exists = false;
    std::uint64_t size = 0;
    // Last-write time in nanoseconds since 1970-01-01 UTC; 0 when earlier or missing.
    std::uint64_t modified = 0;

    friend bool operator==(const IgnoreStamp&, const IgnoreStamp&) = default;
};

// The ignore rules a workspace walk runs under: what git ignores, plus the stamps
// that tell whether asking git again could give another answer.
struct WorkspaceExclusions {
    std::vector<IgnoreStamp> stamps;
    std::set<std::string, std::less<>> ignored_files;  // workspace-relative, "/"-joined
    std::set<std::string, std::less<>> ignored_dirs;   // without a trailing "/"
    bool in_repository = false;
};

struct ExclusionOptions {
    std::string git_program = "git";  // found through PATH unless it holds a "/"
    int time_limit_ms = 3000;
};

namespace workspace_exclusions {

IgnoreStamp stamp(const std::filesystem::path& path);

struct Fingerprint {
    std::optional<std::filesystem::path> repository_root;
    std::vector<IgnoreStamp> stamps;
};
Fingerprint fingerprint(const std::filesystem::path& workspace);

// Asks git for the ignored paths of the workspace. Never fails: without git, on a
// time-out or on unreadable output the ignore sets are empty.
WorkspaceExclusions load(const std::filesystem::path& workspace,
                         const ExclusionOptions& options = {});

bool is_ignored(const WorkspaceExclusions& exclusions, std::string_view relative_path);

bool fingerprint_matches(const WorkspaceExclusions& exclusions,
                         const std::filesystem::path& workspace);

}  // namespace workspace_exclusions
}  // namespace brelk::acp
