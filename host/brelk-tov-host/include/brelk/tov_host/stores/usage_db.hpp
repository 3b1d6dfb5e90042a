#pragma once

// usage.sqlite: one row per metered model call.
//
//     usage->record_event(event);   // cleaned up, stored, then the change callback
//
// Operations block: call them from the blocking pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "brelk/tov_host/base/sqlite_store.hpp"

namespace brelk::host::stores {

using UsageEvent = tov::UsageEvent;

namespace usage_db {

inline constexpr const char* kFileName = "usage.sqlite";
inline constexpr std::int64_t kNewestVersion = 2;

base::sqlite_store::DbStatus open_schema(base::sqlite_store::Connection& connection,
                                         std::int64_t version);

// The buckets of a report, in local milliseconds (UTC plus the offset).
struct UsageBucketPlan {
    std::string granularity;  // "hour", "day" or "week"
    std::int64_t size = 0;
    std::int64_t alignment = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The conditions of a statistics request; absent parts do not filter.
struct UsageFilter {
    std::optional<std::int64_t> since_unix_ms;
    std::optional<std::string> project;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> source;
};

struct FilterClause {
    std::string text;  // empty, or " WHERE " and the conditions
    std::vector<std::variant<std::string, std::int64_t>> values;
};
FilterClause filter_clause(const UsageFilter& filter, int first);

// Floor division (towards minus infinity).
std::int64_t floor_div(std::int64_t a, std::int64_t b);
// The plan of a fixed range ("24h", "7d", "30d") at local now `local_ms`.
UsageBucketPlan fixed_plan(std::string_view range, std::int64_t local_ms);
// The plan of "all" from the earliest and latest row (Unix ms) and the offset.
UsageBucketPlan all_plan(std::optional<std::pair<std::int64_t, std::int64_t>> span,
                         std::int64_t local_ms, std::int64_t offset_ms);

// The default report: "7d", "day", zeros, empty lists.
tov::UsageReport default_report();

// Dollars to whole nanodollars, halves away from zero, saturated; NaN gives 0.
std::int64_t to_nanodollars(double usd);

}  // namespace usage_db

class UsageDb {
  public:
    explicit UsageDb(std::shared_ptr<base::SqliteStore> store) : store_(std::move(store)) {}

    static Result<std::shared_ptr<UsageDb>> open(const std::filesystem::path& data_folder,
                                                 const base::sqlite_store::FailureReporter& report);

    base::SqliteStore& store() const { return *store_; }

    // Stores the event (a blank model is ignored); failures are dropped, the
    // callback runs either way.
    void record_event(const UsageEvent& event);
    // The rows of one project (trailing separators removed, case ignored), or all
    // rows for a blank or absent project; the number deleted.
    Result<std::int64_t> clear_usage(const std::optional<std::string>& project);

    // Statistics over the query's range; the default report on any failure.
    tov::UsageReport usage_stats(const tov::UsageQuery& query, tov::codec::UtcTime now);

    void notify_changed();
    void set_callback(std::function<void()> callback);

  private:
    std::shared_ptr<base::SqliteStore> store_;
    std::mutex callback_mutex_;
    std::function<void()> callback_;
};

}  // namespace brelk::host::stores
