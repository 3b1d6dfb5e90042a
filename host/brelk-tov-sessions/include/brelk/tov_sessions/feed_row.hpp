#pragma once

// The rows of a session's feed: everything a user sees of a session (messages,
// replies, reasoning, tool calls with their output and file changes, questions,
// round ends, hook runs, model and effort changes) is a list of FeedRow.
//
// A row is written as one compact JSON object with its keys in declaration
// order; the same form is stored in feed.sqlite and sent in page replies.
// Readers take each key in PascalCase or camelCase, skip unknown keys and
// refuse duplicates. Member initialisers are the defaults of an absent key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::sessions {

using UtcTime = tov::codec::UtcTime;

// Written as its number; read from the number (0 to 5) or the name in any ASCII case.
enum class FileChangeKind : std::uint8_t { added = 0, modified = 1, deleted = 2, renamed = 3, copied = 4, conflicted = 5 };

// An image attached to a user message.
struct FeedImage {
    std::string name;  // required
    std::string id;    // required
    std::int32_t offset = 0;

    friend bool operator==(const FeedImage&, const FeedImage&) = default;
};

// One file changed by a tool call or a round.
struct FileChange {
    std::string path;  // required
    std::int32_t added = 0;    // lines added
    std::int32_t removed = 0;  // lines removed
    std::vector<std::string> lines;        // preview lines of the change
    std::optional<FileChangeKind> kind;    // written only when set
    bool counts_unavailable = false;

    friend bool operator==(const FileChange&, const FileChange&) = default;
};

// The files changed by one tool call.
struct CommandFileChanges {
    std::string call_id;  // required
    std::string command;  // required
    std::vector<FileChange> files;

    friend bool operator==(const CommandFileChanges&, const CommandFileChanges&) = default;
};

// The file changes reported for the round that an agent message ended.
struct RoundFileChanges {
    std::vector<FileChange> net;
    std::vector<CommandFileChanges> commands;
    bool incomplete = false;  // the lists are not complete

    friend bool operator==(const RoundFileChanges&, const RoundFileChanges&) = default;
};

struct FeedRow {
    std::string kind;  // required: "user", "agent", "thinking", "tool", "permission", "end", ...
    std::string text;
    std::optional<std::string> model;
    bool scheduled = false;  // written only when true
    bool system_instruction = false;
    std::optional<bool> is_background_task_notice;  // written only when set
    std::optional<UtcTime> timestamp;               // written in UTC with "Z"
    std::int32_t index = 0;                         // the row's position; stamped on append
    std::optional<std::string> key;
    std::optional<std::string> status;
    std::optional<std::string> output;
    std::optional<std::vector<FeedImage>> images;
    std::optional<std::vector<FileChange>> changes;
    std::optional<RoundFileChanges> round_changes;
    std::optional<std::string> failed_connection;
    std::optional<std::string> failed_provider;
    std::optional<std::string> hook_name;               // written only when set
    std::optional<std::int32_t> hook_iteration;         // written only when set
    std::optional<std::int32_t> hook_max_iterations;    // written only when set

    // A row of the host's own: a kind, a text and optionally a status; every
    // other field at its default.
    static FeedRow make(std::string kind, std::string text, std::optional<std::string> status = std::nullopt);

    // Appends the compact JSON object to `out`.
    void serialize(std::string& out) const;
    // Reads one object; white space may follow it (a legacy line with its end).
    static Result<FeedRow> deserialize(std::string_view json);

    friend bool operator==(const FeedRow&, const FeedRow&) = default;
};

// The rows in their JSON form, as command replies carry them.
std::vector<tov::codec::RawJson> raw_rows(const std::vector<FeedRow>& rows);

// The nested forms, for the codec's field tables.
bool read_json(tov::codec::Reader& r, FileChangeKind& v);
void write_json(tov::codec::Writer& w, FileChangeKind v);
bool read_json(tov::codec::Reader& r, FeedImage& v);
void write_json(tov::codec::Writer& w, const FeedImage& v);
bool read_json(tov::codec::Reader& r, FileChange& v);
void write_json(tov::codec::Writer& w, const FileChange& v);
bool read_json(tov::codec::Reader& r, CommandFileChanges& v);
void write_json(tov::codec::Writer& w, const CommandFileChanges& v);
bool read_json(tov::codec::Reader& r, RoundFileChanges& v);
void write_json(tov::codec::Writer& w, const RoundFileChanges& v);
bool read_json(tov::codec::Reader& r, FeedRow& v);
void write_json(tov::codec::Writer& w, const FeedRow& v);

}  // namespace brelk::sessions
