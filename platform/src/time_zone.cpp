#include "brelk/platform/time_zone.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <exception>

namespace brelk::platform {
namespace {

constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

}  // namespace

TimeZone TimeZone::local() {
    const char* tz = std::getenv("TZ");
    return from_tz_variable(tz ? std::optional<std::string_view>(tz) : std::nullopt);
}

TimeZone TimeZone::from_tz_variable(std::optional<std::string_view> tz) {
    if (!tz) {
        try {
            return TimeZone(date::current_zone());
        } catch (const std::exception&) {
            return utc();
        }
    }
    auto name = *tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.starts_with(kZoneFolder)) name.remove_prefix(kZoneFolder.size());
    return named(name).value_or(utc());
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    if (name.empty()) return std::nullopt;
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string TimeZone::name() const {
    return rules_ ? std::string(rules_->name()) : std::string("UTC");
}

}  // namespace brelk::platform
