#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brelk::session::meter {

// The measure of one request body, handed back for calibration after the call.
struct Measure {
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    std::uint32_t revision = 0;
};

// One model call's usage as the meter adds it up.
struct CallUsage {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<double> cost_usd;
    bool cost_estimated = false;
};

// The session's runtime meter: elapsed time, token and cost sums and the calibration
// of the context estimate, behind one lock.
class Meter {
  public:
    using Clock = std::chrono::steady_clock;

    Meter() = default;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // Starts and stops a running period of the elapsed time.
    void start_period(Clock::time_point now = Clock::now());
    void stop_period(Clock::time_point now = Clock::now());

    void add_usage(const CallUsage& usage);

    // The sums at one instant (a run's result metrics).
    struct Totals {
        std::uint64_t calls = 0;
        std::uint64_t cache_hit_calls = 0;  // calls that reported cached input tokens
        std::int64_t input_tokens = 0;
        std::int64_t cached_input_tokens = 0;
        std::int64_t output_tokens = 0;
        bool tokens_complete = true;  // every call reported its tokens
        bool cost_complete = true;    // every call had a price
        std::uint64_t priced_calls = 0;
        double cost_usd = 0.0;
        bool cost_estimated = false;
        Clock::duration active{};  // finished periods plus the running one
    };
    Totals totals(Clock::time_point now = Clock::now()) const;

    // "Runtime meter: context_estimate=<e>/<limit> tokens; ...; elapsed_s=<s>"
    std::string runtime_line(std::int32_t estimate, std::int64_t limit,
                             Clock::time_point now = Clock::now()) const;

    std::int32_t context_estimate(const Measure& measure) const;
    std::int32_t calibrate_context(std::optional<std::int64_t> reported, const Measure& measure);
    void reset_calibration();

  private:
    mutable std::mutex mutex_;
    Clock::duration finished_{};
    std::optional<Clock::time_point> running_since_;
    std::int64_t input_ = 0;
    std::int64_t cached_input_ = 0;
    std::int64_t output_ = 0;
    std::uint64_t calls_ = 0;
    std::uint64_t cache_hits_ = 0;
    bool all_reported_ = true;
    bool all_priced_ = true;
    std::uint64_t priced_ = 0;
    bool any_estimated_ = false;
    double cost_ = 0.0;
    bool calibration_valid_ = false;
    std::int64_t calibration_tokens_ = 0;
    Measure calibration_{};
};

// Shortest decimal text that reads back as the same double, without exponent.
std::string shortest_decimal(double value);

}  // namespace brelk::session::meter
