#pragma once

// Feed rows kept in memory, for agent runs without a feed database (a hook
// agent's run, the history of a subagent).
//
//     runtime::MemoryRows rows;
//     feed_db::row_from_update(state, rows, update, std::nullopt, false, std::nullopt);
//     for (const FeedRow& row : rows.rows()) show(row);
//
// Not synchronised: its owner serialises the calls (RowCollector does).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/feed_db_rows.hpp"

namespace brelk::sessions::runtime {

class MemoryRows final : public feed_db::RowSink {
  public:
    std::int32_t append(FeedRow row) override;
    void replace(const FeedRow& row) override;
    void set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) override;
    void set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) override;

    const std::vector<FeedRow>& rows() const noexcept { return rows_; }

  private:
    FeedRow* at(std::int32_t index);
    std::vector<FeedRow> rows_;
};

// The rows of one agent's updates, built as they arrive; safe to read from
// another thread while updates come in.
class RowCollector {
  public:
    // Maps one update (no default timestamp: the agent's own times only).
    void apply(const nlohmann::json& update);
    std::vector<FeedRow> rows() const;

  private:
    mutable std::mutex mutex_;
    feed_db::RowBuilderState state_;
    MemoryRows rows_;
};

// The message handler of a link opened to read a subagent's history: every
// update of `agent_session_id` becomes rows of the collector.
acp::MessageSink subagent_rows_sink(std::string agent_session_id,
                                    std::shared_ptr<RowCollector> collector);

}  // namespace brelk::sessions::runtime
