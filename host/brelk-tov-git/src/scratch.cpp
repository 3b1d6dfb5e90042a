#include "brelk/tov_git/scratch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "brelk/common/agent_folders.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::git::scratch {
namespace fs = std::filesystem;
namespace text = common::text;

namespace {

enum class Type { Missing, Link, File, Directory, Other };

struct Meta {
    Type type = Type::Missing;
    std::int64_t size = 0;
};

Meta meta_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return {Type::Link, 0};
    if (S_ISDIR(st.st_mode)) return {Type::Directory, 0};
    if (S_ISREG(st.st_mode)) return {Type::File, static_cast<std::int64_t>(st.st_size)};
    return {Type::Other, 0};
}

bool is_plain_directory(const fs::path& path) { return meta_of(path).type == Type::Directory; }

// The entries of a folder; an unreadable folder gives none.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

bool named(const fs::path& path, std::string_view name) {
    return text::iequals_ascii(path.filename().string(), name);
}

std::optional<fs::path> scratch_folder(const std::optional<fs::path>& root,
                                       std::string_view agent_id) {
    if (!root || !is_plain_agent_id(agent_id)) return std::nullopt;
    auto folder = common::agent_folders::scratch_folder(*root, agent_id);
    if (!is_plain_directory(folder)) return std::nullopt;
    return folder;
}

// Removes every entry of a scratch folder but "messages.json"; "sub" is cleaned as
// subagents. "temp" is emptied, not removed: the agent named it to its commands as
// their temporary folder and keeps using it.
void clean_scratch_folder(const fs::path& folder, ScratchCleanOutcome& outcome) {
    for (const auto& entry : entries_of(folder)) {
        if (named(entry, "messages.json")) continue;
        if (named(entry, "sub")) {
            if (is_plain_directory(entry)) clean_subagents(entry, outcome);
            continue;
        }
        if (named(entry, "temp") && is_plain_directory(entry)) {
            clean_dir_contents(entry, outcome);
            continue;
        }
        remove_entry(entry, outcome);
    }
}

}  // namespace

bool is_plain_agent_id(std::string_view agent_id) {
    return !text::is_blank(agent_id) && agent_id != "." && agent_id != ".." &&
           agent_id.find('/') == std::string_view::npos &&
           agent_id.find('\0') == std::string_view::npos;
}

std::int64_t tree_size(const fs::path& path) {
    const auto top = meta_of(path);
    if (top.type == Type::File) return top.size;
    if (top.type != Type::Directory) return 0;
    std::int64_t total = 0;
    std::vector<fs::path> stack{path};
    while (!stack.empty()) {
        const auto folder = std::move(stack.back());
        stack.pop_back();
        for (const auto& entry : entries_of(folder)) {
            const auto m = meta_of(entry);
            if (m.type == Type::Directory) {
                stack.push_back(entry);
            } else if (m.type == Type::File) {
                total += m.size;
            }
        }
    }
    return total;
}

Sizes measure(const fs::path& folder) {
    Sizes sizes;
    for (const auto& entry : entries_of(folder)) {
        if (named(entry, "messages.json")) {
            if (const auto m = meta_of(entry); m.type == Type::File) sizes.total += m.size;
        } else if (named(entry, "sub")) {
            if (!is_plain_directory(entry)) continue;
            for (const auto& subagent : entries_of(entry)) {
                if (!is_plain_directory(subagent)) continue;
                for (const auto& inner : entries_of(subagent)) {
                    if (named(inner, "scratch")) {
                        const auto nested = measure(inner);
                        sizes.disposable += nested.disposable;
                        sizes.total += nested.total;
                    } else {
                        sizes.total += tree_size(inner);
                    }
                }
            }
        } else {
            const auto size = tree_size(entry);
            sizes.disposable += size;
            sizes.total += size;
        }
    }
    return sizes;
}

ScratchUsage usage(const std::optional<fs::path>& root,
                   const std::vector<tov::SessionView>& sessions) {
    ScratchUsage result;
    if (!root || !is_plain_directory(*root)) return result;
    for (const auto& session : sessions) {
        if (!session.agent_id) continue;
        const auto folder = scratch_folder(root, *session.agent_id);
        if (!folder) continue;
        const auto sizes = measure(*folder);
        result.disposable_bytes += sizes.disposable;
        if (sizes.total <= 0) continue;
        result.entries.push_back(
            {session.id, session.title, *session.agent_id, sizes.disposable, sizes.total,
             session.archived,
             session.state != tov::session_state::idle || !session.background_tasks.empty()});
    }
    std::ranges::stable_sort(result.entries, [](const ScratchEntry& a, const ScratchEntry& b) {
        if (a.disposable_bytes != b.disposable_bytes)
            return a.disposable_bytes > b.disposable_bytes;
        return a.total_bytes > b.total_bytes;
    });
    return result;
}

void remove_entry(const fs::path& path, ScratchCleanOutcome& outcome) {
    const auto m = meta_of(path);
    switch (m.type) {
        case Type::Missing:
        case Type::Link:
            return;
        case Type::Directory:
            clean_dir_contents(path, outcome);
            if (::rmdir(path.c_str()) != 0) ++outcome.failures;
            return;
        case Type::File:
        case Type::Other:
            if (::unlink(path.c_str()) == 0) {
                outcome.freed_bytes += m.size;
            } else {
                ++outcome.failures;
            }
            return;
    }
}

void clean_dir_contents(const fs::path& folder, ScratchCleanOutcome& outcome) {
    for (const auto& entry : entries_of(folder)) remove_entry(entry, outcome);
}

void clean_subagents(const fs::path& sub, ScratchCleanOutcome& outcome) {
    for (const auto& subagent : entries_of(sub)) {
        if (!is_plain_directory(subagent)) continue;
        const auto folder = subagent / "scratch";
        if (is_plain_directory(folder)) clean_scratch_folder(folder, outcome);
    }
}

ScratchCleanOutcome clean(const std::optional<fs::path>& root,
                          const std::optional<std::string>& agent_id) {
    ScratchCleanOutcome outcome;
    if (!agent_id) return outcome;
    if (const auto folder = scratch_folder(root, *agent_id)) clean_scratch_folder(*folder, outcome);
    return outcome;
}

ScratchCleanOutcome clean_temp(const std::optional<fs::path>& root, const std::string& agent_id) {
    ScratchCleanOutcome outcome;
    const auto folder = scratch_folder(root, agent_id);
    if (!folder) return outcome;
    if (is_plain_directory(*folder / "temp")) clean_dir_contents(*folder / "temp", outcome);
    if (is_plain_directory(*folder / "sub")) clean_subagents(*folder / "sub", outcome);
    return outcome;
}

}  // namespace brelk::git::scratch
