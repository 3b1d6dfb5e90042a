#pragma once

// The system prompt of a session: the first message of its conversation, built
// once when the session run is created, and the invocation note that a resumed or
// forked session receives when its stored prompt differs from the current one.
//
//     system_prompt::PromptInputs in;
//     in.read_only = config.read_only;
//     in.paths = system_prompt::session_paths(session_dir, std::nullopt);
//     in.store_sections = system_prompt::gather_store_sections(workspace, trusted, ...);
//     auto built = system_prompt::build(in, stored);  // stored: nullptr for a new session
//     session.set_system_prompt(built.text);

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "brelk/contracts/policy.hpp"
#include "brelk/session/skills.hpp"

namespace brelk::session::system_prompt {

// The shell that runs the commands of the shell tool, as the prompt names it.
inline constexpr std::string_view kBash = "Bash";
inline constexpr std::string_view kPowerShell = "Windows PowerShell 5.1";

inline constexpr std::string_view kSessionPathsMarker = "\n\nSession paths:\n";
inline constexpr std::string_view kPolicyLinePrefix = "Command policy active: ";

// AGENTS.md is kept up to this many UTF-16 code units.
inline constexpr std::size_t kInstructionsLimit = 16000;

// The paths the prompt names for the session's own files.
struct SessionPaths {
    std::string scratch;   // the scratch folder
    std::string messages;  // scratch/messages.json
    std::string events;    // events.jsonl
};

// The paths of a session folder. With a root text for session paths they are
// written "<root>/<session id>/scratch" and so on with forward slashes (trailing
// "/" of the root removed, the id being the folder's name); otherwise they are the
// folder's own paths.
SessionPaths session_paths(const std::filesystem::path& session_dir,
                           const std::optional<std::string>& session_path_root);

// The sections that the session store renders (each absent when it has nothing).
struct StoreSections {
    std::optional<std::string> flows;
    std::optional<std::string> skills;
    std::optional<std::string> agent_scripts;
};

// Gathers the store's sections: project flows only for a trusted project; session
// skills when the session has a skill configuration; project agent scripts only
// when the project is trusted, the agent-scripts flag of that configuration is set.
// Once `stop` is requested the search for flows ends early (what it gives is not used).
StoreSections gather_store_sections(
    const std::filesystem::path& workspace, bool trusted,
    const std::optional<skills::SkillsConfig>& skills_config,
    const std::optional<std::filesystem::path>& personal_skills_root,
    const std::optional<std::filesystem::path>& agent_scripts_root, std::stop_token stop = {});

// Everything the prompt depends on; session start fills it from the session's
// configuration and the stored session.
struct PromptInputs {
    bool read_only = false;
    std::string shell = std::string(kBash);
    std::optional<std::string> providers;  // configured providers, shown unchanged
    std::uint32_t depth = 0;               // subagent depth; 0 for a top-level session
    std::optional<std::string> board_section;
    // Used only when enabled; its windowsLowIntegrityWriteSandbox switch turns on
    // the Landlock write sandbox of a writable session.
    std::optional<contracts::policy::CommandPolicyConfig> policy;
    bool trusted = true;
    std::filesystem::path workspace;  // where AGENTS.md is looked for
    StoreSections store_sections;
    bool skills_listed = false;  // the listed form of the skills section ("describe")
    SessionPaths paths;
    bool history_editing = true;
    bool archive = true;
};

// The stored prompt of a resumed or forked session.
struct StoredPrompt {
    enum class Kind { Resumed, Forked };
    Kind kind = Kind::Resumed;
    std::string text;
    bool read_only = false;  // the stored session's setting (resumed sessions)
    bool archive = true;
};

struct BuiltPrompt {
    std::string text;    // the prompt in use: the stored one when it differs
    std::string digest;  // lower-case hex SHA-256 of the text before the session paths
    std::optional<std::string> invocation_note;
};

// The line "Command policy active: ..." of an enabled policy, or none when the
// policy restricts nothing.
std::optional<std::string> policy_line(const contracts::policy::CommandPolicyConfig& policy);

// The project-instructions section from AGENTS.md directly in the working
// directory: none for an empty directory text, a missing file, a link, a folder,
// a file that cannot be read or is not UTF-8, or blank text.
std::optional<std::string> project_instructions(const std::filesystem::path& workspace);

// The identity-and-shell sentence, the sandbox sentence and the rest, with the
// session-paths block; a stored prompt gives its own policy line and the note.
BuiltPrompt build(const PromptInputs& inputs, const StoredPrompt* stored = nullptr);

// The digest of a prompt text: SHA-256 of the text up to the last session-paths
// marker (the whole text without one).
std::string prompt_digest(std::string_view prompt);

// True when the prompt's first line makes the session read-only.
bool prompt_is_read_only(std::string_view prompt);

}  // namespace brelk::session::system_prompt
