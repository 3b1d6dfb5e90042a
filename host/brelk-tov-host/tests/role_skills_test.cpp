#include "brelk/tov_host/stores/role_skills.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// Writes the file, creating its folders.
void role_skills_write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
}

TEST(RoleSkills, BuiltInTable) {
    const auto skills = stores::builtin_role_skills();
    ASSERT_EQ(skills.size(), 4u);
    const std::pair<const char*, const char*> descriptions[] = {
        {"commit-draft",
         "Draft a commit title and description from local changes and fill the TOV commit form via "
         "brelk git "
         "commit-draft."},
        {"merge-worktree",
         "Review a worktree's net diff, squash-merge it into the currently selected default base "
         "branch, and remove "
         "the worktree with all on-disk artifacts."},
        {"overnight-summary",
         "Summarize commits across all active worktrees against the base branch, highlight file "
         "overlaps or "
         "conflicts, and recommend the safest merge order."},
        {"resolve-conflicts",
         "Merge or rebase the base branch into a worktree and resolve git conflicts carefully "
         "without losing intent "
         "from either side."},
    };
    for (std::size_t i = 0; i < skills.size(); ++i) {
        EXPECT_EQ(skills[i].role, "git");
        EXPECT_EQ(skills[i].name, descriptions[i].first);
        EXPECT_EQ(stores::skill_description(skills[i].content), descriptions[i].second);
        const std::string& text = skills[i].content;
        EXPECT_TRUE(text.starts_with("---\r\nname: " + std::string(descriptions[i].first) + "\r\n"))
            << i;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            ASSERT_EQ(text[at - 1], '\r') << descriptions[i].first << " at " << at;
        }
    }
    EXPECT_NE(skills[0].content.find("brelk git commit-draft --worktree"), std::string::npos);
    EXPECT_NE(skills[0].content.find("BRELK_SCRATCH"), std::string::npos);
    EXPECT_NE(skills[1].content.find("git merge-tree --write-tree"), std::string::npos);
    EXPECT_NE(skills[1].content.find("brelk msg peers"), std::string::npos);
    EXPECT_EQ(stores::builtin_role_skill("git", "merge-worktree"), &skills[1]);
    EXPECT_EQ(stores::builtin_role_skill("GIT", "merge-worktree"), nullptr);
    EXPECT_TRUE(stores::is_known_role("git"));
    EXPECT_FALSE(stores::is_known_role("GIT"));
    EXPECT_FALSE(stores::is_known_role("routine"));
}

TEST(RoleSkills, NamesAndValidation) {
    for (const std::string& name : std::vector<std::string>{"a--b", "-a", "a-", "A", "", "a_b",
                                                            "a b", "é", std::string(65, 'a')}) {
        EXPECT_FALSE(stores::is_valid_skill_name(name)) << name;
    }
    for (const std::string& name :
         std::vector<std::string>{"commit-draft", "x1", "a", "0", std::string(64, 'a')}) {
        EXPECT_TRUE(stores::is_valid_skill_name(name)) << name;
    }
    const auto ok = stores::validate_role_skill("  git ", "\tcommit-draft ");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->role, "git");
    EXPECT_EQ(ok->skill, "commit-draft");
    EXPECT_EQ(stores::validate_role_skill(" GIT ", "x").error().message,
              "Unknown agent role 'GIT'.");
    EXPECT_EQ(stores::validate_role_skill("git", " a--b ").error().message,
              "Invalid skill name 'a--b'.");
}

TEST(RoleSkills, ProjectFolders) {
    TempDir tmp("tov-skills");
    EXPECT_EQ(stores::require_project_dir("  ").error().message,
              "An absolute project path is required.");
    EXPECT_EQ(stores::require_project_dir("rel/x").error().message,
              "An absolute project path is required.");
    EXPECT_EQ(stores::require_project_dir((tmp / "missing/").string()).error().message,
              "Project folder not found: " + (tmp / "missing").string());
    EXPECT_EQ(stores::require_project_dir((tmp.path() / "." / "").string()).value(), tmp.path());
    EXPECT_EQ(stores::role_dir("/p", "git"), fs::path("/p/.agents/roles/git"));
}

TEST(RoleSkills, FrontMatterDescriptions) {
    struct Case {
        const char* content;
        const char* description;
    };
    const Case cases[] = {
        {"---\ndescription: plain text # comment\n---", "plain text"},
        {"---\ndescription: \"say \\\"hi\\\" \\\\ there\"\n---", "say \"hi\" \\ there"},
        {"---\ndescription: 'it''s'\n---", "it's"},
        {"---\ndescription: >\n  first line\n  second line\nname: x\n---",
         "first line second line"},
        {"---\r\ndescription: |\r\n   kept\r\n---\r\n", "kept"},
        {"---\nname: x\n---\ndescription: after the block\n", ""},
        {"no front matter\ndescription: x\n", ""},
        {"---  \ndescription: a\tb\x01 c\n", "a b  c"},            // runs keep their own blanks
        {"---\ndescription: one\n\n  two\nthree: x", "one  two"},  // the empty line adds its space
        {"---\ndescription: \"\"\n", ""},
        {"---\n...\ndescription: x\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stores::skill_description(c.content), c.description) << c.content;

    std::string long_block = "---\n";
    for (int i = 0; i < 200; ++i) long_block += "k: v\n";
    EXPECT_EQ(stores::skill_description(long_block + "description: late\n"), "");
    EXPECT_EQ(stores::skill_description("---\ndescription: " + std::string(2000, 'x')).size(),
              1024u);
    EXPECT_EQ(stores::normalize_skill_text("a\r\nb\rc  \r\n\t\n"), "a\nb\nc");
}

TEST(RoleSkills, ProjectSkillPathsRefuseLinksAndFiles) {
    TempDir tmp("tov-skills");
    const fs::path project = tmp / "project";
    fs::create_directories(project);

    const auto missing = stores::project_skill_path(project, "git", "x1", false);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->path, project / ".agents/roles/git/x1/SKILL.md");
    EXPECT_FALSE(missing->folder.valid());
    EXPECT_FALSE(fs::exists(project / ".agents"));

    auto created = stores::project_skill_path(project, "git", "x1", true);
    ASSERT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(project / ".agents/roles/git/x1"));
    ASSERT_TRUE(stores::write_project_skill(*created, "---\ndescription: mine\n---\n"));
    EXPECT_EQ(read_text(project / ".agents/roles/git/x1/SKILL.md"),
              "---\ndescription: mine\n---\n");

    // A link where a folder should be, at any level.
    fs::create_directories(tmp / "elsewhere/roles/git/x1");
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(tmp / "elsewhere", other / ".agents");
    const auto through_link = stores::project_skill_path(other, "git", "x1", true);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().message,
              "Refusing to write through symbolic link: " + (other / ".agents").string());
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/roles/git/x1/SKILL.md"));

    fs::create_directory_symlink(tmp / "elsewhere", project / ".agents/roles/git/linked");
    EXPECT_EQ(stores::project_skill_path(project, "git", "linked", false).error().message,
              "Refusing to write through symbolic link: " +
                  (project / ".agents/roles/git/linked").string());

    // A file where a folder should be.
    role_skills_write_text(project / ".agents/roles/git/afile", "x");
    EXPECT_EQ(stores::project_skill_path(project, "git", "afile", true).error().message,
              "Path segment is a file, not a directory: " +
                  (project / ".agents/roles/git/afile").string());

    // SKILL.md itself a link.
    fs::create_directories(project / ".agents/roles/git/l");
    role_skills_write_text(tmp / "target.md", "outside");
    fs::create_symlink(tmp / "target.md", project / ".agents/roles/git/l/SKILL.md");
    EXPECT_EQ(stores::project_skill_path(project, "git", "l", false).error().message,
              "Refusing to write through symbolic link: " +
                  (project / ".agents/roles/git/l/SKILL.md").string());

    // A folder swapped for a link after the walk: the write stays in the folder held open.
    auto held = stores::project_skill_path(project, "git", "swap", true);
    ASSERT_TRUE(held);
    fs::rename(project / ".agents/roles/git/swap", tmp / "moved");
    fs::create_directory_symlink(tmp / "elsewhere", project / ".agents/roles/git/swap");
    ASSERT_TRUE(stores::write_project_skill(*held, "held"));
    EXPECT_EQ(read_text(tmp / "moved/SKILL.md"), "held");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/SKILL.md"));
}

TEST(RoleSkills, ViewsOfBuiltInOverriddenAndCustomSkills) {
    TempDir tmp("tov-skills");
    const fs::path project = tmp / "project";
    const std::string builtin = stores::builtin_role_skill("git", "commit-draft")->content;
    fs::create_directories(project);

    const auto plain = stores::role_skill_view(project, "git", "commit-draft", builtin);
    EXPECT_EQ(plain.source, "builtin");
    EXPECT_EQ(plain.content, builtin);
    EXPECT_EQ(plain.default_content, builtin);
    EXPECT_FALSE(plain.full_path);
    EXPECT_EQ(plain.relative_path, ".agents/roles/git/commit-draft/SKILL.md");
    EXPECT_EQ(plain.description, stores::skill_description(builtin));

    role_skills_write_text(project / ".agents/roles/git/commit-draft/SKILL.md",
                           "---\r\ndescription: \"Mine\"\r\n---\r\nbody \r\n");
    const auto over = stores::role_skill_view(project, "git", "commit-draft", builtin);
    EXPECT_EQ(over.source, "override");
    EXPECT_EQ(over.content, "---\ndescription: \"Mine\"\n---\nbody");
    EXPECT_EQ(over.description, "Mine");
    EXPECT_EQ(over.full_path, (project / ".agents/roles/git/commit-draft/SKILL.md").string());

    role_skills_write_text(project / ".agents/roles/git/custom-one/SKILL.md", "text");
    const auto custom = stores::role_skill_view(project, "git", "custom-one", std::nullopt);
    EXPECT_EQ(custom.source, "custom");
    EXPECT_FALSE(custom.default_content);
    EXPECT_EQ(custom.description, "");

    fs::create_directories(project / ".agents/roles/git/no-file");
    fs::create_directories(project / ".agents/roles/git/Bad_Name");
    role_skills_write_text(project / ".agents/roles/git/Bad_Name/SKILL.md", "x");
    fs::create_directory_symlink(project / ".agents/roles/git/custom-one",
                                 project / ".agents/roles/git/linked");
    std::vector<std::string> found;
    stores::SkillDirListing listing(stores::role_dir(project, "git"));
    while (auto name = stores::next_skill_dir(listing)) found.push_back(*name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"commit-draft", "custom-one"}));
}

TEST(RoleSkills, CatalogueMaterialisesOncePerRun) {
    TempDir tmp("tov-skills");
    const fs::path folder = tmp / "data/role-skills";
    fs::create_directories(folder / "git/old-skill");
    role_skills_write_text(folder / "git/merge-worktree/SKILL.md", "edited by the user");
    const auto trust = stores::TrustStore::load(tmp / "trusted-projects.json");
    trust->set_trusted("/work/app", true);

    stores::SkillCatalog catalog(folder);
    tov::SessionView session;
    session.project = "/work/app/";
    session.role = "git";
    const auto settings = stores::session_skills_settings(catalog, *trust, session);
    ASSERT_TRUE(settings);
    EXPECT_EQ(
        settings->dump(),
        R"({"dirs":["/work/app/.agents/roles/git",")" + (folder / "git").string() +
            R"("],"bundled":false,"defaultDirs":false,"projectDirs":false,"agentScripts":false,)"
            R"("describe":true,"inline":true})");
    EXPECT_FALSE(fs::exists(folder / "git/old-skill"));
    for (const auto& skill : stores::builtin_role_skills()) {
        EXPECT_EQ(read_text(folder / "git" / std::string(skill.name) / "SKILL.md"),
                  stores::normalize_skill_text(skill.content) + "\n");
    }
    // Written once per run: a later edit stays until the next start.
    role_skills_write_text(folder / "git/merge-worktree/SKILL.md", "edited again");
    session.project = "/untrusted";
    const auto untrusted = stores::session_skills_settings(catalog, *trust, session);
    ASSERT_TRUE(untrusted);
    EXPECT_EQ((*untrusted)["dirs"], nlohmann::ordered_json::array({(folder / "git").string()}));
    EXPECT_EQ(read_text(folder / "git/merge-worktree/SKILL.md"), "edited again");

    session.role = std::nullopt;
    EXPECT_EQ(stores::session_skills_settings(catalog, *trust, session)->dump(),
              R"({"projectDirs":false,"agentScripts":false})");
    session.project = "/work/app";
    EXPECT_FALSE(stores::session_skills_settings(catalog, *trust, session));
    session.role = "routine";
    EXPECT_FALSE(stores::session_skills_settings(catalog, *trust, session));
}

}  // namespace
}  // namespace brelk::host
