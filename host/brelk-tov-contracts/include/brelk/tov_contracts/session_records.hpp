#pragma once

// The records inside a session's view, the desktop's commands, the project
// snapshot and flow runs: a queued message and its attachments, an attachment
// as the desktop sends it, an open permission question, an item that needs the
// user, a background task and a model choice. Member initialisers are the
// defaults of a read that leaves the key out.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {

struct QueuedAttachment {
    std::string name;  // the file name as the user gave it
    std::string hash;  // the file in the session's queued-files folder

    void serialize(std::string& out) const;
    static Result<QueuedAttachment> deserialize(std::string_view json);
    friend bool operator==(const QueuedAttachment&, const QueuedAttachment&) = default;
};

// The text of the message the host queues first, as a continuation, for a session whose round
// its last stop interrupted. The program's own words, not the user's: the desktop shows its
// prompt row as a note.
inline constexpr const char* kHostRestartNotice =
    "The host restarted. Continue the unfinished task from the last saved step. Verify the results "
    "before "
    "repeating any actions.";

// A message queued for a session's agent.
struct PendingMessage {
    std::string key;  // the sender's key; the prompt's idempotency key
    std::string text;
    std::vector<QueuedAttachment> attachments;
    bool system_instruction = false;
    bool scheduled = false;  // written only when true
    // The desktop's mark of a message of a routine's turn: never in JSON, so
    // false on every message read.
    bool is_routine_turn = false;
    bool is_continuation = false;
    std::optional<std::string> source_message_id;
    bool already_in_feed = false;
    std::optional<std::string> hook_id;        // written only with a value
    std::optional<std::string> hook_name;      // written only with a value
    std::int32_t hook_iteration = 0;           // written only when not 0
    std::int32_t hook_max_iterations = 0;      // written only when not 0
    std::optional<std::string> hook_chain_id;  // written only with a value

    // Queued by a post-round hook: a hook id that is not empty.
    bool is_hook_turn() const noexcept { return hook_id && !hook_id->empty(); }
    // What the desktop shows of the message: the text and "[name]" for each
    // attachment, joined by single spaces, white space trimmed at both ends.
    // The desktop writes it after "attachments"; it is never read.
    std::string preview() const;

    void serialize(std::string& out) const;
    static Result<PendingMessage> deserialize(std::string_view json);
    friend bool operator==(const PendingMessage&, const PendingMessage&) = default;
};

// An attachment as the desktop sends it with a command; only read by the host.
struct DraftAttachment {
    std::string name;
    codec::Bytes data;  // Base64 in JSON; null or absent is an empty file

    static Result<DraftAttachment> deserialize(std::string_view json);
    friend bool operator==(const DraftAttachment&, const DraftAttachment&) = default;
    // "DraftAttachment { Name = a.png, Data = 12 bytes }": the content itself
    // never goes into a log or a test's output.
    friend std::ostream& operator<<(std::ostream& out, const DraftAttachment& attachment);
};

// The open permission question of a session.
struct Permission {
    std::string id;
    std::string command;
    std::string directory;
    std::string description;
    std::int32_t row = 0;
    std::optional<std::string> policy_reason;
    bool allow_always = true;  // the question offers "allow-always"

    void serialize(std::string& out) const;
    static Result<Permission> deserialize(std::string_view json);
    friend bool operator==(const Permission&, const Permission&) = default;
};

// An item that needs the user: an open question, an ended round, a flow event.
struct Attention {
    std::string project;
    std::string session;
    std::int32_t row = 0;
    std::string reason;
    std::optional<std::string> session_title;
    std::optional<std::string> flow_path;
    std::optional<std::string> node_id;

    enum class Field { project, session, row, reason, session_title, flow_path, node_id, skipped };
    // The field a key of either spelling names; skipped for any other key.
    static Field field_from_key(std::string_view key);

    void serialize(std::string& out) const;
    static Result<Attention> deserialize(std::string_view json);
    friend bool operator==(const Attention&, const Attention&) = default;
};

// A background shell task of the agent that is still active.
struct SessionTask {
    std::string id;
    std::string command;

    void serialize(std::string& out) const;
    static Result<SessionTask> deserialize(std::string_view json);
    friend bool operator==(const SessionTask&, const SessionTask&) = default;
};

// The provider connection, model and effort of a session, hook or routine.
struct ModelChoice {
    std::string provider;
    std::string model;
    std::optional<std::string> connection;
    std::optional<std::string> effort;

    enum class Field { provider, model, connection, effort, skipped };
    static Field field_from_key(std::string_view key);

    void serialize(std::string& out) const;
    static Result<ModelChoice> deserialize(std::string_view json);
    friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

// The nested forms, for records that hold these.
bool read_json(codec::Reader& r, QueuedAttachment& v);
void write_json(codec::Writer& w, const QueuedAttachment& v);
bool read_json(codec::Reader& r, PendingMessage& v);
void write_json(codec::Writer& w, const PendingMessage& v);
bool read_json(codec::Reader& r, DraftAttachment& v);
void write_json(codec::Writer& w, const DraftAttachment& v);
bool read_json(codec::Reader& r, Permission& v);
void write_json(codec::Writer& w, const Permission& v);
bool read_json(codec::Reader& r, Attention& v);
void write_json(codec::Writer& w, const Attention& v);
bool read_json(codec::Reader& r, SessionTask& v);
void write_json(codec::Writer& w, const SessionTask& v);
bool read_json(codec::Reader& r, ModelChoice& v);
void write_json(codec::Writer& w, const ModelChoice& v);

}  // namespace brelk::tov
