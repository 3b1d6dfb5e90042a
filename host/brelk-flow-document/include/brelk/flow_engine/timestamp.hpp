#pragma once

// A UTC instant with nanosecond precision over the years 0000 to 9999, as flow
// documents carry their creation and change times.
//
//     auto now = flow::Timestamp::now();
//     flow::Timestamp t{std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}},
//     250'000'000};

#include <chrono>
#include <compare>
#include <cstdint>

namespace brelk::flow {

struct Timestamp {
    std::chrono::sys_seconds seconds{};  // whole seconds since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;             // 0 .. 999'999'999

    static Timestamp now();
    static Timestamp from(std::chrono::system_clock::time_point t);

    // The same instant cut to whole milliseconds.
    Timestamp truncated_to_millis() const { return {seconds, nanos - nanos % 1'000'000}; }

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace brelk::flow
