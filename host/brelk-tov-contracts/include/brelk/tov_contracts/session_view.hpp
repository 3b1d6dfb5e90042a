#pragma once

// The state of one agent session as the host shows it to the desktop and keeps
// it in the session's session.json. Member initialisers are the defaults of a
// read that leaves the key out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov {

// The title of a session that has none of its own yet, in the current language.
std::string default_session_title();

struct SessionView {
    std::string id;
    std::string project;
    std::vector<SessionTask> background_tasks;
    std::optional<std::string> current_task;
    std::optional<std::string> live_phase;
    std::optional<std::string> live_text;
    std::optional<std::string> live_reply;
    std::int32_t live_chars = 0;
    std::optional<codec::UtcTime> last_activity_utc;
    std::optional<codec::UtcTime> last_step_utc;
    std::optional<codec::UtcTime> last_message_utc;
    std::optional<std::string> agent_id;
    std::optional<std::string> working_directory;
    std::optional<std::string> flow_path;
    std::optional<std::string> role;  // "routine", "git" or none for a regular session
    bool archive_transfer_pending = false;
    bool archived = false;
    bool has_history = false;
    bool needs_replay = false;
    bool unknown_cost = false;
    bool estimated_cost = false;
    std::string title = default_session_title();
    std::optional<ModelChoice> choice;
    std::optional<ModelChoice> next;
    std::string state = std::string(session_state::idle);
    std::optional<std::string> error;
    std::optional<std::string> failed_connection;
    std::int64_t failed_version = 0;
    std::optional<PendingMessage> retry_message;
    std::optional<std::int32_t> failed_row;
    bool allow_always = false;
    std::int32_t count = 0;
    std::int64_t feed_revision = 0;
    std::int32_t context_used = 0;
    std::int64_t observed_input_estimate = 0;
    std::int32_t context_size = 0;
    std::int64_t usage_input_tokens = 0;
    std::int64_t usage_cached_input_tokens = 0;
    std::int64_t usage_output_tokens = 0;
    std::int32_t usage_turns = 0;
    std::int32_t usage_cache_hit_turns = 0;
    std::optional<codec::Decimal> cost;  // US dollars
    std::optional<Permission> question;
    std::optional<Attention> finished;
    std::vector<PendingMessage> pending;
    std::optional<std::string> hook_id;
    std::optional<std::string> active_hook_name;
    std::int32_t active_hook_iteration = 0;
    std::int32_t active_hook_max_iterations = 0;

    // Role "routine": a session that a routine runs.
    bool is_routine() const noexcept { return role && *role == "routine"; }
    // Role "git": the project's Git agent session.
    bool is_git() const noexcept { return role && *role == "git"; }
    // Only regular sessions take the titles that the agent proposes.
    bool uses_agent_title() const noexcept { return !is_routine() && !is_git(); }
    // `workingDirectory` when it holds more than white space, else the project.
    const std::string& effective_working_directory() const;
    // A regular session that was never used: nothing archived, run, asked,
    // queued or running in the background, state "idle".
    bool is_empty_draft() const;

    // The view's JSON object, every key written.
    void serialize(std::string& out) const;
    // The form kept in session.json: the same object with the live progress
    // (phase, text, reply, character count, running hook) cleared.
    void serialize_for_file(std::string& out) const;
    static Result<SessionView> deserialize(std::string_view json);

    friend bool operator==(const SessionView&, const SessionView&) = default;
};

bool read_json(codec::Reader& r, SessionView& v);
void write_json(codec::Writer& w, const SessionView& v);

}  // namespace brelk::tov
