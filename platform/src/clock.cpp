/*
 * Formats a time as RFC 3339 text in the local time zone, with microseconds and a numeric UTC
 * offset.
 */
#include "brelk/platform/clock.hpp"

#include <cstdio>
#include <ctime>

namespace brelk::platform {

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us_total = duration_cast<microseconds>(t.time_since_epoch()).count();
    long long secs = us_total / 1'000'000;
    long long micros = us_total % 1'000'000;
    // Division rounds toward zero, so times before 1970 can leave a negative rest: -1 gives secs 0
    // and micros -1, corrected to -1 and 999999.
    if (micros < 0) {
        micros += 1'000'000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    const long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is printed apart, so hours and minutes come from the absolute value: -12600 becomes
    // -03:30.
    const long abs_off = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld%c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  micros, sign, abs_off / 3600, (abs_off % 3600) / 60);
    return buf;
}

std::string rfc3339_now() { return rfc3339_local(std::chrono::system_clock::now()); }

}  // namespace brelk::platform
