#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/session/attachments.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/meter.hpp"
#include "brelk/session/run_limits.hpp"
#include "brelk/session/transcript.hpp"

namespace brelk::session::session_files {

// ---------------------------------------------------------------- data paths

// The layout of the agent's data folder, built once at start-up.
struct DataPaths {
    std::filesystem::path sessions_root;     // every session folder lies directly in it
    std::filesystem::path chatgpt_dir;       // saved ChatGPT accounts
    std::filesystem::path skills_dir;        // the user's personal skills
    std::filesystem::path agent_skills_dir;  // one agent-scripts folder per project
    std::filesystem::path policy_file;       // the agent's own command-policy file
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> working_dir;

    // Builds the record from the (already absolute) data folder and the raw value of
    // BRELK_CODE_SESSIONS; reads HOME and the current directory. Fails only when the
    // current directory cannot be read.
    static Result<DataPaths> create(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& sessions_override);

    // The same with the home value and the current directory given explicitly.
    static DataPaths from_parts(const std::filesystem::path& data_dir,
                                const std::optional<std::string>& sessions_override,
                                const std::optional<std::string>& home_value,
                                const std::filesystem::path& current_dir);
};

// True when the path itself (not its target) is a symbolic link; a path that
// cannot be examined counts as false.
bool is_reparse_point(const std::filesystem::path& path);

// ------------------------------------------------------- stored conversation

// The text of scratch/messages.json in pieces: "[", the compact text of each message
// joined by ",", "]". The pieces are those the store keeps for its messages, shared and
// never copied into one text. They lie in chunks of a fixed count: a full chunk never
// changes, so a copy of the text shares all but its last chunk, and taking one costs a
// few steps however long the conversation is.
class MessagesText {
  public:
    using Piece = std::shared_ptr<const std::string>;

    [[nodiscard]] std::size_t count() const { return count_; }
    // The text of message `index` (below count()).
    [[nodiscard]] const Piece& at(std::size_t index) const;
    // Appends one message's text; a last chunk another copy still holds is copied first.
    void push_back(Piece piece);
    // Keeps the first `count` messages.
    void truncate(std::size_t count);

    [[nodiscard]] std::uint64_t size() const;
    // Calls `visit` with the bytes of the text in order.
    template <class Visit>
    void for_each_piece(Visit&& visit) const {
        visit(std::string_view("["));
        bool first = true;
        for (const auto& chunk : chunks_) {
            for (const auto& piece : *chunk) {
                if (!first) visit(std::string_view(","));
                first = false;
                visit(std::string_view(*piece));
            }
        }
        visit(std::string_view("]"));
    }
    // The whole text (for tests and small files).
    [[nodiscard]] std::string joined() const;

    static constexpr std::size_t chunk_size = 64;

  private:
    using Chunk = std::vector<Piece>;
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;  // of the pieces alone
};

// What the store last knew of scratch/messages.json.
struct FileStamp {
    std::chrono::steady_clock::time_point observed_at;
    std::uint64_t modified = 0;  // last write, nanoseconds since 1970 (0 before)
    std::uint64_t size = 0;
    // The text of our own write, to tell it from an outside edit in the moments right
    // after it, when size and time alone cannot.
    std::shared_ptr<const MessagesText> written;
};

// Render cache entry of one stored message.
struct RenderEntry {
    bool computed = false;
    std::uint64_t size = 0;
    std::optional<std::string> content;  // wrapped content of a tool message with a note
    // The message as requests carry it, while no request holds it. A request takes it
    // out (it is not copied) and gives it back when its call is over.
    std::optional<nlohmann::json> rendered;
    // Its compact wire text, made once and shared with every request that sends it.
    std::shared_ptr<const std::string> encoded;
    // The runtime note of an earlier assistant message goes as a user message after it:
    // kept the same way, with its size.
    std::optional<nlohmann::json> note_rendered;
    std::shared_ptr<const std::string> note_encoded;
    std::uint64_t note_size = 0;
};

// What a forked session starts from.
struct ForkSnapshot {
    std::string parent_id;
    std::filesystem::path parent_dir;
    transcript::Messages parent_messages;
    bool omit_read_only_line = false;
    bool announce_no_archive = false;
};

// The in-memory side of the stored conversation, guarded by the session's
// transcript lock.
struct TranscriptState {
    std::shared_ptr<transcript::Messages> messages = std::make_shared<transcript::Messages>();
    std::size_t current_user_index = 1;
    std::optional<FileStamp> stamp;
    std::vector<RenderEntry> render_cache;
    std::uint32_t revision = 0;
    std::uint32_t restores = 0;
    std::optional<std::string> pending_note;
    std::optional<std::chrono::steady_clock::time_point> pending_note_refreshed;
    std::optional<ForkSnapshot> fork_snapshot;

    // The list to change: copied first when a reader still holds it. The caller names
    // the first index it may change (replace, modify or remove); appending changes
    // nothing before `size()`. Without an index the whole list counts as changed.
    transcript::Messages& mutable_messages(std::size_t first_changed = 0);

    // The compact JSON text of `messages` as `messages.json` holds it. Messages that
    // did not change since the last call are not serialised again.
    std::shared_ptr<const MessagesText> serialized_messages();

    // Takes the texts of the first messages of the current list, encoded by the caller
    // (as the journal got them), so that they are not serialised again.
    void adopt_serialized(MessagesText texts);

  private:
    // Compact JSON of the leading messages of the list it was made from; a list
    // replaced by another one leaves it unused.
    std::weak_ptr<const transcript::Messages> serialized_list_;
    MessagesText serialized_;
};

// One background task as the runtime note lists it.
struct BackgroundTaskView {
    std::string id;
    bool finished = false;             // finished or cancelled
    std::optional<std::string> state;  // state text of a finished task
    double elapsed_seconds = 0;
    std::string command;
};

// A prompt to commit as a user message.
struct Prompt {
    attachments::PendingMessage message;  // text with markers, and its attachments
    bool system_instruction = false;
    std::optional<bool> background_task_notice;
};

// Fixed values of a session run that the store reads.
struct SessionOptions {
    std::filesystem::path session_dir;
    std::string system_prompt;
    bool forked = false;       // from session.json
    bool resuming = false;     // the run takes up a saved session
    bool keep_journal = true;  // events.jsonl in the session folder
    bool history_editable = true;
    bool read_only = false;
    int fork_depth = 0;
    bool keep_parent_notes = false;
    bool skills_bundled = true;
    bool skills_inline = false;
    std::filesystem::path working_dir;
    std::optional<std::filesystem::path> sessions_root;      // for the "learn" notice
    std::optional<std::filesystem::path> agent_scripts_dir;  // for the "learn" notice
};

// The store's side of one session run: its folder, journal, conversation and the
// hooks the agent loop installs. Not movable; the run holds it by pointer.
class Session {
  public:
    explicit Session(SessionOptions options);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] const SessionOptions& options() const { return options_; }
    [[nodiscard]] const std::filesystem::path& dir() const { return options_.session_dir; }
    [[nodiscard]] std::filesystem::path scratch_dir() const;
    [[nodiscard]] std::filesystem::path messages_path() const;
    journal::Journal& journal() { return journal_; }
    attachments::Caches& attachment_caches() { return caches_; }

    // The system prompt, which the run may replace while it goes on.
    [[nodiscard]] std::string system_prompt() const;
    void set_system_prompt(std::string prompt);

    // The transcript lock and the state it guards.
    std::mutex& transcript_mutex() const { return transcript_mutex_; }
    TranscriptState& transcript() { return transcript_; }
    const TranscriptState& transcript() const { return transcript_; }
    // A reference to the current conversation, taken under the lock.
    [[nodiscard]] std::shared_ptr<const transcript::Messages> messages() const;
    [[nodiscard]] std::size_t current_user_index() const;
    void set_pending_note(std::optional<std::string> note);
    void set_fork_snapshot(ForkSnapshot snapshot);

    // Hooks of the agent loop; each may be left empty.
    std::function<std::vector<BackgroundTaskView>()> background_tasks;
    std::function<std::optional<std::string>(const Prompt&)> skill_notice;
    std::function<std::string()> clock_text;  // local time text; RFC 3339 now when empty

    [[nodiscard]] std::string now_text() const;
    // The machine line of the runtime note, read on first use and kept for the session.
    [[nodiscard]] const std::string& machine_line() const;

  private:
    SessionOptions options_;
    journal::Journal journal_;
    attachments::Caches caches_;
    mutable std::mutex prompt_mutex_;
    std::string system_prompt_;
    mutable std::mutex transcript_mutex_;
    TranscriptState transcript_;
    mutable std::once_flag machine_once_;
    mutable std::string machine_line_;
};

std::filesystem::path messages_json_path(const std::filesystem::path& session_dir);

// The atomic rewrite of scratch/messages.json; gives the stamp of the new file.
Result<std::optional<FileStamp>> write_messages(const std::filesystem::path& path,
                                                const transcript::Messages& messages);
// The same from the in-memory conversation (call with the transcript lock held).
Result<std::optional<FileStamp>> write_messages(const std::filesystem::path& path,
                                                TranscriptState& state);
// The same from message texts already encoded.
Result<std::optional<FileStamp>> write_messages(const std::filesystem::path& path,
                                                std::shared_ptr<const MessagesText> text);
std::optional<FileStamp> file_stamp(const std::filesystem::path& path,
                                    std::shared_ptr<const MessagesText> written = nullptr);
// The compact JSON text of one stored message, as messages.json and the journal hold it.
std::shared_ptr<const std::string> encode_message(const nlohmann::json& message);

// Rewrites the file from memory; call with the transcript lock held.
Status save_transcript_locked(Session& session);
Status save_transcript(Session& session);

// Takes up outside edits of the file; gives the notice to show when an edit was
// rejected and the file restored.
Result<std::optional<std::string>> load_transcript(Session& session);

// Reads the stored conversation of a saved session into the transcript state before
// its first prompt; the current user message is the last user message. Fails with
// "Cannot resume transcript <path>: <reason>".
Status open_saved_transcript(Session& session);

// ------------------------------------------------------------ request context

struct RequestOptions {
    const run_limits::RunLimits* limits = nullptr;
    std::optional<std::string> reasoning_effort;
    nlohmann::json tool_definition;  // the one element of "tools"
};

// Where a request's message came from: its index in the stored conversation and in
// the body's "messages".
struct LentMessage {
    std::size_t stored = 0;
    std::size_t rendered = 0;
    bool note = false;  // the user message that carries the stored message's runtime note
};

struct RequestBuild {
    // The body, with the kept wire text of every message that has one.
    providers::ModelRequest request;
    std::string note;
    std::int32_t estimate = 0;
    meter::Measure measure;
    // Positions in "messages" of the messages that carry attachments, ascending.
    std::vector<std::size_t> attachment_messages;
    // Messages taken from the render cache, to give back with `return_rendered`.
    std::vector<LentMessage> lent;
};

RequestBuild build_request_messages(Session& session, const RequestOptions& options,
                                    const meter::Meter& meter, std::uint64_t turn,
                                    const std::optional<std::string>& notices,
                                    const std::optional<std::string>& goal_note);

// Gives the messages a request took from the render cache back to it, once the request
// is no longer needed; entries that changed meanwhile keep their new state.
void return_rendered(Session& session, RequestBuild& build);

// Puts a runtime note into a tool message's content.
void wrap_tool_content(nlohmann::json& message, const std::string& note);
std::uint32_t transcript_revision(const Session& session);

// Size measures of the context estimate.
std::uint64_t json_size(const nlohmann::json& value);
inline std::uint64_t message_size(const nlohmann::json& message) { return json_size(message); }

// The machine line of the runtime note: "cpu=16 ram_free=12.5/31.9GB".
std::string machine_line();

// ----------------------------------------------------- round commit, compaction

Status attach_runtime_note(Session& session, const transcript::Messages& new_messages,
                           const std::optional<std::string>& note);
Result<bool> compact_if_needed(Session& session, std::optional<std::int64_t> limit,
                               std::int32_t estimate);

// ------------------------------------------------------- start, resume, fork

// Builds a stored user message from a prompt (attachments stored, skill notice added).
// The prompt is taken: its text becomes the message's content without a copy.
Result<nlohmann::json> build_user_message(Session& session, Prompt prompt,
                                          const std::optional<std::string>& message_id,
                                          const std::optional<std::string>& skill_notice);

// Makes the scratch area's "temp" folder, which the session names to its commands as
// their temporary folder; made again before every round, since a clean may have taken it.
Status make_scratch_folders(const Session& session);
Status build_initial_context(Session& session, Prompt prompt,
                             const std::optional<std::string>& message_id,
                             const attachments::ProviderCheck& provider_check);
Status append_user_message(Session& session, Prompt prompt,
                           const std::optional<std::string>& message_id);
Status commit_fork(journal::Journal& journal, const nlohmann::json& fork_data,
                   const transcript::Messages& new_messages, const journal::FollowUp& follow_up);

// The note that opens a forked session's subtask.
std::string fork_note(const Session& session);

// ------------------------------------------------------------- session folders

// A fresh session identifier: 32 lowercase hexadecimal characters.
std::string new_session_id();
// Whether a text is a session identifier (exactly 32 lowercase hexadecimal characters).
bool is_session_id(std::string_view text);
// The folder of a session in the sessions root, created private (0700, not a link,
// with a private sessions root) when missing. The identifier is checked first.
Result<std::filesystem::path> create_session_dir(const std::filesystem::path& sessions_root,
                                                 std::string_view id);

// ------------------------------------------------------------- session.json

struct SessionSettings {
    std::string raw;
    nlohmann::json doc = nlohmann::json::object();
    bool read_only = false;
    bool archive = true;
    bool dirty = false;
};

// session.json opened without sharing for the whole run: a second opener gets a
// Conflict ("in use"). Not following links.
Result<platform::FileLock> open_session_json(const std::filesystem::path& session_dir);
// Whether another process holds a session's session.json open.
bool session_in_use(const std::filesystem::path& session_dir);

Result<SessionSettings> read_session_settings(const platform::FileLock& file,
                                              const std::filesystem::path& path, bool read_only,
                                              bool archive);
std::string session_metadata(SessionSettings& settings, const std::string& workspace,
                             const std::string& first_text, bool keep_title, bool is_subagent);
std::expected<void, std::string> save_session_settings(SessionSettings& settings,
                                                       const platform::FileLock& file);
std::string title_from_text(std::string_view text);
bool is_session_dir(const std::filesystem::path& dir);
bool is_older_than(const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
                   double days);

// The read-only and archive values for a resumed session whose session.json is empty:
// read-only when the stored system message begins with "You are a read-only coding
// agent.", archive when events.jsonl exists in the folder.
struct ResumeDefaults {
    bool read_only = false;
    bool archive = false;
};
ResumeDefaults resume_defaults(const std::filesystem::path& session_dir,
                               const transcript::Messages& messages);

// The fork keys of a forked session; marks the document dirty when they change.
void write_fork_keys(SessionSettings& settings, const std::optional<std::string>& cache_key,
                     bool allow_parallel_reads);

// The sessions an ACP server serves, walked by working directory.
struct SessionIndexEntry {
    std::string id;
    std::string working_dir;
    std::string title;
    std::string updated_at;
    bool flag = false;
};

class SessionIndex {
  public:
    std::vector<SessionIndexEntry> entries;
    // The next entry at or after `position` whose working directory matches
    // (ASCII case folded); every entry when no directory is asked for. Advances
    // `position` past it.
    const SessionIndexEntry* next_in_workspace(std::size_t& position,
                                               const std::optional<std::string>& workspace) const;
};

// The string value of "cacheKey"; none when missing or not a string.
std::optional<std::string> read_cache_key(const nlohmann::json& object);

}  // namespace brelk::session::session_files
