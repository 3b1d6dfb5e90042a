#pragma once

// From agent updates to feed rows: one `session/update` object at a time
// becomes new or changed rows of a row sink (the live feed database, a history
// import, or rows kept in memory).
//
//     feed_db::RowBuilderState state;   // one per feed; reset by replacing it
//     const auto time = feed_db::row_from_update(state, feed, update, now, false, std::nullopt);
//
// The mapping is a pure function of the update, the builder state and the
// sink: it touches no session and reads nothing back but through the sink.

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelk/tov_sessions/feed_row.hpp"

namespace brelk::sessions::feed_db {

// Where rows are stored. Positions count from 0; a sink ignores replace and
// the field changes for a position it does not hold.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Stores the row as the next row, stamps its index and returns it.
    virtual std::int32_t append(FeedRow row) = 0;
    // Overwrites the stored row at the row's own index.
    virtual void replace(const FeedRow& row) = 0;
    // Replaces only the `changes` of the row at the index.
    virtual void set_changes(std::int32_t index,
                             std::optional<std::vector<FileChange>> changes) = 0;
    // Replaces only the `roundChanges` of the row at the index.
    virtual void set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) = 0;
};

// The hook run a user row was queued by.
struct HookDetails {
    std::string name;
    std::int32_t iteration = 0;
    std::int32_t max_iterations = 0;

    friend bool operator==(const HookDetails&, const HookDetails&) = default;
};

// What one feed remembers between updates.
struct RowBuilderState {
    // Completed tool calls stay addressable for late diffs until this many newer ones completed.
    static constexpr std::size_t kMaxCompleted = 64;
    // Round summaries marked pending and waiting for their next summary.
    static constexpr std::size_t kMaxPendingTargets = 16;

    struct FinalAgentMessage {
        std::int32_t index = 0;
        std::optional<std::string> message_id;
        bool taken = false;
    };

    // Tool calls with a row but no final status yet; each copy carries its index.
    std::unordered_map<std::string, FeedRow> open_tool_rows;
    // Row index of each recently completed tool call, and their order, oldest first.
    std::unordered_map<std::string, std::int32_t> completed_tool_calls;
    std::deque<std::string> completion_order;
    // The row a later round summary attaches to.
    std::optional<FinalAgentMessage> last_final_agent_message;
    // Message id → row index of summaries still pending.
    std::unordered_map<std::string, std::int32_t> pending_round_targets;
};

// Turns one update (the object under params.update) into rows of the sink.
// `default_timestamp` dates rows whose update has no valid "timestamp" (the
// current time for live updates, none for replayed history); `scheduled` and
// `hook` describe the message a user row echoes. Returns the timestamp given
// to a "user_message" or "agent_message" row, else nothing.
std::optional<UtcTime> row_from_update(RowBuilderState& state, RowSink& sink,
                                       const nlohmann::json& update,
                                       std::optional<UtcTime> default_timestamp, bool scheduled,
                                       const std::optional<HookDetails>& hook);

}  // namespace brelk::sessions::feed_db
