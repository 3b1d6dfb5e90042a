/*
 * Looks zones up by name, by the value of a TZ variable and by the process's own setting. A direct
 * lookup refuses an unknown name, while the TZ route falls back to UTC. The last test changes the
 * environment of the whole process, so a scoped guard puts it back.
 */
#include "brelk/platform/time_zone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brelk::platform {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedZoneTz {
  public:
    explicit ScopedZoneTz(const char* value) {
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
    }
    ScopedZoneTz(const ScopedZoneTz&) = delete;
    ScopedZoneTz& operator=(const ScopedZoneTz&) = delete;
    ~ScopedZoneTz() {
        // An unset variable and an empty one are different states, so the optional keeps them
        // apart.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

  private:
    std::optional<std::string> old_;
};

TEST(TimeZone, NamedZones) {
    const auto ny = TimeZone::named("America/New_York");
    ASSERT_TRUE(ny.has_value());
    EXPECT_EQ(ny->name(), "America/New_York");
    EXPECT_NE(ny->rules(), nullptr);
    EXPECT_FALSE(TimeZone::named("Nowhere/Else").has_value());
    EXPECT_FALSE(TimeZone::named("").has_value());
    // A name must not lead out of the zone database through parent folders.
    EXPECT_FALSE(TimeZone::named("../../../etc/passwd").has_value());
    EXPECT_EQ(TimeZone::utc().rules(), nullptr);
    EXPECT_EQ(TimeZone::utc().name(), "UTC");
}

TEST(TimeZone, TzVariableValues) {
    // A leading colon and the zoneinfo folder are dropped from the name; an empty or unknown value
    // gives UTC.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"America/New_York", "America/New_York"},
        {":Europe/Paris", "Europe/Paris"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"", "UTC"},
        {"Nowhere/Else", "UTC"},
    };
    for (const auto& [tz, name] : cases)
        EXPECT_EQ(TimeZone::from_tz_variable(tz).name(), name) << tz;
    // nullopt stands for a variable that is not set, unlike the empty string above.
    EXPECT_FALSE(TimeZone::from_tz_variable(std::nullopt).name().empty());  // /etc/localtime or UTC
}

TEST(TimeZone, LocalHonoursTz) {
    ScopedZoneTz tz("Australia/Sydney");
    EXPECT_EQ(TimeZone::local().name(), "Australia/Sydney");
}

}  // namespace
}  // namespace brelk::platform
