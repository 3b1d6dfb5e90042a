// A command's captured output keeps the JSON text it was written with, held in memory and
// spilled to its file, for every valid text of the shared corpus (the stream decoder hands
// the capture nothing else).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelk/common/text.hpp"
#include "brelk/shell/captured_output.hpp"
#include "brelk/test_support/json_text_fixtures.hpp"
#include "test_support.hpp"

namespace brelk::shell {
namespace {

TEST(StoredText, CapturedOutputKeepsItsBytes) {
    testing::TempDir dir;
    std::string written;
    std::string all;
    for (const std::string& text : test_support::json_text_corpus()) {
        if (!common::text::is_valid_utf8(text)) continue;
        CapturedOutput capture(dir.path());
        ASSERT_TRUE(capture.push(text));
        ASSERT_TRUE(capture.write_json_string(written));
        written += '\n';
        all += text;
    }
    CapturedOutput spilled(dir.path());
    while (!spilled.spilled()) ASSERT_TRUE(spilled.push(all));
    ASSERT_TRUE(spilled.write_json_string(written));
    written += '\n';
    EXPECT_EQ(written, test_support::stored_bytes("captured-output.jsonl", written));
}

TEST(StoredText, CapturedBytesThatAreNotUtf8GiveValidJson) {
    testing::TempDir dir;
    const std::string bad = "a\xE2\x82 \xFF\xED\xA0\x80z";
    for (const std::size_t repeat : {std::size_t{1}, std::size_t{2000}}) {
        SCOPED_TRACE(repeat);
        CapturedOutput capture(dir.path());
        std::string pushed;
        for (std::size_t i = 0; i < repeat; ++i) {
            ASSERT_TRUE(capture.push(bad));
            pushed += bad;
        }
        EXPECT_EQ(capture.spilled(), repeat > 1);
        std::string json;
        ASSERT_TRUE(capture.write_json_string(json));
        const auto read = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(read.is_discarded());
        EXPECT_EQ(read, common::text::sanitize_utf8(pushed));
    }
}

}  // namespace
}  // namespace brelk::shell
