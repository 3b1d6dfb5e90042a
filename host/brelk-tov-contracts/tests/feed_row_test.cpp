#include "brelk/tov_contracts/feed_row.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brelk::tov {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string written(const FeedRow& row) {
    std::string out;
    row.serialize(out);
    return out;
}

FeedRow read_ok(std::string_view json) {
    auto row = FeedRow::deserialize(json);
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message) << "\n" << json;
    return row.value_or(FeedRow{});
}

std::string read_error(std::string_view json) {
    auto row = FeedRow::deserialize(json);
    EXPECT_FALSE(row.has_value()) << json;
    return row ? std::string() : row.error().message;
}

// A user row whose single change carries the given "kind" value.
std::string row_with_change_kind(std::string_view kind) {
    return R"({"kind":"tool","changes":[{"path":"a.txt","kind":)" + std::string(kind) + "}]}";
}

codec::UtcTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

TEST(FeedRow, EndRowHasFourteenKeysInOrder) {
    EXPECT_EQ(
        written(FeedRow::make("end", "Boom", "error")),
        R"({"kind":"end","text":"Boom","model":null,"systemInstruction":false,"timestamp":null,"index":0,)"
        R"("key":null,"status":"error","output":null,"images":null,"changes":null,"roundChanges":null,)"
        R"("failedConnection":null,"failedProvider":null})");
}

TEST(FeedRow, OptionalKeysAppearOnlyWhenSet) {
    FeedRow row = FeedRow::make("end", "Boom", "error");
    row.scheduled = true;
    row.hook_name = "lint";
    row.hook_iteration = 2;
    EXPECT_EQ(
        written(row),
        R"({"kind":"end","text":"Boom","model":null,"scheduled":true,"systemInstruction":false,"timestamp":null,)"
        R"("index":0,"key":null,"status":"error","output":null,"images":null,"changes":null,"roundChanges":null,)"
        R"("failedConnection":null,"failedProvider":null,"hookName":"lint","hookIteration":2})");

    FeedRow all = row;
    all.is_background_task_notice = false;
    all.hook_max_iterations = 0;
    const std::string json = written(all);
    EXPECT_THAT(
        json, HasSubstr(R"("systemInstruction":false,"isBackgroundTaskNotice":false,"timestamp")"));
    EXPECT_THAT(json, HasSubstr(R"("hookIteration":2,"hookMaxIterations":0})"));
}

TEST(FeedRow, FullRowRoundTrips) {
    FeedRow row = FeedRow::make("agent", "done \"quoted\"\n\u00e9");
    row.model = "gpt";
    row.timestamp = utc(2025, 3, 1, 9, 30, 0) + std::chrono::milliseconds(250);
    row.index = 41;
    row.key = "m1";
    row.output = "";
    row.images = std::vector<FeedImage>{};
    row.changes = std::vector<FileChange>{{"a.cpp", 3, 1, {"+x"}, FileChangeKind::renamed, false}};
    row.round_changes = RoundFileChanges{
        {{"b.cpp", 0, 0, {}, std::nullopt, true}},
        {{"call-1", "make", {{"c.cpp", 1, 2, {"-y", "+z"}, FileChangeKind::added, false}}}},
        true};
    row.failed_connection = "conn";
    row.failed_provider = "prov";
    const std::string json = written(row);
    EXPECT_THAT(json, HasSubstr(R"("timestamp":"2025-03-01T09:30:00.250Z")"));
    EXPECT_THAT(json, HasSubstr(R"("images":[])"));
    EXPECT_THAT(
        json,
        HasSubstr(
            R"({"path":"a.cpp","added":3,"removed":1,"lines":["+x"],"kind":3,"countsUnavailable":false})"));
    EXPECT_THAT(
        json,
        HasSubstr(R"({"path":"b.cpp","added":0,"removed":0,"lines":[],"countsUnavailable":true})"));
    EXPECT_THAT(json, HasSubstr(R"("commands":[{"callId":"call-1","command":"make","files":[)"));
    const FeedRow back = read_ok(json);
    EXPECT_EQ(back, row);
    EXPECT_EQ(written(back), json);
}

TEST(FeedRow, TimestampFractionsUseTheFewestDigits) {
    struct Case {
        std::chrono::nanoseconds fraction;
        std::string text;
    };
    const Case cases[] = {
        {std::chrono::nanoseconds(0), "2025-03-01T09:30:00Z"},
        {std::chrono::milliseconds(120), "2025-03-01T09:30:00.120Z"},
        {std::chrono::microseconds(123456), "2025-03-01T09:30:00.123456Z"},
        {std::chrono::nanoseconds(1), "2025-03-01T09:30:00.000000001Z"},
    };
    for (const auto& c : cases) {
        FeedRow row = FeedRow::make("agent", "");
        row.timestamp = utc(2025, 3, 1, 9, 30, 0) + c.fraction;
        EXPECT_THAT(written(row), HasSubstr("\"timestamp\":\"" + c.text + "\"")) << c.text;
    }
}

TEST(FeedRow, OffsetTimestampIsWrittenBackInUtc) {
    const FeedRow row = read_ok(R"({"kind":"agent","timestamp":"2025-03-01T10:30:00+01:00"})");
    ASSERT_TRUE(row.timestamp);
    EXPECT_EQ(*row.timestamp, utc(2025, 3, 1, 9, 30, 0));
    EXPECT_THAT(written(row), HasSubstr(R"("timestamp":"2025-03-01T09:30:00Z")"));
}

TEST(FeedRow, ReadsPascalCaseAndSkipsUnknownKeys) {
    const FeedRow pascal = read_ok(R"({"Kind":"agent","Index":3})");
    EXPECT_EQ(pascal.kind, "agent");
    EXPECT_EQ(pascal.text, "");
    EXPECT_EQ(pascal.index, 3);

    const FeedRow nested = read_ok(
        R"({"kind":"user","extra":{"a":[1,{"b":null}]},"more":[true,"x"],"Images":[{"Name":"n","Id":"i","Offset":4}],)"
        R"("RoundChanges":{"Net":[],"Commands":[{"CallId":"c","Command":"ls","Files":[]}],"Incomplete":true}})");
    EXPECT_EQ(nested.kind, "user");
    ASSERT_TRUE(nested.images);
    EXPECT_EQ(*nested.images, (std::vector<FeedImage>{{"n", "i", 4}}));
    ASSERT_TRUE(nested.round_changes);
    EXPECT_TRUE(nested.round_changes->incomplete);
    EXPECT_EQ(nested.round_changes->commands.at(0).call_id, "c");

    const FeedRow nulls =
        read_ok(R"({"kind":"tool","model":null,"images":null,"hookIteration":null})");
    EXPECT_FALSE(nulls.model);
    EXPECT_FALSE(nulls.images);
    EXPECT_FALSE(nulls.hook_iteration);
}

TEST(FeedRow, RefusedObjects) {
    struct Case {
        std::string json;
        std::string error;
    };
    const Case cases[] = {
        {R"({"text":"x"})", "missing field `kind`"},
        {R"({"kind":"a","kind":"b"})", "duplicate field `kind`"},
        {R"({"Kind":"a","kind":"b"})", "duplicate field `kind`"},
        {R"({"kind":"a","index":2147483648})", "invalid value"},
        {R"({"kind":"a","index":1.5})", "invalid type"},
        {R"({"kind":"a","text":null})", "invalid type: null"},
        {R"({"kind":"a","systemInstruction":null})", "invalid type: null"},
        {R"({"kind":"a","timestamp":"yesterday"})", ""},
        {R"({"kind":"a","images":[{"id":"i"}]})", "missing field `name`"},
        {R"({"kind":"a","changes":[{"added":1}]})", "missing field `path`"},
        {R"({"kind":"a","roundChanges":{"commands":[{"callId":"c"}]}})", "missing field `command`"},
        {R"({"kind":"a"} x)", "trailing characters"},
        {"\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_THAT(read_error(c.json), HasSubstr(c.error)) << c.json;
    EXPECT_EQ(read_ok(R"({"kind":"a","index":-2147483648})").index, -2147483648);
    EXPECT_EQ(read_ok("{\"kind\":\"a\"}\r\n").kind, "a");
}

TEST(FeedRow, FileChangeKindForms) {
    struct Case {
        std::string value;
        std::optional<std::int32_t> kind;
    };
    const Case accepted[] = {
        {"\"Modified\"", FileChangeKind::modified},
        {"\"MODIFIED\"", FileChangeKind::modified},
        {"1", FileChangeKind::modified},
        {"0", FileChangeKind::added},
        {"\"deleted\"", FileChangeKind::deleted},
        {"3", FileChangeKind::renamed},
        {"\"Copied\"", FileChangeKind::copied},
        {"5", FileChangeKind::conflicted},
        {"null", std::nullopt},
    };
    for (const auto& c : accepted) {
        const FeedRow row = read_ok(row_with_change_kind(c.value));
        ASSERT_TRUE(row.changes && row.changes->size() == 1) << c.value;
        EXPECT_EQ(row.changes->front().kind, c.kind) << c.value;
        if (c.kind) {
            EXPECT_THAT(written(row),
                        HasSubstr("\"kind\":" + std::to_string(static_cast<int>(*c.kind)) +
                                  ",\"countsUnavailable\""));
        } else {
            EXPECT_THAT(written(row), HasSubstr(R"("lines":[],"countsUnavailable":false)"));
        }
    }

    EXPECT_THAT(read_error(row_with_change_kind("6")), StartsWith("unknown FileChangeKind 6"));
    EXPECT_THAT(read_error(row_with_change_kind("255")), StartsWith("unknown FileChangeKind 255"));
    EXPECT_THAT(read_error(row_with_change_kind("\"moved\"")),
                StartsWith("unknown FileChangeKind 'moved'"));
    EXPECT_THAT(read_error(row_with_change_kind("\"MoVed\"")),
                StartsWith("unknown FileChangeKind 'moved'"));
    for (const std::string neither : {"-1", "256", "true", "1.0", "[1]", "{}"}) {
        const std::string error = read_error(row_with_change_kind(neither));
        EXPECT_THAT(error, HasSubstr("expected a FileChangeKind number (0 to 255) or name"))
            << neither;
    }
}

}  // namespace
}  // namespace brelk::tov
