#pragma once

// Role skills: the SKILL.md instruction files that an agent session with a role
// loads. The host ships the built-in skills of each role, writes them once per run
// into role-skills/<role>/<skill>/ of its data folder, lets a trusted project
// override or add skills in <project>/.agents/roles/<role>/<skill>/SKILL.md, and
// tells the agent which skill folders to use.
//
//     stores::SkillCatalog catalog(data / "role-skills");
//     auto settings = stores::session_skills_settings(catalog, *trust, session);  // for
//     session/new auto file = stores::project_skill_path(project, "git", "commit-draft", true); if
//     (file) stores::write_project_skill(*file, text);
//
// Only "git" is a known role. Skill names are 1 to 64 of a-z, 0-9 and '-', with no
// '-' at either end and no "--". Texts of the errors are the user's.

#include <dirent.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::host::stores {

class TrustStore;

struct BuiltinRoleSkill {
    std::string_view role;
    std::string_view name;
    std::string content;  // SKILL.md with CR LF line ends

    friend bool operator==(const BuiltinRoleSkill&, const BuiltinRoleSkill&) = default;
};

// The built-in table, in its order.
std::span<const BuiltinRoleSkill> builtin_role_skills();
const BuiltinRoleSkill* builtin_role_skill(std::string_view role, std::string_view skill);
// Roles compare exactly.
bool is_known_role(std::string_view role);
bool is_valid_skill_name(std::string_view name);

struct RoleSkillName {
    std::string role;
    std::string skill;
};
// Both trimmed; "Unknown agent role '<role>'." or "Invalid skill name '<skill>'.".
Result<RoleSkillName> validate_role_skill(std::string_view role, std::string_view skill);

// The folder made absolute; "An absolute project path is required." for a blank or
// relative text, "Project folder not found: <folder>" when it is not a folder.
Result<std::filesystem::path> require_project_dir(std::string_view folder);

// <project>/.agents/roles/<role>.
std::filesystem::path role_dir(const std::filesystem::path& project, std::string_view role);

// "\r\n" and any other "\r" become "\n"; trailing white space is removed.
std::string normalize_skill_text(std::string_view text);

// The description of a SKILL.md front matter (at most 1,024 characters), or empty.
std::string skill_description(std::string_view content);

// A project's SKILL.md, reached without following links: the folder is held open,
// so the file is written where the checks were made.
struct ProjectSkillFile {
    std::filesystem::path path;  // <project>/.agents/roles/<role>/<skill>/SKILL.md
    platform::UniqueFd folder;   // the skill folder; invalid when it does not exist
};

// Walks .agents, roles, role and skill below the project without following links
// ("Refusing to write through symbolic link: <path>"; "Path segment is a file, not
// a directory: <path>"), creating missing folders when asked. A SKILL.md that is a
// link is refused too; a path outside the project gives "Skill path escapes the
// project folder.".
Result<ProjectSkillFile> project_skill_path(const std::filesystem::path& project,
                                            std::string_view role, std::string_view skill,
                                            bool create);

// Replaces the SKILL.md in the held folder (a new file beside it, renamed over it;
// never through a link). The folder must exist.
Status write_project_skill(const ProjectSkillFile& file, std::string_view text);

// The view of one skill: the project's file when there is one ("override" of a
// built-in skill, else "custom"), else the built-in text ("builtin"). A file that
// leads out of the project through a link counts as none.
tov::RoleSkillView role_skill_view(const std::filesystem::path& project, std::string_view role,
                                   std::string_view skill,
                                   const std::optional<std::string>& builtin);

// The sub-folders of a folder that are valid skill names and hold a SKILL.md.
class SkillDirListing {
  public:
    explicit SkillDirListing(const std::filesystem::path& folder);
    ~SkillDirListing();
    SkillDirListing(const SkillDirListing&) = delete;
    SkillDirListing& operator=(const SkillDirListing&) = delete;

  private:
    friend std::optional<std::string> next_skill_dir(SkillDirListing& listing);
    std::filesystem::path folder_;
    DIR* dir_ = nullptr;
};
// The next such folder's name, or nothing at the end.
std::optional<std::string> next_skill_dir(SkillDirListing& listing);

// The materialised built-in skills in the data folder, written once per host run.
class SkillCatalog {
  public:
    explicit SkillCatalog(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& folder() const { return folder_; }

  private:
    friend std::optional<nlohmann::ordered_json> skills_catalog(
        SkillCatalog& catalog, const std::filesystem::path& project,
        const std::optional<std::string>& role, bool trusted);
    // Writes every built-in SKILL.md that differs and deletes folders of skills
    // that are not built in; errors are ignored.
    void materialize();

    const std::filesystem::path folder_;
    std::mutex mutex_;
    bool written_ = false;
};

// The skills settings of a session with a known role: `dirs` (the project's role
// folder when trusted, then the built-in one), `bundled`, `defaultDirs`,
// `projectDirs` and `agentScripts` false, `describe` and `inline` true. Nothing
// for no role or an unknown one. The first call of a run materialises the
// built-in skills.
std::optional<nlohmann::ordered_json> skills_catalog(SkillCatalog& catalog,
                                                     const std::filesystem::path& project,
                                                     const std::optional<std::string>& role,
                                                     bool trusted);

// The catalogue's settings for the session; for an untrusted project without
// them, {"projectDirs":false,"agentScripts":false}.
std::optional<nlohmann::ordered_json> session_skills_settings(SkillCatalog& catalog,
                                                              const TrustStore& trust,
                                                              const tov::SessionView& session);
// The same for a project whose trust is known; without a catalogue only an
// untrusted project gets settings (the restricted ones).
std::optional<nlohmann::ordered_json> session_skills_settings(SkillCatalog* catalog, bool trusted,
                                                              const tov::SessionView& session);

}  // namespace brelk::host::stores
