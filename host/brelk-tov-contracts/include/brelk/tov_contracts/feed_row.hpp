#pragma once

// The rows of a session's feed: everything a user sees of a session (messages,
// replies, reasoning, tool calls with their output and file changes, questions,
// round ends, hook runs, model and effort changes) is a list of FeedRow; and
// the changed-file record that rows and the Git views carry.
//
// A row is written as one compact JSON object with its keys in declaration
// order; the same form is stored in feed.sqlite and sent in page replies.
// The host's readers take each key in PascalCase or camelCase, skip unknown
// keys and refuse duplicates. Member initialisers are the defaults of an
// absent key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov {

// The kinds of change a FileChange names. The record keeps any number it reads:
// the desktop shows no label for one outside these.
struct FileChangeKind {
    static constexpr std::int32_t added = 0;
    static constexpr std::int32_t modified = 1;
    static constexpr std::int32_t deleted = 2;
    static constexpr std::int32_t renamed = 3;
    static constexpr std::int32_t copied = 4;
    static constexpr std::int32_t conflicted = 5;
};

struct FileChangeKindText {
    // The interface text of a kind ("Added", ..., "Merge conflict"); none
    // without a kind or for a number outside 0 to 5.
    static std::optional<std::string> Label(std::optional<std::int32_t> kind);
};

// One file changed by a tool call, a round or a Git operation.
//
// "kind" is written as its number, only when set. The host reads it as a
// number 0 to 5 or a kind's name in any ASCII case ("unknown FileChangeKind 6",
// "unknown FileChangeKind 'moved'" otherwise); the desktop reads any 32-bit
// integer and refuses a string.
struct FileChange {
    std::string path;                  // required (host)
    std::int32_t added = 0;            // lines added
    std::int32_t removed = 0;          // lines removed
    std::vector<std::string> lines;    // the change as diff lines
    std::optional<std::int32_t> kind;  // FileChangeKind; none when unclassified
    bool counts_unavailable = false;   // added and removed are not known

    // The kind's label, as FileChangeKindText::Label gives it.
    std::optional<std::string> kind_label() const { return FileChangeKindText::Label(kind); }

    void serialize(std::string& out) const;
    static Result<FileChange> deserialize(std::string_view json);
    friend bool operator==(const FileChange&, const FileChange&) = default;
};

// An image attached to a user message.
struct FeedImage {
    std::string name;         // required (host)
    std::string id;           // required (host)
    std::int32_t offset = 0;  // UTF-16 index of the "[name]" marker in the row's text

    friend bool operator==(const FeedImage&, const FeedImage&) = default;
};

// The files changed by one tool call.
struct CommandFileChanges {
    std::string call_id;  // required (host)
    std::string command;  // required (host)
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
    std::string kind;  // required (host): a row_kind word
    std::string text;
    std::optional<std::string> model;
    bool scheduled = false;  // written only when true
    bool system_instruction = false;
    std::optional<bool> is_background_task_notice;  // written only when set
    std::optional<codec::UtcTime> timestamp;
    std::int32_t index = 0;  // the row's position; stamped on append
    std::optional<std::string> key;
    std::optional<std::string> status;
    std::optional<std::string> output;
    std::optional<std::vector<FeedImage>> images;
    std::optional<std::vector<FileChange>> changes;
    std::optional<RoundFileChanges> round_changes;
    std::optional<std::string> failed_connection;
    std::optional<std::string> failed_provider;
    std::optional<std::string> hook_name;             // written only when set
    std::optional<std::int32_t> hook_iteration;       // written only when set
    std::optional<std::int32_t> hook_max_iterations;  // written only when set

    // A row of the host's own: a kind, a text and optionally a status; every
    // other field at its default.
    static FeedRow make(std::string_view kind, std::string text,
                        std::optional<std::string> status = std::nullopt);

    // Appends the compact JSON object to `out`.
    void serialize(std::string& out) const;
    // Reads one object; white space may follow it (a legacy line with its end).
    static Result<FeedRow> deserialize(std::string_view json);

    friend bool operator==(const FeedRow&, const FeedRow&) = default;
};

// The rows in their JSON form, as command replies carry them.
std::vector<codec::RawJson> raw_rows(const std::vector<FeedRow>& rows);

// The nested forms, for the codec's field tables.
bool read_json(codec::Reader& r, FileChange& v);
void write_json(codec::Writer& w, const FileChange& v);
bool read_json(codec::Reader& r, FeedImage& v);
void write_json(codec::Writer& w, const FeedImage& v);
bool read_json(codec::Reader& r, CommandFileChanges& v);
void write_json(codec::Writer& w, const CommandFileChanges& v);
bool read_json(codec::Reader& r, RoundFileChanges& v);
void write_json(codec::Writer& w, const RoundFileChanges& v);
bool read_json(codec::Reader& r, FeedRow& v);
void write_json(codec::Writer& w, const FeedRow& v);

}  // namespace brelk::tov
