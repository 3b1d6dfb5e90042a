#pragma once

// The usage report of "usage-stats" and "usage-clear": totals, a timeline, and
// rows by model and by source. Costs are exact decimal amounts of US dollars.
// The four kinds of totals share their counters and derive the same rates:
// uncached input (input less cached, at least 0), total tokens (input plus
// output), the share of turns with cached input, the share of input served
// from the cache (at most 1) and, for the summary and the model rows, the
// average time of a turn; a rate over nothing is 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {

// One metered model call as its caller reports it (the sessions' usage
// observer, the flow nodes); the usage store keeps one row per event.
struct UsageEvent {
    codec::UtcTime timestamp{};  // the epoch itself: not set, the time of recording
    std::string project;
    std::string source;  // "session", "flow_session", "subagent", ...
    std::string provider;
    std::string model;
    std::optional<std::string> session_id;
    std::optional<std::string> effort;
    std::int32_t turn = 1;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t elapsed_ms = 0;
    bool tokens_complete = false;
    std::optional<double> cost_usd;

    friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

struct UsageSummary {
    std::int64_t requests = 0;
    std::int64_t cache_hit_requests = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    codec::Decimal cost_usd;
    std::int64_t costed_requests = 0;
    std::int64_t total_elapsed_ms = 0;
    std::int64_t distinct_sessions = 0;
    std::int64_t distinct_models = 0;

    // Derived on every call, never in JSON.
    std::int64_t uncached_input_tokens() const noexcept;
    std::int64_t total_tokens() const noexcept;
    double cache_turn_hit_rate() const noexcept;
    double cache_token_rate() const noexcept;
    double avg_elapsed_ms() const noexcept;
    friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

struct UsageBucket {
    codec::UtcTime start_utc{};
    std::int64_t requests = 0;
    std::int64_t cache_hit_requests = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    codec::Decimal cost_usd;
    std::int64_t total_elapsed_ms = 0;

    // Derived on every call, never in JSON.
    std::int64_t uncached_input_tokens() const noexcept;
    std::int64_t total_tokens() const noexcept;
    double cache_turn_hit_rate() const noexcept;
    double cache_token_rate() const noexcept;
    friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

struct ModelUsageRow {
    std::string provider;
    std::string model;
    std::int64_t requests = 0;
    std::int64_t cache_hit_requests = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    codec::Decimal cost_usd;
    std::int64_t costed_requests = 0;
    std::int64_t total_elapsed_ms = 0;
    std::optional<codec::UtcTime> last_used_utc;

    // Derived on every call, never in JSON.
    std::int64_t uncached_input_tokens() const noexcept;
    std::int64_t total_tokens() const noexcept;
    double cache_turn_hit_rate() const noexcept;
    double cache_token_rate() const noexcept;
    double avg_elapsed_ms() const noexcept;
    friend bool operator==(const ModelUsageRow&, const ModelUsageRow&) = default;
};

struct SourceUsageRow {
    std::string source;
    std::int64_t requests = 0;
    std::int64_t cache_hit_requests = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    codec::Decimal cost_usd;

    // Derived on every call, never in JSON.
    std::int64_t uncached_input_tokens() const noexcept;
    std::int64_t total_tokens() const noexcept;
    double cache_turn_hit_rate() const noexcept;
    double cache_token_rate() const noexcept;
    friend bool operator==(const SourceUsageRow&, const SourceUsageRow&) = default;
};

// The desktop reads an absent "range" as "7d" and "bucketGranularity" as "day".
struct UsageReport {
    std::string range;
    std::string bucket_granularity;
    UsageSummary summary;
    std::vector<UsageBucket> timeline;
    std::vector<ModelUsageRow> models;
    std::vector<SourceUsageRow> sources;
    std::vector<std::string> available_providers;
    std::vector<std::string> available_models;

    void serialize(std::string& out) const;
    static Result<UsageReport> deserialize(std::string_view json);
    friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

bool read_json(codec::Reader& r, UsageSummary& v);
void write_json(codec::Writer& w, const UsageSummary& v);
bool read_json(codec::Reader& r, UsageBucket& v);
void write_json(codec::Writer& w, const UsageBucket& v);
bool read_json(codec::Reader& r, ModelUsageRow& v);
void write_json(codec::Writer& w, const ModelUsageRow& v);
bool read_json(codec::Reader& r, SourceUsageRow& v);
void write_json(codec::Writer& w, const SourceUsageRow& v);
bool read_json(codec::Reader& r, UsageReport& v);
void write_json(codec::Writer& w, const UsageReport& v);

}  // namespace brelk::tov
