/*
 * Checks how skill folders, flow files and agent scripts on disk become text for a coding agent,
 * mostly by comparing whole strings, so wording changed there has to change here too. Tests that
 * need files build their own temporary tree and pass its paths in, so they share no state. Entries
 * are found, described and put into a section, and a change note is due once the section in an
 * earlier prompt no longer matches. Slash commands and goal rounds turn a message or an answer
 * into a notice.
 */
#include "brelk/session/skills.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session_support.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Builds one skill folder. The default text is the smallest front matter with a description, for
// tests that only need names or counts.
void skill(const fs::path& root, const std::string& name,
           const std::string& text = "---\ndescription: d\n---\n") {
    fs::create_directories(root / name);
    spit(root / name / "SKILL.md", text);
}

TEST(Skills, FolderNamesAndSkillFiles) {
    TempDir tmp;
    // My-Skill, my--skill and -x get a proper SKILL.md too, but capitals, doubled hyphens and a
    // leading hyphen are refused.
    for (const auto* n : {"My-Skill", "my--skill", "-x", "pdf-2", "ok"}) skill(tmp.path(), n);
    fs::create_directories(tmp / "nofile");
    fs::create_directories(tmp / "dirfile/SKILL.md");
    // A linked skill folder counts under the link's name, whereas the flow search further down
    // does not follow links.
    fs::create_directory_symlink(tmp / "ok", tmp / "linked");
    EXPECT_EQ(skills::list_skill_dirs(tmp.path()),
              (std::vector<std::string>{"linked", "ok", "pdf-2"}));
    EXPECT_TRUE(skills::list_skill_dirs(tmp / "missing").empty());
}

TEST(Skills, DescriptionFrontMatter) {
    struct Case {
        std::string text, description;
    };
    // The last row has no closing fence and its description is still read, while a description
    // after the closing fence is not. Line breaks in a folded block become one space, and so does
    // a run of control characters and blanks.
    const std::vector<Case> cases = {
        {"no front matter\ndescription: x", ""},
        {"---\r\ndescription: Plain text # comment\r\n---\r\n", "Plain text"},
        {"---\ndescription: >\n  first line\n  second line\nname: x\n---",
         "first line second line"},
        {"---\ndescription: \"say \\\"hi\\\" \\\\ now\"\n---", "say \"hi\" \\ now"},
        {"---\ndescription: 'it''s'\n---", "it's"},
        {"---\nname: n\n---\ndescription: after", ""},
        {"---\ndescription: a\x01\x02 \t b\n", "a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skills::skill_description(c.text), c.description) << c.text;
    EXPECT_EQ(skills::skill_description("---\ndescription: " + std::string(2000, 'x')).size(),
              1024u);
}

// Shows one layout through each view of the skills. The name shared is in both folders and goal is
// also a bundled command, which shows the source that wins each time. The config is changed step
// by step, so the order of the checks matters.
TEST(Skills, RootsDiscoveryCommandsAndSections) {
    TempDir tmp;
    const auto ws = tmp / "ws";
    const auto personal = tmp / "personal";
    skill(ws / ".agents/skills", "shared", "---\ndescription: project one\n---");
    skill(ws / ".agents/skills", "goal");
    skill(personal, "shared", "---\ndescription: personal one\n---");
    skill(personal, "mine", "---\ndescription: " + std::string(300, 'm') + "\n---");
    skills::SkillsConfig config;
    const auto found = skills::discover_skills(ws, personal, config);
    // Four folders give three skills because the project's shared hides the personal one. Project
    // skills come first, each group by name: goal, shared, then mine.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].name, "shared");
    EXPECT_EQ(found[1].description, "project one");
    EXPECT_EQ(found[1].path_text, ".agents/skills/shared/SKILL.md");
    EXPECT_EQ(found[2].path_text, (personal / "mine/SKILL.md").string());

    const auto commands = skills::skill_commands(ws, personal, config);
    ASSERT_EQ(commands.size(), 6u);  // goal, learn, review, swarm, mine, shared
    // The bundled goal takes the name from the project's goal, which is why four bundled and three
    // found skills make only six commands.
    EXPECT_EQ(commands[0].path_text, "Brelk.Code.Skills.Bundled.goal.SKILL.md");
    EXPECT_EQ(commands[0].description,
              "Work toward a goal over multiple rounds, checking success after each one.");
    config.bundled = false;
    EXPECT_EQ(skills::skill_commands(ws, personal, config)[0].name, "goal");  // the project's own
    config.bundled = true;

    // This form lists each folder by itself, so shared is named twice, although discovery keeps
    // only the project's copy.
    EXPECT_EQ(skills::collect_session_skills(ws, personal, config).value(),
              "Skills are folders with a SKILL.md that describes a tool or a procedure. In "
              ".agents/skills: "
              "[\"goal\",\"shared\"]. In " +
                  personal.string() + ": [\"mine\",\"shared\"].");
    config.describe = true;
    const auto described = skills::collect_session_skills(ws, personal, config).value();
    // With describe on, the list follows discovery instead: shared appears once, and the 300
    // characters of mine are cut to 240 plus an ellipsis.
    EXPECT_EQ(described,
              "Session skills (also invocable via /<name>; read SKILL.md before using if not yet "
              "loaded):\n"
              "- goal (.agents/skills/goal/SKILL.md): d\n"
              "- shared (.agents/skills/shared/SKILL.md): project one\n"
              "- mine (" +
                  (personal / "mine/SKILL.md").string() + "): " + std::string(240, 'm') + "…");
    config.default_dirs = false;
    // The blank entry is skipped, and the personal folder is no longer searched although it is
    // still passed in, which leaves goal and shared.
    config.dirs = {(ws / ".agents/skills").string(), "  "};
    EXPECT_EQ(skills::discover_skills(ws, personal, config).size(), 2u);
}

TEST(Skills, ManySkillsAreCounted) {
    TempDir tmp;
    // The names run from s100 to s169, with three digits each so that text order is number order;
    // 64 are listed and 6 only counted.
    for (int i = 0; i < 70; ++i) skill(tmp / "root", "s" + std::to_string(100 + i));
    skills::SkillsConfig config;
    config.default_dirs = false;
    config.dirs = {(tmp / "root").string()};
    EXPECT_TRUE(skills::collect_session_skills(tmp.path(), std::nullopt, config)
                    ->ends_with("\"s163\"] and 6 more."));
    config.describe = true;
    const auto section = skills::collect_session_skills(tmp.path(), std::nullopt, config).value();
    EXPECT_TRUE(section.ends_with("\nand 6 more."));
    // One header line, 64 skills and the closing count make 66 lines, which have 65 line breaks
    // between them.
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 65);
}

// The first argument is the prompt text already in use, the second the section as it is now, and
// the flag picks the described form. No note means that the prompt still holds, whatever text
// stands around the section.
TEST(Skills, ChangeNotesAndJoin) {
    const std::string compact =
        "Skills are folders with a SKILL.md that describes a tool or a procedure. In x: [\"a\"].";
    EXPECT_FALSE(skills::skills_change_note("intro\n" + compact + "\nmore", compact, false));
    EXPECT_EQ(skills::skills_change_note("intro", compact, false),
              "For this invocation: " + compact);
    EXPECT_EQ(skills::skills_change_note(compact, std::nullopt, false),
              "For this invocation, no skills are available.");
    EXPECT_FALSE(skills::skills_change_note("intro", std::nullopt, false));
    const std::string header =
        "Session skills (also invocable via /<name>; read SKILL.md before using if not yet "
        "loaded):";
    const std::string block = header + "\n- a (p): d";
    EXPECT_FALSE(skills::skills_change_note("x\n" + block + "\nother", block, true));
    // The header is unchanged but the entry went from a to b, so the whole new block is repeated,
    // starting on its own line.
    EXPECT_EQ(skills::skills_change_note("x\n" + block, header + "\n- b (p)", true),
              "For this invocation:\n" + header + "\n- b (p)");
    EXPECT_EQ(skills::skills_change_note(block, std::nullopt, true),
              "For this invocation, no skills are available.");
    EXPECT_EQ(
        skills::join_notes({std::nullopt, std::string("a"), std::string("  "), std::string("b")}),
        "a\nb");
    // When only absent or blank notes are left, the result is absent too, not an empty string.
    EXPECT_FALSE(skills::join_notes({std::nullopt, std::string("")}));
}

// Follows messages from their slash command to the notice. Bundled skills bring their text along,
// while file skills give only a path until inline_text is set, so the path check has to come
// before that switch.
TEST(SkillNotice, BundledFileAndInlineForms) {
    TempDir tmp;
    skills::NoticeContext ctx;
    ctx.workspace = tmp / "ws";
    ctx.sessions_root = tmp / "sessions";
    skill(tmp / "ws/.agents/skills", "deploy", "---\ndescription: d\n---\nDo it.\n");
    skill(tmp / "ws/.agents/skills", "huge", std::string(40000, 'h'));

    EXPECT_TRUE(
        skills::skill_notice(ctx, prompt("/review please"))
            ->starts_with(
                "[Brelk Code notification] The user ran the bundled skill command /review. Follow "
                "these instructions for this invocation only.\n\n---\r\nname: review"));
    // A slash followed by a space parses to an empty name, which is a value but matches no skill.
    // A lone slash, or a text without one, parses to nothing at all.
    EXPECT_EQ(skills::parse_skill_command("/ review"), "");
    EXPECT_FALSE(skills::skill_notice(ctx, prompt("/ review")));
    EXPECT_FALSE(skills::parse_skill_command("/"));
    EXPECT_FALSE(skills::parse_skill_command("review"));
    auto instruction = prompt("/review");
    instruction.system_instruction = true;
    EXPECT_FALSE(skills::skill_notice(ctx, instruction));

    const auto learn = skills::skill_notice(ctx, prompt("/learn")).value();
    EXPECT_TRUE(learn.ends_with("\n\nWorkspace: " + (tmp / "ws").string() +
                                "\nSessions root: " + (tmp / "sessions").string()));

    EXPECT_EQ(skills::skill_notice(ctx, prompt("/deploy now")),
              "[Brelk Code notification] The user ran the skill command /deploy. Read "
              ".agents/skills/deploy/SKILL.md and "
              "follow it; any text after the command name is the skill's input.");
    ctx.config.inline_text = true;
    EXPECT_EQ(skills::skill_notice(ctx, prompt("/deploy")),
              "[Brelk Code notification] The user ran the skill command /deploy (file: "
              ".agents/skills/deploy/SKILL.md). "
              "Follow these instructions for this invocation; any text after the command name is "
              "the skill's "
              "input.\n\n---\ndescription: d\n---\nDo it.");
    // With 40000 characters of text the notice sends the reader to the file even in inline mode.
    EXPECT_TRUE(
        skills::skill_notice(ctx, prompt("/huge"))->find(" Read .agents/skills/huge/SKILL.md") !=
        std::string::npos);
    EXPECT_FALSE(skills::skill_notice(ctx, prompt("/unknown")));

    // The name stops where an attachment marker begins.
    auto with_marker = prompt("/deploy");
    ASSERT_TRUE(attachments::add_attachment(with_marker.message, "a.png", "image/png",
                                            std::string("x"), 1));
    EXPECT_EQ(skills::parse_skill_command(with_marker.message.text,
                                          {with_marker.message.attachments[0].offset}),
              "deploy");
}

// One state is carried through the calls, so their order matters. The status line is taken off the
// answer and replaced by a sentence for the user.
TEST(GoalOutcome, StatusLines) {
    skills::GoalState state;
    EXPECT_EQ(skills::goal_round_outcome(state, "Did part one.\nGOAL_STATUS: pending\n"),
              "Did part one.\n\nGoal not yet achieved. Continuing automatically.");
    EXPECT_TRUE(state.continue_goal);
    EXPECT_EQ(skills::goal_round_note(state),
              "[Brelk Code notification] Goal not yet achieved. This is goal round 2 of 6. "
              "Continue toward the original "
              "goal, then report GOAL_STATUS again.");
    // With rounds at 5 the answer judged next is the sixth and last, so a pending goal stops
    // instead of going on.
    state.rounds = 5;
    EXPECT_EQ(skills::goal_round_outcome(state, "x\nGOAL_STATUS: pending"),
              "x\n\nGoal not yet achieved. Stopped after 6 rounds.");
    EXPECT_FALSE(state.continue_goal);
    EXPECT_EQ(skills::goal_round_outcome(state, "GOAL_STATUS: achieved"), "Goal achieved.");
    // An answer without a status line ends the run and does not count as pending; its trailing
    // spaces are trimmed.
    EXPECT_EQ(skills::goal_round_outcome(state, "a\nb  "),
              "a\nb\n\nGoal status was not reported. Stopped without continuing.");
    EXPECT_EQ(skills::goal_round_outcome(state, "stuck\n GOAL_STATUS: blocked "),
              "stuck\n\nGoal blocked. Waiting for user input.");
}

TEST(ProjectFlows, WalkSkipsAndSection) {
    TempDir tmp;
    fs::create_directories(tmp / "tools");
    fs::create_directories(tmp / "node_modules");
    fs::create_directories(tmp / "Bin");
    spit(tmp / "a.BRELKFLOW", "");
    spit(tmp / "tools/x.brelkflow", "");
    spit(tmp / "node_modules/y.brelkflow", "");
    spit(tmp / "Bin/z.brelkflow", "");
    // The section lists paths between quotes, so a name with a quote in it is left out. The bare
    // .brelkflow below has nothing before its suffix and goes too.
    spit(tmp / "bad\".brelkflow", "");
    spit(tmp / ".brelkflow", "");
    // Were the link followed, x.brelkflow would be listed a second time under linked.
    fs::create_directory_symlink(tmp / "tools", tmp / "linked");
    // A link to a flow file and a pipe with a flow's name are not flow files.
    fs::create_symlink(tmp / "a.BRELKFLOW", tmp / "tools/linked.brelkflow");
    ASSERT_EQ(::mkfifo((tmp / "tools/pipe.brelkflow").c_str(), 0600), 0);
    EXPECT_EQ(skills::discover_project_flows(tmp.path()),
              "Project flows (check contract with `brelk flows <path>` and run directly with "
              "`brelk run <path>` without "
              "reading the YAML unless the contract does not cover the task's requirements, a run "
              "fails, or inspection "
              "is requested): [\"a.BRELKFLOW\",\"tools/x.brelkflow\"].");
    EXPECT_FALSE(skills::discover_project_flows(tmp / "missing"));
    const auto section = *skills::discover_project_flows(tmp.path());
    EXPECT_FALSE(skills::flows_change_note("p\n" + section, section));
    EXPECT_EQ(skills::flows_change_note(section, std::nullopt),
              "For this invocation, no project flows are available.");
}

// A tree of many folders is searched on several threads; the section is the same.
TEST(ProjectFlows, ManyFoldersDeepAndWideGiveEverySortedFlowOnce) {
    TempDir tmp;
    std::vector<std::string> expected;
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "d" + std::to_string(d);
        fs::create_directories(tmp / dir / "deep" / "deeper");
        for (int f = 0; f < 5; ++f) spit(tmp / dir / ("f" + std::to_string(f) + ".txt"), "");
        if (d % 3 == 0) {
            spit(tmp / dir / "deep" / "deeper" / "run.brelkflow", "");
            expected.push_back("\"" + dir + "/deep/deeper/run.brelkflow\"");
        }
        fs::create_directories(tmp / dir / "obj");
        spit(tmp / dir / "obj" / "hidden.brelkflow", "");
    }
    // Sorts as text, not by number: d3 comes after d27 and before d30, because the slash after d3
    // is lower than any digit.
    std::sort(expected.begin(), expected.end());
    std::string list;
    for (const auto& e : expected) list += (list.empty() ? "" : ",") + e;
    const auto section = skills::discover_project_flows(tmp.path());
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->ends_with(" [" + list + "].")) << *section;
}

TEST(AgentScripts, FolderNamesDescriptionsAndSection) {
    TempDir tmp;
    const auto root = tmp / "agent-skills";
    // The folder name is the project's name in lower case with a hyphen for the space, then 16
    // more characters. A path of just a slash has no name to use, so only the 16 remain.
    const auto dir = skills::agent_scripts_dir(root, "/work/My Repo/").value();
    EXPECT_TRUE(dir.filename().string().starts_with("my-repo-"));
    EXPECT_EQ(dir.filename().string().size(), 8u + 16u);
    EXPECT_EQ(skills::agent_scripts_dir(root, "/").value().filename().string().size(), 16u);
    EXPECT_FALSE(skills::agent_scripts_dir(std::nullopt, "/w"));

    for (const auto* n : {"deploy-web.ps1", "run.sh"})
        EXPECT_TRUE(skills::valid_script_name(n)) << n;
    for (const auto* n : {"Deploy.ps1", "a.b.ps1", "x.tmp", "-x.sh", "noext", "x.", ".x"})
        EXPECT_FALSE(skills::valid_script_name(n)) << n;

    // The shebang is not taken as the description, and the usage line loses the script's own name
    // but keeps the arguments.
    EXPECT_EQ(
        skills::script_description(
            "build.sh", "#!/bin/bash\n# Build the web bundle\n# usage: ./build.sh --fast\necho"),
        "Build the web bundle | Usage: --fast");
    EXPECT_EQ(
        skills::script_description(
            "deploy.ps1",
            "<#\n.SYNOPSIS\n  Deploys the site.\n.EXAMPLE\n  deploy.ps1 -Env prod\n#>\nparam()"),
        "Deploys the site. | Usage: -Env prod");
    // Without the script's own name this usage is empty, so nothing is left to show.
    EXPECT_EQ(skills::script_description("x.sh", "# usage: x.sh"), std::nullopt);
    EXPECT_EQ(skills::script_description("x.sh", "echo hi"), std::nullopt);
    EXPECT_EQ(skills::script_description("x.sh", "# description: Does x\n"), "Does x");

    fs::create_directories(dir);
    // Of the 40 scripts s10 to s49 the section lists 32, up to s41, and counts the other 8. Bad.sh
    // has a refused name and is not counted, or the section would say 9.
    for (int i = 0; i < 40; ++i)
        spit(dir / ("s" + std::to_string(10 + i) + ".sh"), "# Script " + std::to_string(i) + "\n");
    spit(dir / "Bad.sh", "");
    const auto section = skills::render_agent_scripts_section(root, "/work/My Repo").value();
    EXPECT_TRUE(section.starts_with("Project agent scripts in " + dir.string() +
                                    " (run directly via shell; read a file only if usage is "
                                    "unclear or a run fails):\n- s10.sh: Script 0\n"));
    EXPECT_TRUE(section.ends_with("\n- s41.sh: Script 31\nand 8 more."));
    EXPECT_FALSE(skills::scripts_change_note("a\n" + section + "\nb", section));
    EXPECT_EQ(skills::scripts_change_note("a", section), "For this invocation:\n" + section);
    EXPECT_EQ(skills::scripts_change_note(section, std::nullopt),
              "For this invocation, no project agent scripts are available.");
}

}  // namespace
}  // namespace brelk::session
