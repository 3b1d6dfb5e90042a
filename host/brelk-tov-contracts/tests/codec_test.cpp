// The reader's and writer's rules, through the session records.
#include "brelk/tov_contracts/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using namespace std::chrono;

using testing::written;

// nested(2) gives "[[]]". The round brackets matter: with braces, std::string would take the two
// arguments as a list of characters.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CodecReader, FailuresCarryTheirTextAndPlace) {
    struct Case {
        // A label for the failure output only; it plays no part in the check.
        const char* what;
        // A plain function pointer, so rows for different record types share one table.
        std::string (*read)(std::string_view);
        // An owned string, since the row for 129 levels is put together at run time.
        std::string json;
        std::string message;
    };
    // SessionTask is the smallest record here, with two required texts, and so serves for the
    // syntax errors. SessionView brings numbers, flags, lists and times.
    const auto task = &testing::read_error<SessionTask>;
    const auto view = &testing::read_error<SessionView>;
    // Numbers are judged by how they are written: 1.0 is refused for an integer although it is
    // whole. 4294967296 has 32 zero low bits, so a careless narrowing would read it as 0.
    // 9223372036854775808 is still an integer, just out of range, but 18446744073709551616 no
    // longer fits 64 bits and is reported as floating point. In the row for 129 levels, 28
    // characters come before the arrays, so column 156 is the 128th bracket. A bad time or Base64
    // text is reported at the text's closing quote.
    const Case cases[] = {
        {"both spellings", task, R"({"Id":"a","id":"b","command":"c"})",
         "duplicate field `id` at line 1 column 14"},
        {"same key twice", task, R"({"id":"a","command":"c","command":"d"})",
         "duplicate field `command` at line 1 column 33"},
        {"other spelling is unknown", task, R"({"ID":"a","command":"c"})",
         "missing field `id` at line 1 column 24"},
        {"first missing in order", view, R"({})", "missing field `id` at line 1 column 2"},
        {"int32 too large", view, R"({"id":"a","project":"p","liveChars":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 46"},
        {"int32 beyond 32 bits", view, R"({"id":"a","project":"p","count":4294967296})",
         "invalid value: integer `4294967296`, expected i32 at line 1 column 42"},
        {"int32 too small", view, R"({"id":"a","project":"p","count":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 43"},
        {"int32 with fraction", view, R"({"id":"a","project":"p","count":1.0})",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 35"},
        {"optional int32 with fraction", view, R"({"id":"a","project":"p","failedRow":1.5})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 39"},
        {"int32 with exponent", view, R"({"id":"a","project":"p","count":1e2})",
         "invalid type: floating point `100.0`, expected i32 at line 1 column 35"},
        {"int64 too large", view, R"({"id":"a","project":"p","feedRevision":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 58"},
        {"integer beyond 64 bits", view,
         R"({"id":"a","project":"p","feedRevision":18446744073709551616})",
         "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 59"},
        {"null for a text", task, R"({"id":null,"command":"c"})",
         "invalid type: null, expected a string at line 1 column 10"},
        {"number for a text", task, R"({"id":5,"command":"c"})",
         "invalid type: integer `5`, expected a string at line 1 column 7"},
        {"text for a flag", view, R"({"id":"a","project":"p","archived":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
        {"text for a number", view, R"({"id":"a","project":"p","cost":"1"})",
         "invalid type: string \"1\", expected f64 at line 1 column 34"},
        {"map for a list", view, R"({"id":"a","project":"p","pending":{}})",
         "invalid type: map, expected a sequence at line 1 column 35"},
        {"null for a list", view, R"({"id":"a","project":"p","backgroundTasks":null})",
         "invalid type: null, expected a sequence at line 1 column 46"},
        {"null for a record", task, "null",
         "invalid type: null, expected struct SessionTask at line 1 column 4"},
        {"text for a record", task, R"("a")",
         "invalid type: string \"a\", expected struct SessionTask at line 1 column 3"},
        {"empty array form", &testing::read_error<PendingMessage>, "[]",
         "invalid length 0, expected struct PendingMessage with 13 elements at line 1 column 2"},
        {"short array form", task, R"(["a"])",
         "invalid length 1, expected struct SessionTask with 2 elements at line 1 column 5"},
        {"long array form", task, R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        {"129 levels", task, R"({"id":"a","command":"c","x":)" + nested(128) + "}",
         "recursion limit exceeded at line 1 column 156"},
        {"text after the value", task, R"({"id":"a","command":"c"} x)",
         "trailing characters at line 1 column 26"},
        {"malformed under an unknown key", task, R"({"id":"a","command":"c","x":{"y":[1,]}})",
         "trailing comma at line 1 column 37"},
        {"place on a later line", task, "{\n  \"id\": \"a\",\n  \"command\": 5\n}",
         "invalid type: integer `5`, expected a string at line 3 column 14"},
        {"end inside an object", task, R"({"id":"a")",
         "EOF while parsing an object at line 1 column 9"},
        {"end inside a list", view, R"({"id":"a","project":"p","pending":[)",
         "EOF while parsing a list at line 1 column 35"},
        {"end inside a text", task, R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
        {"empty input", task, "", "EOF while parsing a value at line 1 column 0"},
        {"no value", task, R"({"id":})", "expected value at line 1 column 7"},
        {"bad literal", task, R"({"id":nul})", "expected ident at line 1 column 10"},
        {"bad number", view, R"({"id":"a","project":"p","count":01})",
         "invalid number at line 1 column 34"},
        {"huge number", view, R"({"id":"a","project":"p","cost":1e400})",
         "number out of range at line 1 column 36"},
        {"missing colon", task, R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {"missing comma", task, R"({"id":"a" "command":"c"})",
         "expected `,` or `}` at line 1 column 11"},
        {"key not a text", task, R"({id:"a"})", "key must be a string at line 1 column 2"},
        {"trailing comma in object", task, R"({"id":"a","command":"c",})",
         "trailing comma at line 1 column 25"},
        {"bad escape", task, R"({"id":"\q","command":"c"})", "invalid escape at line 1 column 9"},
        {"control character", task, "{\"id\":\"a\tb\",\"command\":\"c\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"lone surrogate", task, R"({"id":"\ud800","command":"c"})",
         "lone leading surrogate in hex escape at line 1 column 14"},
        {"invalid UTF-8", task, "{\"id\":\"\xff\",\"command\":\"c\"}",
         "invalid unicode code point at line 1 column 8"},
        {"bad time", view, R"({"id":"a","project":"p","lastStepUtc":"2025-13-01T00:00:00Z"})",
         "input is out of range at line 1 column 60"},
        {"time without zone", view,
         R"({"id":"a","project":"p","lastStepUtc":"2025-03-01T00:00:00"})",
         "premature end of input at line 1 column 59"},
        {"time with text after it", view,
         R"({"id":"a","project":"p","lastStepUtc":"2025-03-01T00:00:00Zx"})",
         "trailing input at line 1 column 61"},
        {"bad Base64", &testing::read_error<DraftAttachment>, R"({"name":"a","data":"Zm9v!A=="})",
         "Invalid symbol 33, offset 4. at line 1 column 29"},
        {"null element of a record list", &testing::read_error<PendingMessage>,
         R"({"key":"k","attachments":[null]})",
         "invalid type: null, expected struct QueuedAttachment at line 1 column 30"},
    };
    // EXPECT lets the remaining rows run after a failure, and the label and document tell which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.what << ": " << c.json;
}

TEST(CodecReader, DepthLimitAllowsExactly128Levels) {
    // The task object is the first level.
    const auto ok = SessionTask::deserialize(R"({"id":"a","command":"c","x":)" + nested(127) + "}");
    EXPECT_TRUE(ok.has_value()) << ok.error().message;
}

TEST(CodecReader, UnknownKeysAreSkippedWhateverTheirValue) {
    // The value under x goes through each JSON type, nested, with escapes and a negative zero.
    // Spaces around the tokens must not matter either. Skipping still parses: the failure table
    // refuses a trailing comma under an unknown key.
    const auto task = SessionTask::deserialize(
        R"( { "x" : {"a":[1,2.5e3,-0,true,false,null,"\u00e9\ud83d\ude00\n"]}, "id" : "a", "y":[], "command":"c" } )");
    ASSERT_TRUE(task.has_value()) << task.error().message;
    // Comparing the whole record shows that nothing from the skipped values leaked into it.
    EXPECT_EQ(*task, (SessionTask{"a", "c"}));
}

TEST(CodecReader, EscapedKeysAndTextsAreUnescaped) {
    const auto task =
        SessionTask::deserialize(R"({"\u0069d":"a\"b\\c\/d\u00e9\ud83d\ude00","Command":"\t"})");
    ASSERT_TRUE(task.has_value()) << task.error().message;
    EXPECT_EQ(task->id, "a\"b\\c/d\u00e9\U0001F600");
    EXPECT_EQ(task->command, "\t");
}

// Plain runs of every kind around escapes: ASCII, raw UTF-8 of two to four bytes, at
// the start, between escapes and after the last one.
TEST(CodecReader, TextsWithEscapesKeepEveryPlainRun) {
    struct Case {
        const char* json;  // the text as written in the document
        const char* text;  // what it reads as
    };
    // Raw literals keep the backslashes, so the reader and not the compiler resolves the escapes
    // on the left. The first row has no escape at all, and the second has no plain run.
    const Case cases[] = {
        {R"(plain é ✓ 😀)", "plain \u00e9 \u2713 \U0001F600"},
        {R"(\n)", "\n"},
        {R"(é\n)", "\u00e9\n"},
        {R"(\nébc)", "\n\u00e9bc"},
        {R"(a\tb✓c\"d😀e\\)", "a\tb\u2713c\"d\U0001F600e\\"},
        {R"(line one\nline two ✓\nline three)", "line one\nline two \u2713\nline three"},
        {R"(\u00e9é\u00e9)", "\u00e9\u00e9\u00e9"},
    };
    for (const Case& c : cases) {
        // The text is put between quotes as it stands, so a row must hold valid JSON string
        // content.
        const auto task =
            SessionTask::deserialize(std::string(R"({"id":")") + c.json + R"(","command":"c"})");
        ASSERT_TRUE(task.has_value()) << c.json << ": " << task.error().message;
        EXPECT_EQ(task->id, c.text) << c.json;
    }
}

TEST(CodecReader, NumbersAndTimes) {
    // The chosen values sit on edges: 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // an integer read by way of a double would come out one lower. The revision is the lowest
    // 64-bit value.
    const auto view = SessionView::deserialize(
        R"({"id":"a","project":"p","cost":5,"failedVersion":9007199254740993,"feedRevision":-9223372036854775808,)"
        R"("lastActivityUtc":"2025-03-01T10:00:00+02:00","lastStepUtc":"2025-03-01t08:05:09.1234567891z",)"
        R"("lastMessageUtc":"1999-12-31T23:30:00-01:45"})");
    ASSERT_TRUE(view.has_value()) << view.error().message;
    EXPECT_EQ(view->cost, codec::Decimal::from_int(5));
    EXPECT_EQ(view->failed_version, 9007199254740993);
    EXPECT_EQ(view->feed_revision, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(codec::format_time(*view->last_activity_utc), "2025-03-01T08:00:00Z");
    // Lower-case t and z are accepted, and the tenth fraction digit is cut off, as the time holds
    // nanoseconds.
    EXPECT_EQ(codec::format_time(*view->last_step_utc), "2025-03-01T08:05:09.123456789Z");
    // An offset of -01:45 is added to reach UTC: 23:30 becomes 01:15 on the next day, here also
    // the next year.
    EXPECT_EQ(codec::format_time(*view->last_message_utc), "2000-01-01T01:15:00Z");
    // Only the instant is kept, not the offset, so a time read with +02:00 is written back in UTC.
    const std::string json = written(*view);
    EXPECT_NE(json.find(R"("lastActivityUtc":"2025-03-01T08:00:00Z")"), std::string::npos) << json;
    // A whole cost is written without a fraction, just as it was read.
    EXPECT_NE(json.find(R"("cost":5,)"), std::string::npos) << json;
}

TEST(CodecWriter, TimesUseTheFewestFractionDigits) {
    const auto base = sys_days{year{2025} / 3 / 1} + 8h + 5min + 9s;
    EXPECT_EQ(codec::format_time(base), "2025-03-01T08:05:09Z");
    // Fraction digits come in groups of three, so a quarter second is .250 and not .25, and one
    // nanosecond needs all nine.
    EXPECT_EQ(codec::format_time(base + 250ms), "2025-03-01T08:05:09.250Z");
    EXPECT_EQ(codec::format_time(base + 123456us), "2025-03-01T08:05:09.123456Z");
    EXPECT_EQ(codec::format_time(base + 1ns), "2025-03-01T08:05:09.000000001Z");
    // Before 1970 the count is negative and has to be rounded down to the second: one nanosecond
    // earlier is the last second of 1969 with a fraction of .999999999, not second zero with a
    // negative fraction.
    EXPECT_EQ(codec::format_time(sys_days{year{1970} / 1 / 1} - 1ns),
              "1969-12-31T23:59:59.999999999Z");
}

TEST(CodecWriter, TextEscapes) {
    // The literal is split because a hex escape takes in every hex digit after it: "\x01c" would
    // be the single byte 0x1c.
    EXPECT_EQ(codec::quoted("a\tb\x01"
                            "c"),
              R"("a\tb\u0001c")");
    EXPECT_EQ(codec::quoted("\"\\/\b\f\n\r\x1f"), R"("\"\\/\b\f\n\r\u001f")");
    EXPECT_EQ(codec::quoted("\u00e9"), "\"\xc3\xa9\"");
    // Only what JSON demands is escaped, so the line separator U+2028 and the delete character
    // pass through unchanged.
    EXPECT_EQ(codec::quoted("\u2028\U0001F600\x7f"), "\"\u2028\U0001F600\x7f\"");
    // Invalid UTF-8 never reaches the output.
    EXPECT_EQ(codec::quoted("a\xff"
                            "b\xe2\x82"),
              "\"a\uFFFDb\uFFFD\"");
}

TEST(CodecWriter, NumbersAreShortestAndNonFiniteIsNull) {
    // The finite rows show the fewest digits that name the value: 0.1 stays "0.1", and a very
    // large number switches to an exponent.
    const std::pair<double, const char*> cases[] = {
        {5.0, "5"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e300, "1e+300"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        // The writer appends to out by reference, so the text remains after this temporary is
        // gone.
        codec::Writer(out).number(value);
        EXPECT_EQ(out, text);
        // Only finite numbers can come back equal. The others are written as null, and the part
        // after the loop shows what that reads as.
        if (std::isfinite(value)) {
            SessionView view;
            view.id = "a";
            view.project = "p";
            view.cost = codec::Decimal::from_double(value);
            EXPECT_EQ(SessionView::deserialize(written(view))->cost,
                      codec::Decimal::from_double(value));
        }
    }
    SessionView view;
    // The id and project stay empty here: a required field needs its key in the document, not a
    // value with content.
    view.cost = codec::Decimal::from_double(std::numeric_limits<double>::infinity());
    const std::string json = written(view);
    EXPECT_NE(json.find(R"("cost":null,)"), std::string::npos);
    const auto back = SessionView::deserialize(json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // Null reads as no cost at all, so an infinite cost does not survive a round trip.
    EXPECT_FALSE(back->cost.has_value());
}

// A large text (a run's result, say) takes its room in one step: the document holds it
// and a little more, not the double that growing by doubling would leave.
TEST(CodecWriter, ALargeTextTakesItsRoomOnce) {
    // 8 << 20 is 8388608 bytes, large enough to outweigh the fixed allowance in the capacity
    // check.
    const std::string large(8 << 20, 'x');
    std::string out;
    codec::Writer w(out);
    w.begin_object();
    w.key("run");
    w.text("small");
    w.key("result");
    w.text(large);
    // A small value after the large one makes the check cover appends that follow the big step
    // too.
    w.key("after");
    w.text("small");
    w.end_object();
    EXPECT_EQ(out, R"({"run":"small","result":")" + large + R"(","after":"small"})");
    // The bound comes to 8388608 + 1048576 + 131072 = 9568256 bytes: one eighth on top of the text
    // plus a fixed 128 KiB.
    EXPECT_LE(out.capacity(), large.size() + large.size() / 8 + 128 * 1024);
}

TEST(CodecWriter, TextRoundTripsExactly) {
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The characters take 15 bytes, two for é and four for the emoji, and the sixteenth is
    // the literal's closing zero, so the text has a zero byte at both ends.
    SessionTask task{std::string("\0\x01\x1f \"\\/\u00e9\U0001F600\t\n", 16), "c"};
    const auto back = SessionTask::deserialize(written(task));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // Equality covers the length as well, so a text cut at either zero byte would fail.
    EXPECT_EQ(*back, task);
}

}  // namespace
}  // namespace brelk::tov
