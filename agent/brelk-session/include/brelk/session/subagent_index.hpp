#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::session::subagent_index {

// The record that ties a subagent session to its parent, kept on both sides.
struct SubagentLink {
    std::string parent_id;
    std::string session_id;
    std::string title;
    bool nested = false;

    // {"parentId","sessionId","title","nested"} in that order, compact.
    [[nodiscard]] std::string to_json() const;
    friend bool operator==(const SubagentLink&, const SubagentLink&) = default;
};

struct SubagentRecord {
    std::filesystem::path dir;
    std::string id;
    std::string title;
};

std::filesystem::path subagent_dir(const std::filesystem::path& parent_dir, std::string_view id,
                                   bool nested);
std::filesystem::path link_path(const std::filesystem::path& parent_dir, std::string_view id);
std::filesystem::path origin_path(const std::filesystem::path& subagent_dir);

// Creates the record file new (never overwrites) in a plain parent folder.
Status write_link_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a record file through the plain-path check; none on any failure.
std::optional<SubagentLink> read_link_file(const std::filesystem::path& path);
// Parses one record; a repeated key or a missing or mistyped key gives none.
std::optional<SubagentLink> parse_link(std::string_view text);

// The subagent of a parent session, when its link, its origin and its folder agree.
std::optional<SubagentRecord> find_subagent(const std::filesystem::path& parent_dir,
                                            std::string_view id);

// Writes both records for a session that starts with a parent's scratch folder in
// its environment; does nothing unless the placement checks hold. Failures are ignored.
void record_subagent_origin(const std::filesystem::path& parent_scratch,
                            const std::filesystem::path& session_dir, const std::string& title);

}  // namespace brelk::session::subagent_index
