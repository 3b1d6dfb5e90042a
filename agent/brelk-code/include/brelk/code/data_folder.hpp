#pragma once

// The agent data folder: where it lies (BRELK_TOV_AGENT_DATA, or
// brelk-code-data beside the executable), the sessions override
// (BRELK_CODE_SESSIONS), and its preparation: a private folder of the current
// user (a directory, not a link, owned by the user, mode 0700), created so when
// missing, never repaired when it exists otherwise.

#include <filesystem>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/session/session_files.hpp"

namespace brelk::code {

// The folders of the agent: the data folder, the session store's layout under
// it, and the cache folder (absent when BRELK_CODE_SESSIONS names the sessions
// root).
struct AgentPaths {
    std::filesystem::path data_dir;
    session::session_files::DataPaths data;
    std::optional<std::filesystem::path> cache;
};

namespace data_folder {

// The environment variables that choose the folders, as read (raw bytes).
struct Environment {
    std::optional<std::string> agent_data;  // BRELK_TOV_AGENT_DATA
    std::optional<std::string> sessions;    // BRELK_CODE_SESSIONS
};

// Reads BRELK_TOV_AGENT_DATA and BRELK_CODE_SESSIONS from the process environment.
Environment read_environment();

// The data folder: BRELK_TOV_AGENT_DATA when it is set, valid UTF-8 and not
// empty (it must be absolute: else an input error), else brelk-code-data
// beside the canonical executable path.
Result<std::filesystem::path> choose_data_folder(const std::optional<std::string>& agent_data,
                                                 const std::filesystem::path& executable);

// Prepares the data folder and checks it is private; every failure of the
// checks reads "Cannot use portable data directory <folder>: <message>".
// Creates the folder (0700) when missing, probes that it is writable and
// creates the cache folder.
Status prepare(const AgentPaths& paths);

// The whole procedure: chooses the folders, builds the paths and, unless
// BRELK_CODE_SESSIONS names a sessions root, prepares the data folder.
Result<AgentPaths> resolve(const Environment& environment, const std::filesystem::path& executable);

}  // namespace data_folder
}  // namespace brelk::code
