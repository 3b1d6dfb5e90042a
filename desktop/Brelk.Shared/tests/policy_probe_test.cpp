// The test probe brelk-tov-json: `policy-check`, `default-policy`, `schedule`
// and `computed` give what the library gives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/desktop/command_policy.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/platform/process.hpp"
#include "policy_cases.hpp"
#include "schedule_cases.hpp"

namespace brelk::desktop {
namespace {

// Runs the probe once with `TZ` set, so results that depend on the local zone don't vary with the
// test machine. If the run itself fails, the test is marked failed and a default result comes
// back, so the caller's own checks still run.
platform::CompletedProcess probe(std::vector<std::string> arguments, std::string_view input = "",
                                 std::string tz = "UTC") {
    platform::SpawnOptions options;
    options.program = BRELK_TOV_JSON_PROBE;
    options.arguments = std::move(arguments);
    options.environment = {"TZ=" + tz};
    auto done = platform::run_process(std::move(options), input, std::chrono::seconds(60));
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return done.value_or(platform::CompletedProcess{});
}

// Relies on the rule that no expected message in the table starts with a brace.
bool is_document(std::string_view expected) { return expected.starts_with('{'); }

TEST(DesktopPolicyProbe, PolicyCheckGivesTheSuitesResults) {
    for (const auto& c : testing::policy_cases()) {
        const auto run = probe({"policy-check"}, c.document);
        if (is_document(c.expected)) {
            EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
            EXPECT_EQ(run.out, c.expected + "\n") << c.name;
        } else {
            // A refused document leaves standard output empty, so a caller can't take a partial
            // document for a result.
            EXPECT_EQ(run.exit_code, 1) << c.name;
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(run.err, c.expected + "\n") << c.name;
        }
    }
    const auto malformed = probe({"policy-check"}, R"({"commands":[)");
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_NE(malformed.err.find("EOF while parsing"), std::string::npos) << malformed.err;
    // Exit code 1 means the input was refused, and `null` counts as that; code 2 means the
    // arguments were wrong, even when the document is fine.
    EXPECT_EQ(probe({"policy-check"}, "null").exit_code, 1);
    EXPECT_EQ(probe({"policy-check", "extra"}, "{}").exit_code, 2);
}

TEST(DesktopPolicyProbe, DefaultPolicy) {
    const auto run = probe({"default-policy"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, TovWebJsonContext::Write(DefaultCommandPolicy::Create()) + "\n");
    // The built-in document passes the check unchanged.
    EXPECT_EQ(probe({"policy-check"}, run.out).out, run.out);
}

TEST(DesktopPolicyProbe, ComputedDisplayLabels) {
    // A label with text is given as it stands, blanks included. One holding just a tab counts as
    // blank, so the pattern is shown instead.
    const auto labelled = probe({"computed", "CommandRule"},
                                R"({"pattern":"git push","action":"ask","label":" Push "})");
    EXPECT_EQ(labelled.exit_code, 0) << labelled.err;
    EXPECT_EQ(labelled.out, "{\"displayLabel\":\" Push \"}\n");
    EXPECT_EQ(probe({"computed", "CommandRule"}, R"({"pattern":"git push","label":"\t"})").out,
              "{\"displayLabel\":\"git push\"}\n");
    EXPECT_EQ(probe({"computed", "PathRule"}, R"({"pattern":"**/.env","label":null})").out,
              "{\"displayLabel\":\"**/.env\"}\n");
    EXPECT_EQ(probe({"computed", "PathRule"}, "null").out, "null\n");
    EXPECT_EQ(probe({"computed", "PathRule"}, R"({"label":1})").exit_code, 1);
    EXPECT_EQ(probe({"computed", "NoSuchRecord"}, "{}").exit_code, 2);
}

TEST(DesktopPolicyProbe, ScheduleGivesTheSuitesResults) {
    for (const auto& c : testing::schedule_cases()) {
        const auto run =
            probe({"schedule", std::string(c.text), std::string(c.from), std::string(c.zone)});
        // An expected result starting with "20" is a time, by its year; other texts are messages
        // that go with exit code 1.
        if (c.expected.starts_with("20")) {
            EXPECT_EQ(run.exit_code, 0) << c.text << ": " << run.err;
            EXPECT_EQ(run.out, std::string(c.expected) + "\n") << c.text;
        } else {
            EXPECT_EQ(run.exit_code, 1) << c.text << ": " << run.out;
            EXPECT_EQ(run.err, std::string(c.expected) + "\n") << c.text;
        }
    }
}

TEST(DesktopPolicyProbe, ScheduleZoneAndArguments) {
    // Without a zone, clock times are read in the machine's.
    const auto tokyo = probe({"schedule", "daily 09:00", "2026-06-01T12:00:00Z"}, "", "Asia/Tokyo");
    // 12:00 UTC is 21:00 in Tokyo, past 09:00, so the next run is 09:00 on 2 June there, which is
    // 00:00 UTC that day.
    EXPECT_EQ(tokyo.out, "2026-06-02T00:00:00+00:00\n") << tokyo.err;
    const auto utc = probe({"schedule", "daily 09:00", "2026-06-01T12:00:00Z"}, "", "UTC");
    // With `TZ` at UTC the same call gives 09:00 UTC the next day, so the nine hours between the
    // results come from the zone alone.
    EXPECT_EQ(utc.out, "2026-06-02T09:00:00+00:00\n") << utc.err;

    // A start time that is absent or unreadable is an argument error, not a schedule error, hence
    // 2 and not 1.
    EXPECT_EQ(probe({"schedule", "5m"}).exit_code, 2);
    EXPECT_EQ(probe({"schedule", "5m", "yesterday"}).exit_code, 2);
    // The zone is checked even though "5m" names no clock time.
    const auto zone = probe({"schedule", "5m", "2026-06-01T12:00:00Z", "Mars/Olympus"});
    EXPECT_EQ(zone.exit_code, 2);
    EXPECT_NE(zone.err.find("unknown time zone: Mars/Olympus"), std::string::npos) << zone.err;
}

}  // namespace
}  // namespace brelk::desktop
