/*
 * Produces the system prompt of a session. Without a stored prompt, build assembles fresh text
 * from the fixed sentences, the command policy, the gathered store sections and the project's
 * AGENTS.md. With one, it keeps that text unchanged and describes differences in a separate note,
 * found by searching the stored text for phrases that assemble once wrote. Wording is therefore
 * shared state between the two paths: rephrasing a searched sentence affects how older stored
 * prompts are compared. The session paths come last so that the digest can leave them out.
 */
#include "brelk/session/system_prompt.hpp"

#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "fsio.hpp"

namespace brelk::session::system_prompt {
namespace {

namespace fs = std::filesystem;
namespace policy = contracts::policy;

constexpr std::string_view kTimeoutSentence =
    "Timeout is optional and soft (never kills): foreground commands exceeding timeout move to "
    "background with "
    "taskId and live output; use background:true to start immediately with an optional reminder "
    "timeout.";
constexpr std::string_view kBackgroundSentence =
    "Background completions and reminders arrive after your turn or wake you when idle. Use "
    "action:status (omit "
    "taskId for all tasks) or action:cancel.";
constexpr std::string_view kSubagentSentence =
    "Subagents: run brelk-code in shell (stdin task, stdout answer); inherits "
    "provider/model/effort/mode (flags: "
    "--fork, --provider, --model, --effort, --read-only, --output-format json, --resume, models). "
    "Prefer --fork when "
    "delegating work that builds on files or findings already in this session (reuses prompt cache "
    "on the same "
    "model); omit --fork for independent/unbiased review or clean isolation.";
constexpr std::string_view kUtf8Sentence =
    "Text files are read and written in UTF-8 without a BOM by default, so you can omit the "
    "encoding.";
constexpr std::string_view kReadOnlySentence =
    "The working directory and host filesystem are read-only. The OS blocks writes outside the "
    "scratch directory.";
// The write sandbox of a writable session is a Landlock ruleset applied to every
// shell command and everything it starts: writes are allowed only below the
// working directory and the scratch folder (and to /dev/null and terminals).
constexpr std::string_view kWriteSandboxSentence =
    "Landlock write sandbox is active: the kernel blocks writes outside the project folder and "
    "scratch directory.";
constexpr std::string_view kMeterSentence =
    "Each request includes a runtime meter. Return a final text answer when finished.";
constexpr std::string_view kPolicyLineEnd =
    ". Ask rules require user confirmation (blocked when non-interactive). Do not bypass blocked "
    "commands.";
constexpr std::string_view kInstructionsHeading =
    "Project instructions from AGENTS.md (already loaded; no need to read AGENTS.md unless it "
    "changes):";
constexpr std::string_view kInstructionsCutHeading =
    "Project instructions from AGENTS.md (truncated to first 16000 characters; read AGENTS.md via "
    "shell for the "
    "rest):";

// The separator goes in only once out has content, so empty leading parts add none.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The lines of a text split at "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        // The rest after the last newline is always a line, even if empty: "a\n" gives "a" and "",
        // and empty text gives one empty line. The views point into text and must not outlive it.
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Compares whole lines, so a policy line that merely begins a longer stored line does not count as
// present.
bool has_line(std::string_view text, std::string_view line) {
    for (const auto l : lines_of(text))
        if (l == line) return true;
    return false;
}

std::string replace_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only directly before a newline; a lone one stays. "a\r\r\nb"
        // becomes "a\r\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string_view bool_word(bool value) { return value ? "True" : "False"; }

// Tests presence only: blank text that is present still becomes a section, unlike the board and
// policy text in assemble.
void add_optional(std::vector<std::string>& sections, const std::optional<std::string>& text) {
    if (text) sections.push_back(*text);
}

// Must begin with the marker, because prompt_digest cuts there. assemble puts no separator in
// front, so any break before this block has to come from the marker itself.
std::string paths_block(const PromptInputs& in) {
    std::string out(kSessionPathsMarker);
    out += "Use " + in.paths.scratch +
           " (also in BRELK_SCRATCH) for helper scripts, notes and temporary files.";
    if (in.history_editing) {
        out += "\nYour editable history of completed exchanges is a JSON array at " +
               in.paths.messages + ".";
        out +=
            "\nYou can edit it via shell. Keep the first two messages, the current user message "
            "and complete tool "
            "call/result groups intact.";
        out +=
            "\nEdits take effect on the next model request. The current exchange is appended after "
            "the commands "
            "finish.";
    }
    if (in.archive) {
        out += "\nOriginal events are appended to " + in.paths.events +
               " as JSON lines with id, kind and data. Search by text or read by id.";
    }
    return out;
}

// Callers dereference the policy only after this returns true; an absent policy counts as
// disabled.
bool policy_enabled(const PromptInputs& in) { return in.policy && in.policy->enabled; }

std::string assemble(const PromptInputs& in, const std::optional<std::string>& policy_text,
                     const std::optional<std::string>& instructions) {
    std::vector<std::string> sections;
    // prompt_is_read_only recognises a prompt by this exact opening, so both strings have to
    // change together.
    const std::string identity =
        in.read_only ? "You are a read-only coding agent." : "You are a coding agent.";
    // invocation_note looks for "fresh <shell> process" in stored prompts to tell which shell they
    // were written for.
    sections.push_back(identity + " The shell tool runs each command in a fresh " + in.shell +
                       " process in the task's working directory.");
    sections.emplace_back(kTimeoutSentence);
    sections.emplace_back(kBackgroundSentence);
    sections.emplace_back(kSubagentSentence);
    if (in.providers && !common::text::is_blank(*in.providers))
        sections.push_back("Configured providers: " + *in.providers + ".");
    // Depth 0 adds no line; depth 2 adds "Subagent depth: 2."
    if (in.depth >= 1) sections.push_back("Subagent depth: " + std::to_string(in.depth) + ".");
    if (in.shell == kPowerShell) sections.emplace_back(kUtf8Sentence);
    // Read-only mode takes precedence, so the two write-limit sentences never appear together.
    if (in.read_only) {
        sections.emplace_back(kReadOnlySentence);
    } else if (policy_enabled(in) && in.policy->windows_low_integrity_write_sandbox) {
        sections.emplace_back(kWriteSandboxSentence);
    }
    sections.emplace_back(kMeterSentence);
    if (in.board_section && !common::text::is_blank(*in.board_section))
        sections.push_back(*in.board_section);
    if (policy_text && !common::text::is_blank(*policy_text)) sections.push_back(*policy_text);
    add_optional(sections, in.store_sections.flows);
    add_optional(sections, in.store_sections.skills);
    add_optional(sections, in.store_sections.agent_scripts);
    add_optional(sections, instructions);
    // The paths block stays last: anything placed after it would drop out of the digest.
    return join(sections, "\n") + paths_block(in);
}

// Absent and blank parts vanish without leaving empty lines, and nothing left gives nullopt rather
// than an empty string. That lets calls be nested.
std::optional<std::string> join_optional(const std::vector<std::optional<std::string>>& parts) {
    std::vector<std::string> kept;
    for (const auto& p : parts)
        if (p && !common::text::is_blank(*p)) kept.push_back(*p);
    if (kept.empty()) return std::nullopt;
    return join(kept, "\n");
}

std::optional<std::string> invocation_note(const PromptInputs& in, const StoredPrompt& stored,
                                           const std::optional<std::string>& current_policy_line) {
    const bool resumed = stored.kind == StoredPrompt::Kind::Resumed;
    std::optional<std::string> settings_note;
    std::optional<std::string> shell_note;
    std::optional<std::string> skills_note;
    // Settings, shell and skills are compared only for a resumed session; policy, flows and
    // scripts are compared for every stored prompt.
    if (resumed) {
        if (in.read_only != stored.read_only || in.archive != stored.archive) {
            settings_note = "For this invocation, shell read-only mode is " +
                            std::string(bool_word(in.read_only)) + " and event archiving is " +
                            std::string(bool_word(in.archive)) + ".";
        }
        // A plain substring search: a prompt stored for bash contains "fresh bash process", so
        // resuming with bash adds no note, while another shell does.
        if (stored.text.find("fresh " + in.shell + " process") == std::string::npos)
            shell_note = "For this invocation, write shell commands in " + in.shell + ".";
        skills_note =
            skills::skills_change_note(stored.text, in.store_sections.skills, in.skills_listed);
    }
    std::optional<std::string> policy_note;
    // Three cases: a current line missing from the stored text is announced in full, one already
    // there is not repeated, and a stored policy with no current line is reported as disabled.
    if (current_policy_line) {
        if (!has_line(stored.text, *current_policy_line))
            policy_note = "For this invocation: " + *current_policy_line;
    } else if (stored.text.find(kPolicyLinePrefix) != std::string::npos) {
        policy_note = "For this invocation, command policy restrictions are disabled.";
    }
    const auto flows_note = skills::flows_change_note(stored.text, in.store_sections.flows);
    const auto scripts_note =
        skills::scripts_change_note(stored.text, in.store_sections.agent_scripts);
    // Fixes the order of the note: settings, shell, policy, skills, flows, scripts, one below the
    // other.
    const auto first = join_optional({join_optional({settings_note, shell_note}), policy_note});
    return join_optional({first, skills_note, flows_note, scripts_note});
}

}  // namespace

SessionPaths session_paths(const fs::path& session_dir,
                           const std::optional<std::string>& session_path_root) {
    if (session_path_root) {
        // Trailing slashes are stripped before joining: root "/data//" and a session directory
        // named S give "/data/S/scratch". A root of "/" shrinks to empty and gives "/S/scratch".
        // Only the directory's last component is used.
        std::string root = *session_path_root;
        while (!root.empty() && root.back() == '/') root.pop_back();
        const std::string base = root + "/" + session_dir.filename().string();
        return {base + "/scratch", base + "/scratch/messages.json", base + "/events.jsonl"};
    }
    return {(session_dir / "scratch").string(),
            (session_dir / "scratch" / "messages.json").string(),
            (session_dir / "events.jsonl").string()};
}

StoreSections gather_store_sections(const fs::path& workspace, bool trusted,
                                    const std::optional<skills::SkillsConfig>& skills_config,
                                    const std::optional<fs::path>& personal_skills_root,
                                    const std::optional<fs::path>& agent_scripts_root,
                                    std::stop_token stop) {
    StoreSections out;
    // Flows and agent scripts need the trusted flag, whereas skills need only a configuration.
    // Whatever is skipped stays unset, and assemble then leaves its section out.
    if (trusted) out.flows = skills::discover_project_flows(workspace, std::move(stop));
    if (skills_config) {
        out.skills =
            skills::collect_session_skills(workspace, personal_skills_root, *skills_config);
        if (trusted && skills_config->agent_scripts)
            out.agent_scripts = skills::render_agent_scripts_section(agent_scripts_root, workspace);
    }
    return out;
}

// Renders the policy as a single line whose order follows the configuration: commands, paths, then
// writes outside the workspace. A denied command labelled rm, an asked path labelled conf and
// denied outside writes give "deny=[rm, write outside workspace]; ask=[conf]" between prefix and
// ending. Since has_line compares the exact text, merely reordering rules makes a stored prompt
// count as changed.
std::optional<std::string> policy_line(const policy::CommandPolicyConfig& config) {
    std::vector<std::string> deny;
    std::vector<std::string> ask;
    // Any action other than deny or ask is dropped, so such rules do not show up in the prompt.
    const auto file = [&](std::string_view action, std::string entry) {
        if (action == "deny")
            deny.push_back(std::move(entry));
        else if (action == "ask")
            ask.push_back(std::move(entry));
    };
    for (const auto& rule : config.commands) {
        if (!rule.enabled) continue;
        std::string entry = rule.display_label();
        if (rule.scope == "outside_workspace") entry += " (outside workspace)";
        file(rule.action, std::move(entry));
    }
    for (const auto& rule : config.paths) {
        if (!rule.enabled) continue;
        file(rule.action, rule.display_label());
    }
    file(config.write_outside_workspace, "write outside workspace");
    // Hidden variables alone are enough to produce a line, although their names are not listed in
    // it.
    if (deny.empty() && ask.empty() && config.hidden_env.empty()) return std::nullopt;
    std::vector<std::string> parts;
    if (!deny.empty()) parts.push_back("deny=[" + join(deny, ", ") + "]");
    if (!ask.empty()) parts.push_back("ask=[" + join(ask, ", ") + "]");
    return std::string(kPolicyLinePrefix) + join(parts, "; ") + std::string(kPolicyLineEnd);
}

std::optional<std::string> project_instructions(const fs::path& workspace) {
    if (workspace.empty()) return std::nullopt;
    const fs::path file = workspace / "AGENTS.md";
    // The check does not follow links, so an AGENTS.md that is a symbolic link is not regular and
    // yields no instructions.
    const auto info = fsio::stat_nofollow(file);
    if (!info || !info->is_regular) return std::nullopt;
    auto bytes = fsio::read_file(file);
    if (!bytes || !common::text::is_valid_utf8(*bytes)) return std::nullopt;
    std::string_view text = *bytes;
    // The byte order mark goes first, so it neither uses up the limit nor disturbs the size
    // comparison below.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string kept = common::text::truncate_utf16(text, kInstructionsLimit);
    // Has to be decided before line endings are normalised. "a\r\nb" shrinks from 4 bytes to 3 in
    // that step, and a complete file would then look truncated.
    const bool whole = kept.size() == text.size();
    const std::string normalized = replace_crlf(kept);
    const std::string_view body = common::text::trim_end(normalized);
    if (common::text::is_blank(body)) return std::nullopt;
    return std::string(whole ? kInstructionsHeading : kInstructionsCutHeading) + "\n" +
           std::string(body);
}

std::string prompt_digest(std::string_view prompt) {
    // Searching from the end finds the block assemble appended, even if earlier text such as
    // project instructions contains the marker too. Prompts that differ only in their session
    // paths thus share a digest; without a marker the whole text is hashed.
    const auto at = prompt.rfind(kSessionPathsMarker);
    return platform::sha256_hex(at == std::string_view::npos ? prompt : prompt.substr(0, at));
}

bool prompt_is_read_only(std::string_view prompt) {
    return prompt.starts_with("You are a read-only coding agent.");
}

// A null stored means a new session. Otherwise the text is returned exactly as stored, and the
// current setup shows up only in the note.
BuiltPrompt build(const PromptInputs& inputs, const StoredPrompt* stored) {
    const std::optional<std::string> current_line =
        policy_enabled(inputs) ? policy_line(*inputs.policy) : std::optional<std::string>{};
    BuiltPrompt out;
    if (!stored) {
        // AGENTS.md is read only for a new prompt and only with the trusted flag; a stored prompt
        // keeps the instructions it was built with, and later edits to the file are not part of
        // the note.
        const auto instructions =
            inputs.trusted ? project_instructions(inputs.workspace) : std::nullopt;
        out.text = assemble(inputs, current_line, instructions);
    } else {
        // A stored prompt stays in use. Every difference from the current setup is
        // described in the note; a policy that changed since the session was
        // stored is announced too, even when nothing else differs.
        out.text = stored->text;
        out.invocation_note = invocation_note(inputs, *stored, current_line);
    }
    // Taken from the final text in both cases, so an unchanged stored prompt keeps the same digest
    // from one run to the next.
    out.digest = prompt_digest(out.text);
    return out;
}

}  // namespace brelk::session::system_prompt
