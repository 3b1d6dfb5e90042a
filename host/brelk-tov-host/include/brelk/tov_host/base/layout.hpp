#pragma once

// The folders of the portable edition, all derived from where the host program lies:
// the bundle folder one level above the host's own folder, the data folder
// brelk-tov-data in it (beside the ".app" folder of an application bundle) and
// the fixed sub-folders of the data folder.

#include <filesystem>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host::base {

struct HostDataLayout {
    std::filesystem::path executable;  // final path of the running host program
    std::filesystem::path executable_dir;
    std::filesystem::path bundle_dir;
    std::filesystem::path root_dir;
    std::filesystem::path data_dir;
    std::filesystem::path sessions_dir;
    std::filesystem::path agent_data_dir;
    std::filesystem::path temp_dir;
    std::filesystem::path mcp_dir;
    bool portable = true;

    tov::local::DataFolder data_folder() const { return {data_dir, portable}; }
};

// The layout of a host program at `executable` (already in its final form). Errors
// (the process ends with exit code 2): "Cannot locate parent directory of <exe>.",
// "Cannot locate bundle directory above <folder>.".
Result<HostDataLayout> resolve_layout(const std::filesystem::path& executable);

// folder/name when that exists, else folder/../name.
std::filesystem::path sibling_dir(const std::filesystem::path& folder, const std::string& name);

// The agent program of the bundle: sibling_dir(executable folder, "agent")/brelk-code.
std::filesystem::path agent_program(const HostDataLayout& layout);

// Makes sure the data folder can be used: not a link; an existing one private to
// the user (never repaired), a missing one created private; its sub-folders not
// links; writable. Error: "Cannot use portable data directory <folder>: <reason>".
// Then creates temp ("Cannot create temp directory: <error>").
Status prepare_data_folder(const HostDataLayout& layout);

}  // namespace brelk::host::base
