/*
 * Keeps running totals of model calls, tokens, cost and active time, and estimates how many tokens
 * a context takes. Usage flows in through add_usage and comes out as a Totals snapshot or a
 * one-line text. The context estimate starts as a quarter of the byte count and is tied to a
 * provider's figure once calibrate_context accepts one. Each Meter method here holds mutex_ for
 * its whole body, so a reader never sees a half-applied update.
 */
#include "brelk/session/meter.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace brelk::session::meter {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp32(std::int64_t v) {
    if (v < 0) return 0;
    if (v > kMax) return static_cast<std::int32_t>(kMax);
    return static_cast<std::int32_t>(v);
}

// Rounds up, so 0 bytes give 0, 4 give 1 and 5 give 2.
std::int64_t ceil_quarter(std::uint64_t bytes) {
    const std::uint64_t q = (bytes + 3) / 4;
    return q > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(q);
}

}  // namespace

std::string shortest_decimal(double value) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    // Fixed form with the fewest digits that read back the same.
    for (int precision = 0; precision <= 17; ++precision) {
        // Large enough for any double that already fitted the 64-byte buffer, even with 17
        // decimals added.
        char tmp[400];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::fixed, precision);
        if (r.ec != std::errc()) break;
        double back = 0;
        std::from_chars(tmp, r.ptr, back);
        // For 0.25 the tries are "0", "0.2" and then "0.25", which reads back equal and is
        // returned.
        if (back == value) return std::string(tmp, r.ptr);
    }
    // Reached by values that 17 decimals cannot hold, such as 1e-20, and by NaN, which never
    // compares equal to itself.
    return std::string(buf, ptr);
}

void Meter::start_period(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // A second start during a running period keeps the earlier start time, so no elapsed time is
    // lost.
    if (!running_since_) running_since_ = now;
}

void Meter::stop_period(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (running_since_) {
        finished_ += now - *running_since_;
        running_since_.reset();
    }
}

void Meter::add_usage(const CallUsage& usage) {
    std::lock_guard lock(mutex_);
    ++calls_;
    // One call without both token counts marks the totals incomplete for good, since nothing here
    // sets the flag back. The missing count is added as zero, so the sums become lower bounds.
    if (!usage.input_tokens || !usage.output_tokens) all_reported_ = false;
    input_ += usage.input_tokens.value_or(0);
    output_ += usage.output_tokens.value_or(0);
    cached_input_ += usage.cached_input_tokens.value_or(0);
    if (usage.cached_input_tokens.value_or(0) > 0) ++cache_hits_;
    if (usage.cost_usd) {
        cost_ += *usage.cost_usd;
        ++priced_;
    } else {
        all_priced_ = false;
    }
    if (usage.cost_estimated) any_estimated_ = true;
}

Meter::Totals Meter::totals(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    Totals t;
    t.calls = calls_;
    t.cache_hit_calls = cache_hits_;
    t.input_tokens = input_;
    t.cached_input_tokens = cached_input_;
    t.output_tokens = output_;
    t.tokens_complete = all_reported_;
    t.cost_complete = all_priced_;
    t.priced_calls = priced_;
    t.cost_usd = cost_;
    t.cost_estimated = any_estimated_;
    t.active = finished_;
    // The open period is added to the copy only, leaving finished_ untouched, so repeated
    // snapshots do not count it twice.
    if (running_since_ && now > *running_since_) t.active += now - *running_since_;
    return t;
}

std::string Meter::runtime_line(std::int32_t estimate, std::int64_t limit,
                                Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    std::string cached = cached_input_ >= 1 ? " cached_input=" + std::to_string(cached_input_) : "";
    std::string tokens =
        all_reported_
            ? "input=" + std::to_string(input_) + " output=" + std::to_string(output_) + cached
            : "reported_input=" + std::to_string(input_) +
                  " reported_output=" + std::to_string(output_) + cached + " (incomplete)";
    std::string cost;
    // A single unpriced call makes the whole cost "unknown", even though cost_ still holds the sum
    // of the priced ones. The same text appears before the first call.
    if (all_priced_ && calls_ >= 1) {
        cost = cost_ == 0.0 ? "0" : shortest_decimal(cost_);
    } else {
        cost = "unknown";
    }
    if (any_estimated_) cost += " (estimated)";
    auto elapsed = finished_;
    if (running_since_) elapsed += now - *running_since_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char secs[64];
    std::snprintf(secs, sizeof secs, "%.1f", seconds);
    return "Runtime meter: context_estimate=" + std::to_string(estimate) + "/" +
           std::to_string(limit) + " tokens; " + tokens + "; cost_usd=" + cost +
           "; elapsed_s=" + secs;
}

std::int32_t Meter::context_estimate(const Measure& m) const {
    std::lock_guard lock(mutex_);
    // The calibration holds only for the same revision with neither count nor bytes reduced; the
    // byte test also keeps the unsigned subtraction below from wrapping. Calibrated at 1500 tokens
    // for 4000 bytes, a context of 4410 bytes gives 1500 + 103 = 1603, against 1103 without
    // calibration.
    if (calibration_valid_ && m.revision == calibration_.revision &&
        m.count >= calibration_.count && m.bytes >= calibration_.bytes) {
        return clamp32(calibration_tokens_ + ceil_quarter(m.bytes - calibration_.bytes));
    }
    return clamp32(ceil_quarter(m.bytes));
}

std::int32_t Meter::calibrate_context(std::optional<std::int64_t> reported, const Measure& m) {
    std::lock_guard lock(mutex_);
    const std::int64_t e = clamp32(ceil_quarter(m.bytes));
    // A reported figure under a quarter of the byte estimate is rejected. For 4000 bytes the
    // estimate is 1000, so 250 is accepted and 249 is not. The separate test for 1 matters for
    // tiny contexts, where e / 4 is 0.
    if (reported && *reported >= 1 && *reported >= e / 4) {
        calibration_valid_ = true;
        calibration_tokens_ = *reported;
        calibration_ = m;
        return clamp32(*reported);
    }
    // A rejected or absent report also drops the earlier calibration, so later estimates fall back
    // to bytes alone.
    calibration_valid_ = false;
    return static_cast<std::int32_t>(e);
}

void Meter::reset_calibration() {
    std::lock_guard lock(mutex_);
    calibration_valid_ = false;
}

}  // namespace brelk::session::meter
