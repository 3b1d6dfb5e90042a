#include "brelk/tov_host/usage_db.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host {

namespace fs = std::filesystem;
using sqlite_store::Connection;
using sqlite_store::DbResult;
using sqlite_store::DbStatus;

namespace {

constexpr const char* kCreate = R"sql(
CREATE TABLE usage_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp_utc TEXT NOT NULL,
  timestamp_unix_ms INTEGER NOT NULL,
  project TEXT COLLATE NOCASE NOT NULL,
  session_id TEXT,
  source TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  effort TEXT,
  turn INTEGER NOT NULL,
  input_tokens INTEGER NOT NULL,
  cached_input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  tokens_complete INTEGER NOT NULL,
  cost_nanodollars INTEGER,
  elapsed_ms INTEGER NOT NULL
);
CREATE INDEX ix_usage_time ON usage_events(timestamp_unix_ms);
CREATE INDEX ix_usage_project_time ON usage_events(project, timestamp_unix_ms);
CREATE INDEX ix_usage_model_time ON usage_events(provider, model, timestamp_unix_ms);
PRAGMA user_version=2;
)sql";

bool blank(std::string_view text) { return common::text::trim(text).empty(); }

}  // namespace

namespace usage_db {

DbStatus open_schema(Connection& c, std::int64_t version) {
    if (version == 0) return c.exec(kCreate);
    if (version == 1)
        return c.exec(
            "DELETE FROM usage_events WHERE source = 'coordinator'; PRAGMA user_version=2;");
    return {};
}

std::int64_t to_nanodollars(double usd) {
    if (std::isnan(usd)) return 0;
    const double nanos = std::round(usd * 1e9);
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (nanos >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (nanos < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(nanos);
}

}  // namespace usage_db

Result<std::shared_ptr<UsageDb>> UsageDb::open(const fs::path& data_folder,
                                               const sqlite_store::FailureReporter& report) {
    auto store = sqlite_store::open_store(data_folder, usage_db::kFileName, usage_db::open_schema,
                                          usage_db::kNewestVersion, report);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<UsageDb>(std::move(*store));
}

void UsageDb::record_event(const UsageEvent& e) {
    if (blank(e.model)) return;
    const auto time = e.timestamp.time_since_epoch().count() == 0
                          ? std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now())
                          : e.timestamp;
    const auto at_least_zero = [](std::int64_t v) { return v < 0 ? 0 : v; };
    const std::string project =
        blank(e.project) ? std::string() : tov::local::trim_path_separators(e.project);
    const std::string source = blank(e.source) ? std::string("session") : e.source;
    std::optional<std::int64_t> cost;
    if (e.cost_usd) cost = usage_db::to_nanodollars(*e.cost_usd);
    static_cast<void>(store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "INSERT INTO usage_events (timestamp_utc, timestamp_unix_ms, project, session_id, "
            "source, provider, "
            "model, effort, turn, input_tokens, cached_input_tokens, output_tokens, "
            "tokens_complete, "
            "cost_nanodollars, elapsed_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
            "?12, ?13, ?14, ?15)");
        if (!st) return std::unexpected(st.error());
        st->bind(1, sqlite_store::stored_time(time))
            .bind(2, sqlite_store::unix_ms(time))
            .bind(3, project);
        st->bind(4, e.session_id)
            .bind(5, source)
            .bind(6, e.provider)
            .bind(7, e.model)
            .bind(8, e.effort);
        st->bind(9, e.turn < 2 ? 1 : e.turn).bind(10, at_least_zero(e.input_tokens));
        st->bind(11, at_least_zero(e.cached_input_tokens)).bind(12, at_least_zero(e.output_tokens));
        st->bind(13, e.tokens_complete).bind(14, cost).bind(15, at_least_zero(e.elapsed_ms));
        return st->run();
    }));
    notify_changed();
}

Result<std::int64_t> UsageDb::clear_usage(const std::optional<std::string>& project) {
    const bool one = project && !blank(*project);
    const std::string folder = one ? tov::local::trim_path_separators(*project) : std::string();
    auto deleted = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(one ? "DELETE FROM usage_events WHERE project = ?1"
                                : "DELETE FROM usage_events");
        if (!st) return std::unexpected(st.error());
        if (one) st->bind(1, folder);
        return st->run();
    });
    if (!deleted) return std::unexpected(deleted.error().to_error());
    return *deleted;
}

void UsageDb::notify_changed() {
    const std::lock_guard lock(callback_mutex_);
    if (callback_) callback_();
}

void UsageDb::set_callback(std::function<void()> callback) {
    const std::lock_guard lock(callback_mutex_);
    callback_ = std::move(callback);
}

}  // namespace brelk::host
