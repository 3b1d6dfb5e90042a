/*
 * Finds skills on disk, describes them for the prompt and turns a leading /name into a notice for
 * the model. skill_roots fixes the search order and list_skill_dirs picks the valid folders in
 * each root; discover_skills and find_skill build on both and let the first root with a name win.
 * collect_session_skills writes the prompt section and skills_change_note looks for it in an old
 * prompt, so their formats must stay in step. The goal functions at the end read a status line
 * from each answer and count rounds in GoalState.
 */
#include "brelk/session/skills.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "brelk/session/paths.hpp"
#include "fsio.hpp"
#include "text.hpp"

namespace brelk::session::skills {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompactHeader =
    "Skills are folders with a SKILL.md that describes a tool or a procedure.";
constexpr std::string_view kDescribeHeader =
    "Session skills (also invocable via /<name>; read SKILL.md before using if not yet loaded):";
constexpr std::size_t kListLimit = 64;

bool skills_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

using text::is_blank;
using text::trim;
using text::trim_end;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The <= lets a trailing newline yield a last empty line: "a\n" gives "a" and "", and empty
    // text gives one empty line. The views point into text.
    while (start <= text.size()) {
        const auto lf = text.find('\n', start);
        auto line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

bool is_dir_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A missing or unreadable directory counts as empty, so unused roots raise no error.
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// Removes C0 and C1 control characters.
std::string strip_controls(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto b = static_cast<unsigned char>(word[i]);
        if (b < 0x20 || b == 0x7F) continue;
        // C1 controls take two bytes in UTF-8, C2 80 to C2 9F, and both are dropped. C2 A0, a
        // no-break space, is kept.
        if (b == 0xC2 && i + 1 < word.size()) {
            const auto n = static_cast<unsigned char>(word[i + 1]);
            if (n >= 0x80 && n <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(word[i]);
    }
    return out;
}

bool skills_line_in(std::string_view text, std::string_view line) {
    for (const auto l : split_lines(text)) {
        if (l == line) return true;
    }
    return false;
}

// The block that starts with a line beginning with `head` (or equal to it) and goes
// on with "- " lines and a last "and N more." line.
std::optional<std::string> old_block(std::string_view prompt, std::string_view head, bool exact) {
    const auto lines = split_lines(prompt);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool starts = exact ? lines[i] == head : lines[i].starts_with(head);
        if (!starts) continue;
        std::string block(lines[i]);
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const auto l = lines[j];
            if (l.starts_with("- ") || (l.starts_with("and ") && l.ends_with(" more."))) {
                // Rejoined with a plain newline, the way collect_session_skills writes it, so an
                // unchanged list compares equal even if the prompt uses CRLF.
                block += "\n";
                block += l;
            } else {
                break;
            }
        }
        return block;
    }
    return std::nullopt;
}

}  // namespace

SkillsConfig parse_skills_config(const nlohmann::json& object) {
    SkillsConfig c;
    if (!object.is_object()) return c;
    // A missing or wrongly typed key leaves the default from SkillsConfig.
    auto flag = [&](const char* key, bool& out) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_boolean()) out = it->get<bool>();
    };
    if (const auto dirs = object.find("dirs"); dirs != object.end() && dirs->is_array()) {
        for (const auto& d : *dirs) {
            if (d.is_string()) c.dirs.push_back(d.get<std::string>());
        }
    }
    flag("bundled", c.bundled);
    flag("defaultDirs", c.default_dirs);
    flag("projectDirs", c.project_dirs);
    flag("agentScripts", c.agent_scripts);
    flag("describe", c.describe);
    flag("inline", c.inline_text);
    return c;
}

bool valid_skill_name(std::string_view name) {
    // Allows lowercase letters, digits and single inner hyphens, up to 64 bytes: "a-b" passes,
    // "-a", "a--b" and "A" don't. Dots and slashes are out, so a valid name is always one path
    // component.
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
    if (name.find("--") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string truncate_text(std::string_view text, std::size_t limit) {
    if (text::utf16_length(text) <= limit) return std::string(text);
    // The ellipsis comes on top of the limit: with 240, cut text is up to 241 units long.
    return text::utf16_prefix(text, limit) + "…";
}

std::vector<SkillRoot> skill_roots(const fs::path& workspace,
                                   const std::optional<fs::path>& personal_root,
                                   const SkillsConfig& config) {
    std::vector<SkillRoot> roots;
    // The order is the precedence: project, personal, then configured directories. Turning
    // default_dirs off drops the first two, whatever project_dirs says.
    if (config.default_dirs) {
        if (config.project_dirs)
            roots.push_back({".agents/skills", workspace / ".agents" / "skills", true});
        if (personal_root) roots.push_back({personal_root->string(), *personal_root, false});
    }
    for (const auto& d : config.dirs) {
        if (!is_blank(d)) roots.push_back({d, fs::path(d), false});
    }
    return roots;
}

std::vector<std::string> list_skill_dirs(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& name : entries_of(root)) {
        if (!valid_skill_name(name)) continue;
        if (!is_dir_following(root / name) || !is_file_following(root / name / "SKILL.md"))
            continue;
        names.push_back(name);
    }
    // readdir gives no fixed order. Sorting keeps the prompt text stable and is required by the
    // binary search in find_skill.
    std::sort(names.begin(), names.end());
    return names;
}

std::string skill_description(std::string_view text) {
    const auto lines = split_lines(text);
    // Only text that opens with a --- line has front matter to read; otherwise the description is
    // empty.
    if (lines.empty() || trim_end(lines[0]) != "---") return {};
    std::string value;
    bool found = false;
    // Stops 200 lines past the opener, so a long file without a closing line isn't scanned to its
    // end.
    for (std::size_t i = 1; i < lines.size() && i <= 200; ++i) {
        const auto line = lines[i];
        const auto bare = trim_end(line);
        if (bare == "---" || bare == "...") break;
        if (!found) {
            // The key must start in column one, so an indented key of that name is ignored; 12 is
            // the length of "description:".
            if (line.starts_with("description:")) {
                found = true;
                const auto rest = trim(line.substr(12));
                // In YAML > and | announce a block whose text starts on the next line, so value
                // stays empty and the indented lines below fill it.
                if (!rest.empty() && rest.front() != '>' && rest.front() != '|')
                    value = std::string(rest);
            }
            continue;
        }
        // Indented and empty lines continue the value, joined by a space; text in column one is
        // the next key and ends it.
        if (line.empty() || skills_is_space(line.front())) {
            value += " ";
            value += trim(line);
        } else {
            break;
        }
    }
    std::string v(trim(value));
    if (v.size() > 1 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        std::string unescaped;
        // Inside double quotes two escapes are handled, in two passes: a backslash before a quote
        // is dropped first, then each doubled backslash becomes one.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '"') {
                unescaped.push_back('"');
                ++i;
            } else {
                unescaped.push_back(v[i]);
            }
        }
        v.clear();
        for (std::size_t i = 0; i < unescaped.size(); ++i) {
            v.push_back(unescaped[i]);
            if (unescaped[i] == '\\' && i + 1 < unescaped.size() && unescaped[i + 1] == '\\') ++i;
        }
    } else if (v.size() > 1 && v.front() == '\'' && v.back() == '\'') {
        const auto inner = v.substr(1, v.size() - 2);
        v.clear();
        // In single quotes a doubled quote stands for one: 'it''s' gives it's.
        for (std::size_t i = 0; i < inner.size(); ++i) {
            v.push_back(inner[i]);
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
    } else if (const auto hash = v.find(" #"); hash != std::string::npos) {
        // In unquoted text a space and # start a comment: "Lint # old" gives "Lint", while "C#
        // lint" stays whole.
        v.resize(hash);
    }
    std::string out;
    std::size_t i = 0;
    // Runs of whitespace become one space. A word made up only of control characters is skipped
    // whole, so it leaves no double space.
    while (i < v.size()) {
        while (i < v.size() && skills_is_space(v[i])) ++i;
        const auto start = i;
        while (i < v.size() && !skills_is_space(v[i])) ++i;
        const auto word = strip_controls(std::string_view(v).substr(start, i - start));
        if (word.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return text::utf16_prefix(out, 1024);
}

namespace {

SkillInfo make_info(const SkillRoot& root, const std::string& name) {
    SkillInfo info;
    info.name = name;
    // Project skills are named relative to the workspace, so the path must be joined to it again
    // before opening, as skill_notice does.
    info.path_text = root.project ? ".agents/skills/" + name + "/SKILL.md"
                                  : (root.path / name / "SKILL.md").string();
    auto text = fsio::read_file(root.path / name / "SKILL.md");
    if (!text) {
        // A link to the file is fine here; read through it.
        std::ifstream in(root.path / name / "SKILL.md", std::ios::binary);
        if (in) text = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // An unreadable file still yields a skill, just without a description.
    if (text) info.description = skill_description(text::to_valid_utf8(*text));
    return info;
}

}  // namespace

std::vector<SkillInfo> discover_skills(const fs::path& workspace,
                                       const std::optional<fs::path>& personal_root,
                                       const SkillsConfig& config) {
    std::vector<SkillInfo> out;
    std::set<std::string> seen;
    for (const auto& root : skill_roots(workspace, personal_root, config)) {
        for (const auto& name : list_skill_dirs(root.path)) {
            // Checked before make_info, so the file of a skill hidden by an earlier root isn't
            // read.
            if (!seen.insert(name).second) continue;
            out.push_back(make_info(root, name));
        }
    }
    return out;
}

std::vector<SkillInfo> skill_commands(const fs::path& workspace,
                                      const std::optional<fs::path>& personal_root,
                                      const SkillsConfig& config) {
    std::vector<SkillInfo> out;
    std::set<std::string> seen;
    if (config.bundled) {
        for (const char* name : {"goal", "learn", "review", "swarm"}) {
            // The lookup result is dereferenced unchecked, so each name in this list needs a
            // bundled text.
            out.push_back({name, skill_description(*bundled_skill_text(name)),
                           std::string("Brelk.Code.Skills.Bundled.") + name + ".SKILL.md"});
            seen.insert(name);
        }
    }
    // Bundled names are already in seen, so a skill on disk with such a name is left out, matching
    // the order in skill_notice.
    for (auto& info : discover_skills(workspace, personal_root, config)) {
        if (seen.insert(info.name).second) out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::string> collect_session_skills(const fs::path& workspace,
                                                  const std::optional<fs::path>& personal_root,
                                                  const SkillsConfig& config) {
    if (config.describe) {
        const auto skills = discover_skills(workspace, personal_root, config);
        if (skills.empty()) return std::nullopt;
        std::string out(kDescribeHeader);
        // With 70 skills this gives 64 lines, and the tail below adds "and 6 more."
        for (std::size_t i = 0; i < skills.size() && i < kListLimit; ++i) {
            const auto& s = skills[i];
            out += "\n- " + s.name + " (" + s.path_text + ")";
            if (!s.description.empty()) out += ": " + truncate_text(s.description, 240);
        }
        if (skills.size() > kListLimit)
            out += "\nand " + std::to_string(skills.size() - kListLimit) + " more.";
        return out;
    }
    std::string parts;
    for (const auto& root : skill_roots(workspace, personal_root, config)) {
        const auto names = list_skill_dirs(root.path);
        if (names.empty()) continue;
        // No newline is added, because skills_change_note looks for this section as one line.
        parts += " In " + root.label + ": " + text::quoted_list(names, kListLimit);
    }
    if (parts.empty()) return std::nullopt;
    return std::string(kCompactHeader) + parts;
}

std::optional<std::string> skills_change_note(std::string_view old_prompt,
                                              const std::optional<std::string>& new_section,
                                              bool describe) {
    if (describe) {
        const auto block = old_block(old_prompt, kDescribeHeader, true);
        if (new_section) {
            if (block && *block == *new_section) return std::nullopt;
            return "For this invocation:\n" + *new_section;
        }
        if (block) return std::string("For this invocation, no skills are available.");
        return std::nullopt;
    }
    if (new_section) {
        if (skills_line_in(old_prompt, *new_section)) return std::nullopt;
        return "For this invocation: " + *new_section;
    }
    // The old list may differ from any current text, so its fixed header alone shows that skills
    // were announced.
    if (old_prompt.find(kCompactHeader) != std::string_view::npos) {
        return std::string("For this invocation, no skills are available.");
    }
    return std::nullopt;
}

std::optional<std::string> join_notes(const std::vector<std::optional<std::string>>& notes) {
    // Blank notes are skipped and the rest joined by newlines; if none are left the answer is
    // nullopt and not an empty string.
    std::string out;
    for (const auto& n : notes) {
        if (!n || is_blank(*n)) continue;
        if (!out.empty()) out.push_back('\n');
        out += *n;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<SkillInfo> find_skill(std::string_view name, const fs::path& workspace,
                                    const std::optional<fs::path>& personal_root,
                                    const SkillsConfig& config) {
    if (!valid_skill_name(name)) return std::nullopt;
    for (const auto& root : skill_roots(workspace, personal_root, config)) {
        const auto names = list_skill_dirs(root.path);
        // Roots are tried in the same order as in discover_skills, so both pick the same folder
        // for a name.
        if (std::binary_search(names.begin(), names.end(), std::string(name)))
            return make_info(root, std::string(name));
    }
    return std::nullopt;
}

std::optional<std::string> parse_skill_command(std::string_view prompt,
                                               const std::vector<std::size_t>& marker_offsets) {
    if (prompt.size() <= 1 || prompt.front() != '/') return std::nullopt;
    // Marker offsets are compared in UTF-16 units while prompt is UTF-8, so units runs beside the
    // byte index i. Both start at 1, past the slash. The earliest marker ends the name.
    std::size_t limit_units = std::string_view::npos;
    for (const auto o : marker_offsets) limit_units = std::min(limit_units, o);
    std::size_t i = 1;
    std::size_t units = 1;
    while (i < prompt.size() && units < limit_units) {
        const auto rest = prompt.substr(i);
        const auto b = static_cast<unsigned char>(prompt[i]);
        // Unicode spaces end the name too, matched by their UTF-8 bytes.
        if (skills_is_space(prompt[i]) || rest.starts_with("\xC2\x85") ||
            rest.starts_with("\xC2\xA0") || rest.starts_with("\xE3\x80\x80") ||
            rest.starts_with("\xE1\x9A\x80") ||
            (rest.starts_with("\xE2\x80") && rest.size() >= 3 &&
             ((static_cast<unsigned char>(rest[2]) >= 0x80 &&
               static_cast<unsigned char>(rest[2]) <= 0x8A) ||
              rest[2] == '\xA8' || rest[2] == '\xA9' || rest[2] == '\xAF')) ||
            rest.starts_with("\xE2\x81\x9F")) {
            break;
        }
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A four-byte character is a surrogate pair in UTF-16 and counts as 2.
        units += b >= 0xF0 ? 2 : 1;
        i += len;
    }
    // A sequence cut off at the end can carry i past the text, hence the min. "/review please"
    // gives "review"; "/ please" gives an empty name, which valid_skill_name rejects later.
    return std::string(prompt.substr(1, std::min(i, prompt.size()) - 1));
}

std::optional<std::string> skill_notice(const NoticeContext& ctx,
                                        const session_files::Prompt& prompt) {
    // System instructions and background task notices aren't read as commands, even if they begin
    // with a slash.
    if (prompt.system_instruction || prompt.background_task_notice.value_or(false))
        return std::nullopt;
    std::vector<std::size_t> offsets;
    for (const auto& a : prompt.message.attachments) offsets.push_back(a.offset);
    const auto name = parse_skill_command(prompt.message.text, offsets);
    if (!name) return std::nullopt;
    // Bundled skills are tried first, so one on disk with the same name is reached only when they
    // are turned off.
    if (ctx.config.bundled) {
        if (auto text = bundled_skill_text(*name)) {
            std::string notice =
                "[Brelk Code notification] The user ran the bundled skill command /" + *name +
                ". Follow these instructions for this invocation only.\n\n" +
                std::string(trim(*text));
            // This skill gets paths appended; the sessions root and the agent scripts directory
            // are listed only when set.
            if (*name == "learn") {
                std::vector<std::string> lines = {"Workspace: " + ctx.workspace.string()};
                if (ctx.sessions_root)
                    lines.push_back("Sessions root: " + ctx.sessions_root->string());
                if (ctx.agent_scripts_dir)
                    lines.push_back("Agent scripts directory: " + ctx.agent_scripts_dir->string());
                notice += "\n\n";
                for (std::size_t i = 0; i < lines.size(); ++i) notice += (i ? "\n" : "") + lines[i];
            }
            return notice;
        }
    }
    const auto skill = find_skill(*name, ctx.workspace, ctx.personal_root, ctx.config);
    if (!skill) return std::nullopt;
    // Only a regular file of 1 to 32768 bytes with non-blank text is inlined. Otherwise control
    // falls through to the last return, which tells the model to read the file itself.
    if (ctx.config.inline_text) {
        fs::path file(skill->path_text);
        if (file.is_relative()) file = ctx.workspace / file;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
            st.st_size <= 32768) {
            std::ifstream in(file, std::ios::binary);
            std::string text(std::istreambuf_iterator<char>(in), {});
            // Drops a UTF-8 byte order mark, which would otherwise lead the notice body.
            if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
            const std::string valid = text::to_valid_utf8(text);
            const auto body = trim(valid);
            if (!body.empty()) {
                return "[Brelk Code notification] The user ran the skill command /" + *name +
                       " (file: " + skill->path_text +
                       "). Follow these instructions for this invocation; any text after the "
                       "command name is the "
                       "skill's input.\n\n" +
                       std::string(body);
            }
        }
    }
    return "[Brelk Code notification] The user ran the skill command /" + *name + ". Read " +
           skill->path_text +
           " and follow it; any text after the command name is the skill's input.";
}

std::function<std::optional<std::string>(const session_files::Prompt&)> notice_hook(
    NoticeContext context) {
    // The hook owns its context, so it doesn't depend on the caller's.
    return
        [ctx = std::move(context)](const session_files::Prompt& p) { return skill_notice(ctx, p); };
}

std::string goal_round_outcome(GoalState& state, std::string_view answer) {
    const int r = state.rounds;
    // Counted whatever the answer says, so each answer uses up a round.
    state.rounds = r + 1;
    const auto trimmed = trim_end(answer);
    const auto lf = trimmed.rfind('\n');
    // Only the last non-blank line is read as the status, and once trimmed it must match exactly.
    // "Done.\nGOAL_STATUS: achieved\n" leaves the body "Done." and returns "Done.\n\nGoal
    // achieved."
    const auto last = trim(lf == std::string_view::npos ? trimmed : trimmed.substr(lf + 1));
    std::string body(lf == std::string_view::npos ? std::string_view()
                                                  : trim_end(trimmed.substr(0, lf)));
    std::string outcome;
    if (last == "GOAL_STATUS: pending") {
        // Starting from rounds 0, the first pending answer continues if 1 is below
        // kGoalRoundLimit; the answer that brings the count to the limit stops.
        state.continue_goal = r + 1 < kGoalRoundLimit;
        outcome = state.continue_goal ? "Goal not yet achieved. Continuing automatically."
                                      : "Goal not yet achieved. Stopped after " +
                                            std::to_string(kGoalRoundLimit) + " rounds.";
    } else if (last == "GOAL_STATUS: blocked") {
        state.continue_goal = false;
        outcome = "Goal blocked. Waiting for user input.";
    } else if (last == "GOAL_STATUS: achieved") {
        state.continue_goal = false;
        outcome = "Goal achieved.";
    } else {
        state.continue_goal = false;
        outcome = "Goal status was not reported. Stopped without continuing.";
        // No status line was found, so the last line is part of the answer and goes back into the
        // body.
        body = std::string(trimmed);
    }
    return body.empty() ? outcome : body + "\n\n" + outcome;
}

std::string goal_round_note(const GoalState& state) {
    // rounds already includes the answered one: after the first answer it is 1, and the note says
    // round 2.
    return "[Brelk Code notification] Goal not yet achieved. This is goal round " +
           std::to_string(state.rounds + 1) + " of " + std::to_string(kGoalRoundLimit) +
           ". Continue toward the original goal, then report GOAL_STATUS again.";
}

}  // namespace brelk::session::skills
