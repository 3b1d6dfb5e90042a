#pragma once

// The agents' scratch areas: how much of each session's `scratch` folder can be
// given back, and the cleans that give it back. `messages.json` always stays, each
// subagent's scratch area follows the same rules, and links are never followed or
// removed. Blocking file-system work: callers use blocking threads. Nothing here
// fails; entries that cannot be removed are counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::git::scratch {

struct ScratchEntry {
    std::string session_id;
    std::string title;
    std::string agent_id;
    std::int64_t disposable_bytes = 0;
    std::int64_t total_bytes = 0;
    bool archived = false;
    bool active = false;
    friend bool operator==(const ScratchEntry&, const ScratchEntry&) = default;
};

struct ScratchUsage {
    std::int64_t disposable_bytes = 0;
    std::vector<ScratchEntry> entries;  // largest disposable first, then largest total
};

struct ScratchCleanOutcome {
    std::int64_t freed_bytes = 0;
    std::uint32_t failures = 0;
    bool cleaned() const { return freed_bytes > 0; }
};

struct Sizes {
    std::int64_t disposable = 0;
    std::int64_t total = 0;
    friend bool operator==(const Sizes&, const Sizes&) = default;
};

// True when `agent_id` can name a folder below the agents' data folder: one plain
// path component, never "." or "..".
bool is_plain_agent_id(std::string_view agent_id);

ScratchUsage usage(const std::optional<std::filesystem::path>& root,
                   const std::vector<tov::SessionView>& sessions);
Sizes measure(const std::filesystem::path& folder);
std::int64_t tree_size(const std::filesystem::path& path);

ScratchCleanOutcome clean(const std::optional<std::filesystem::path>& root,
                          const std::optional<std::string>& agent_id);
ScratchCleanOutcome clean_temp(const std::optional<std::filesystem::path>& root,
                               const std::string& agent_id);

void clean_subagents(const std::filesystem::path& sub, ScratchCleanOutcome& outcome);
void clean_dir_contents(const std::filesystem::path& folder, ScratchCleanOutcome& outcome);
void remove_entry(const std::filesystem::path& path, ScratchCleanOutcome& outcome);

}  // namespace brelk::git::scratch
