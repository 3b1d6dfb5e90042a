// Feed rows kept in memory.
#include "brelk/tov_sessions/runtime_memory_rows.hpp"

#include "brelk/tov_sessions/acp.hpp"

namespace brelk::sessions::runtime {

// Keeps feed rows in a vector where a row's index is its position, so append replaces any index
// the row carried. RowCollector lets feed_db::row_from_update build rows here from agent updates,
// with one mutex for writers and readers, and subagent_rows_sink passes one agent session's
// updates to it.
std::int32_t MemoryRows::append(FeedRow row) {
    const auto index = static_cast<std::int32_t>(rows_.size());
    row.index = index;
    rows_.push_back(std::move(row));
    return index;
}

// The pointer is good until the next append, which may move the rows.
FeedRow* MemoryRows::at(std::int32_t index) {
    // The sign is tested before the cast, since -1 would become a huge size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

void MemoryRows::replace(const FeedRow& row) {
    if (FeedRow* stored = at(row.index)) *stored = row;
}

void MemoryRows::set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) {
    if (FeedRow* stored = at(index)) stored->changes = std::move(changes);
}

void MemoryRows::set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) {
    if (FeedRow* stored = at(index)) stored->round_changes = std::move(changes);
}

void RowCollector::apply(const nlohmann::json& update) {
    const std::lock_guard lock(mutex_);
    feed_db::row_from_update(state_, rows_, update, std::nullopt, false, std::nullopt);
}

std::vector<FeedRow> RowCollector::rows() const {
    const std::lock_guard lock(mutex_);
    return rows_.rows();
}

acp::MessageSink subagent_rows_sink(std::string agent_session_id,
                                    std::shared_ptr<RowCollector> collector) {
    // The callback shares ownership of the collector, keeping it alive as long as the sink.
    return acp::subagent_update_sink(
        std::move(agent_session_id),
        [collector = std::move(collector)](acp::Json update) { collector->apply(update); });
}

}  // namespace brelk::sessions::runtime
