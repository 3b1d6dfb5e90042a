#pragma once

// board.sqlite: the entries that the sessions of a project leave for each other
// (claims, facts, observations, failures, patch summaries).
//
//     auto id = board->insert_entry(project, "FACT", "tests pass", {}, session, {}, {}, now);
//     board->notify_changed();
//     auto entries = board->read_entries(project, query);  // newest matches, oldest first
//
// Every filter value and pattern reaches SQL as a bound parameter; patterns are
// matched in memory. Operations block: call them from the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_host/base/sqlite_store.hpp"

namespace brelk::host::stores {

namespace board_db {

inline constexpr const char* kFileName = "board.sqlite";
inline constexpr std::int64_t kNewestVersion = 3;

base::sqlite_store::DbStatus open_schema(base::sqlite_store::Connection& connection,
                                         std::int64_t version);

// Groups of terms: an entry matches when every term of one group occurs in it.
using PatternGroups = std::vector<std::vector<std::string>>;
// Splits at "," into groups and at "&" into terms, trimmed and ASCII lower case;
// empty terms and groups dropped.
PatternGroups parse_pattern(std::string_view pattern);

// One row of the board's select (13 columns); the fifth is the detail or whether one exists.
tov::BoardEntry map_row(const base::sqlite_store::Statement& row, bool with_detail,
                        tov::codec::UtcTime now);

}  // namespace board_db

class BoardDb {
  public:
    explicit BoardDb(std::shared_ptr<base::SqliteStore> store) : store_(std::move(store)) {}

    static Result<std::shared_ptr<BoardDb>> open(const std::filesystem::path& data_folder,
                                                 const base::sqlite_store::FailureReporter& report);

    base::SqliteStore& store() const { return *store_; }
    base::StoreChanges& changes() { return changes_; }

    Result<std::int64_t> insert_entry(std::string_view project, std::string_view kind,
                                      std::string_view summary,
                                      const std::optional<std::string>& detail,
                                      const std::optional<std::string>& session_id,
                                      const std::optional<std::string>& author_title,
                                      const std::optional<std::string>& author_model,
                                      tov::codec::UtcTime created);
    Result<std::vector<tov::BoardEntry>> read_entries(std::string_view project,
                                                      const tov::BoardQuery& query);
    Result<std::optional<tov::BoardEntry>> get_entry(std::string_view project, std::int64_t id,
                                                     tov::codec::UtcTime now);
    struct Retraction {
        std::optional<tov::BoardEntry> entry;
        bool changed = false;
    };
    Result<Retraction> retract_entry(std::string_view project, std::int64_t id, std::string_view by,
                                     const std::optional<std::string>& reason,
                                     tov::codec::UtcTime time);
    // Marks the session's open claims retracted by "system"; errors count as no change.
    void release_session_claims(std::string_view project, std::string_view session_id,
                                const std::optional<std::string>& reason);
    Result<std::int64_t> prune_entries(tov::codec::UtcTime cutoff);
    void notify_changed() { changes_.notify_changed(); }

  private:
    std::shared_ptr<base::SqliteStore> store_;
    base::StoreChanges changes_;
};

}  // namespace brelk::host::stores
