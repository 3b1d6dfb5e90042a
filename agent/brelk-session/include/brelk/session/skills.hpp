#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/session/session_files.hpp"

namespace brelk::session::skills {

// The skill options of a session.
struct SkillsConfig {
    std::vector<std::string> dirs;
    bool bundled = true;
    bool default_dirs = true;
    bool project_dirs = true;
    bool agent_scripts = true;
    bool describe = false;
    bool inline_text = false;  // "inline"
};

// Reads the "skills" object of a session/new request: "dirs" (strings), "bundled",
// "defaultDirs", "projectDirs", "agentScripts" (default true), "describe", "inline"
// (default false). Missing or mistyped members keep their defaults.
SkillsConfig parse_skills_config(const nlohmann::json& object);

struct SkillRoot {
    std::string label;
    std::filesystem::path path;
    bool project = false;
};

struct SkillInfo {
    std::string name;
    std::string description;
    std::string path_text;
};

// Whether a folder name is a valid skill name.
bool valid_skill_name(std::string_view name);

std::vector<SkillRoot> skill_roots(const std::filesystem::path& workspace,
                                   const std::optional<std::filesystem::path>& personal_root,
                                   const SkillsConfig& config);
std::vector<std::string> list_skill_dirs(const std::filesystem::path& root);
std::string skill_description(std::string_view text);
std::vector<SkillInfo> discover_skills(const std::filesystem::path& workspace,
                                       const std::optional<std::filesystem::path>& personal_root,
                                       const SkillsConfig& config);
std::vector<SkillInfo> skill_commands(const std::filesystem::path& workspace,
                                      const std::optional<std::filesystem::path>& personal_root,
                                      const SkillsConfig& config);
std::optional<std::string> collect_session_skills(
    const std::filesystem::path& workspace,
    const std::optional<std::filesystem::path>& personal_root, const SkillsConfig& config);
std::optional<std::string> skills_change_note(std::string_view old_prompt,
                                              const std::optional<std::string>& new_section,
                                              bool describe);
std::optional<std::string> join_notes(const std::vector<std::optional<std::string>>& notes);
std::string truncate_text(std::string_view text, std::size_t limit);

// The compiled SKILL.md text of a built-in skill (goal, learn, review, swarm).
std::optional<std::string> bundled_skill_text(std::string_view name);
// The first root holding a skill of that name.
std::optional<SkillInfo> find_skill(std::string_view name, const std::filesystem::path& workspace,
                                    const std::optional<std::filesystem::path>& personal_root,
                                    const SkillsConfig& config);

// The name of a "/name" prompt, cut at white space and at the first attachment
// marker (offsets in UTF-16 units); none for any other text.
std::optional<std::string> parse_skill_command(std::string_view prompt,
                                               const std::vector<std::size_t>& marker_offsets = {});

// What the skill-command notice of a session needs.
struct NoticeContext {
    SkillsConfig config;
    std::filesystem::path workspace;
    std::optional<std::filesystem::path> personal_root;
    std::optional<std::filesystem::path> sessions_root;  // the folder holding the session folder
    std::optional<std::filesystem::path> agent_scripts_dir;  // the project's agent scripts folder
};

std::optional<std::string> skill_notice(const NoticeContext& context,
                                        const session_files::Prompt& prompt);

// A hook for Session::skill_notice.
std::function<std::optional<std::string>(const session_files::Prompt&)> notice_hook(
    NoticeContext context);

// Goal mode: the answers read so far and whether the loop goes on.
struct GoalState {
    int rounds = 0;
    bool continue_goal = false;
};
inline constexpr int kGoalRoundLimit = 6;

std::string goal_round_outcome(GoalState& state, std::string_view answer);
// "[Brelk Code notification] Goal not yet achieved. This is goal round N of 6. ..."
std::string goal_round_note(const GoalState& state);

// ------------------------------------------------- project flows, agent scripts

std::optional<std::string> discover_project_flows(const std::filesystem::path& workspace,
                                                  std::stop_token stop = {});
std::optional<std::filesystem::path> agent_scripts_dir(
    const std::optional<std::filesystem::path>& agent_scripts_root,
    const std::filesystem::path& workspace);
std::optional<std::string> render_agent_scripts_section(
    const std::optional<std::filesystem::path>& agent_scripts_root,
    const std::filesystem::path& workspace);
bool valid_script_name(std::string_view name);
// The one-line description of a script from its first bytes.
std::optional<std::string> script_description(std::string_view name, std::string_view head);
std::optional<std::string> flows_change_note(std::string_view old_prompt,
                                             const std::optional<std::string>& new_section);
std::optional<std::string> scripts_change_note(std::string_view old_prompt,
                                               const std::optional<std::string>& new_section);

// True when some line ("\n"-separated, a carriage return before it dropped) reads
// "Subagent depth: <n>." with n a 32-bit signed decimal of at least 1.
bool parse_subagent_depth(std::string_view text);

}  // namespace brelk::session::skills
