#pragma once

// Usage records for the usage tests and the chart gallery.

#include <chrono>
#include <cstdint>

#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop::usage_samples {

// A bucket starting at 13:00 UTC on the day'th day after the 1st of March 2025 (the 5th by
// default).
inline tov::UsageBucket Bucket(std::int64_t requests, std::int64_t hits, std::int64_t input,
                               std::int64_t cached, std::int64_t output, const char* cost = "0",
                               int day = 4) {
    tov::UsageBucket bucket;
    bucket.start_utc = *tov::codec::parse_time("2025-03-01T13:00:00Z") + std::chrono::days(day);
    bucket.requests = requests;
    bucket.cache_hit_requests = hits;
    bucket.input_tokens = input;
    bucket.cached_input_tokens = cached;
    bucket.output_tokens = output;
    bucket.cost_usd = *tov::codec::Decimal::parse(cost);
    return bucket;
}

inline tov::ModelUsageRow Model(const char* model, const char* provider, std::int64_t requests,
                                std::int64_t hits, std::int64_t input, std::int64_t cached,
                                std::int64_t output, const char* cost = "0",
                                std::int64_t costed = 0) {
    tov::ModelUsageRow row;
    row.model = model;
    row.provider = provider;
    row.requests = requests;
    row.cache_hit_requests = hits;
    row.input_tokens = input;
    row.cached_input_tokens = cached;
    row.output_tokens = output;
    row.cost_usd = *tov::codec::Decimal::parse(cost);
    row.costed_requests = costed;
    return row;
}

}  // namespace brelk::desktop::usage_samples
