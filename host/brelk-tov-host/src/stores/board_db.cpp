/*
 * Keeps the entries of a project board in one SQLite table, where entries are added, read back
 * filtered, retracted in place or pruned by age. Opening the store brings the table to the newest
 * schema first. After that, each query runs inside a callback given to with_connection, and a
 * database error is turned into a general one on the way out. Both read paths build their SELECT
 * from the same two text pieces and decode rows in one shared function, so the column order ties
 * them together. Freshness and claim expiry are not stored; they are worked out from the creation
 * time at each read.
 */
#include "brelk/tov_host/stores/board_db.hpp"

#include <algorithm>
#include <chrono>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;
using namespace std::chrono;
using base::sqlite_store::Connection;
using base::sqlite_store::DbResult;
using base::sqlite_store::DbStatus;
using base::sqlite_store::Statement;
using tov::BoardEntry;

namespace {

// AUTOINCREMENT keeps the id of a deleted row from being given out again, so an after_id held by a
// reader stays valid after pruning. The NOCASE collation on project carries over to the indexes
// that start with it. The script sets the newest version itself, so a new database skips the
// upgrade steps.
constexpr const char* kCreate = R"sql(
CREATE TABLE board_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project TEXT COLLATE NOCASE NOT NULL,
  kind TEXT NOT NULL,
  summary TEXT NOT NULL,
  detail TEXT,
  session_id TEXT,
  author_title TEXT,
  author_model TEXT,
  created_utc TEXT NOT NULL,
  created_unix_ms INTEGER NOT NULL,
  retracted INTEGER NOT NULL DEFAULT 0,
  retracted_by TEXT,
  retracted_reason TEXT,
  retracted_utc TEXT);
CREATE INDEX ix_board_project_id ON board_entries(project, id);
CREATE INDEX ix_board_project_kind_id ON board_entries(project, kind, id);
CREATE INDEX ix_board_created_ms ON board_entries(created_unix_ms);
PRAGMA user_version=3;
)sql";

// SQLite accepts a NOT NULL column on an existing table only with a non-null default. Old rows
// therefore start with created_unix_ms 0 and need the fill step that open_schema runs next; at 0
// they would count as older than any archive cutoff.
constexpr const char* kVersion1To2 = R"sql(
ALTER TABLE board_entries ADD COLUMN author_model TEXT;
ALTER TABLE board_entries ADD COLUMN created_unix_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE board_entries ADD COLUMN retracted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE board_entries ADD COLUMN retracted_by TEXT;
ALTER TABLE board_entries ADD COLUMN retracted_reason TEXT;
ALTER TABLE board_entries ADD COLUMN retracted_utc TEXT;
CREATE INDEX IF NOT EXISTS ix_board_created_ms ON board_entries(created_unix_ms);
PRAGMA user_version=2;
)sql";

// The caller puts exactly one expression between head and tail, either detail or kHasDetail. It
// becomes column 4, and map_row reads by position, so a column added or moved here must be changed
// there too.
constexpr const char* kSelectHead = "SELECT id, project, kind, summary, ";
constexpr const char* kSelectTail =
    ", session_id, author_title, author_model, created_utc, retracted, retracted_by, "
    "retracted_reason, "
    "retracted_utc FROM board_entries WHERE ";

// Rows of one project folder. Folders that differ in letter case are different
// folders: the NOCASE term finds the rows through the project index, the binary one
// keeps only those of this very folder.
std::string of_project(int parameter) {
    // The numbered parameter appears twice but is bound once. of_project(4) gives "project = ?4
    // COLLATE NOCASE AND project = ?4 COLLATE BINARY", to which callers append further AND terms.
    const std::string p = "?" + std::to_string(parameter);
    return "project = " + p + " COLLATE NOCASE AND project = " + p + " COLLATE BINARY";
}

// Tells whether there is detail without fetching its text. NULL and the empty string both count as
// none, the same rule map_row applies when it has the text.
constexpr const char* kHasDetail =
    "CASE WHEN detail IS NOT NULL AND detail != '' THEN 1 ELSE 0 END";

// A claim this old or older is left out of reads unless the query asks for expired claims. The row
// itself is not changed by expiring.
constexpr auto kClaimLife = hours(4);
// Used both for the "archive" freshness label and for the default cutoff in read_entries, so the
// two agree on what is archived.
constexpr auto kArchiveAge = days(30);
constexpr auto kStaleAge = days(7);

tov::codec::UtcTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string invalid_kind(std::string_view kind) {
    std::string kinds;
    for (const auto k : tov::local::board_kinds) {
        if (!kinds.empty()) kinds += ", ";
        kinds += k;
    }
    return "Invalid board entry kind '" + std::string(kind) + "'. Valid kinds: " + kinds + ".";
}

// A bound value of the read: text or number.
struct Param {
    // When set, this is what gets bound and number is ignored.
    std::optional<std::string> text;
    std::int64_t number = 0;
};

}  // namespace

namespace board_db {

// Steps run in sequence within one call: a database at version 1 gets the new columns, then the
// filled times, then the version 2 step. Version 0 is created at the newest layout directly, and
// version 3 needs nothing. The first failing step ends the upgrade and its status is returned.
DbStatus open_schema(Connection& c, std::int64_t version) {
    if (version == 0) return c.exec(kCreate);
    if (version == 1) {
        if (auto ok = c.exec(kVersion1To2); !ok) return ok;
        if (auto ok = base::sqlite_store::fill_created_unix_ms(c, "board_entries"); !ok) return ok;
        // Only the local copy changes, so that the next block also runs for a database that came
        // in at version 1.
        version = 2;
    }
    if (version == 2) {
        // Rows with a NULL session_id are kept, since LIKE on NULL is not true.
        return c.exec(
            "DELETE FROM board_entries WHERE session_id LIKE 'swarm:%'; PRAGMA user_version=3;");
    }
    return {};
}

// Commas separate alternatives and & joins terms that must all occur. "Foo & bar, ,baz" becomes
// {foo, bar} and {baz}: the blank middle group has no terms and is dropped.
PatternGroups parse_pattern(std::string_view pattern) {
    PatternGroups groups;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = pattern.find(',', start);
        const std::string_view group =
            pattern.substr(start, comma == std::string_view::npos ? pattern.npos : comma - start);
        std::vector<std::string> terms;
        std::size_t at = 0;
        for (;;) {
            const std::size_t amp = group.find('&', at);
            const auto term = common::text::trim(
                group.substr(at, amp == std::string_view::npos ? group.npos : amp - at));
            // Blank terms must not get through, because an empty string is found in every text and
            // would make its condition meaningless.
            if (!term.empty()) terms.push_back(base::sqlite_store::ascii_lower(term));
            if (amp == std::string_view::npos) break;
            at = amp + 1;
        }
        // An empty group would match every entry, as all_of over nothing is true. A pattern of
        // just "," leaves no groups at all, and then read_entries matches nothing.
        if (!terms.empty()) groups.push_back(std::move(terms));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return groups;
}

// with_detail must say how the statement was built: true if column 4 is the detail text, false if
// it is the kHasDetail flag.
BoardEntry map_row(const Statement& row, bool with_detail, tov::codec::UtcTime now) {
    BoardEntry e;
    e.id = row.int64(0);
    e.project = row.text(1);
    e.kind = row.text(2);
    e.summary = row.text(3);
    if (with_detail) {
        e.detail = row.optional_text(4);
        e.has_detail = e.detail && !e.detail->empty();
    } else {
        e.has_detail = row.int64(4) != 0;
    }
    e.session_id = row.optional_text(5);
    e.author_title = row.optional_text(6);
    e.author_model = row.optional_text(7);
    // A creation time that cannot be parsed falls back to now, which gives the entry age zero and
    // the label "active".
    e.created_utc = base::sqlite_store::parse_stored_time(row.text(8)).value_or(now);
    e.retracted = row.int64(9) != 0;
    e.retracted_by = row.optional_text(10);
    e.retract_reason = row.optional_text(11);
    if (row.is_text(12)) e.retracted_utc = base::sqlite_store::parse_stored_time(row.text(12));
    const auto age = now - e.created_utc;
    // The limits belong to the older label: exactly 7 days is "stale" and exactly 30 days is
    // "archive".
    e.freshness = age < kStaleAge ? "active" : age < kArchiveAge ? "stale" : "archive";
    return e;
}

}  // namespace board_db

Result<std::shared_ptr<BoardDb>> BoardDb::open(const fs::path& data_folder,
                                               const base::sqlite_store::FailureReporter& report) {
    auto store = base::sqlite_store::open_store(
        data_folder, board_db::kFileName, board_db::open_schema, board_db::kNewestVersion, report);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<BoardDb>(std::move(*store));
}

Result<std::int64_t> BoardDb::insert_entry(std::string_view project, std::string_view kind,
                                           std::string_view summary,
                                           const std::optional<std::string>& detail,
                                           const std::optional<std::string>& session_id,
                                           const std::optional<std::string>& author_title,
                                           const std::optional<std::string>& author_model,
                                           tov::codec::UtcTime created) {
    // The creation time is written twice from the same value, as text and as milliseconds. Filters
    // in SQL use the number while map_row reads the text, so both must describe the same instant.
    auto id = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "INSERT INTO board_entries (project, kind, summary, detail, session_id, author_title, "
            "author_model, "
            "created_utc, created_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        if (!st) return std::unexpected(st.error());
        st->bind(1, project).bind(2, kind).bind(3, summary).bind(4, detail).bind(5, session_id);
        st->bind(6, author_title)
            .bind(7, author_model)
            .bind(8, base::sqlite_store::stored_time(created));
        st->bind(9, base::sqlite_store::unix_ms(created));
        if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
        // Has to be read inside the callback, since SQLite keeps the last row id per connection.
        return c.last_insert_rowid();
    });
    if (!id) return std::unexpected(id.error().to_error());
    return *id;
}

Result<std::vector<BoardEntry>> BoardDb::read_entries(std::string_view project,
                                                      const tov::BoardQuery& query) {
    // Zero or a negative limit means 200, and 5000 is cut to 2000.
    const std::int32_t limit = query.limit <= 0 ? 200 : std::min(query.limit, 2000);
    std::optional<std::string> kind;
    if (query.kind && !common::text::trim(*query.kind).empty()) {
        const auto parsed = tov::local::parse_board_kind(*query.kind);
        if (!parsed)
            return std::unexpected(Error::input(invalid_kind(common::text::trim(*query.kind))));
        kind = std::string(*parsed);
    }
    std::optional<board_db::PatternGroups> groups;
    if (query.pattern && !common::text::trim(*query.pattern).empty())
        groups = board_db::parse_pattern(*query.pattern);
    const auto now = now_utc();

    std::vector<Param> params;
    // The project must go in first, because of_project(1) refers to ?1.
    params.push_back({tov::local::absolute_path(project), 0});
    std::string where = of_project(1);
    // Stores a value and returns its placeholder, so numbering follows the order of the calls.
    // With a kind and an after_id, these become ?2 and ?3 and the archive cutoff ?4.
    const auto next = [&](Param p) {
        params.push_back(std::move(p));
        return "?" + std::to_string(params.size());
    };
    if (!query.include_retracted) where += " AND retracted = 0";
    if (kind) where += " AND kind = " + next({kind, 0});
    if (query.after_id) where += " AND id > " + next({std::nullopt, *query.after_id});
    if (!query.include_archive) {
        where += " AND created_unix_ms > " +
                 next({std::nullopt, base::sqlite_store::unix_ms(now - kArchiveAge)});
    }
    if (!query.include_expired_claims) {
        where += " AND NOT (kind = 'CLAIM' AND created_unix_ms <= " +
                 next({std::nullopt, base::sqlite_store::unix_ms(now - kClaimLife)}) + ")";
    }
    // A pattern also searches the detail, so the text is loaded even if the caller did not ask for
    // it; it is removed again before the entry is returned.
    const bool with_detail = groups.has_value() || query.include_detail;
    // Newest first, so that the limit keeps the latest entries. With 500 rows above after_id and a
    // limit of 200, the newest 200 are returned.
    std::string sql = std::string(kSelectHead) + (with_detail ? "detail" : kHasDetail) +
                      kSelectTail + where + " ORDER BY id DESC";
    // With a pattern, the matching happens below in code. A LIMIT in SQL would count rows that do
    // not match and could hide older ones that do.
    if (!groups) sql += " LIMIT " + next({std::nullopt, limit});

    auto rows = store_->with_connection([&](Connection& c) -> DbResult<std::vector<BoardEntry>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (params[i].text) {
                st->bind(static_cast<int>(i) + 1, *params[i].text);
            } else {
                st->bind(static_cast<int>(i) + 1, params[i].number);
            }
        }
        std::vector<BoardEntry> out;
        // Stops early once the list is full.
        for (;;) {
            if (static_cast<std::int32_t>(out.size()) >= limit) break;
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            BoardEntry e = board_db::map_row(*st, with_detail, now);
            if (!query.include_expired_claims && e.kind == tov::board_kind::claim &&
                now - e.created_utc >= kClaimLife)
                continue;
            if (groups) {
                // The line break after each part keeps a term from matching across two fields:
                // kind CLAIM and summary "fix" do not match "claimfix".
                std::string text;
                for (const auto* part : {&e.kind, &e.summary}) text += *part + "\n";
                for (const auto* part :
                     {&e.detail, &e.author_title, &e.author_model, &e.session_id}) {
                    if (*part) text += **part + "\n";
                }
                text = base::sqlite_store::ascii_lower(text);
                const bool matches =
                    std::any_of(groups->begin(), groups->end(), [&](const auto& terms) {
                        return std::all_of(terms.begin(), terms.end(), [&](const auto& term) {
                            return text.find(term) != std::string::npos;
                        });
                    });
                if (!matches) continue;
            }
            if (!query.include_detail) e.detail.reset();
            out.push_back(std::move(e));
        }
        // Rows were collected newest first; callers get them oldest first.
        std::reverse(out.begin(), out.end());
        return out;
    });
    if (!rows) return std::unexpected(rows.error().to_error());
    return std::move(*rows);
}

Result<std::optional<BoardEntry>> BoardDb::get_entry(std::string_view project, std::int64_t id,
                                                     tov::codec::UtcTime now) {
    // Applies no age, claim or retraction filter, so a retracted or archived entry is still found.
    // An id that belongs to another project gives an empty optional, not an error.
    auto entry = store_->with_connection([&](Connection& c) -> DbResult<std::optional<BoardEntry>> {
        auto st = c.prepare(std::string(kSelectHead) + "detail" + kSelectTail + of_project(1) +
                            " AND id = ?2 LIMIT 1");
        if (!st) return std::unexpected(st.error());
        st->bind(1, project).bind(2, id);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<BoardEntry>{};
        return std::optional<BoardEntry>(board_db::map_row(*st, true, now));
    });
    if (!entry) return std::unexpected(entry.error().to_error());
    return std::move(*entry);
}

Result<BoardDb::Retraction> BoardDb::retract_entry(std::string_view project, std::int64_t id,
                                                   std::string_view by,
                                                   const std::optional<std::string>& reason,
                                                   tov::codec::UtcTime time) {
    // The "retracted = 0" condition keeps the first retraction's name, reason and time: a second
    // call changes no row. The result then holds the entry with a false flag, while an unknown id
    // gives no entry and false.
    auto changed = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "UPDATE board_entries SET retracted = 1, retracted_by = ?1, retracted_reason = ?2, "
            "retracted_utc = ?3 WHERE " +
            of_project(4) + " AND id = ?5 AND retracted = 0");
        if (!st) return std::unexpected(st.error());
        st->bind(1, by)
            .bind(2, reason)
            .bind(3, base::sqlite_store::stored_time(time))
            .bind(4, project)
            .bind(5, id);
        return st->run();
    });
    if (!changed) return std::unexpected(changed.error().to_error());
    auto entry = get_entry(project, id, time);
    if (!entry) return std::unexpected(entry.error());
    return Retraction{std::move(*entry), *changed > 0};
}

void BoardDb::release_session_claims(std::string_view project, std::string_view session_id,
                                     const std::optional<std::string>& reason) {
    const auto session = common::text::trim(session_id);
    if (session.empty()) return;
    const std::string folder = tov::local::absolute_path(project);
    const auto now = now_utc();
    // A missing or blank reason becomes "session closed"; others are trimmed.
    const std::string why = reason && !common::text::trim(*reason).empty()
                                ? std::string(common::text::trim(*reason))
                                : std::string("session closed");
    // Touches only claims that are still open; the session's entries of other kinds stay as they
    // are.
    auto changed = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "UPDATE board_entries SET retracted = 1, retracted_by = 'system', retracted_reason = "
            "?1, "
            "retracted_utc = ?2 WHERE " +
            of_project(3) + " AND session_id = ?4 AND kind = ?5 AND retracted = 0");
        if (!st) return std::unexpected(st.error());
        st->bind(1, why)
            .bind(2, base::sqlite_store::stored_time(now))
            .bind(3, folder)
            .bind(4, session)
            .bind(5, tov::board_kind::claim);
        return st->run();
    });
    // A failed update counts as zero rows here, so listeners are told only when at least one claim
    // was really released.
    if (changed.value_or(0) > 0) notify_changed();
}

Result<std::int64_t> BoardDb::prune_entries(tov::codec::UtcTime cutoff) {
    // Deletes rows for good, unlike retraction, and passes no project, so the cutoff is not
    // limited to one board.
    return base::sqlite_store::delete_created_until(*store_, "board_entries", cutoff);
}

}  // namespace brelk::host::stores
