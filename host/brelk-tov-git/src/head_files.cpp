// HEAD read from a repository's files, for the layout git itself writes in the plain case.
#include "brelk/tov_git/head_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

// Files read whole: a HEAD, a ref or a gitfile is a line; a packed-refs file larger than this
// is left to git.
constexpr std::size_t kLineFileBytes = 4096;
constexpr std::size_t kPackedRefsBytes = 4 << 20;

// Variables that make git look for the repository or its refs elsewhere.
constexpr std::array<std::string_view, 4> kRedirecting{
    "GIT_DIR=", "GIT_WORK_TREE=", "GIT_COMMON_DIR=", "GIT_NAMESPACE="};

bool owned_by_me(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The entry at `path` itself (a link is not followed), when there is one.
std::optional<struct stat> entry_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_my_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && owned_by_me(st);
}

// A regular file's whole text, at most `limit` bytes; nothing for a link, a larger file, one
// that changed size while read (rewritten under us) or an error.
std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    auto text = platform::pread_all(fd.get());
    if (!text || text->size() != static_cast<std::size_t>(st.st_size)) return std::nullopt;
    return std::move(*text);
}

// The one line of a line file, without its line break; nothing when there are more.
std::optional<std::string> only_line(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    if (text.empty() || text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return text;
}

bool is_object_name(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A branch name git would write, strictly: "refs/heads/" then components of plain characters,
// none empty, none starting with a dot or ending with ".lock".
bool is_plain_branch_ref(std::string_view name) {
    constexpr std::string_view kHeads = "refs/heads/";
    if (!name.starts_with(kHeads) || name.size() == kHeads.size()) return false;
    std::string_view rest = name.substr(kHeads.size());
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
        const bool plain = std::ranges::all_of(part, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.' || c == '+' || c == '@' ||
                   static_cast<unsigned char>(c) >= 0x80;
        });
        if (!plain || part.find("..") != std::string_view::npos ||
            part.find("@{") != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
        if (rest.empty()) return false;  // a trailing slash
    }
    return true;
}

// A folder named by a line file, relative to `base` when not absolute.
std::optional<fs::path> named_folder(const fs::path& base, std::string_view line) {
    if (line.empty()) return std::nullopt;
    fs::path named(line);
    if (named.is_relative()) named = base / named;
    return named.lexically_normal();
}

// The git folder of a worktree top: `.git` itself, or the folder its gitfile names.
std::optional<fs::path> git_folder(const fs::path& folder) {
    const fs::path dot_git = folder / ".git";
    const auto entry = entry_at(dot_git);
    if (!entry || !owned_by_me(*entry)) return std::nullopt;
    if (S_ISDIR(entry->st_mode)) return dot_git;
    if (!S_ISREG(entry->st_mode)) return std::nullopt;
    auto text = read_small(dot_git, kLineFileBytes);
    if (!text) return std::nullopt;
    auto line = only_line(std::move(*text));
    constexpr std::string_view kGitdir = "gitdir: ";
    if (!line || !line->starts_with(kGitdir)) return std::nullopt;
    return named_folder(folder, std::string_view(*line).substr(kGitdir.size()));
}

// The folder holding the refs a worktree shares: its `commondir`, else the git folder itself.
std::optional<fs::path> common_folder(const fs::path& git) {
    const fs::path file = git / "commondir";
    if (!entry_at(file)) return git;
    auto text = read_small(file, kLineFileBytes);
    if (!text) return std::nullopt;
    auto line = only_line(std::move(*text));
    if (!line) return std::nullopt;
    return named_folder(git, *line);
}

// Whether the repository's configuration may store its refs otherwise than as files. Any
// mention of the setting counts, whatever its value: git is asked then.
bool may_use_other_ref_storage(const fs::path& common) {
    if (entry_at(common / "reftable")) return true;
    const auto config = read_small(common / "config", kPackedRefsBytes);
    if (!config) return entry_at(common / "config").has_value();
    return common::text::ascii_lower(*config).find("refstorage") != std::string::npos;
}

// The object a branch's ref names: its loose file, else its line in packed-refs.
std::optional<std::string> branch_commit(const fs::path& common, const std::string& name) {
    const fs::path loose = common / name;
    if (const auto entry = entry_at(loose)) {
        if (!S_ISREG(entry->st_mode)) return std::nullopt;
        auto text = read_small(loose, kLineFileBytes);
        if (!text) return std::nullopt;
        auto line = only_line(std::move(*text));
        if (!line || !is_object_name(*line)) return std::nullopt;  // a ref naming a ref
        return line;
    }
    auto packed = read_small(common / "packed-refs", kPackedRefsBytes);
    if (!packed) return std::nullopt;
    std::string_view rest = *packed;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == '^') continue;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || line.substr(space + 1) != name) continue;
        const std::string_view object = line.substr(0, space);
        if (!is_object_name(object)) return std::nullopt;
        return std::string(object);
    }
    return std::nullopt;  // an unborn branch, or one git knows otherwise
}

}  // namespace

std::optional<std::string> head_from_files(const fs::path& folder,
                                           const std::vector<std::string>& environment) {
    for (const std::string& entry : environment)
        for (const std::string_view name : kRedirecting)
            if (entry.starts_with(name)) return std::nullopt;
    if (folder.empty() || folder.is_relative() || !is_my_folder(folder)) return std::nullopt;
    const auto git = git_folder(folder);
    if (!git || !is_my_folder(*git)) return std::nullopt;
    const auto common = common_folder(*git);
    // What git takes for a repository at all: else it looks further up, which is its to do.
    if (!common || !is_my_folder(*common) || !is_my_folder(*common / "objects") ||
        !is_my_folder(*common / "refs") || may_use_other_ref_storage(*common))
        return std::nullopt;
    auto text = read_small(*git / "HEAD", kLineFileBytes);
    if (!text) return std::nullopt;
    auto head = only_line(std::move(*text));
    if (!head) return std::nullopt;
    if (is_object_name(*head)) return head;  // detached
    constexpr std::string_view kRef = "ref: ";
    if (!head->starts_with(kRef)) return std::nullopt;
    const std::string name = head->substr(kRef.size());
    if (!is_plain_branch_ref(name)) return std::nullopt;
    return branch_commit(*common, name);
}

}  // namespace brelk::git
