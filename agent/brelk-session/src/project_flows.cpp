// Project flow files and the project's agent scripts, listed for the system prompt.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brelk/platform/hash.hpp"
#include "brelk/platform/system_info.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/skills.hpp"
#include "text.hpp"

namespace brelk::session::skills {
namespace fs = std::filesystem;

namespace {

// `flows_change_note` looks for this exact text in an older prompt to tell whether that prompt
// listed flows, so after a change of wording an older prompt is no longer recognised.
constexpr std::string_view kFlowsHeader =
    "Project flows (check contract with `brelk flows <path>` and run directly with `brelk run "
    "<path>` without "
    "reading the YAML unless the contract does not cover the task's requirements, a run fails, or "
    "inspection is "
    "requested):";
constexpr std::string_view kScriptsPrefix = "Project agent scripts in ";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

using text::trim;

// The casts matter: `std::tolower` is undefined for a negative `char`, which a UTF-8 byte can be.
bool ieq_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::string ascii_lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lowercase of UTF-8 text for ASCII, Latin-1 and Cyrillic capitals.
std::string unicode_lower(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(std::tolower(b)));
            continue;
        }
        // Mapped capitals stay two bytes long, as the results lie below U+0800, but the lead byte
        // can change: D0 A0 is 0x420, becomes 0x440 and is written D1 80. Longer sequences pass
        // unchanged, byte by byte. `agent_scripts_dir` hashes this output, so a changed mapping
        // would give existing workspaces other script folders.
        if (i + 1 < s.size() && (b & 0xE0) == 0xC0) {
            unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals but has no
            // lower case.
            if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
                cp += 0x20;
            else if (cp >= 0x410 && cp <= 0x42F)
                cp += 0x20;
            else if (cp >= 0x400 && cp <= 0x40F)
                cp += 0x50;
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            ++i;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// The folder's plain folders and regular files (links and other kinds left out), each
// with whether it is a folder. The listing gives each entry's type, so a large tree costs
// one listing per folder; an entry is looked at only where the file system leaves its
// type out.
std::vector<std::pair<std::string, bool>> entries(const fs::path& dir) {
    std::vector<std::pair<std::string, bool>> out;  // name, is a plain directory
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            // Not following links keeps a link to a folder from passing as a folder.
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // DT_LNK stands here for whatever is neither folder nor regular file; the tests below
            // drop it.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            out.emplace_back(name, true);
        } else if (type == DT_REG) {
            out.emplace_back(name, false);
        }
    }
    ::closedir(d);
    return out;
}

bool acceptable_flow_path(const std::string& rel) {
    if (rel.size() > 256 || rel.starts_with("/")) return false;
    std::size_t start = 0;
    // Whole parts between slashes are compared: `a/../b` is refused, `a..b/c` passes.
    while (start <= rel.size()) {
        const auto slash = rel.find('/', start);
        if (rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start) ==
            "..")
            return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (std::size_t i = 0; i < rel.size(); ++i) {
        const auto b = static_cast<unsigned char>(rel[i]);
        // Paths go into a one-line quoted list in the prompt, where a control character, quote,
        // backslash or backtick could blur where a path ends.
        if (b < 0x20 || b == 0x7F || rel[i] == '"' || rel[i] == '\\' || rel[i] == '`') return false;
        // In UTF-8, C2 80 to C2 9F are the control characters U+0080 to U+009F, which the test
        // above does not catch.
        if (b == 0xC2 && i + 1 < rel.size() && static_cast<unsigned char>(rel[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(rel[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

// Compares whole lines, so a flow list that is merely the beginning of a longer old one does not
// count as present.
bool line_in(std::string_view text, std::string_view line) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto lf = text.find('\n', start);
        auto l =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (l == line) return true;
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return false;
}

// Cuts the scripts section out of a prompt: the first line with the prefix, then the item lines
// directly below it. They are joined without a final line break, as `render_agent_scripts_section`
// returns them, so `scripts_change_note` can compare the two as strings.
std::optional<std::string> scripts_block(std::string_view prompt) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= prompt.size()) {
        const auto lf = prompt.find('\n', start);
        lines.push_back(prompt.substr(
            start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(kScriptsPrefix)) continue;
        std::string block(lines[i]);
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const auto l = lines[j];
            if (!(l.starts_with("- ") || (l.starts_with("and ") && l.ends_with(" more.")))) break;
            block += "\n";
            block += l;
        }
        return block;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// A folder still to search, with its path relative to the workspace.
using FlowFolder = std::pair<fs::path, std::string>;

// Lists one folder: its subfolders go to `folders`, its flow files to `found`.
void search_folder(const FlowFolder& folder, std::vector<FlowFolder>& folders,
                   std::vector<std::string>& found) {
    // Kept in lower case because folder names are lowered before the comparison; `Node_Modules` is
    // skipped too, with everything below it.
    static const char* kSkipped[] = {".git", ".brelk", ".build",      ".worktrees",
                                     "bin",  "obj",    "node_modules"};
    const auto& [dir, prefix] = folder;
    for (const auto& [name, is_dir] : entries(dir)) {
        if (is_dir) {
            const auto lower = ascii_lower(name);
            if (std::any_of(std::begin(kSkipped), std::end(kSkipped),
                            [&](const char* s) { return lower == s; })) {
                continue;
            }
            folders.emplace_back(dir / name, prefix.empty() ? name : prefix + "/" + name);
            continue;
        }
        // The suffix has 10 characters, so a file named just `.brelkflow` is left out.
        if (name.size() > 10 && ascii_lower(name).ends_with(".brelkflow")) {
            const auto rel = prefix.empty() ? name : prefix + "/" + name;
            if (acceptable_flow_path(rel)) found.push_back(rel);
        }
    }
}

// Searches the folders and everything below them on a few threads: in a large tree the
// listings are the whole cost, and folders list independently. Once `stop` is requested
// no further folder is listed.
void search_in_parallel(std::vector<FlowFolder> folders, std::vector<std::string>& found,
                        unsigned threads, const std::stop_token& stop) {
    // Guards `folders`, `found` and `busy`; a worker gives it up while it waits or lists a folder.
    std::mutex mutex;
    std::condition_variable changed;
    // Folders being listed right now. An empty queue alone is not the end, since these may still
    // add subfolders.
    std::size_t busy = 0;
    auto work = [&] {
        std::vector<FlowFolder> below;
        std::vector<std::string> seen;
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return !folders.empty() || busy == 0; });
            if (folders.empty() || stop.stop_requested())
                break;  // nothing queued and nobody listing, or stopped
            FlowFolder next = std::move(folders.back());
            folders.pop_back();
            ++busy;
            lock.unlock();
            search_folder(next, below, seen);
            lock.lock();
            // The count drops and the subfolders are queued under one hold of the lock. Otherwise
            // another worker could see an empty queue with nobody busy and quit too early.
            --busy;
            for (auto& f : below) folders.push_back(std::move(f));
            below.clear();
            for (auto& f : seen) found.push_back(std::move(f));
            seen.clear();
            changed.notify_all();
        }
        changed.notify_all();
    };
    // Declared after the state the workers share, so the helpers are joined before it is destroyed
    // and `found` is complete on return. The calling thread works too: 4 threads mean three
    // helpers.
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
}

}  // namespace

// Lists the workspace's top folder on this thread first, then lets the number of its subfolders
// decide how the rest is searched. After a stop request the section names the flows found up to
// then.
std::optional<std::string> discover_project_flows(const fs::path& workspace, std::stop_token stop) {
    struct stat st {};
    if (workspace.empty() || ::stat(workspace.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    std::vector<FlowFolder> folders;
    std::vector<std::string> found;
    search_folder({workspace, ""}, folders, found);
    // A few folders are searched on this thread; a tree of many on up to four.
    constexpr std::size_t kManyFolders = 8;
    const unsigned threads = std::min(platform::processor_count(), 4u);
    if (folders.size() >= kManyFolders && threads > 1) {
        search_in_parallel(std::move(folders), found, threads, stop);
    } else {
        while (!folders.empty() && !stop.stop_requested()) {
            // Moved out first because `search_folder` appends to this same vector, and growth
            // would invalidate a reference into it.
            FlowFolder next = std::move(folders.back());
            folders.pop_back();
            search_folder(next, folders, found);
        }
    }
    if (found.empty()) return std::nullopt;
    // The search order is not fixed; sorting gives an unchanged set of files the same text, which
    // `flows_change_note` compares.
    std::sort(found.begin(), found.end());
    return std::string(kFlowsHeader) + " " + text::quoted_list(found, 64);
}

// Names the folder after the workspace: a readable slug of its last part, a hyphen and 16 hex
// digits from the whole path, which tell apart workspaces whose last parts match. The path
// `/home/me/My App (v2)/` gets the slug `my-app-v2`.
std::optional<fs::path> agent_scripts_dir(const std::optional<fs::path>& root,
                                          const fs::path& workspace) {
    if (!root || root->empty() || workspace.empty()) return std::nullopt;
    std::string text = paths::absolute_lexical(workspace).string();
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    // With end separators removed and letters lowered, `/w/App/` and `/w/app` share one folder.
    const auto hash = platform::sha256_hex(unicode_lower(text::to_valid_utf8(text))).substr(0, 16);
    const auto slash = text.find_last_of('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string slug;
    bool gap = false;
    for (const char c : last) {
        const bool keep =
            std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
        if (!keep) {
            // A run of other characters, non-ASCII letters included, becomes one hyphen, written
            // when a kept character follows, so the slug neither starts nor ends with one.
            gap = !slug.empty();
            continue;
        }
        const std::size_t need = (gap ? 2 : 1);
        if (slug.size() + need > 32) break;
        if (gap) slug.push_back('-');
        gap = false;
        slug.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return *root / (slug.empty() ? hash : slug + "-" + hash);
}

// Accepts names such as `build-all.sh`; `Build.sh`, `a.tar.gz`, `.sh` and `x.tmp` fail. The names
// enter the prompt unquoted, so the narrow character set also keeps each on its own line.
bool valid_script_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos)
        return false;
    if (dot == 0 || dot + 1 == name.size()) return false;
    const auto ext = name.substr(dot + 1);
    const auto stem = name.substr(0, dot);
    if (ext.size() > 8 || ext == "tmp") return false;
    for (const char c : ext) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    if (stem.front() == '-' || stem.back() == '-' || stem.find("--") != std::string_view::npos)
        return false;
    for (const char c : stem) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// Gathers a summary and a usage text from the script's leading comments, either a `<#` block or
// `#` lines, takes the script's name off the usage and joins the two on one line. A script that
// starts with code gets no description.
std::optional<std::string> script_description(std::string_view name, std::string_view head) {
    std::vector<std::string> lines;
    {
        std::size_t start = 0;
        while (start <= head.size()) {
            const auto lf = head.find('\n', start);
            auto l = head.substr(
                start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            lines.emplace_back(trim(l));
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
    }
    std::size_t i = 0;
    std::size_t consumed = 0;
    // Skips blank lines and a `#!` in the first line; 24 such lines end the attempt.
    while (i < lines.size() && consumed < 24 &&
           (lines[i].empty() || (i == 0 && lines[i].starts_with("#!")))) {
        ++i;
        ++consumed;
    }
    if (i >= lines.size() || consumed >= 24) return std::nullopt;
    std::optional<std::string> summary, usage;
    // Shared by the block and the `#` lines after it, so together they get 24 lines.
    std::size_t read = 0;
    // Takes the first summary and the first usage with text. An ordinary comment line can serve as
    // summary, so in a header of `# Builds docs` and then `# Summary: x` the former wins.
    auto header_lines = [&](std::size_t from) {
        for (std::size_t j = from; j < lines.size() && read < 24; ++j) {
            const auto& line = lines[j];
            if (!line.starts_with("#")) break;
            ++read;
            std::string_view body = line;
            while (!body.empty() && body.front() == '#') body.remove_prefix(1);
            body = trim(body);
            if (ieq_prefix(body, "usage:")) {
                const auto rest = trim(body.substr(6));
                if (!rest.empty() && !usage) usage = std::string(rest);
            } else if (!summary) {
                if (ieq_prefix(body, "summary:")) {
                    summary = std::string(trim(body.substr(8)));
                } else if (ieq_prefix(body, "description:")) {
                    summary = std::string(trim(body.substr(12)));
                } else if (!body.empty()) {
                    summary = std::string(body);
                }
            }
            if (summary && usage) break;
        }
    };
    const auto& first = lines[i];
    if (first.starts_with("<#")) {
        std::string section;
        std::size_t j = i;
        bool closed = false;
        while (j < lines.size() && read < 24 && !closed) {
            std::string_view line = lines[j];
            if (j == i) line = line.substr(2);
            if (const auto end = line.find("#>"); end != std::string_view::npos) {
                line = line.substr(0, end);
                closed = true;
            }
            ++read;
            ++j;
            line = trim(line);
            // `.Synopsis Builds it` sets the section to `.SYNOPSIS` and leaves `Builds it` to be
            // read as its text.
            if (line.starts_with(".")) {
                const auto sp = line.find_first_of(" \t");
                std::string word(line.substr(0, sp));
                for (auto& c : word)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                section = word;
                line = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp));
            }
            if (line.empty()) continue;
            if (section == ".SYNOPSIS") {
                if (!summary) summary = std::string(line);
            } else if (section == ".EXAMPLE") {
                if (!usage) usage = std::string(line);
            } else if (ieq_prefix(line, "usage:")) {
                if (!usage) usage = std::string(trim(line.substr(6)));
            } else if (section.empty()) {
                if (!summary) summary = std::string(line);
            }
        }
        if (!usage && read < 24) header_lines(j);
    } else if (first.starts_with("#")) {
        header_lines(i);
    } else {
        return std::nullopt;
    }
    if (usage) {
        std::string_view u = *usage;
        const std::string n(name);
        // For `build.sh`, `./build.sh [target]` is cut to `[target]`, as the list already shows
        // the name. White space or the end must follow, so `build.sh2` is left alone.
        for (const auto& prefix : {".\\" + n, "./" + n, "bash " + n, "sh " + n, n}) {
            if (ieq_prefix(u, prefix) &&
                (u.size() == prefix.size() || is_space(u[prefix.size()]))) {
                u = trim(u.substr(prefix.size()));
                break;
            }
        }
        // `u` points into `usage`, so the new string is made before the assignment replaces it. A
        // usage of just the name is dropped.
        usage = u.empty() ? std::nullopt : std::optional<std::string>(std::string(u));
    }
    if (summary && summary->empty()) summary.reset();
    std::string desc;
    if (summary && usage)
        desc = *summary + "\n | Usage: " + *usage;
    else if (summary)
        desc = *summary;
    else if (usage)
        desc = "Usage: " + *usage;
    else
        return std::nullopt;
    // Runs of white space and control characters become single spaces.
    std::string out;
    // A pending gap is written before the next visible character, so none trails. The line break
    // in the joined text vanishes this way: `Builds docs | Usage: [target]`. `scripts_block` needs
    // one line per script.
    bool gap = false;
    for (const char c : desc) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return truncate_text(out, 280);
}

// Names come first and descriptions are added where they can be had. At most 32 are shown; with 40
// scripts the last line is `and 8 more.`
std::optional<std::string> render_agent_scripts_section(const std::optional<fs::path>& root,
                                                        const fs::path& workspace) {
    const auto folder = agent_scripts_dir(root, workspace);
    if (!folder || !paths::verify_plain_path(*folder, true)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, is_dir] : entries(*folder)) {
        if (!is_dir && valid_script_name(name)) names.push_back(name);
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end());
    std::string out =
        std::string(kScriptsPrefix) + folder->string() +
        " (run directly via shell; read a file only if usage is unclear or a run fails):";
    for (std::size_t i = 0; i < names.size() && i < 32; ++i) {
        out += "\n- " + names[i];
        auto file = paths::open_plain_file(*folder / names[i]);
        if (!file) continue;
        std::string head(4096, '\0');
        const ssize_t n = ::read(file->fd(), head.data(), head.size());
        head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // The read may end inside a character, hence the repair. A byte order mark would keep the
        // first line from starting with `#`.
        head = text::to_valid_utf8(head);
        if (head.starts_with("\xEF\xBB\xBF")) head.erase(0, 3);
        if (auto d = script_description(names[i], head)) out += ": " + *d;
    }
    if (names.size() > 32) out += "\nand " + std::to_string(names.size() - 32) + " more.";
    return out;
}

// Returns nothing when the old prompt already holds the new section as a line, the full section
// when it does not, and a withdrawal when flows were listed and none remain.
std::optional<std::string> flows_change_note(std::string_view old_prompt,
                                             const std::optional<std::string>& new_section) {
    if (new_section) {
        if (line_in(old_prompt, *new_section)) return std::nullopt;
        return "For this invocation: " + *new_section;
    }
    if (old_prompt.find(kFlowsHeader) != std::string_view::npos) {
        return std::string("For this invocation, no project flows are available.");
    }
    return std::nullopt;
}

std::optional<std::string> scripts_change_note(std::string_view old_prompt,
                                               const std::optional<std::string>& new_section) {
    const auto block = scripts_block(old_prompt);
    if (new_section) {
        // Compared as a whole block, so a changed description alone is enough for a new note.
        if (block && *block == *new_section) return std::nullopt;
        return "For this invocation:\n" + *new_section;
    }
    if (block) return std::string("For this invocation, no project agent scripts are available.");
    return std::nullopt;
}

}  // namespace brelk::session::skills
