/*
 * Keeps triggers, session hooks, paused projects, flow runs and their log lines in one SQLite
 * store. Opening it brings the schema up to date with open_schema and then fills an in-memory copy
 * of triggers, hooks and paused projects, which the listing and lookup methods read under
 * cache_mutex_. A change to those goes to the database first and to the copy after it succeeds, so
 * a failed write leaves the copy as it was. Runs and log lines have no such copy: their queries
 * read the database. Saving them holds back the write-ahead log's checkpoint and sets
 * checkpoint_due_, which checkpoint_saved_runs later acts on.
 */
#include "brelk/tov_host/stores/automation_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <tuple>

#include "brelk/tov_contracts/hooks.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_host/base/host_log.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;
using base::sqlite_store::Connection;
using base::sqlite_store::DbError;
using base::sqlite_store::DbResult;
using base::sqlite_store::DbStatus;
using base::sqlite_store::Statement;
using base::sqlite_store::Transaction;
using tov::FlowRunView;
using tov::FlowTriggerView;
using tov::SessionHookView;

namespace {

// A new file starts from this schema and then runs the same upgrade scripts as an older file, so
// both end with equal tables. A later column belongs in an upgrade script: added here as well, its
// ALTER TABLE would fail on new files as a duplicate.
constexpr const char* kCreateVersion5 = R"sql(
CREATE TABLE triggers (
  id TEXT PRIMARY KEY,
  project TEXT NOT NULL,
  flow_path TEXT NOT NULL,
  kind TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  spec TEXT NOT NULL,
  concurrency TEXT NOT NULL,
  debounce_ms INTEGER NOT NULL,
  max_failures INTEGER NOT NULL,
  consecutive_failures INTEGER NOT NULL,
  auto_paused INTEGER NOT NULL,
  next_run_utc TEXT,
  last_run_utc TEXT,
  last_error TEXT);
CREATE TABLE project_automation (project TEXT PRIMARY KEY COLLATE NOCASE, paused INTEGER NOT NULL);
CREATE TABLE flow_runs (
  run_id TEXT PRIMARY KEY,
  project TEXT NOT NULL,
  flow_path TEXT NOT NULL,
  flow_name TEXT NOT NULL,
  state TEXT NOT NULL,
  trigger_source TEXT NOT NULL,
  trigger_id TEXT,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  elapsed_ms INTEGER,
  error TEXT,
  failed_node_id TEXT,
  has_result INTEGER NOT NULL,
  result_json TEXT,
  snapshot_json TEXT NOT NULL);
CREATE INDEX ix_flow_runs_project_started ON flow_runs(project, started_at DESC);
CREATE TABLE flow_logs (
  run_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  timestamp TEXT NOT NULL,
  level TEXT NOT NULL,
  node_id TEXT,
  message TEXT NOT NULL,
  PRIMARY KEY (run_id, seq));
PRAGMA user_version=5;
)sql";

// The log lines go before the runs because their subquery finds the run ids in flow_runs; with the
// runs gone first it would match nothing and the lines would stay behind.
constexpr const char* kRetireCoordinators = R"sql(
DROP TABLE IF EXISTS coordinators;
DROP TABLE IF EXISTS coordinator_inbox;
DROP TABLE IF EXISTS coordinator_tasks;
DROP TABLE IF EXISTS flow_watches;
DROP TABLE IF EXISTS project_turns;
DROP TABLE IF EXISTS flow_distillation_delivery;
DELETE FROM flow_logs WHERE run_id IN (SELECT run_id FROM flow_runs WHERE trigger_source = 'coordinator');
DELETE FROM flow_runs WHERE trigger_source = 'coordinator';
PRAGMA user_version=5;
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default, which also
// fills the rows already there: an older trigger becomes one with target_kind 'flow'. The columns
// without a default start as NULL.
constexpr const char* kVersion5To6 = R"sql(
ALTER TABLE triggers ADD COLUMN name TEXT NOT NULL DEFAULT '';
ALTER TABLE triggers ADD COLUMN target_kind TEXT NOT NULL DEFAULT 'flow';
ALTER TABLE triggers ADD COLUMN prompt TEXT NOT NULL DEFAULT '';
ALTER TABLE triggers ADD COLUMN session_id TEXT;
ALTER TABLE triggers ADD COLUMN last_outcome TEXT;
CREATE INDEX ix_triggers_due ON triggers(next_run_utc) WHERE kind='timer' AND enabled=1;
CREATE INDEX ix_flow_runs_routine ON flow_runs(trigger_id, started_at DESC);
PRAGMA user_version=6;
)sql";

// Existing triggers get a model_filter through its default, while hooks start as an empty table.
// The index folds case because hook projects are compared without regard to ASCII case.
constexpr const char* kVersion6To7 = R"sql(
ALTER TABLE triggers ADD COLUMN model_filter TEXT NOT NULL DEFAULT '';
CREATE TABLE hooks (
  id TEXT PRIMARY KEY,
  project TEXT NOT NULL,
  name TEXT NOT NULL,
  event TEXT NOT NULL,
  model_filter TEXT NOT NULL,
  target_kind TEXT NOT NULL,
  model_json TEXT,
  prompt TEXT NOT NULL,
  permission_mode TEXT NOT NULL,
  flow_path TEXT NOT NULL,
  max_iterations INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  last_outcome TEXT,
  last_run_utc TEXT,
  last_error TEXT);
CREATE INDEX ix_hooks_project ON hooks(project COLLATE NOCASE);
PRAGMA user_version=7;
)sql";

// The order is shared by the SELECT in load_cache, which counts columns from 0, and the INSERT in
// save_trigger, which counts parameters from 1. The name, for example, is read from column 14 and
// bound to ?15. A new column goes at the end, or the numbers in both places shift.
constexpr const char* kTriggerColumns =
    "id, project, flow_path, kind, enabled, spec, concurrency, debounce_ms, max_failures, "
    "consecutive_failures, "
    "auto_paused, next_run_utc, last_run_utc, last_error, name, target_kind, prompt, session_id, "
    "last_outcome, "
    "model_filter";

// Shared in the same way by load_cache and save_hook: model_json is read from column 6 and bound
// to ?7.
constexpr const char* kHookColumns =
    "id, project, name, event, model_filter, target_kind, model_json, prompt, permission_mode, "
    "flow_path, "
    "max_iterations, enabled, last_outcome, last_run_utc, last_error";

// An absent time stays absent and is bound as NULL.
std::optional<std::string> stored(const std::optional<tov::codec::UtcTime>& time) {
    if (!time) return std::nullopt;
    return base::sqlite_store::stored_time(*time);
}

// Gives nothing for NULL or any other value that is not text, so an unset time column needs no
// check at the call.
std::optional<tov::codec::UtcTime> read_time(const Statement& st, int column) {
    if (!st.is_text(column)) return std::nullopt;
    return base::sqlite_store::parse_stored_time(st.text(column));
}

// Saturates instead of wrapping: a stored 3000000000 reads as 2147483647, not as a negative
// number.
std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Matches what SQLite's NOCASE does, which folds the ASCII letters alone, so the cache and the SQL
// agree on which project names are equal. The sizes are compared first because folding ASCII keeps
// the length, and unequal lengths then need no lowered copies.
bool same_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           base::sqlite_store::ascii_lower(a) == base::sqlite_store::ascii_lower(b);
}

// The tuple holds references into the view, so it must not outlive it. Both orders end in the id,
// which makes the place of rows with equal leading fields definite.
auto trigger_order(const FlowTriggerView& t) { return std::tie(t.project, t.flow_path, t.id); }
auto hook_order(const SessionHookView& h) { return std::tie(h.project, h.name, h.id); }

Error failure(const DbError& error) { return error.to_error(); }

// Turns a store result into the host's own Result, moving the value out on success. The void case
// needs its own branch because there is no value to dereference.
template <class T>
Result<T> as_result(DbResult<T> value) {
    if (!value) return std::unexpected(failure(value.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

// Builds numbered SQL parameters: "?" and 3 give "?3".
std::string numbered(const char* text, int number) { return text + std::to_string(number); }

// A run's log lines go in many rows per statement: a statement per line cost more than
// the line's row.
constexpr std::size_t kLogRowsPerStatement = 64;

// The insert of `rows` log lines of one run: ?1 is the run, then five values per line.
std::string log_insert_sql(std::size_t rows) {
    std::string sql =
        "INSERT OR REPLACE INTO flow_logs (run_id, seq, timestamp, level, node_id, message) "
        "VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        // The first of the row's five parameters; the 2 steps over ?1. insert_log_rows advances
        // its index by the same five, so the two must change together.
        const int first = static_cast<int>(row * 5 + 2);
        if (row > 0) sql += ", ";
        sql += "(?1";
        for (int column = 0; column < 5; ++column) sql += numbered(", ?", first + column);
        sql += ")";
    }
    return sql;
}

// The pages after which the write-ahead log is checkpointed: SQLite's own limit, which the
// stores keep.
constexpr int kWalCheckpointPages = 1000;

// While it lives, a commit on the connection leaves the log's checkpoint undone and only
// tells whether it was due; then the log checkpoints after its commits again.
class HeldCheckpoint {
  public:
    // Registers this object's address with SQLite, which is why the class cannot be copied. A
    // connection has a single write-ahead log hook, so this one displaces the automatic checkpoint
    // until the destructor.
    explicit HeldCheckpoint(Connection& c) : db_(c.handle()) {
        sqlite3_wal_hook(db_, &HeldCheckpoint::committed, this);
    }
    HeldCheckpoint(const HeldCheckpoint&) = delete;
    HeldCheckpoint& operator=(const HeldCheckpoint&) = delete;
    // SQLite's automatic checkpoint is itself a log hook, so setting it again also removes this
    // object's hook. Without that the connection would keep calling into an object that is gone.
    ~HeldCheckpoint() { sqlite3_wal_autocheckpoint(db_, kWalCheckpointPages); }

    bool due() const { return due_; }

  private:
    // SQLite calls this after a commit with the number of pages now in the log: 999 is not yet
    // due, 1000 is. It returns SQLITE_OK because another code would be reported as an error of a
    // commit that has already happened.
    static int committed(void* self, sqlite3*, const char*, int pages) {
        static_cast<HeldCheckpoint*>(self)->due_ = pages >= kWalCheckpointPages;
        return SQLITE_OK;
    }

    sqlite3* db_;
    bool due_ = false;
};

// Inserts the lines [begin, end) of the run through one statement for that many rows. The
// texts are bound without copies: the lines and `times` (one text per line) outlive the step.
DbStatus insert_log_rows(Connection& c, const std::string& sql, const std::string& run_id,
                         std::span<const FlowLogRow>::iterator begin,
                         std::span<const FlowLogRow>::iterator end,
                         automation_db::StoredTimeText& time_text,
                         std::vector<std::string>& times) {
    // The statement lives inside this function, so its borrowed texts are released before the
    // caller reuses `times` for the next rows. The SQL must have been built for exactly the number
    // of lines in the range, or parameters are left unbound or run past the end.
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_borrowed(1, run_id);
    int index = 2;
    std::size_t row = 0;
    for (auto line = begin; line != end; ++line, index += 5, ++row) {
        // Every line of the statement needs a string of its own, since the binding points at its
        // characters until the step; one shared buffer would give all the rows the last line's
        // time.
        time_text.write(line->timestamp, times[row]);
        st->bind(index, line->seq).bind_borrowed(index + 1, times[row]);
        st->bind_borrowed(index + 2, line->level);
        if (line->node_id) {
            st->bind_borrowed(index + 3, *line->node_id);
        } else {
            st->bind_null(index + 3);
        }
        st->bind_borrowed(index + 4, line->message);
    }
    if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
    return {};
}

// Inserts every line of the run, many to a statement.
DbStatus insert_log_lines(Connection& c, const std::string& run_id,
                          std::span<const FlowLogRow> lines) {
    // Built once and kept for the life of the process, as the text depends only on the row count.
    static const std::string batch = log_insert_sql(kLogRowsPerStatement);
    static const std::string single = log_insert_sql(1);
    automation_db::StoredTimeText time_text;
    // Sized once and not grown afterwards, so the bound texts do not move. Fewer than 64 lines go
    // one at a time and use the first element; with no lines the vector is empty and neither loop
    // runs.
    std::vector<std::string> times(std::min(lines.size(), kLogRowsPerStatement));
    auto line = lines.begin();
    // Takes full batches while at least 64 lines remain and leaves the rest to the loop below: 130
    // lines make two batches and then two single inserts. Comparing the remaining distance avoids
    // moving the iterator past the end.
    for (; lines.end() - line >= static_cast<std::ptrdiff_t>(kLogRowsPerStatement);
         line += kLogRowsPerStatement) {
        if (auto ok = insert_log_rows(c, batch, run_id, line, line + kLogRowsPerStatement,
                                      time_text, times);
            !ok)
            return ok;
    }
    for (; line != lines.end(); ++line) {
        if (auto ok = insert_log_rows(c, single, run_id, line, line + 1, time_text, times); !ok)
            return ok;
    }
    return {};
}

}  // namespace

namespace automation_db {

// Log lines often fall in the same second, so the date and time up to the second are formatted
// once and reused until the second changes. The object therefore carries state between calls and
// is not for use by several threads at once.
void StoredTimeText::write(tov::codec::UtcTime time, std::string& out) {
    const auto since = time.time_since_epoch();
    // Rounds down rather than toward zero, so the fraction is never negative: a quarter second
    // before the epoch becomes second -1 plus 0.75.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    if (second_ != seconds.count()) {
        // The canonical text of the whole second, without its "+00:00".
        std::string whole = base::sqlite_store::stored_time(tov::codec::UtcTime(seconds));
        whole.resize(whole.size() - 6);
        prefix_ = std::move(whole);
        second_ = seconds.count();
    }
    out.assign(prefix_);
    base::host_log::append_fraction(
        out, std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds));
    out.append("+00:00");
}

// Brings a file from its stored version up step by step; the local version follows the
// user_version that the scripts set. A file at 3 is taken to 5, then 6, then 7, and one already at
// 7 passes through unchanged. Each failure returns at once, so no later script runs on a
// half-changed schema.
DbStatus open_schema(Connection& c, std::int64_t version) {
    if (version == 0) {
        if (auto ok = c.exec(kCreateVersion5); !ok) return ok;
        version = 5;
    } else if (version >= 1 && version <= 4) {
        // Versions 1 to 4 may lack this table, and it has to exist before pause flags can be
        // copied into it.
        if (auto ok = c.exec("CREATE TABLE IF NOT EXISTS project_automation "
                             "(project TEXT PRIMARY KEY COLLATE NOCASE, paused INTEGER NOT NULL);");
            !ok)
            return ok;
        // Not every file in this range has a coordinators table, and selecting from a missing one
        // would be an error.
        const std::int64_t coordinators =
            c.scalar(
                 "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='coordinators'")
                .value_or(0);
        if (coordinators > 0) {
            // Carries the paused projects over, which must happen before the next script drops the
            // table they are read from. Projects that were not paused need no row.
            if (auto ok = c.exec("INSERT OR REPLACE INTO project_automation (project, paused) "
                                 "SELECT project, automation_paused FROM coordinators WHERE "
                                 "automation_paused != 0;");
                !ok)
                return ok;
        }
        if (auto ok = c.exec(kRetireCoordinators); !ok) return ok;
        version = 5;
    }
    if (version == 5) {
        if (auto ok = c.exec(kVersion5To6); !ok) return ok;
        version = 6;
    }
    if (version == 6) {
        if (auto ok = c.exec(kVersion6To7); !ok) return ok;
    }
    return {};
}

// Builds a condition and the values for it in matching order, numbered from `first` so it can
// follow parameters the caller already uses. With first 4, a flow path and a trigger id it gives
// project=?4, flow_path=?5 and trigger_id=?6. The caller binds values[i] to first + i. Project and
// path ignore ASCII case; the trigger id must match exactly. Filter texts are bound and never
// become part of the SQL.
FilterSql flow_run_filter_sql(const FlowRunFilter& filter, int first) {
    FilterSql out;
    int next = first;
    out.condition = numbered("project=?", next++) + " COLLATE NOCASE";
    out.values.push_back(filter.project);
    if (filter.flow_path) {
        out.condition += " AND " + numbered("flow_path=?", next++) + " COLLATE NOCASE";
        out.values.push_back(*filter.flow_path);
    }
    if (filter.trigger_id) {
        out.condition += " AND " + numbered("trigger_id=?", next++);
        out.values.push_back(*filter.trigger_id);
    }
    return out;
}

}  // namespace automation_db

Result<std::shared_ptr<AutomationDb>> AutomationDb::open(
    const fs::path& data_folder, const base::sqlite_store::FailureReporter& report) {
    auto store = base::sqlite_store::open_store(data_folder, automation_db::kFileName,
                                                automation_db::open_schema,
                                                automation_db::kNewestVersion, report);
    if (!store) return std::unexpected(store.error());
    auto db = std::make_shared<AutomationDb>(std::move(*store));
    // The cache is filled before the object is handed out, so a caller never sees a store whose
    // lists are still unread; a failed load fails the open.
    if (auto ok = db->load_cache(); !ok) return std::unexpected(ok.error());
    return db;
}

Status AutomationDb::load_cache() {
    // Rows are collected in locals and moved into the members at the end, so an error halfway
    // leaves the cache untouched and the lock is not held while the database is read.
    std::vector<FlowTriggerView> triggers;
    std::vector<SessionHookView> hooks;
    std::set<std::string> paused;
    auto loaded = store_->with_connection([&](Connection& c) -> DbStatus {
        {
            auto st = c.prepare(std::string("SELECT ") + kTriggerColumns +
                                " FROM triggers ORDER BY project, flow_path, id");
            if (!st) return std::unexpected(st.error());
            if (auto ok = st->each_row([&](Statement&) {
                    FlowTriggerView t;
                    t.id = st->text(0);
                    t.project = st->text(1);
                    t.flow_path = st->text(2);
                    t.kind = st->text(3);
                    t.enabled = st->int64(4) != 0;
                    t.spec = st->text(5);
                    t.concurrency = st->text(6);
                    t.debounce_ms = to_int32(st->int64(7));
                    t.max_consecutive_failures = to_int32(st->int64(8));
                    t.consecutive_failures = to_int32(st->int64(9));
                    t.auto_paused = st->int64(10) != 0;
                    t.next_run_utc = read_time(*st, 11);
                    t.last_run_utc = read_time(*st, 12);
                    t.last_error = st->optional_text(13);
                    t.name = st->text(14);
                    t.target_kind = st->text(15);
                    t.prompt = st->text(16);
                    t.session_id = st->optional_text(17);
                    t.last_outcome = st->optional_text(18);
                    t.model_filter = st->text(19);
                    triggers.push_back(std::move(t));
                });
                !ok)
                return ok;
        }
        {
            auto st = c.prepare(std::string("SELECT ") + kHookColumns +
                                " FROM hooks ORDER BY project, name, id");
            if (!st) return std::unexpected(st.error());
            if (auto ok = st->each_row([&](Statement&) {
                    SessionHookView h;
                    h.id = st->text(0);
                    h.project = st->text(1);
                    h.name = st->text(2);
                    h.event = st->text(3);
                    h.model_filter = st->text(4);
                    h.target_kind = st->text(5);
                    // A model that is absent or does not parse leaves h.model unset; the hook is
                    // still loaded with its other fields.
                    if (st->is_text(6)) {
                        if (auto model = tov::ModelChoice::deserialize(st->text(6)))
                            h.model = std::move(*model);
                    }
                    h.prompt = st->text(7);
                    h.permission_mode = tov::hooks::normalize_permission_mode(st->text(8));
                    h.flow_path = st->text(9);
                    // Forces the stored number into 1 to 20: 0 becomes 1 and 50 becomes 20.
                    h.max_iterations =
                        static_cast<std::int32_t>(std::clamp<std::int64_t>(st->int64(10), 1, 20));
                    h.enabled = st->int64(11) != 0;
                    h.last_outcome = st->optional_text(12);
                    h.last_run_utc = read_time(*st, 13);
                    h.last_error = st->optional_text(14);
                    hooks.push_back(std::move(h));
                });
                !ok)
                return ok;
        }
        auto st = c.prepare("SELECT project FROM project_automation WHERE paused != 0");
        if (!st) return std::unexpected(st.error());
        // The names are lowered here, so every lookup in paused_ has to lower its argument too.
        if (auto ok = st->each_row(
                [&](Statement&) { paused.insert(base::sqlite_store::ascii_lower(st->text(0))); });
            !ok)
            return ok;
        return {};
    });
    if (!loaded) return std::unexpected(failure(loaded.error()));
    // Sorted in byte order whatever the file's collation.
    std::stable_sort(triggers.begin(), triggers.end(), [](const auto& a, const auto& b) {
        return trigger_order(a) < trigger_order(b);
    });
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const auto& a, const auto& b) { return hook_order(a) < hook_order(b); });
    // Swaps in the three collections under one lock, so a reader does not meet new triggers beside
    // old hooks or pauses.
    const std::lock_guard lock(cache_mutex_);
    triggers_ = std::move(triggers);
    hooks_ = std::move(hooks);
    paused_ = std::move(paused);
    return {};
}

// Without a project it lists the triggers of every project. The result is a copy in cache order,
// which the caller can use after the lock is released.
std::vector<FlowTriggerView> AutomationDb::list_triggers(
    std::optional<std::string_view> project) const {
    const std::lock_guard lock(cache_mutex_);
    std::vector<FlowTriggerView> out;
    for (const auto& t : triggers_) {
        if (!project || same_ascii_case(t.project, *project)) out.push_back(t);
    }
    return out;
}

// Both the id and the project must match, so an id that belongs to another project is not found.
std::optional<FlowTriggerView> AutomationDb::find_trigger(std::string_view project,
                                                          std::string_view id) const {
    const std::lock_guard lock(cache_mutex_);
    for (const auto& t : triggers_) {
        if (t.id == id && same_ascii_case(t.project, project)) return t;
    }
    return std::nullopt;
}

// Inserts a trigger or updates the one with the same id. An update keeps the stored project,
// flow_path, kind, target_kind and session_id whatever the argument holds; the session is changed
// through reset_trigger_session. The database is written before cache_mutex_ is taken, so readers
// do not wait for the disk.
Status AutomationDb::save_trigger(const FlowTriggerView& t) {
    auto saved = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            std::string("INSERT INTO triggers (") + kTriggerColumns +
            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20) ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
            "prompt=excluded.prompt, last_outcome=excluded.last_outcome, enabled=excluded.enabled, "
            "spec=excluded.spec, model_filter=excluded.model_filter, "
            "concurrency=excluded.concurrency, debounce_ms=excluded.debounce_ms, "
            "max_failures=excluded.max_failures, "
            "consecutive_failures=excluded.consecutive_failures, "
            "auto_paused=excluded.auto_paused, next_run_utc=excluded.next_run_utc, "
            "last_run_utc=excluded.last_run_utc, last_error=excluded.last_error");
        if (!st) return std::unexpected(st.error());
        st->bind(1, t.id)
            .bind(2, t.project)
            .bind(3, t.flow_path)
            .bind(4, t.kind)
            .bind(5, t.enabled);
        st->bind(6, t.spec)
            .bind(7, t.concurrency)
            .bind(8, t.debounce_ms)
            .bind(9, t.max_consecutive_failures);
        st->bind(10, t.consecutive_failures)
            .bind(11, t.auto_paused)
            .bind(12, stored(t.next_run_utc));
        st->bind(13, stored(t.last_run_utc))
            .bind(14, t.last_error)
            .bind(15, t.name)
            .bind(16, t.target_kind);
        st->bind(17, t.prompt)
            .bind(18, t.session_id)
            .bind(19, t.last_outcome)
            .bind(20, t.model_filter);
        return st->run();
    });
    if (!saved) return std::unexpected(failure(saved.error()));
    const std::lock_guard lock(cache_mutex_);
    const auto found = std::find_if(triggers_.begin(), triggers_.end(),
                                    [&](const auto& x) { return x.id == t.id; });
    // This list has to mirror the DO UPDATE SET list above: a field in just one of them would make
    // the cache differ from what the next load reads. The sort fields are not among them, so the
    // trigger keeps its place.
    if (found != triggers_.end()) {
        found->name = t.name;
        found->prompt = t.prompt;
        found->last_outcome = t.last_outcome;
        found->enabled = t.enabled;
        found->spec = t.spec;
        found->model_filter = t.model_filter;
        found->concurrency = t.concurrency;
        found->debounce_ms = t.debounce_ms;
        found->max_consecutive_failures = t.max_consecutive_failures;
        found->consecutive_failures = t.consecutive_failures;
        found->auto_paused = t.auto_paused;
        found->next_run_utc = t.next_run_utc;
        found->last_run_utc = t.last_run_utc;
        found->last_error = t.last_error;
    } else {
        // A new trigger is added at the end and then sorted in, which keeps the list in the order
        // load_cache gives it.
        triggers_.push_back(t);
        std::stable_sort(triggers_.begin(), triggers_.end(), [](const auto& a, const auto& b) {
            return trigger_order(a) < trigger_order(b);
        });
    }
    return {};
}

// Shared by the trigger and hook deletes. The SQL must take the id as ?1. The result is false when
// no row had that id, which is not an error.
Result<bool> AutomationDb::delete_by_id(const std::string& sql, std::string_view id) {
    auto deleted = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind(1, id);
        return st->run();
    });
    if (!deleted) return std::unexpected(failure(deleted.error()));
    return *deleted != 0;
}

Result<bool> AutomationDb::delete_trigger(std::string_view id) {
    auto deleted = delete_by_id("DELETE FROM triggers WHERE id=?1", id);
    // An error and a missing row both go straight back to the caller; in neither case did the
    // database change, so the cache stays as it is.
    if (!deleted || !*deleted) return deleted;
    const std::lock_guard lock(cache_mutex_);
    std::erase_if(triggers_, [&](const auto& t) { return t.id == id; });
    return true;
}

// Sets or clears the session and wipes the last error and outcome in the same statement, so the
// trigger does not show results from the earlier session. An id that matches no trigger changes
// nothing and still succeeds.
Status AutomationDb::reset_trigger_session(std::string_view id,
                                           std::optional<std::string> session_id) {
    auto updated = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "UPDATE triggers SET session_id=?1, last_error=NULL, last_outcome=NULL WHERE id=?2");
        if (!st) return std::unexpected(st.error());
        st->bind(1, session_id).bind(2, id);
        return st->run();
    });
    if (!updated) return std::unexpected(failure(updated.error()));
    const std::lock_guard lock(cache_mutex_);
    for (auto& t : triggers_) {
        if (t.id != id) continue;
        t.session_id = session_id;
        t.last_error.reset();
        t.last_outcome.reset();
    }
    return {};
}

// A trigger is due from the very moment of next_run_utc on, as the comparison includes equality.
// One without a next run is never due, and neither is one whose project is paused. Nothing is
// marked as taken here: until the trigger is saved with another time, the next call returns it
// again.
std::vector<FlowTriggerView> AutomationDb::due_timer_triggers(tov::codec::UtcTime now) const {
    const std::lock_guard lock(cache_mutex_);
    std::vector<FlowTriggerView> out;
    for (const auto& t : triggers_) {
        if (t.kind == tov::trigger_kind::timer && t.enabled && t.next_run_utc &&
            *t.next_run_utc <= now &&
            !paused_.contains(base::sqlite_store::ascii_lower(t.project))) {
            out.push_back(t);
        }
    }
    return out;
}

std::vector<SessionHookView> AutomationDb::list_hooks(std::string_view project) const {
    const std::lock_guard lock(cache_mutex_);
    std::vector<SessionHookView> out;
    for (const auto& h : hooks_) {
        if (same_ascii_case(h.project, project)) out.push_back(h);
    }
    return out;
}

std::optional<SessionHookView> AutomationDb::find_hook(std::string_view project,
                                                       std::string_view id) const {
    const std::lock_guard lock(cache_mutex_);
    for (const auto& h : hooks_) {
        if (h.id == id && same_ascii_case(h.project, project)) return h;
    }
    return std::nullopt;
}

// Inserts a hook or updates the one with the same id. An update may change every field except the
// project, which stays as first stored.
Status AutomationDb::save_hook(const SessionHookView& h) {
    // Stays unset for a hook without a model, which is bound as NULL and read back by load_cache
    // as no model.
    std::optional<std::string> model_json;
    if (h.model) {
        std::string text;
        h.model->serialize(text);
        model_json = std::move(text);
    }
    auto saved = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st =
            c.prepare(std::string("INSERT INTO hooks (") + kHookColumns +
                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
                      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, event=excluded.event, "
                      "model_filter=excluded.model_filter, target_kind=excluded.target_kind, "
                      "model_json=excluded.model_json, prompt=excluded.prompt, "
                      "permission_mode=excluded.permission_mode, flow_path=excluded.flow_path, "
                      "max_iterations=excluded.max_iterations, enabled=excluded.enabled, "
                      "last_outcome=excluded.last_outcome, last_run_utc=excluded.last_run_utc, "
                      "last_error=excluded.last_error");
        if (!st) return std::unexpected(st.error());
        st->bind(1, h.id)
            .bind(2, h.project)
            .bind(3, h.name)
            .bind(4, h.event)
            .bind(5, h.model_filter);
        st->bind(6, h.target_kind).bind(7, model_json).bind(8, h.prompt).bind(9, h.permission_mode);
        st->bind(10, h.flow_path)
            .bind(11, h.max_iterations)
            .bind(12, h.enabled)
            .bind(13, h.last_outcome);
        st->bind(14, stored(h.last_run_utc)).bind(15, h.last_error);
        return st->run();
    });
    if (!saved) return std::unexpected(failure(saved.error()));
    const std::lock_guard lock(cache_mutex_);
    const auto found =
        std::find_if(hooks_.begin(), hooks_.end(), [&](const auto& x) { return x.id == h.id; });
    if (found != hooks_.end()) {
        // The whole view is copied over the cached one, so the stored project is kept aside and
        // put back; the SQL update does not touch that column either. The copy of the name is
        // needed because the assignment overwrites it.
        const std::string project = found->project;
        *found = h;
        found->project = project;
        // A renamed hook moves to its place in the order.
        std::stable_sort(hooks_.begin(), hooks_.end(), [](const auto& a, const auto& b) {
            return hook_order(a) < hook_order(b);
        });
    } else {
        hooks_.push_back(h);
        std::stable_sort(hooks_.begin(), hooks_.end(), [](const auto& a, const auto& b) {
            return hook_order(a) < hook_order(b);
        });
    }
    return {};
}

Result<bool> AutomationDb::delete_hook(std::string_view id) {
    auto deleted = delete_by_id("DELETE FROM hooks WHERE id=?1", id);
    if (!deleted || !*deleted) return deleted;
    const std::lock_guard lock(cache_mutex_);
    std::erase_if(hooks_, [&](const auto& h) { return h.id == id; });
    return true;
}

bool AutomationDb::is_project_paused(std::string_view project) const {
    const std::lock_guard lock(cache_mutex_);
    return paused_.contains(base::sqlite_store::ascii_lower(project));
}

// A paused project has a row and a project that is not paused has none. The column's NOCASE makes
// "Demo" and "demo" the same row, just as the lowered names in paused_ do. Pausing twice, or
// resuming a project that is not paused, changes nothing and succeeds.
Status AutomationDb::set_project_paused(std::string_view project, bool paused) {
    auto changed = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st =
            c.prepare(paused ? "INSERT INTO project_automation (project, paused) VALUES (?1, 1) "
                               "ON CONFLICT(project) DO UPDATE SET paused=1"
                             : "DELETE FROM project_automation WHERE project=?1");
        if (!st) return std::unexpected(st.error());
        st->bind(1, project);
        return st->run();
    });
    if (!changed) return std::unexpected(failure(changed.error()));
    // Taken after the write, so the set changes only once the database holds the new state.
    const std::lock_guard lock(cache_mutex_);
    if (paused) {
        paused_.insert(base::sqlite_store::ascii_lower(project));
    } else {
        paused_.erase(base::sqlite_store::ascii_lower(project));
    }
    return {};
}

// Stores the run and its lines in one transaction, so neither is visible without the other. Saving
// the same run again updates its outcome and snapshot but keeps the project, flow, trigger and
// start time columns of the first save. Lines stored earlier stay unless a new one has the same
// seq.
Status AutomationDb::save_flow_run(const FlowRunView& run, const std::vector<FlowLogRow>& lines) {
    std::string snapshot;
    run.serialize(snapshot);
    return as_result(store_->with_connection([&](Connection& c) -> DbStatus {
        auto transaction = Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        {
            // The inner block ends the statement before the commit. Setting result_json to NULL on
            // an update drops any value an older row had there; the insert does not name the
            // column, so it is NULL in new rows as well.
            auto st = c.prepare(
                "INSERT INTO flow_runs (run_id, project, flow_path, flow_name, state, "
                "trigger_source, trigger_id, "
                "started_at, finished_at, elapsed_ms, error, failed_node_id, has_result, "
                "snapshot_json) VALUES "
                "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT(run_id) "
                "DO UPDATE SET "
                "state=excluded.state, finished_at=excluded.finished_at, "
                "elapsed_ms=excluded.elapsed_ms, "
                "error=excluded.error, failed_node_id=excluded.failed_node_id, "
                "has_result=excluded.has_result, "
                "snapshot_json=excluded.snapshot_json, result_json=NULL");
            if (!st) return std::unexpected(st.error());
            st->bind(1, run.run_id)
                .bind(2, run.project)
                .bind(3, run.flow_path)
                .bind(4, run.flow_name);
            st->bind(5, run.state).bind(6, run.trigger_source).bind(7, run.trigger_id);
            st->bind(8, base::sqlite_store::stored_time(run.started_at))
                .bind(9, stored(run.finished_at));
            st->bind(10, run.elapsed_ms).bind(11, run.error).bind(12, run.failed_node_id);
            // The snapshot holds the run's result, up to the capture limit: it is not copied.
            st->bind(13, run.has_result).bind_borrowed(14, snapshot);
            if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
        }
        if (auto ok = insert_log_lines(c, run.run_id, lines); !ok) return ok;
        // Must exist before the commit, since SQLite calls the hook as part of it, and is asked
        // after it. It is built last, so it is destroyed before the transaction and the automatic
        // checkpoint is back by the time that ends.
        const HeldCheckpoint held(c);
        auto committed = transaction->commit();
        // Only ever sets the flag: a later small commit must not clear a checkpoint that is still
        // owed.
        if (held.due()) checkpoint_due_ = true;
        return committed;
    }));
}

// Adds lines to a run that is already stored. Lines for a run without a row are dropped and the
// call still succeeds. If storing fails, the run itself is removed along with its lines and the
// first error is returned.
Status AutomationDb::save_flow_logs(const std::string& run_id, std::span<const FlowLogRow> lines) {
    auto stored_lines = store_->with_connection([&](Connection& c) -> DbStatus {
        auto transaction = Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        // Read inside the same transaction as the inserts, so the run cannot disappear between the
        // check and the lines.
        bool has_row = false;
        {
            auto row = c.prepare("SELECT 1 FROM flow_runs WHERE run_id=?1");
            if (!row) return std::unexpected(row.error());
            row->bind_borrowed(1, run_id);
            auto found = row->step();
            if (!found) return std::unexpected(found.error());
            has_row = *found;
        }
        // A run the history let go of meanwhile keeps no lines.
        if (has_row) {
            if (auto ok = insert_log_lines(c, run_id, lines); !ok) return ok;
        }
        const HeldCheckpoint held(c);
        auto committed = transaction->commit();
        if (held.due()) checkpoint_due_ = true;
        return committed;
    });
    if (stored_lines) return {};
    // A run is stored with all its lines or not at all.
    static_cast<void>(store_->with_connection([&run_id](Connection& c) -> DbStatus {
        // A second transaction, since the failed one is over by now. Its own outcome is ignored:
        // the caller is told the error that caused the removal, not one from the removal.
        auto transaction = Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        for (const char* sql :
             {"DELETE FROM flow_logs WHERE run_id=?1", "DELETE FROM flow_runs WHERE run_id=?1"}) {
            auto st = c.prepare(sql);
            if (!st) return std::unexpected(st.error());
            st->bind_borrowed(1, run_id);
            if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
        }
        return transaction->commit();
    }));
    return std::unexpected(failure(stored_lines.error()));
}

Status AutomationDb::checkpoint_saved_runs() {
    // Reads and clears the flag in one step, so of several callers one does the work and the
    // others return at once. Clearing before the copy means that a commit made meanwhile can set
    // it again and is not forgotten.
    if (!checkpoint_due_.exchange(false)) return {};
    // Beside the store's connection: the next run's row does not wait for the copy and its sync.
    return as_result(store_->checkpoint_beside());
}

// Returns one page of runs, newest first, rebuilt from their snapshots rather than from the
// columns. The columns serve to filter and sort.
Result<std::vector<FlowRunView>> AutomationDb::query_flow_runs(const FlowRunFilter& filter,
                                                               std::int32_t limit,
                                                               std::int32_t offset) {
    // A limit of 0 becomes 1 and 1000 becomes 200, and a negative offset becomes 0. The first
    // matters in SQLite, where a negative LIMIT means no limit.
    limit = std::clamp(limit, 1, 200);
    offset = std::max(offset, 0);
    const auto where = automation_db::flow_run_filter_sql(filter, 1);
    // The first parameter after the filter's own. With only a project the filter uses ?1, so the
    // limit is ?2 and the offset ?3; with all three values they are ?4 and ?5.
    const int n = static_cast<int>(where.values.size()) + 1;
    // The run id breaks ties between runs with the same start, so that consecutive pages neither
    // repeat nor miss one of them.
    const std::string sql = "SELECT snapshot_json FROM flow_runs WHERE " + where.condition +
                            " ORDER BY started_at DESC, run_id DESC LIMIT " + numbered("?", n) +
                            " OFFSET " + numbered("?", n + 1);
    return as_result(
        store_->with_connection([&](Connection& c) -> DbResult<std::vector<FlowRunView>> {
            auto st = c.prepare(sql);
            if (!st) return std::unexpected(st.error());
            for (std::size_t i = 0; i < where.values.size(); ++i)
                st->bind(static_cast<int>(i) + 1, where.values[i]);
            st->bind(n, limit).bind(n + 1, offset);
            std::vector<FlowRunView> runs;
            if (auto ok = st->each_row([&](Statement&) {
                    if (!st->is_text(0)) return;
                    // A snapshot that cannot be read is passed over and does not fail the query,
                    // so a page may hold fewer runs than the limit even when more follow.
                    if (auto run = FlowRunView::deserialize(st->text(0)))
                        runs.push_back(std::move(*run));
                });
                !ok)
                return std::unexpected(ok.error());
            return runs;
        }));
}

// Returns a page of one run's lines in seq order. With a filter, the lines are given only if the
// run itself matches it, so a run of another project yields nothing. Errors are not told apart
// from a run without lines: both give an empty list.
std::vector<FlowLogRow> AutomationDb::query_flow_logs(std::string_view run_id, std::int32_t offset,
                                                      std::int32_t limit,
                                                      const std::optional<FlowRunFilter>& filter) {
    limit = std::clamp(limit, 1, 500);
    offset = std::max(offset, 0);
    std::string sql = "SELECT seq,timestamp,level,node_id,message FROM flow_logs WHERE run_id=?1";
    automation_db::FilterSql where;
    if (filter) {
        where = automation_db::flow_run_filter_sql(*filter, 4);
        // The filter starts at ?4 because ?1 to ?3 are the run, the limit and the offset; the
        // binding below adds the same 4.
        sql += " AND EXISTS (SELECT 1 FROM flow_runs WHERE run_id=?1 AND " + where.condition + ")";
    }
    sql += " ORDER BY seq LIMIT ?2 OFFSET ?3";
    // Taken once before the rows, so all lines whose time cannot be read get the same substitute.
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto rows = store_->with_connection([&](Connection& c) -> DbResult<std::vector<FlowLogRow>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind(1, run_id).bind(2, limit).bind(3, offset);
        for (std::size_t i = 0; i < where.values.size(); ++i)
            st->bind(static_cast<int>(i) + 4, where.values[i]);
        std::vector<FlowLogRow> out;
        if (auto ok = st->each_row([&](Statement&) {
                FlowLogRow line;
                line.seq = st->int64(0);
                line.timestamp = base::sqlite_store::parse_stored_time(st->text(1)).value_or(now);
                line.level = st->text(2);
                line.node_id = st->optional_text(3);
                line.message = st->text(4);
                out.push_back(std::move(line));
            });
            !ok)
            return std::unexpected(ok.error());
        return out;
    });
    return rows.value_or(std::vector<FlowLogRow>{});
}

// Deletes finished runs in two ways: those started at or before the cutoff, and those beyond the
// newest `keep` of their group. Runs in state running or paused are left alone by both. Without a
// cutoff and with keep at 0 or below nothing is deleted. The count adds the rows of both tables,
// so one run with 10 lines counts as 11.
Result<std::int64_t> AutomationDb::prune_flow_runs(std::optional<tov::codec::UtcTime> cutoff,
                                                   std::int32_t keep) {
    // Numbers the finished runs from the newest within each project, flow and trigger. With keep
    // 2, a trigger that has 5 such runs for a flow keeps numbers 1 and 2 and loses 3 to 5,
    // whatever other triggers of that flow have.
    constexpr const char* kRanked =
        "WITH ranked AS (SELECT run_id, ROW_NUMBER() OVER (PARTITION BY project, flow_path, "
        "COALESCE(trigger_id, '') ORDER BY started_at DESC, run_id DESC) AS rn FROM flow_runs "
        "WHERE state NOT IN ('running', 'paused')) ";
    return as_result(store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto transaction = Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        std::int64_t deleted = 0;
        // Runs one delete with a single value and adds its row count to the total. Any failure
        // leaves the outer function before the commit, and the count is then dropped with it.
        const auto run = [&](const std::string& sql, const auto& value) -> DbStatus {
            auto st = c.prepare(sql);
            if (!st) return std::unexpected(st.error());
            st->bind(1, value);
            auto changed = st->run();
            if (!changed) return std::unexpected(changed.error());
            deleted += *changed;
            return {};
        };
        if (cutoff) {
            const std::string at = base::sqlite_store::stored_time(*cutoff);
            // Lines first, as in the pair further down: their subquery looks the runs up in
            // flow_runs, so the run rows must still be there. Both statements of a pair use the
            // same condition, which is what keeps lines from being left without a run.
            if (auto ok = run("DELETE FROM flow_logs WHERE run_id IN (SELECT run_id FROM flow_runs "
                              "WHERE state NOT "
                              "IN ('running', 'paused') AND started_at <= ?1)",
                              at);
                !ok)
                return std::unexpected(ok.error());
            if (auto ok = run("DELETE FROM flow_runs WHERE state NOT IN ('running', 'paused') AND "
                              "started_at <= ?1",
                              at);
                !ok)
                return std::unexpected(ok.error());
        }
        // Comes after the cutoff, so the ranking sees just the runs that are left. Deleting the
        // lines does not alter flow_runs, so the second statement ranks the runs exactly as the
        // first did.
        if (keep > 0) {
            if (auto ok = run(std::string(kRanked) + "DELETE FROM flow_logs WHERE run_id IN "
                                                     "(SELECT run_id FROM ranked WHERE rn > ?1)",
                              keep);
                !ok)
                return std::unexpected(ok.error());
            if (auto ok = run(std::string(kRanked) + "DELETE FROM flow_runs WHERE run_id IN "
                                                     "(SELECT run_id FROM ranked WHERE rn > ?1)",
                              keep);
                !ok)
                return std::unexpected(ok.error());
        }
        if (auto ok = transaction->commit(); !ok) return std::unexpected(ok.error());
        return deleted;
    }));
}

// Empties both tables in one transaction, running and paused runs included, unlike
// prune_flow_runs. Triggers, hooks and pauses are not touched, so the cache needs no change.
Status AutomationDb::clear_flow_history() {
    return as_result(store_->with_connection([](Connection& c) -> DbStatus {
        auto transaction = Transaction::begin(c);
        if (!transaction) return std::unexpected(transaction.error());
        if (auto ok = c.exec("DELETE FROM flow_logs; DELETE FROM flow_runs;"); !ok) return ok;
        return transaction->commit();
    }));
}

}  // namespace brelk::host::stores
