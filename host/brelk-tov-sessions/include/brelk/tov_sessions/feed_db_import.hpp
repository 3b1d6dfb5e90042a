#pragma once

// The feed a history import writes into.
//
// When an agent replays a session's conversation, its rows go to a fresh
// feed.sqlite in the session's `replaying` folder, inside one transaction that
// is committed only when the replay is complete; a host that dies in between
// leaves nothing the live feed would ever read.
//
//     auto import = feed_db::ImportFeed::create(session / "replaying");
//     feed_db::row_from_update(state, *import, update, std::nullopt, false, std::nullopt);
//     (void)import->commit();

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_sessions/feed_db.hpp"
#include "brelk/tov_sessions/feed_db_rows.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::sessions::feed_db {

class ImportFeed final : public RowSink {
  public:
    // Creates feed.sqlite with the feed schema in the existing folder, opens
    // it and begins the import's transaction. Errors carry SQLite's text.
    static Result<ImportFeed> create(const std::filesystem::path& folder);

    ImportFeed(ImportFeed&&) noexcept = default;
    ImportFeed& operator=(ImportFeed&&) noexcept = default;

    // Row sink: append always advances the import's next index, even when the
    // write failed; the other three ignore positions not yet appended.
    std::int32_t append(FeedRow row) override;
    void replace(const FeedRow& row) override;
    void set_changes(std::int32_t index, std::optional<std::vector<FileChange>> changes) override;
    void set_round_changes(std::int32_t index, std::optional<RoundFileChanges> changes) override;

    std::int32_t next_index() const noexcept { return next_index_; }

    // Commits the import's rows. Dropping the import without it rolls them back.
    Status commit();

  private:
    explicit ImportFeed(sqlite::Connection connection) : connection_(std::move(connection)) {}
    template <class Change>
    void change_row(std::int32_t index, Change&& change);

    // Writes the row, indexing the staged search entries every so many rows.
    void store(const FeedRow& row);

    sqlite::Connection connection_;
    std::int32_t next_index_ = 0;
    std::int32_t staged_ = 0;  // rows whose search entries wait for the index
};

}  // namespace brelk::sessions::feed_db
