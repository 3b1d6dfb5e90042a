#pragma once

// Where the agent program keeps its session folders and their scratch areas inside
// its data folder. The agent writes there and the host measures and cleans the same
// places, so both ask these helpers instead of joining the names themselves.
//
//   <agent data>/code/<agent session id>/scratch
//
//   const auto root = agent_folders::sessions_root(agent_data);      // ".../code"
//   const auto scratch = agent_folders::scratch_folder(root, "a1b2"); // ".../code/a1b2/scratch"

#include <filesystem>
#include <string>
#include <string_view>

namespace brelk::common::agent_folders {

// The folder that holds one folder per agent session.
inline std::filesystem::path sessions_root(const std::filesystem::path& agent_data) {
    return agent_data / "code";
}

// The folder of one agent session below the sessions root.
inline std::filesystem::path session_folder(const std::filesystem::path& sessions_root,
                                            std::string_view agent_id) {
    return sessions_root / std::filesystem::path(std::string(agent_id));
}

// The scratch area inside an agent session's folder.
inline std::filesystem::path scratch_of(const std::filesystem::path& session_folder) {
    return session_folder / "scratch";
}

// The scratch area of one agent session, from the sessions root.
inline std::filesystem::path scratch_folder(const std::filesystem::path& sessions_root,
                                            std::string_view agent_id) {
    return scratch_of(session_folder(sessions_root, agent_id));
}

}  // namespace brelk::common::agent_folders
