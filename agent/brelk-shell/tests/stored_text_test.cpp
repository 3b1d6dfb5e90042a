// A command's captured output keeps the JSON text it was written with, held in memory and
// spilled to its file, for every valid text of the shared corpus (the stream decoder hands
// the capture nothing else).

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brelk::shell
