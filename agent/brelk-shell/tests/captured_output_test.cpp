/*
 * Pins down how captured output is bounded. Up to 8192 units stay in memory; beyond that the whole
 * stream goes to a spill file if a folder was given, while text() returns the head and a notice
 * with the full count. The live tail does the opposite and keeps the end of the stream, and the
 * preview squeezes text into one short line. Sizes are in units, where a character outside the
 * basic plane counts two, so many cases sit right on a limit.
 */
#include "brelk/shell/captured_output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "test_support.hpp"

namespace brelk::shell {
namespace {

using testing::TempDir;

using test_support::read_text;

TEST(CapturedOutput, ExactlyTheLimitStaysInMemory) {
    TempDir dir;
    CapturedOutput capture(dir.path());
    ASSERT_TRUE(capture.push(std::string(8192, 'a')));
    EXPECT_FALSE(capture.spilled());
    EXPECT_EQ(capture.text(), std::string(8192, 'a'));
    EXPECT_EQ(testing::files_in(dir.path()), 0u);
}

TEST(CapturedOutput, OneMoreSpillsTheWholeStreamToAPrivateFile) {
    TempDir dir;
    std::filesystem::path spill;
    {
        CapturedOutput capture(dir.path());
        ASSERT_TRUE(capture.push(std::string(8000, 'a')));
        // 8000 + 193 is 8193, one unit over the limit. This push opens the file, which must also
        // receive the 8000 characters that were held in memory until now.
        ASSERT_TRUE(capture.push(std::string(193, 'b')));
        ASSERT_TRUE(capture.spilled());
        spill = *capture.spill_path();
        EXPECT_TRUE(
            std::regex_match(spill.filename().string(), std::regex("[0-9a-f]{32}\\.capture")));
        // The mode is compared over all permission bits, so a single group or other bit fails the
        // test.
        EXPECT_EQ((std::filesystem::status(spill).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(read_text(spill), std::string(8000, 'a') + std::string(193, 'b'));
        EXPECT_EQ(capture.text(), std::string(8000, 'a') + std::string(192, 'b') +
                                      "\n[output shortened from 8193 characters]");
        std::string json;
        ASSERT_TRUE(capture.write_json_string(json));
        // The JSON string is built from the spill file, not from the shortened head, so parsing it
        // gives back all 8193 characters without the notice.
        EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), read_text(spill));
        // The write position is back at the end: more output appends.
        ASSERT_TRUE(capture.push("c"));
        EXPECT_EQ(read_text(spill).size(), 8194u);
    }
    // The capture owns its file and removes it when it is destroyed.
    EXPECT_FALSE(std::filesystem::exists(spill));
}

TEST(CapturedOutput, WithoutSpillFolderOnlyTheHeadIsKept) {
    CapturedOutput capture;
    ASSERT_TRUE(capture.push(std::string(10000, 'x')));
    EXPECT_EQ(capture.text(),
              std::string(8192, 'x') + "\n[output shortened from 10000 characters]");
    std::string json;
    ASSERT_TRUE(capture.write_json_string(json));
    // With no file to read from, the JSON holds the head alone, and the notice is not added to it.
    EXPECT_EQ(json, "\"" + std::string(8192, 'x') + "\"");
}

TEST(CapturedOutput, CharacterOfTwoUnitsIsNotSplit) {
    CapturedOutput capture;
    ASSERT_TRUE(capture.push(std::string(8191, 'a')));
    // One unit is free after 8191, but the first character needs two and is left out whole. The z
    // would fit, yet taking it would leave a gap, so the head closes here. The total still counts
    // everything: 8191 + 2 + 1 = 8194.
    ASSERT_TRUE(capture.push("\xF0\x9F\x98\x80z"));  // U+1F600 counts 2 units
    EXPECT_EQ(capture.head_units(), 8191u);
    EXPECT_EQ(capture.total_units(), 8194u);
    ASSERT_TRUE(capture.push("y"));
    EXPECT_EQ(capture.head(), std::string(8191, 'a'));  // head is full
}

TEST(CapturedOutput, JsonEscapesControlCharacters) {
    CapturedOutput capture;
    ASSERT_TRUE(capture.push("a\"b\\c\n\x01é"));
    std::string json;
    ASSERT_TRUE(capture.write_json_string(json));
    EXPECT_EQ(json, "\"a\\\"b\\\\c\\n\\u0001é\"");
}

TEST(CapturedOutput, MissingSpillFolderIsAnError) {
    CapturedOutput capture(std::filesystem::path("/nonexistent/brelk/folder"));
    // 100 characters stay in memory, so the missing folder goes unnoticed until the next push
    // brings the total to 9100 and needs a file.
    ASSERT_TRUE(capture.push(std::string(100, 'a')));
    auto pushed = capture.push(std::string(9000, 'a'));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().kind, ErrorKind::Io);
    EXPECT_FALSE(capture.spilled());
}

TEST(LiveTail, LongOutputShowsTheNoticeAndTheLast2048) {
    LiveTail tail(4096);
    std::string text;
    // The letters repeat every 26 places, so a tail cut one character off would not compare equal.
    for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    tail.push(text.substr(0, 1000));
    // The tail holds up to 4096 units, but live_tail shows 2048 of them. The count in the notice,
    // 5000, covers both pushes.
    tail.push(text.substr(1000));
    EXPECT_EQ(captured_output::live_tail(tail),
              "[... last 2048 of 5000 characters]\n" + text.substr(5000 - 2048));
}

TEST(LiveTail, ShortOutputIsShownWhole) {
    LiveTail tail(4096);
    tail.push(std::string(100, 'q'));
    EXPECT_EQ(captured_output::live_tail(tail), std::string(100, 'q'));
    EXPECT_EQ(captured_output::live_tail(LiveTail(4096)), "");
}

TEST(LiveTail, LimitsAreCountedInUnits) {
    LiveTail one(1);
    one.push("a\xF0\x9F\x98\x80");  // the two-unit character does not fit: the queue empties
    EXPECT_EQ(captured_output::live_tail(one), "");
    LiveTail three(3);
    three.push("ab\xF0\x9F\x98\x80");  // n >= limit: keep the longest fitting end
    // The input is 1 + 1 + 2 = 4 units. Dropping the a leaves exactly 3.
    EXPECT_EQ(captured_output::live_tail(three), "[... last 3 of 4 characters]\nb\xF0\x9F\x98\x80");
    LiveTail zero(0);
    zero.push("abc");
    EXPECT_EQ(captured_output::live_tail(zero), "");
}

TEST(OneLinePreview, Cases) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Runs of white space become one space and the ends are trimmed. The cut comes after 120
    // units, and the ellipsis is extra: 118 letters plus a two-unit character still fit whole, and
    // a space in place 120 is kept.
    const std::vector<Case> cases{
        {"  hello\r\n\tworld  ", "hello world"},
        {std::string(200, 'a'), std::string(120, 'a') + "\u2026"},
        {"", ""},
        {"\x01\x02 x\x7f\xC2\x85y", "x y"},
        {std::string(119, 'a') + " b", std::string(119, 'a') + " \u2026"},
        {std::string(118, 'a') + "\xF0\x9F\x98\x80z",
         std::string(118, 'a') + "\xF0\x9F\x98\x80\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captured_output::one_line_preview(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brelk::shell
