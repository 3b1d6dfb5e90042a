/*
 * Stores one row per usage event in an SQLite table and sums the rows up into a report with
 * totals, a timeline, and lists by model and by source. record_event cleans the values, inserts
 * the row and then calls the change callback. usage_stats turns the query into a filter and a
 * bucket plan, and runs its statements with that filter inside a single with_connection call.
 * Times are stored as UTC milliseconds; bucket borders are worked out in the caller's local time
 * and shifted back to UTC for the result. Costs are whole nanodollars, so sums do not gather
 * rounding errors.
 */
#include "brelk/tov_host/stores/usage_db.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;
using base::sqlite_store::Connection;
using base::sqlite_store::DbResult;
using base::sqlite_store::DbStatus;

namespace {

// The newest layout, used for a new database only. NOCASE on project makes comparisons and the
// project index ignore ASCII case. session_id, effort and cost_nanodollars may be null, and a null
// cost means unknown, not free. The version set at the end must agree with open_schema, which
// otherwise would run its step again or not at all.
constexpr const char* kUsageDbCreate = R"sql(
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

// Brings a database from the given version to version 2. A new one (0) gets the full layout at
// once; version 1 already has the table and only loses its "coordinator" rows. Both scripts set
// user_version last, and any other version is left as it is.
DbStatus open_schema(Connection& c, std::int64_t version) {
    if (version == 0) return c.exec(kUsageDbCreate);
    if (version == 1)
        return c.exec(
            "DELETE FROM usage_events WHERE source = 'coordinator'; PRAGMA user_version=2;");
    return {};
}

// Rounds to the nearest billionth of a dollar: 0.0125 becomes 12500000. NaN becomes 0 and values
// out of range take the nearest limit, because converting such a double to an integer is undefined
// behaviour.
std::int64_t to_nanodollars(double usd) {
    if (std::isnan(usd)) return 0;
    const double nanos = std::round(usd * 1e9);
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // The upper test includes the limit, as 2^63 itself does not fit in an int64. The lower one
    // does not, as -2^63 does.
    if (nanos >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (nanos < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(nanos);
}

}  // namespace usage_db

Result<std::shared_ptr<UsageDb>> UsageDb::open(const fs::path& data_folder,
                                               const base::sqlite_store::FailureReporter& report) {
    auto store = base::sqlite_store::open_store(
        data_folder, usage_db::kFileName, usage_db::open_schema, usage_db::kNewestVersion, report);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<UsageDb>(std::move(*store));
}

// Stores one event, and drops it without any notice when the model is blank. Other odd values are
// mended and not refused: a zero timestamp becomes the current time, a blank source becomes
// "session", negative counts become 0 and a turn below 1 becomes 1. The database result is
// discarded, so callers do not learn of a failed insert, and the callback runs either way.
void UsageDb::record_event(const UsageEvent& e) {
    if (blank(e.model)) return;
    const auto time = e.timestamp.time_since_epoch().count() == 0
                          ? std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now())
                          : e.timestamp;
    const auto at_least_zero = [](std::int64_t v) { return v < 0 ? 0 : v; };
    // Trailing separators must go here just as in clear_usage and filter_clause, or the same
    // folder would be stored and searched under different texts.
    const std::string project =
        blank(e.project) ? std::string() : tov::local::trim_path_separators(e.project);
    const std::string source = blank(e.source) ? std::string("session") : e.source;
    std::optional<std::int64_t> cost;
    // An absent cost stays null in the row, so that count(cost_nanodollars) in the report counts
    // just the requests whose cost is known.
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
        st->bind(1, base::sqlite_store::stored_time(time))
            .bind(2, base::sqlite_store::unix_ms(time))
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

// Deletes the rows of one project and returns how many went. Without a project, or with a blank
// one, it deletes the whole history, so a caller that means one project must make sure the text is
// not blank.
Result<std::int64_t> UsageDb::clear_usage(const std::optional<std::string>& project) {
    const bool one = project && !blank(*project);
    const std::string folder = one ? tov::local::trim_path_separators(*project) : std::string();
    auto deleted = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(one ? "DELETE FROM usage_events WHERE project = ?1"
                                : "DELETE FROM usage_events");
        if (!st) return std::unexpected(st.error());
        // Bound only for the one-project statement, as the other has no parameter.
        if (one) st->bind(1, folder);
        return st->run();
    });
    if (!deleted) return std::unexpected(deleted.error().to_error());
    return *deleted;
}

// Runs the callback with callback_mutex_ held, so calls from different threads take turns, and a
// slow callback holds up the other threads that record events.
void UsageDb::notify_changed() {
    const std::lock_guard lock(callback_mutex_);
    if (callback_) callback_();
}

// Waits for a callback running on another thread to finish, because notify_changed holds the same
// mutex. After the return the old callback is no longer in use there.
void UsageDb::set_callback(std::function<void()> callback) {
    const std::lock_guard lock(callback_mutex_);
    callback_ = std::move(callback);
}

}  // namespace brelk::host::stores

namespace brelk::host::stores {

namespace {

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kWeek = 604800000;
// Three days in milliseconds. 1 January 1970 was a Thursday, so the Monday of that week lies three
// days before time zero; adding this before dividing by a week makes weeks begin on Monday.
constexpr std::int64_t kMonday = 259200000;

// Binds the values in the order filter_clause produced them. The first index must be the same
// number that was given to filter_clause, or values land on the wrong parameters.
void bind_values(base::sqlite_store::Statement& st, const usage_db::FilterClause& clause,
                 int first) {
    for (std::size_t i = 0; i < clause.values.size(); ++i) {
        const int index = first + static_cast<int>(i);
        std::visit([&](const auto& v) { st.bind(index, v); }, clause.values[i]);
    }
}

// Treats blank text like no filter at all, so an empty field in the query does not search for rows
// with an empty value.
std::optional<std::string> usable(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto t = common::text::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

tov::codec::UtcTime from_unix_ms(std::int64_t ms) {
    return tov::codec::UtcTime(std::chrono::milliseconds(ms));
}

tov::codec::Decimal dollars(std::int64_t nanos) { return tov::codec::Decimal::from_nanos(nanos); }

}  // namespace

namespace usage_db {

// Rounds down where C++ division rounds toward zero, which matters for times before 1970: -1
// divided by a day gives 0 with remainder -1, the signs differ, and the result becomes -1, the day
// before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Builds the WHERE text and its values side by side, numbering parameters from first. With a start
// time and a model and first = 4 the text is " WHERE timestamp_unix_ms >= ?4 AND model = ?5". An
// empty filter gives an empty text. Only fixed column names go into the SQL; the caller's texts
// are always bound.
FilterClause filter_clause(const UsageFilter& filter, int first) {
    FilterClause out;
    std::vector<std::string> conditions;
    int next = first;
    // Each call uses up a number, so a condition and its value must be added together and in the
    // same order.
    const auto param = [&] { return "?" + std::to_string(next++); };
    if (filter.since_unix_ms) {
        conditions.push_back("timestamp_unix_ms >= " + param());
        out.values.emplace_back(*filter.since_unix_ms);
    }
    if (filter.project) {
        conditions.push_back("project = " + param() + " COLLATE NOCASE");
        out.values.emplace_back(tov::local::trim_path_separators(*filter.project));
    }
    const std::pair<const char*, const std::optional<std::string>*> exact[] = {
        {"provider", &filter.provider}, {"model", &filter.model}, {"source", &filter.source}};
    for (const auto& [column, value] : exact) {
        if (!*value) continue;
        conditions.push_back(std::string(column) + " = " + param());
        out.values.emplace_back(**value);
    }
    for (std::size_t i = 0; i < conditions.size(); ++i)
        out.text += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    return out;
}

// Plans the buckets for a range of known length, in local milliseconds, with the current hour or
// day as the last bucket. At 14:35 local time "24h" runs from 15:00 yesterday to 14:00 today,
// which is 24 buckets. Any range other than "24h" and "30d" gets seven days.
UsageBucketPlan fixed_plan(std::string_view range, std::int64_t local_ms) {
    const std::int64_t hour = floor_div(local_ms, kHour) * kHour;
    const std::int64_t day = floor_div(local_ms, kDay) * kDay;
    if (range == "24h") return {"hour", kHour, 0, hour - 23 * kHour, hour};
    if (range == "30d") return {"day", kDay, 0, day - 29 * kDay, day};
    return {"day", kDay, 0, day - 6 * kDay, day};
}

// Plans the "all" range from the oldest and newest event, given in UTC and shifted to local time
// here. The last day is never before today, so the timeline reaches the present even if the last
// event is old. With no events it falls back to seven days.
UsageBucketPlan all_plan(std::optional<std::pair<std::int64_t, std::int64_t>> span,
                         std::int64_t local_ms, std::int64_t offset_ms) {
    const std::int64_t day = floor_div(local_ms, kDay) * kDay;
    if (!span) return {"day", kDay, 0, day - 6 * kDay, day};
    const std::int64_t f = floor_div(span->first + offset_ms, kDay) * kDay;
    const std::int64_t z = std::max(day, floor_div(span->second + offset_ms, kDay) * kDay);
    // First and last are both bucket starts, so a difference of 89 days means 90 daily buckets,
    // the most there can be. From 90 days on, weeks keep the timeline short.
    if (z - f < 90 * kDay) return {"day", kDay, 0, f, z};
    const auto week = [](std::int64_t t) {
        // For t = 0 the sum is three days, which is less than a week, so the quotient is 0 and the
        // result is minus three days: Monday, 29 December 1969.
        return floor_div(t + kMonday, kWeek) * kWeek - kMonday;
    };
    return {"week", kWeek, kMonday, week(f), week(z)};
}

// The report for a failed read. It names the range "7d" whatever was asked for.
tov::UsageReport default_report() {
    tov::UsageReport report;
    report.range = "7d";
    report.bucket_granularity = "day";
    return report;
}

}  // namespace usage_db

// Builds the whole report for one query. An unknown range is treated as "7d". The plan for a fixed
// range is made up front because it also sets the start time of the filter, while "all" has to ask
// the database for its span first. If any statement fails, the partial report is dropped and
// default_report is returned.
tov::UsageReport UsageDb::usage_stats(const tov::UsageQuery& query, tov::codec::UtcTime now) {
    using usage_db::UsageFilter;
    const std::string range =
        query.range == "24h" || query.range == "7d" || query.range == "30d" || query.range == "all"
            ? query.range
            : "7d";
    // Limits the offset to 14 hours either way and turns minutes into milliseconds. Widening to 64
    // bits first keeps the product from being limited to int.
    const std::int64_t offset =
        std::int64_t{std::clamp(query.time_zone_offset_minutes, -840, 840)} * 60000;
    const std::int64_t local = base::sqlite_store::unix_ms(now) + offset;
    UsageFilter filter;
    std::optional<usage_db::UsageBucketPlan> plan;
    if (range != "all") {
        plan = usage_db::fixed_plan(range, local);
        // The plan is in local time and the column in UTC, so the offset is taken off again. The
        // filter then starts exactly at the first bucket, and no earlier row can form a group the
        // timeline lacks.
        filter.since_unix_ms = plan->first - offset;
    }
    filter.project = usable(query.project);
    filter.provider = usable(query.provider);
    filter.model = usable(query.model);
    filter.source = usable(query.source);

    auto report = store_->with_connection([&](Connection& c) -> DbResult<tov::UsageReport> {
        tov::UsageReport r;
        r.range = range;
        const auto distinct = [&](const char* column,
                                  UsageFilter f) -> DbResult<std::vector<std::string>> {
            const auto clause = usage_db::filter_clause(f, 1);
            auto st = c.prepare(std::string("SELECT DISTINCT ") + column + " FROM usage_events" +
                                clause.text + " ORDER BY " + column);
            if (!st) return std::unexpected(st.error());
            bind_values(*st, clause, 1);
            std::vector<std::string> values;
            if (auto ok = st->each_row([&](base::sqlite_store::Statement& row) {
                    if (!blank(row.text(0))) values.push_back(row.text(0));
                });
                !ok)
                return std::unexpected(ok.error());
            return values;
        };
        // The choice lists leave out the filter they feed: providers ignore the chosen provider
        // and model, models ignore only the model. Otherwise picking one entry would remove all
        // the others from the list.
        UsageFilter providers_filter = filter;
        providers_filter.provider.reset();
        providers_filter.model.reset();
        auto providers = distinct("provider", providers_filter);
        if (!providers) return std::unexpected(providers.error());
        r.available_providers = std::move(*providers);
        UsageFilter models_filter = filter;
        models_filter.model.reset();
        auto models = distinct("model", models_filter);
        if (!models) return std::unexpected(models.error());
        r.available_models = std::move(*models);

        const auto clause = usage_db::filter_clause(filter, 1);
        {
            // The sums use coalesce because SQLite's sum over no rows is null. The char(0) between
            // provider and model keeps pairs apart that would join to the same text, such as "a"
            // with "bc" and "ab" with "c".
            auto st = c.prepare(
                "SELECT count(*), count(CASE WHEN cached_input_tokens > 0 THEN 1 END), "
                "coalesce(sum(input_tokens), 0), coalesce(sum(cached_input_tokens), 0), "
                "coalesce(sum(output_tokens), 0), coalesce(sum(cost_nanodollars), 0), "
                "count(cost_nanodollars), "
                "coalesce(sum(elapsed_ms), 0), count(DISTINCT session_id), "
                "count(DISTINCT provider || char(0) || model) FROM usage_events" +
                clause.text);
            if (!st) return std::unexpected(st.error());
            bind_values(*st, clause, 1);
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            auto& s = r.summary;
            s.requests = st->int64(0);
            s.cache_hit_requests = st->int64(1);
            s.input_tokens = st->int64(2);
            s.cached_input_tokens = st->int64(3);
            s.output_tokens = st->int64(4);
            s.cost_usd = dollars(st->int64(5));
            s.costed_requests = st->int64(6);
            s.total_elapsed_ms = st->int64(7);
            s.distinct_sessions = st->int64(8);
            s.distinct_models = st->int64(9);
        }
        if (!plan) {
            auto st = c.prepare(
                "SELECT min(timestamp_unix_ms), max(timestamp_unix_ms) FROM usage_events" +
                clause.text);
            if (!st) return std::unexpected(st.error());
            bind_values(*st, clause, 1);
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            std::optional<std::pair<std::int64_t, std::int64_t>> span;
            // min and max without GROUP BY return one row even when nothing matches, with nulls in
            // it, so the null test is what detects an empty range.
            if (*row && !st->is_null(0)) span.emplace(st->int64(0), st->int64(1));
            plan = usage_db::all_plan(span, local, offset);
        }
        r.bucket_granularity = plan->granularity;
        {
            // Numbered from 4 because the bucket expression takes parameters 1 to 3 for offset,
            // alignment and size. The clause made earlier starts at 1 and cannot be reused here.
            const auto bucket_clause = usage_db::filter_clause(filter, 4);
            // Computes the local bucket start of each row with the plan's own size and alignment,
            // so the group keys fall on the same values the loop below steps through. For sums
            // that are not negative, SQLite's integer division agrees with floor_div.
            auto st = c.prepare(
                "SELECT ((timestamp_unix_ms + ?1 + ?2) / ?3) * ?3 - ?2 AS b, count(*), "
                "count(CASE WHEN cached_input_tokens > 0 THEN 1 END), coalesce(sum(input_tokens), "
                "0), "
                "coalesce(sum(cached_input_tokens), 0), coalesce(sum(output_tokens), 0), "
                "coalesce(sum(cost_nanodollars), 0), coalesce(sum(elapsed_ms), 0) FROM "
                "usage_events" +
                bucket_clause.text + " GROUP BY b ORDER BY b");
            if (!st) return std::unexpected(st.error());
            st->bind(1, offset).bind(2, plan->alignment).bind(3, plan->size);
            bind_values(*st, bucket_clause, 4);
            std::map<std::int64_t, tov::UsageBucket> groups;
            if (auto ok = st->each_row([&](base::sqlite_store::Statement& row) {
                    tov::UsageBucket b;
                    b.requests = row.int64(1);
                    b.cache_hit_requests = row.int64(2);
                    b.input_tokens = row.int64(3);
                    b.cached_input_tokens = row.int64(4);
                    b.output_tokens = row.int64(5);
                    b.cost_usd = dollars(row.int64(6));
                    b.total_elapsed_ms = row.int64(7);
                    groups.emplace(row.int64(0), b);
                });
                !ok)
                return std::unexpected(ok.error());
            std::int64_t last = plan->last;
            // Events can be later than the given now, so the timeline is extended to the newest
            // group and does not cut it off.
            if (!groups.empty()) last = std::max(last, groups.rbegin()->first);
            // SQL returns only buckets that have rows. Walking the plan step by step adds the
            // empty ones with zero counts, so the timeline has no gaps and stays in time order.
            for (std::int64_t b = plan->first; b <= last; b += plan->size) {
                const auto found = groups.find(b);
                tov::UsageBucket bucket =
                    found != groups.end() ? found->second : tov::UsageBucket{};
                // Group keys are local time; taking off the offset gives the true UTC start.
                bucket.start_utc = from_unix_ms(b - offset);
                r.timeline.push_back(bucket);
            }
        }
        {
            // Sorted by input plus output tokens, then by requests; provider and model come last
            // so that equal rows keep a fixed order between calls.
            auto st = c.prepare(
                "SELECT provider, model, count(*), count(CASE WHEN cached_input_tokens > 0 THEN 1 "
                "END), "
                "coalesce(sum(input_tokens), 0), coalesce(sum(cached_input_tokens), 0), "
                "coalesce(sum(output_tokens), 0), coalesce(sum(cost_nanodollars), 0), "
                "count(cost_nanodollars), "
                "coalesce(sum(elapsed_ms), 0), max(timestamp_unix_ms) FROM usage_events" +
                clause.text +
                " GROUP BY provider, model ORDER BY coalesce(sum(input_tokens), 0) + "
                "coalesce(sum(output_tokens), 0) "
                "DESC, count(*) DESC, provider, model");
            if (!st) return std::unexpected(st.error());
            bind_values(*st, clause, 1);
            if (auto ok = st->each_row([&](base::sqlite_store::Statement& row) {
                    tov::ModelUsageRow m;
                    m.provider = row.text(0);
                    m.model = row.text(1);
                    m.requests = row.int64(2);
                    m.cache_hit_requests = row.int64(3);
                    m.input_tokens = row.int64(4);
                    m.cached_input_tokens = row.int64(5);
                    m.output_tokens = row.int64(6);
                    m.cost_usd = dollars(row.int64(7));
                    m.costed_requests = row.int64(8);
                    m.total_elapsed_ms = row.int64(9);
                    if (!row.is_null(10)) m.last_used_utc = from_unix_ms(row.int64(10));
                    r.models.push_back(std::move(m));
                });
                !ok)
                return std::unexpected(ok.error());
        }
        {
            // Uses the full filter like the model list, so a chosen source leaves at most one row
            // here.
            auto st = c.prepare(
                "SELECT source, count(*), count(CASE WHEN cached_input_tokens > 0 THEN 1 END), "
                "coalesce(sum(input_tokens), 0), coalesce(sum(cached_input_tokens), 0), "
                "coalesce(sum(output_tokens), 0), coalesce(sum(cost_nanodollars), 0) FROM "
                "usage_events" +
                clause.text +
                " GROUP BY source ORDER BY coalesce(sum(input_tokens), 0) + "
                "coalesce(sum(output_tokens), 0) DESC, "
                "count(*) DESC");
            if (!st) return std::unexpected(st.error());
            bind_values(*st, clause, 1);
            if (auto ok = st->each_row([&](base::sqlite_store::Statement& row) {
                    tov::SourceUsageRow s;
                    s.source = row.text(0);
                    s.requests = row.int64(1);
                    s.cache_hit_requests = row.int64(2);
                    s.input_tokens = row.int64(3);
                    s.cached_input_tokens = row.int64(4);
                    s.output_tokens = row.int64(5);
                    s.cost_usd = dollars(row.int64(6));
                    r.sources.push_back(std::move(s));
                });
                !ok)
                return std::unexpected(ok.error());
        }
        return r;
    });
    if (!report) return usage_db::default_report();
    return std::move(*report);
}

}  // namespace brelk::host::stores
