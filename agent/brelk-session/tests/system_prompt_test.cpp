/*
 * Checks how the agent's system prompt is put together, mostly by comparing it whole, word for
 * word. The inputs become an opening line, shared shell help, optional lines and sections, and a
 * closing block of session paths. When a stored prompt is passed to build, these tests expect its
 * text to be kept and whatever changed since to go into a separate note for the invocation. The
 * fixture gives each test a fresh, empty workspace, because build reads AGENTS.md from there.
 */
#include "brelk/session/system_prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "brelk/platform/hash.hpp"
#include "temp_dir.hpp"

namespace brelk::session::system_prompt {
namespace {

namespace fs = std::filesystem;
using contracts::policy::CommandPolicyConfig;
using contracts::policy::CommandRule;
using contracts::policy::PathRule;
using testing::spit;
using testing::TempDir;

constexpr std::string_view kSessionId = "0123456789abcdef0123456789abcdef";

// Follows the opening line in each full prompt expected here, so new wording of the shell help has
// to be entered at this one place.
const std::string kCommon =
    "Timeout is optional and soft (never kills): foreground commands exceeding timeout move to "
    "background with "
    "taskId and live output; use background:true to start immediately with an optional reminder "
    "timeout.\n"
    "Background completions and reminders arrive after your turn or wake you when idle. Use "
    "action:status (omit "
    "taskId for all tasks) or action:cancel.\n"
    "Subagents: run brelk-code in shell (stdin task, stdout answer); inherits "
    "provider/model/effort/mode (flags: "
    "--fork, --provider, --model, --effort, --read-only, --output-format json, --resume, models). "
    "Prefer --fork when "
    "delegating work that builds on files or findings already in this session (reuses prompt cache "
    "on the same "
    "model); omit --fork for independent/unbiased review or clean isolation.\n";

// The full block, with history editing and event archiving both on. It brings its own blank line,
// so the text before it must not end with a line break.
const std::string kPathsBlock =
    "\n\nSession paths:\n"
    "Use /data/code/0123456789abcdef0123456789abcdef/scratch (also in BRELK_SCRATCH) for helper "
    "scripts, notes and "
    "temporary files.\n"
    "Your editable history of completed exchanges is a JSON array at "
    "/data/code/0123456789abcdef0123456789abcdef/scratch/messages.json.\n"
    "You can edit it via shell. Keep the first two messages, the current user message and complete "
    "tool "
    "call/result groups intact.\n"
    "Edits take effect on the next model request. The current exchange is appended after the "
    "commands finish.\n"
    "Original events are appended to /data/code/0123456789abcdef0123456789abcdef/events.jsonl as "
    "JSON lines with "
    "id, kind and data. Search by text or read by id.";

class SystemPrompt : public ::testing::Test {
  protected:
    PromptInputs inputs() const {
        PromptInputs in;
        in.workspace = workspace_.path();
        // Only the last part of the session folder is used once a root is given: /somewhere/else
        // disappears and the id is put under /data/code, whose closing slashes are dropped.
        in.paths =
            session_paths(fs::path("/somewhere/else") / std::string(kSessionId), "/data/code//");
        return in;
    }
    TempDir workspace_;
};

// Has rules for the different ways a rule can show up in the policy line. The result is deny=[rm
// -r (outside workspace), curl] and ask=[git push, SSH keys, write outside workspace]: command
// rules come before path rules, and the write setting comes last.
CommandPolicyConfig restrictive_policy() {
    CommandPolicyConfig p;
    CommandRule push;
    push.pattern = "git push";
    push.action = "ask";
    CommandRule rm;
    rm.pattern = "rm -r";
    rm.action = "deny";
    rm.scope = "outside_workspace";
    CommandRule blank_label;
    blank_label.pattern = "curl";
    blank_label.action = "deny";
    // A label of blanks counts as none, so the line shows the pattern curl.
    blank_label.label = "   ";
    CommandRule disabled;
    disabled.pattern = "sudo";
    disabled.action = "ask";
    // Switched off, so it must not show up, just like the allow rule below, which restricts
    // nothing.
    disabled.enabled = false;
    CommandRule allowed;
    allowed.pattern = "ls";
    allowed.action = "allow";
    p.commands = {push, rm, blank_label, disabled, allowed};
    PathRule ssh;
    ssh.pattern = "~/.ssh/**";
    ssh.access = "read_write";
    ssh.action = "ask";
    ssh.label = "SSH keys";
    p.paths = {ssh};
    p.write_outside_workspace = "ask";
    return p;
}

TEST_F(SystemPrompt, PlainWritableBashSession) {
    const auto built = build(inputs());
    const std::string expected =
        "You are a coding agent. The shell tool runs each command in a fresh Bash process in the "
        "task's working "
        "directory.\n" +
        kCommon +
        "Each request includes a runtime meter. Return a final text answer when finished." +
        kPathsBlock;
    EXPECT_EQ(built.text, expected);
    EXPECT_FALSE(built.invocation_note);
    // The digest covers the text before the session paths, so sessions that differ only in those
    // paths get the same one. rfind cuts at the last heading of that name, the one build adds at
    // the end.
    const auto cut = expected.substr(0, expected.rfind("\n\nSession paths:\n"));
    EXPECT_EQ(built.digest, platform::sha256_hex(cut));
}

TEST_F(SystemPrompt, ReadOnlySessionWithPolicyAndSandboxRequest) {
    auto in = inputs();
    in.read_only = true;
    in.policy = restrictive_policy();
    in.policy->windows_low_integrity_write_sandbox = true;  // never shown for a read-only session
    // Each of these two switches takes its own sentences out of the paths block, which leaves only
    // the scratch line.
    in.history_editing = false;
    in.archive = false;
    const auto built = build(in);
    const std::string expected =
        "You are a read-only coding agent. The shell tool runs each command in a fresh Bash "
        "process in the task's "
        "working directory.\n" +
        kCommon +
        "The working directory and host filesystem are read-only. The OS blocks writes outside the "
        "scratch "
        "directory.\n"
        "Each request includes a runtime meter. Return a final text answer when finished.\n"
        "Command policy active: deny=[rm -r (outside workspace), curl]; ask=[git push, SSH keys, "
        "write outside "
        "workspace]. Ask rules require user confirmation (blocked when non-interactive). Do not "
        "bypass blocked "
        "commands.\n\nSession paths:\n"
        "Use /data/code/0123456789abcdef0123456789abcdef/scratch (also in BRELK_SCRATCH) for "
        "helper scripts, notes "
        "and temporary files.";
    EXPECT_EQ(built.text, expected);
    // The mode can be told from the text alone, so rewording the prompt can break this function as
    // well.
    EXPECT_TRUE(prompt_is_read_only(built.text));
}

// Gives the optional lines together to pin their order: providers, depth and sandbox before the
// runtime meter, then board, flows, skills, scripts and the project instructions.
TEST_F(SystemPrompt, SubagentWithProvidersBoardSandboxAndStoreSections) {
    auto in = inputs();
    in.depth = 2;
    in.providers = "openai, openrouter";
    in.board_section = "Project shared board (also for sessions started independently):";
    CommandPolicyConfig sandbox_only;
    // Allowing outside writes leaves nothing to restrict, so no policy line appears; the sandbox
    // flag below only brings out the Landlock line.
    sandbox_only.write_outside_workspace = "allow";
    sandbox_only.windows_low_integrity_write_sandbox = true;
    in.policy = sandbox_only;
    in.store_sections.flows = "Project flows (...): [\"a.brelkflow\"].";
    in.store_sections.skills =
        "Skills are folders with a SKILL.md that describes a tool or a procedure.";
    in.store_sections.agent_scripts =
        "Project agent scripts in /x (run directly via shell; ...):\n- build.sh";
    // The byte order mark goes, CRLF becomes LF and the blank end is trimmed.
    spit(workspace_.path() / "AGENTS.md", "\xEF\xBB\xBFUse tabs.\r\nRun make.\r\n\r\n  ");
    const auto built = build(in);
    const std::string expected =
        "You are a coding agent. The shell tool runs each command in a fresh Bash process in the "
        "task's working "
        "directory.\n" +
        kCommon +
        "Configured providers: openai, openrouter.\n"
        "Subagent depth: 2.\n"
        "Landlock write sandbox is active: the kernel blocks writes outside the project folder and "
        "scratch "
        "directory.\n"
        "Each request includes a runtime meter. Return a final text answer when finished.\n"
        "Project shared board (also for sessions started independently):\n"
        "Project flows (...): [\"a.brelkflow\"].\n"
        "Skills are folders with a SKILL.md that describes a tool or a procedure.\n"
        "Project agent scripts in /x (run directly via shell; ...):\n- build.sh\n"
        "Project instructions from AGENTS.md (already loaded; no need to read AGENTS.md unless it "
        "changes):\n"
        "Use tabs.\nRun make." +
        kPathsBlock;
    EXPECT_EQ(built.text, expected);
}

TEST_F(SystemPrompt, AgentsFileOverItsLimitIsCut) {
    // The limit counts UTF-16 units, not bytes: 15998 letters and an emoji of two units make
    // exactly 16000, although they take 16002 bytes. The emoji is kept whole, bcd is cut and the
    // heading changes to the truncated one.
    std::string text(15998, 'a');
    text += "\xF0\x9F\x98\x80";  // two UTF-16 units: 16000 exactly
    text += "bcd";
    spit(workspace_.path() / "AGENTS.md", text);
    const auto built = build(inputs());
    const std::string expected =
        "You are a coding agent. The shell tool runs each command in a fresh Bash process in the "
        "task's working "
        "directory.\n" +
        kCommon +
        "Each request includes a runtime meter. Return a final text answer when finished.\n" +
        "Project instructions from AGENTS.md (truncated to first 16000 characters; read AGENTS.md "
        "via shell for the "
        "rest):\n" +
        std::string(15998, 'a') + "\xF0\x9F\x98\x80" + kPathsBlock;
    EXPECT_EQ(built.text, expected);
}

TEST_F(SystemPrompt, AgentsFileEdges) {
    const fs::path file = workspace_.path() / "AGENTS.md";
    // 16000 characters ending in CRLF fit whole.
    spit(file, std::string(15998, 'x') + "\r\n");
    // The line end counts toward the limit, 15998 + 2 = 16000, but is trimmed from the result.
    auto section = project_instructions(workspace_.path());
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->starts_with("Project instructions from AGENTS.md (already loaded;"));
    EXPECT_TRUE(section->ends_with("\n" + std::string(15998, 'x')));

    spit(file, " \n\t\r\n ");
    EXPECT_FALSE(project_instructions(workspace_.path()));

    // One byte that is not UTF-8 rules out the whole file; the text is not repaired.
    spit(file, "bad \xFF byte");
    EXPECT_FALSE(project_instructions(workspace_.path()));

    fs::remove(file);
    spit(workspace_.path() / "real.md", "instructions");
    // The target is a readable file in the same folder, so the link itself is the reason for the
    // refusal.
    fs::create_symlink(workspace_.path() / "real.md", file);
    EXPECT_FALSE(project_instructions(workspace_.path()));

    // Removes the link and not real.md, which frees the name for a folder.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(project_instructions(workspace_.path()));
    EXPECT_FALSE(project_instructions(fs::path()));

    // An untrusted project never reads it.
    fs::remove(file);
    spit(file, "secret plan");
    auto in = inputs();
    in.trusted = false;
    EXPECT_EQ(build(in).text.find("secret plan"), std::string::npos);
    // The same file shows up once the project is trusted, so the check before it passed because of
    // the flag and not because the file could not be read.
    in.trusted = true;
    EXPECT_NE(build(in).text.find("secret plan"), std::string::npos);
}

TEST(PolicyLine, Table) {
    struct Case {
        const char* name;
        CommandPolicyConfig policy;
        std::optional<std::string> line;
    };
    CommandPolicyConfig deny_outside;
    deny_outside.write_outside_workspace = "deny";
    CommandPolicyConfig nothing;
    nothing.write_outside_workspace = "allow";
    // Hidden variables alone bring out the line, with neither a deny nor an ask list and without
    // their names.
    CommandPolicyConfig hidden_only = nothing;
    hidden_only.hidden_env = {"SECRET"};
    const std::string end =
        ". Ask rules require user confirmation (blocked when non-interactive). Do not bypass "
        "blocked commands.";
    const Case cases[] = {
        {"write outside denied", deny_outside,
         "Command policy active: deny=[write outside workspace]" + end},
        {"nothing restricted", nothing, std::nullopt},
        {"only hidden variables", hidden_only, "Command policy active: " + end},
        {"mixed rules", restrictive_policy(),
         "Command policy active: deny=[rm -r (outside workspace), curl]; ask=[git push, SSH keys, "
         "write outside "
         "workspace]" +
             end},
    };
    for (const auto& c : cases) EXPECT_EQ(policy_line(c.policy), c.line) << c.name;
}

TEST(SessionPaths, OwnFolderOrSeparateRoot) {
    const auto own = session_paths("/d/code/abc", std::nullopt);
    EXPECT_EQ(own.scratch, "/d/code/abc/scratch");
    EXPECT_EQ(own.messages, "/d/code/abc/scratch/messages.json");
    EXPECT_EQ(own.events, "/d/code/abc/events.jsonl");
    // Only the folder name abc is taken from the first path, and the slashes at the end of the
    // root do not pile up.
    const auto rooted = session_paths("/d/code/abc", "C:/sessions///");
    EXPECT_EQ(rooted.scratch, "C:/sessions/abc/scratch");
    EXPECT_EQ(rooted.events, "C:/sessions/abc/events.jsonl");
}

TEST_F(SystemPrompt, ResumeWithUnchangedSetupKeepsPromptWithoutNote) {
    auto in = inputs();
    in.policy = restrictive_policy();
    const auto first = build(in);
    // The stored text equals what build would produce now, so there is nothing to note.
    const StoredPrompt stored{StoredPrompt::Kind::Resumed, first.text, false, true};
    const auto again = build(in, &stored);
    EXPECT_EQ(again.text, first.text);
    EXPECT_FALSE(again.invocation_note);
}

TEST_F(SystemPrompt, ResumeNotesInTheirOrder) {
    auto old_in = inputs();
    // The old session differs from the new one in four ways: PowerShell, writable, with a policy
    // and with flows. Each gives one line of the note below, in a fixed order.
    old_in.shell = std::string(kPowerShell);
    old_in.policy = restrictive_policy();
    old_in.store_sections.flows =
        "Project flows (check contract with `brelk flows <path>` and run directly with `brelk run "
        "<path>` without "
        "reading the YAML unless the contract does not cover the task's requirements, a run fails, "
        "or inspection is "
        "requested): [\"a.brelkflow\"].";
    const auto old_prompt = build(old_in);
    // Makes sure the old prompt really is the PowerShell form, or the shell line of the note would
    // have no cause.
    EXPECT_NE(old_prompt.text.find("Text files are read and written in UTF-8"), std::string::npos);

    auto in = inputs();  // Bash, read-only, no policy, no flows
    in.read_only = true;
    const StoredPrompt stored{StoredPrompt::Kind::Resumed, old_prompt.text, false, true};
    const auto built = build(in, &stored);
    // Text and digest stay those of the old prompt, although it describes another shell; the note
    // alone carries the changes.
    EXPECT_EQ(built.text, old_prompt.text);
    EXPECT_EQ(built.digest, old_prompt.digest);
    EXPECT_EQ(built.invocation_note,
              "For this invocation, shell read-only mode is True and event archiving is True.\n"
              "For this invocation, write shell commands in Bash.\n"
              "For this invocation, command policy restrictions are disabled.\n"
              "For this invocation, no project flows are available.");
}

TEST_F(SystemPrompt, ForkKeepsStoredPolicyLineAndNotesOnlyTheShared) {
    auto old_in = inputs();
    CommandPolicyConfig deny_outside;
    deny_outside.write_outside_workspace = "deny";
    old_in.policy = deny_outside;
    const auto old_prompt = build(old_in);

    // Same setup but a stricter policy now: the stored line stays in the rebuilt
    // prompt, so the prompt is kept and the note names the current line.
    auto in = inputs();
    in.policy = restrictive_policy();
    in.read_only = false;
    // These flags are the reverse of those stored for the resumed prompts above, yet the note of a
    // fork says nothing about read-only mode or archiving.
    const StoredPrompt stored{StoredPrompt::Kind::Forked, old_prompt.text, true, false};
    const auto built = build(in, &stored);
    EXPECT_EQ(built.text, old_prompt.text);
    EXPECT_EQ(built.invocation_note, "For this invocation: " + *policy_line(restrictive_policy()));
}

}  // namespace
}  // namespace brelk::session::system_prompt

namespace brelk::session::system_prompt {
namespace {

TEST(StoreSections, FlowsAndScriptsOnlyForATrustedProject) {
    testing::TempDir workspace;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // search.
    std::ofstream(workspace.path() / "deploy.brelkflow") << "nodes: []\n";
    const auto trusted =
        gather_store_sections(workspace.path(), true, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(trusted.flows);
    EXPECT_NE(trusted.flows->find("[\"deploy.brelkflow\"]."), std::string::npos);
    EXPECT_FALSE(trusted.skills);  // no skill configuration
    EXPECT_FALSE(trusted.agent_scripts);
    // The flow file is still there, so its absence from the result comes from the missing trust.
    const auto untrusted = gather_store_sections(workspace.path(), false, skills::SkillsConfig{},
                                                 std::nullopt, std::nullopt);
    EXPECT_FALSE(untrusted.flows);
    EXPECT_FALSE(untrusted.agent_scripts);
}

}  // namespace
}  // namespace brelk::session::system_prompt
