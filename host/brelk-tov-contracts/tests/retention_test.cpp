/*
 * Checks how the session retention setting, a number of days, is loaded from a JSON file in a
 * temporary folder. A missing file gives 90 days, while a file that is present but cannot be read
 * or understood gives 0, which turns retention off. Each test writes the file and then loads it
 * from the path, so parsing and file handling are checked together.
 */
#include "brelk/tov_contracts/retention.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::tov {
namespace {

using test_support::TempDir;
using test_support::write_text;

TEST(SessionRetention, MissingFileKeepsNinetyDays) {
    TempDir tmp("brelk-retention");
    EXPECT_EQ(SessionRetention::load(tmp / "retention.json").days, 90);
}

TEST(SessionRetention, FileContents) {
    // The record may be an object or a one-element array, and the key may be "days" or "Days".
    // 4294967326 is 2^32 + 30, so a reader that cut it to 32 bits would wrongly get the allowed
    // value 30.
    const std::vector<std::pair<std::string_view, int>> cases = {
        {R"({"days":30})", 30},
        {R"({"Days":365})", 365},
        {R"({"days":7,"other":{"x":[1,2]}})", 7},
        {"\xEF\xBB\xBF{\"days\":90}", 90},
        {R"( { "days" : 0 } )", 0},
        {R"([30])", 30},
        {R"({"days":14})", 0},  // not a choice: retention off
        {R"({"days":-7})", 0},
        {R"({"days":4294967326})", 0},
        {R"({"days":30.0})", 0},  // an integer is required
        {R"({"days":"30"})", 0},
        {R"({"days":null})", 0},
        {R"({"days":30,"Days":30})", 0},  // named twice
        {R"({"days":30,"days":30})", 0},
        {R"({"DAYS":30})", 0},  // unknown key: days reads as 0
        {R"({})", 0},
        {R"([30,1])", 0},
        {R"({"days":30} x)", 0},
        {R"({"days":30)", 0},
        {"", 0},
        {"30", 0},
    };
    TempDir tmp("brelk-retention");
    for (const auto& [text, days] : cases) {
        write_text(tmp / "retention.json", text);
        EXPECT_EQ(SessionRetention::load(tmp / "retention.json").days, days) << text;
    }
}

TEST(SessionRetention, NestingIsLimitedTo128Levels) {
    TempDir tmp("brelk-retention");
    const auto nested = [](int levels) {
        // The record is the first level; the unknown key holds the rest.
        return R"({"days":30,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
               "}";
    };
    // 128 levels are the object plus 127 nested arrays; one more makes the whole file invalid,
    // although its days value is fine.
    write_text(tmp / "retention.json", nested(128));
    EXPECT_EQ(SessionRetention::load(tmp / "retention.json").days, 30);
    write_text(tmp / "retention.json", nested(129));
    EXPECT_EQ(SessionRetention::load(tmp / "retention.json").days, 0);
}

TEST(SessionRetention, UnreadableFileTurnsRetentionOff) {
    TempDir tmp("brelk-retention");
    // A directory at the path exists but cannot be read as text, so the default of 90 must not
    // apply.
    std::filesystem::create_directory(tmp / "retention.json");
    EXPECT_EQ(SessionRetention::load(tmp / "retention.json").days, 0);
}

TEST(SessionRetention, AllowedValues) {
    for (const int days : {0, 7, 30, 90, 365}) EXPECT_TRUE(SessionRetention::allowed(days)) << days;
    for (const int days : {-1, 1, 14, 60, 180, 366})
        EXPECT_FALSE(SessionRetention::allowed(days)) << days;
}

}  // namespace
}  // namespace brelk::tov
