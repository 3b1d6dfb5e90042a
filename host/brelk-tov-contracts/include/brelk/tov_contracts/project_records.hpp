#pragma once

// Small records of a project that snapshots and replies carry: an entry of the
// shared board, a message between sessions, a terminal, a role skill and a saved
// commit-message draft. The owning stores and services fill them; member
// initialisers are the defaults of a read that leaves the key out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov {

struct BoardEntry {
    std::int64_t id = 0;
    std::string project;
    std::string kind;  // "FACT", "OBSERVED", "FAIL", "CLAIM" or "PATCH_SUMMARY"
    std::string summary;
    std::optional<std::string> detail;  // none also when a listing left details out
    bool has_detail = false;
    std::optional<std::string> session_id;
    std::optional<std::string> author_title;
    std::optional<std::string> author_model;
    // "active", "stale" or "archive". The desktop reads an absent key as "active".
    std::string freshness;
    bool retracted = false;
    std::optional<std::string> retracted_by;
    std::optional<std::string> retract_reason;
    std::optional<codec::UtcTime> retracted_utc;
    codec::UtcTime created_utc{};

    void serialize(std::string& out) const;
    static Result<BoardEntry> deserialize(std::string_view json);
    friend bool operator==(const BoardEntry&, const BoardEntry&) = default;
};

struct PeerMessage {
    std::int64_t id = 0;
    std::string project;
    std::string from_session_id;
    std::string body;
    std::optional<std::string> from_title;
    std::optional<std::string> to_session_id;  // none for a message to the whole project
    std::optional<std::string> to_title;
    codec::UtcTime created_utc{};

    // Addressed to one session: the target id holds more than white space. The
    // desktop writes it as "isDirect"; nobody reads it.
    bool is_direct() const;

    void serialize(std::string& out) const;
    static Result<PeerMessage> deserialize(std::string_view json);
    friend bool operator==(const PeerMessage&, const PeerMessage&) = default;
};

// The desktop reads an absent "cols" and "rows" as 120 and 32.
struct TerminalSessionInfo {
    std::string id;
    std::string project;
    std::string working_directory;
    std::string title;
    std::string shell;
    std::int32_t pid = 0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    bool running = false;
    std::optional<std::int32_t> exit_code;  // once the shell ended
    codec::UtcTime created_utc{};

    void serialize(std::string& out) const;
    static Result<TerminalSessionInfo> deserialize(std::string_view json);
    friend bool operator==(const TerminalSessionInfo&, const TerminalSessionInfo&) = default;
};

struct RoleSkillView {
    std::string role;
    std::string name;
    std::string description;
    std::string source;  // "builtin" or "override"
    std::string relative_path;
    std::optional<std::string> full_path;
    std::string content;
    std::optional<std::string> default_content;  // the built-in text, when there is one

    void serialize(std::string& out) const;
    static Result<RoleSkillView> deserialize(std::string_view json);
    friend bool operator==(const RoleSkillView&, const RoleSkillView&) = default;
};

struct GitCommitDraft {
    std::string worktree_path;
    std::string title;
    std::string description;
    std::int64_t revision = 0;

    void serialize(std::string& out) const;
    static Result<GitCommitDraft> deserialize(std::string_view json);
    friend bool operator==(const GitCommitDraft&, const GitCommitDraft&) = default;
};

bool read_json(codec::Reader& r, BoardEntry& v);
void write_json(codec::Writer& w, const BoardEntry& v);
bool read_json(codec::Reader& r, PeerMessage& v);
void write_json(codec::Writer& w, const PeerMessage& v);
bool read_json(codec::Reader& r, TerminalSessionInfo& v);
void write_json(codec::Writer& w, const TerminalSessionInfo& v);
bool read_json(codec::Reader& r, RoleSkillView& v);
void write_json(codec::Writer& w, const RoleSkillView& v);
bool read_json(codec::Reader& r, GitCommitDraft& v);
void write_json(codec::Writer& w, const GitCommitDraft& v);

}  // namespace brelk::tov
