#pragma once

// The rules of one time zone, from the system's zone data (/usr/share/zoneinfo).
//
//     auto zone = platform::TimeZone::local();              // TZ, else /etc/localtime
//     auto ny = platform::TimeZone::named("America/New_York");
//     const date::time_zone* rules = ny->rules();           // date/tz.h for the rest
//
// A zone without rules is UTC: what the machine uses when no zone is set, or when
// the zone data is missing.

#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace brelk::platform {

class TimeZone {
  public:
    // The machine's zone: the TZ variable when it is set, else /etc/localtime.
    static TimeZone local();
    // The zone a TZ value names: a zone name, optionally after ":", or a path
    // inside the zone data folder. No value means /etc/localtime; an empty or
    // unknown value means UTC, as the C library reads it.
    static TimeZone from_tz_variable(std::optional<std::string_view> tz);
    // A zone of the zone data by its name ("Europe/Paris"); none when unknown.
    static std::optional<TimeZone> named(std::string_view name);
    static TimeZone utc() { return TimeZone(nullptr); }

    // The zone's name; "UTC" for a zone without rules.
    std::string name() const;
    // The zone's rules, valid for the life of the process; nullptr means UTC.
    const date::time_zone* rules() const { return rules_; }

  private:
    explicit TimeZone(const date::time_zone* rules) : rules_(rules) {}
    const date::time_zone* rules_;
};

}  // namespace brelk::platform
