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

namespace brelk::code {

// The paths under the agent data folder.
struct DataPaths {
    std::filesystem::path data_dir;
    std::filesystem::path sessions_root;  // <data>/code, or the override
    std::filesystem::path chatgpt;        // accounts.json, accounts.dat, accounts.lock
    std::filesystem::path skills;
    std::filesystem::path agent_skills;
    std::filesystem::path policy_file;  // policy.json
    std::optional<std::filesystem::path> cache;

    // The sessions root is the override made absolute and normalised lexically
    // when it is not blank after trimming, else <data>/code; the cache folder is
    // taken as given.
    static DataPaths make(const std::filesystem::path& data_dir,
                          const std::optional<std::string>& sessions_override,
                          std::optional<std::filesystem::path> cache);

    friend bool operator==(const DataPaths&, const DataPaths&) = default;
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
Status prepare(const DataPaths& paths);

// The whole procedure: chooses the folders, builds the paths and, unless
// BRELK_CODE_SESSIONS names a sessions root, prepares the data folder.
Result<DataPaths> resolve(const Environment& environment, const std::filesystem::path& executable);

}  // namespace data_folder
}  // namespace brelk::code
