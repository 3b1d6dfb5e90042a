/*
 * Supplies the skill texts of agent roles from two places: a built-in table compiled into the
 * program, and SKILL.md files under a project's .agents/roles folder. A role or skill name is
 * checked first. project_skill_path then walks down to the skill folder without following links,
 * and write_project_skill replaces the file through the descriptor that walk returned. Reading
 * goes through role_skill_view, where a project file takes the place of the built-in text. For
 * sessions, SkillCatalog puts the built-in texts on disk once, and skills_catalog lists that
 * folder, preceded by the project's own when the project is trusted.
 */
#include "brelk/tov_host/stores/role_skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "stores/role_skill_texts.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSkillFile = "SKILL.md";
constexpr std::size_t kMaxSkillName = 64;
// Counts the lines after the opening "---" that skill_description looks at, so a file whose front
// matter is never closed is not scanned to its end.
constexpr int kFrontMatterLines = 200;
constexpr std::size_t kMaxDescription = 1024;

// Puts a carriage return before each line feed, so the input must hold line feeds only: a text
// that already had CRLF would end up with two carriage returns per line. The reserve allows for
// one line break per 32 bytes, for example 3300 bytes for a text of 3200; a text with shorter
// lines just grows the string.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The static is built on the first call and then stays in place, so the pointers and spans handed
// out from it remain valid while the program runs. A role exists only through its entries here:
// is_known_role has no list of its own.
const std::array<BuiltinRoleSkill, 4>& table() {
    static const std::array<BuiltinRoleSkill, 4> skills{{
        {"git", "commit-draft", with_crlf(role_skill_texts::kCommitDraft)},
        {"git", "merge-worktree", with_crlf(role_skill_texts::kMergeWorktree)},
        {"git", "overnight-summary", with_crlf(role_skill_texts::kOvernightSummary)},
        {"git", "resolve-conflicts", with_crlf(role_skill_texts::kResolveConflicts)},
    }};
    return skills;
}

Error refused_link(const fs::path& path) {
    return Error{ErrorKind::Input, "Refusing to write through symbolic link: " + path.string()};
}

// The lines of a text, each without its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The test is <= so that a text ending in a line feed yields a last empty line: "a\n" gives
    // "a" and "". An empty text gives one empty line. The views point into the text, which must
    // outlive them.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool starts_with_space(std::string_view line) {
    return !line.empty() && common::text::trim_start(line).size() != line.size();
}

// The search goes on after the inserted text, so a replacement is not matched again: four single
// quotes with '' replaced by ' become two, not one. The searched text must not be empty, because
// an empty match would be found again at each step.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Drops quotes (or a trailing comment), then joins the runs of printable
// characters with single spaces.
std::string clean_description(std::string value) {
    // The size test keeps a value that is one lone quote character from being taken as both the
    // opening and the closing quote.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value =
            replace_all(replace_all(value.substr(1, value.size() - 2), "\\\"", "\""), "\\\\", "\\");
    } else if (value.size() > 1 && value.front() == '\'' && value.back() == '\'') {
        value = replace_all(value.substr(1, value.size() - 2), "''", "'");
    } else {
        // The space before the # is required, so a # inside a word stays: "C# tools # note"
        // becomes "C# tools". Quoted values never get here and keep their # signs.
        if (const auto comment = value.find(" #"); comment != std::string::npos)
            value.resize(comment);
        value = std::string(common::text::trim(value));
    }
    const std::string text = common::text::sanitize_utf8(value);
    std::string joined;
    std::string run;
    const auto end_run = [&] {
        // Several control characters in a row arrive here with an empty run and add nothing, so
        // "a", two tabs and "b" give "a b" with one space. Ordinary spaces are part of a run and
        // are kept as they are.
        if (run.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += run;
        run.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        // Steps by whole characters so that a run never holds part of one. The minimum of 1 makes
        // sure the loop moves on even if the length comes back as 0.
        const std::size_t length =
            std::max<std::size_t>(1, common::text::utf8_sequence_length(text, i));
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        const bool control = byte < 32 || byte == 127 ||
                             (byte == 0xC2 && i + 1 < text.size() &&
                              static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                              static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (control) {
            end_run();
        } else {
            run.append(text, i, length);
        }
        i += length;
    }
    end_run();
    // The cut comes after the joining, so the limit applies to the text that is shown and not to
    // the raw value.
    return common::text::truncate_utf16(joined, kMaxDescription);
}

// Makes `name` inside the open folder a folder when asked and opens it without
// following a link. A missing folder without `create` gives an invalid descriptor.
Result<platform::UniqueFd> open_segment(int parent, const std::string& name, const fs::path& path,
                                        bool create) {
    // Looks the name up relative to the open parent and does not follow a link, so a link can be
    // told apart from a plain file and each gets its own message.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return std::unexpected(refused_link(path));
        if (!S_ISDIR(st.st_mode)) {
            return fail(ErrorKind::Input,
                        "Path segment is a file, not a directory: " + path.string());
        }
    } else if (errno != ENOENT) {
        return fail(ErrorKind::Io, path.string() + ": " + platform::system_error_text(errno));
    } else if (!create) {
        // Not an error: project_skill_path takes the invalid descriptor as "nothing exists from
        // here down" and still builds the full path.
        return platform::UniqueFd{};
    } else if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        // EEXIST is let through because another process may have made the folder since the lookup.
        // What is there now is checked by the open below.
        return fail(ErrorKind::Io,
                    "Cannot create " + path.string() + ": " + platform::system_error_text(errno));
    }
    // The entry can change between the lookup and this call, so O_NOFOLLOW and O_DIRECTORY repeat
    // the check as part of the open itself. ELOOP or ENOTDIR here means the name no longer is, or
    // never became, a real folder.
    platform::UniqueFd fd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refused_link(path));
        return fail(ErrorKind::Io, path.string() + ": " + platform::system_error_text(errno));
    }
    return fd;
}

}  // namespace

std::span<const BuiltinRoleSkill> builtin_role_skills() { return table(); }

// Compares both names exactly, with no trimming or case folding, so pass names that
// validate_role_skill has returned. The pointer refers to the static table and must not be freed;
// null means there is no such built-in skill.
const BuiltinRoleSkill* builtin_role_skill(std::string_view role, std::string_view skill) {
    for (const auto& entry : table()) {
        if (entry.role == role && entry.name == skill) return &entry;
    }
    return nullptr;
}

bool is_known_role(std::string_view role) {
    for (const auto& entry : table()) {
        if (entry.role == role) return true;
    }
    return false;
}

// Allows lower-case ASCII letters, digits and single inner hyphens, up to 64 bytes: "commit-draft"
// passes, while "-x", "a--b" and "Draft" do not. With no dot or slash possible, a valid name is
// one path segment and can never be "..", which the path building below relies on.
bool is_valid_skill_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxSkillName || name.front() == '-' || name.back() == '-')
        return false;
    if (name.find("--") != std::string_view::npos) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// Trims both names before checking them and returns the trimmed forms. Callers should go on with
// the result and not with their own input, since the later lookups compare exactly.
Result<RoleSkillName> validate_role_skill(std::string_view role, std::string_view skill) {
    RoleSkillName out{std::string(common::text::trim(role)),
                      std::string(common::text::trim(skill))};
    if (!is_known_role(out.role))
        return fail(ErrorKind::Input, "Unknown agent role '" + out.role + "'.");
    if (!is_valid_skill_name(out.skill))
        return fail(ErrorKind::Input, "Invalid skill name '" + out.skill + "'.");
    return out;
}

// The absolute check is made on the text as given, before absolute_path works on it. Any failure
// to look at the folder counts as not found, and a link to a folder is accepted because
// is_directory follows links.
Result<fs::path> require_project_dir(std::string_view folder) {
    if (common::text::is_blank(folder) || !fs::path(std::string(folder)).is_absolute()) {
        return fail(ErrorKind::Input, "An absolute project path is required.");
    }
    const fs::path project(tov::local::absolute_path(folder));
    std::error_code ec;
    if (!fs::is_directory(project, ec)) {
        return fail(ErrorKind::NotFound, "Project folder not found: " + project.string());
    }
    return project;
}

// Only joins the parts and checks nothing, so the role must already be known to be valid.
fs::path role_dir(const fs::path& project, std::string_view role) {
    return project / ".agents" / "roles" / std::string(role);
}

// Brings texts to one form so they can be compared and shown alike: the built-in texts carry CRLF
// while a project file may have either line end. The final line feed is trimmed too, so whoever
// writes a file adds it back.
std::string normalize_skill_text(std::string_view text) {
    return std::string(common::text::trim_end(common::text::lf_line_ends(text)));
}

// Picks the description out of the front matter with a small line scanner, not a full YAML parser.
// Without "---" as the first line, or without a description key at the start of a line, the result
// is empty. The closing marker need not be present: what was collected up to the line limit is
// still used.
std::string skill_description(std::string_view content) {
    const auto lines = lines_of(content);
    if (lines.empty() || common::text::trim_end(lines[0]) != "---") return {};
    const std::size_t last = std::min<std::size_t>(lines.size(), 1 + kFrontMatterLines);
    std::optional<std::string> value;
    for (std::size_t i = 1; i < last; ++i) {
        const std::string_view line = lines[i];
        const std::string_view trimmed = common::text::trim_end(line);
        if (trimmed == "---" || trimmed == "...") break;
        if (value) {
            // Once the value has begun, empty and indented lines continue it, and the first line
            // that starts at the margin is the next key and ends it.
            if (!line.empty() && !starts_with_space(line)) break;
            *value += ' ';
            *value += common::text::trim(line);
            continue;
        }
        if (line.starts_with("description:")) {
            std::string first(
                common::text::trim(line.substr(std::string_view("description:").size())));
            // A block marker is no part of the text, so the value starts empty and is filled by
            // the lines below. "description: >" followed by "  Draft a" and "  commit" collects "
            // Draft a commit", which is trimmed at the end.
            if (first.starts_with('|') || first.starts_with('>')) first.clear();
            value = std::move(first);
        }
    }
    if (!value) return {};
    return clean_description(std::string(common::text::trim(*value)));
}

// Opens each folder relative to the one above it, so the returned descriptor belongs to exactly
// the chain that was checked. With create off, a missing folder still gives a path, but with an
// invalid descriptor that write_project_skill turns down. The role and skill must be valid names,
// as each is used as a single segment.
Result<ProjectSkillFile> project_skill_path(const fs::path& project, std::string_view role,
                                            std::string_view skill, bool create) {
    const fs::path root(tov::local::absolute_path(project.string()));
    // The project folder itself may be reached through a link, as there is no O_NOFOLLOW here. The
    // ban on links starts with .agents.
    platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return fail(ErrorKind::NotFound, "Project folder not found: " + root.string());
    }
    fs::path current = root;
    for (const std::string& segment :
         {std::string(".agents"), std::string("roles"), std::string(role), std::string(skill)}) {
        current /= segment;
        if (!folder.valid()) continue;  // a missing folder above: the rest is missing too
        auto next = open_segment(folder.get(), segment, current, create);
        if (!next) return std::unexpected(next.error());
        folder = std::move(*next);
    }
    const fs::path file(tov::local::absolute_path((current / kSkillFile).string()));
    if (!tov::local::is_path_inside(root.string(), file.string())) {
        return fail(ErrorKind::Input, "Skill path escapes the project folder.");
    }
    if (folder.valid()) {
        struct stat st {};
        // A failed lookup is fine, as SKILL.md need not exist yet. Only an existing link is
        // refused.
        if (::fstatat(folder.get(), std::string(kSkillFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            S_ISLNK(st.st_mode)) {
            return std::unexpected(refused_link(file));
        }
    }
    return ProjectSkillFile{file, std::move(folder)};
}

// Writes to a temporary file in the same folder and then renames it, so a reader sees either the
// old text or the whole new one. Every step goes through the folder descriptor, so swapping a
// folder in the path after the check cannot redirect the write.
Status write_project_skill(const ProjectSkillFile& file, std::string_view text) {
    if (!file.folder.valid())
        return fail(ErrorKind::NotFound,
                    "Project folder not found: " + file.path.parent_path().string());
    const std::string temp =
        "." + std::string(kSkillFile) + "." + platform::new_uuid_hex() + ".tmp";
    // Takes the error number as a value because unlinkat may change errno before the message is
    // built. Removing a temporary file that was never made does no harm.
    const auto failed = [&](int error) {
        ::unlinkat(file.folder.get(), temp.c_str(), 0);
        return fail(ErrorKind::Io, file.path.string() + ": " + platform::system_error_text(error));
    };
    {
        // O_EXCL makes the open fail instead of reusing an existing file or link of that name. The
        // enclosing block closes the descriptor before the rename.
        platform::UniqueFd out(::openat(file.folder.get(), temp.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        0666));
        if (!out.valid()) return failed(errno);
        if (auto ok = platform::write_all(out.get(), text); !ok) return failed(EIO);
        // The data must reach the disk before the new name points at it, or a crash could leave an
        // empty or partial SKILL.md in place of the old one.
        if (::fsync(out.get()) != 0) return failed(errno);
    }
    // rename replaces a link named SKILL.md itself, never what it points to.
    if (::renameat(file.folder.get(), temp.c_str(), file.folder.get(),
                   std::string(kSkillFile).c_str()) != 0) {
        return failed(errno);
    }
    return {};
}

namespace {

// The text of a project's SKILL.md when it is a regular file that, links resolved,
// lies inside the project: a link leading out of the project is not followed there.
// Empty text when the file cannot be read; nothing when it is absent or refused.
std::optional<std::string> project_skill_text(const fs::path& project, const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging if SKILL.md is a named pipe; the S_ISREG test then
    // rejects it.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Where the opened file really lies, so a link swapped in after a check cannot mislead.
    std::error_code ec;
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
    const auto root = tov::local::final_path(project);
    if (ec || !root || !tov::local::is_path_inside(root->string(), opened.string()))
        return std::nullopt;
    auto text = platform::pread_all(fd.get());
    // A read error gives an empty text and not nothing, so role_skill_view still reports the
    // project's file and does not fall back to the built-in one.
    return text ? std::move(*text) : std::string();
}

}  // namespace

// The presence of a project file decides the source: "override" when a built-in skill has the same
// name, "custom" when none has. The built-in text is also returned as default_content, so a caller
// can show or restore it. full_path is set only for a project file, and the description is taken
// from whichever content was chosen.
tov::RoleSkillView role_skill_view(const fs::path& project, std::string_view role,
                                   std::string_view skill,
                                   const std::optional<std::string>& builtin) {
    tov::RoleSkillView view;
    view.role = std::string(role);
    view.name = std::string(skill);
    view.relative_path =
        ".agents/roles/" + view.role + "/" + view.name + "/" + std::string(kSkillFile);
    const fs::path file = project / view.relative_path;
    if (const auto text = project_skill_text(project, file)) {
        view.content = normalize_skill_text(*text);
        view.source = builtin ? "override" : "custom";
        view.full_path = file.string();
    } else {
        view.content = builtin.value_or(std::string());
        view.source = "builtin";
    }
    view.default_content = builtin;
    view.description = skill_description(view.content);
    return view;
}

SkillDirListing::SkillDirListing(const fs::path& folder)
    : folder_(folder), dir_(::opendir(folder.c_str())) {}

SkillDirListing::~SkillDirListing() {
    if (dir_ != nullptr) ::closedir(dir_);
}

// Each call goes on where the last one stopped and returns one name, in the order readdir gives
// them, which is not sorted. Nothing means the end of the folder, or that it could not be opened
// at all.
std::optional<std::string> next_skill_dir(SkillDirListing& listing) {
    if (listing.dir_ == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(listing.dir_)) {
        const std::string name(entry->d_name);
        if (!is_valid_skill_name(name)) continue;
        struct stat st {};
        // Does not follow links, so a linked skill folder is left out, in line with
        // project_skill_path, which refuses one.
        if (::fstatat(::dirfd(listing.dir_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
            continue;
        }
        std::error_code ec;
        if (fs::is_regular_file(listing.folder_ / name / kSkillFile, ec)) return name;
    }
    return std::nullopt;
}

// Makes the catalog folder match the table: skill folders that are not built in are deleted and
// differing files are rewritten. The folder must therefore belong to the catalog alone, since any
// other real folder inside a role folder is lost. It takes no lock itself; skills_catalog calls it
// with mutex_ held.
void SkillCatalog::materialize() {
    for (const auto& entry : table()) {
        const fs::path role_folder = folder_ / std::string(entry.role);
        std::error_code ec;
        fs::create_directories(role_folder, ec);
        for (const auto& child : fs::directory_iterator(role_folder, ec)) {
            std::error_code kind_error;
            // Links and plain files are left alone, so remove_all is only given real folders.
            if (!child.is_directory(kind_error) || child.is_symlink(kind_error)) continue;
            const std::string name = child.path().filename().string();
            // Checks against the whole table and not just the current entry, or handling
            // "commit-draft" would delete the folder of "merge-worktree".
            if (builtin_role_skill(entry.role, name) != nullptr) continue;
            std::error_code ignored;
            fs::remove_all(child.path(), ignored);
        }
        const std::string wanted = normalize_skill_text(entry.content) + "\n";
        const fs::path file = role_folder / std::string(entry.name) / kSkillFile;
        const auto current = platform::read_file(file);
        // An unchanged file is not written again. The comparison is byte for byte, so a copy with
        // CRLF line ends counts as different and is replaced.
        if (current && *current == wanted) continue;
        static_cast<void>(base::write_text_atomic(file, wanted));
    }
}

std::optional<nlohmann::ordered_json> skills_catalog(SkillCatalog& catalog, const fs::path& project,
                                                     const std::optional<std::string>& role,
                                                     bool trusted) {
    if (!role || !is_known_role(*role)) return std::nullopt;
    {
        // The lock covers both the test and the writing, so a second session starting at the same
        // time waits until the files are there and does not list a half-filled folder.
        const std::lock_guard lock(catalog.mutex_);
        if (!catalog.written_) {
            catalog.materialize();
            catalog.written_ = true;
        }
    }
    nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
    // An untrusted project's skill folder is left out here, so its texts are not offered to the
    // session. When trusted, it comes before the catalog folder in the list.
    if (trusted)
        dirs.push_back(role_dir(tov::local::absolute_path(project.string()), *role).string());
    dirs.push_back((catalog.folder() / *role).string());
    nlohmann::ordered_json settings;
    settings["dirs"] = std::move(dirs);
    settings["bundled"] = false;
    settings["defaultDirs"] = false;
    settings["projectDirs"] = false;
    settings["agentScripts"] = false;
    settings["describe"] = true;
    settings["inline"] = true;
    return settings;
}

std::optional<nlohmann::ordered_json> session_skills_settings(SkillCatalog& catalog,
                                                              const TrustStore& trust,
                                                              const tov::SessionView& session) {
    return session_skills_settings(&catalog, is_workspace_trusted(trust, session.project), session);
}

// There are three outcomes. A session with a known role and a catalog gets the full settings,
// whether trusted or not. Without those, an untrusted project gets an object that only switches
// projectDirs and agentScripts off, and a trusted one gets nothing, which leaves the settings
// untouched.
std::optional<nlohmann::ordered_json> session_skills_settings(SkillCatalog* catalog, bool trusted,
                                                              const tov::SessionView& session) {
    std::optional<nlohmann::ordered_json> settings;
    if (catalog != nullptr)
        settings = skills_catalog(*catalog, session.project, session.role, trusted);
    if (!settings && !trusted) {
        nlohmann::ordered_json restricted;
        restricted["projectDirs"] = false;
        restricted["agentScripts"] = false;
        return restricted;
    }
    return settings;
}

}  // namespace brelk::host::stores
