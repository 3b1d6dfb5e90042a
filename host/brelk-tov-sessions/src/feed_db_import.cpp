// The history import feed.
#include "brelk/tov_sessions/feed_db_import.hpp"

#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"

namespace brelk::sessions::feed_db {
namespace fs = std::filesystem;

Result<ImportFeed> ImportFeed::create(const fs::path& folder) {
    const fs::path database = folder / kDatabaseName;
    if (auto prepared = prepare_feed(folder, database, false, false); !prepared)
        return std::unexpected(prepared.error());
    auto connection = open_connection(database, false);
    if (!connection) return std::unexpected(connection.error());
    if (auto ok = connection->exec("BEGIN TRANSACTION;"); !ok) return std::unexpected(ok.error());
    // An import indexes its rows a group at a time, as a running session does.
    (void)set_index_merging(*connection);
    return ImportFeed(std::move(*connection));
}

namespace {

// Search entries indexed together while an import goes on, which bounds the
// memory they wait in.
constexpr std::int32_t kIndexEvery = 256;

}  // namespace

void ImportFeed::store(const FeedRow& row) {
    (void)stage_row(connection_, row, written_form(row));
    if (++staged_ < kIndexEvery) return;
    staged_ = 0;
    (void)index_staged_rows(connection_);
}

std::int32_t ImportFeed::append(FeedRow row) {
    row.index = next_index_;
    store(row);
    return next_index_++;
}

void ImportFeed::replace(const FeedRow& row) {
    if (row.index >= 0 && row.index < next_index_) store(row);
}

template <class Change>
void ImportFeed::change_row(std::int32_t index, Change&& change) {
    if (index < 0 || index >= next_index_) return;
    auto row = FeedDb::read_row(connection_, index);
    if (!row) return;
    change(*row);
    store(*row);
}

void ImportFeed::set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) {
    change_row(index, [&](FeedRow& row) { row.changes = std::move(changes); });
}

void ImportFeed::set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) {
    change_row(index, [&](FeedRow& row) { row.round_changes = std::move(changes); });
}

Status ImportFeed::commit() {
    if (auto ok = index_staged_rows(connection_); !ok) return ok;
    return connection_.exec("COMMIT;");
}

}  // namespace brelk::sessions::feed_db
