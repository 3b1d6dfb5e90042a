#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::session::session_files {

// The layout of the agent's data folder, built once at start-up.
struct DataPaths {
    std::filesystem::path sessions_root;     // every session folder lies directly in it
    std::filesystem::path chatgpt_dir;       // saved ChatGPT accounts
    std::filesystem::path skills_dir;        // the user's personal skills
    std::filesystem::path agent_skills_dir;  // one agent-scripts folder per project
    std::filesystem::path policy_file;       // the agent's own command-policy file
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> working_dir;

    // Builds the record from the (already absolute) data folder and the raw value of
    // BRELK_CODE_SESSIONS; reads HOME and the current directory. Fails only when the
    // current directory cannot be read.
    static Result<DataPaths> create(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& sessions_override);

    // The same with the home value and the current directory given explicitly.
    static DataPaths from_parts(const std::filesystem::path& data_dir,
                                const std::optional<std::string>& sessions_override,
                                const std::optional<std::string>& home_value,
                                const std::filesystem::path& current_dir);
};

// True when the path itself (not its target) is a symbolic link; a path that
// cannot be examined counts as false.
bool is_reparse_point(const std::filesystem::path& path);

}  // namespace brelk::session::session_files
