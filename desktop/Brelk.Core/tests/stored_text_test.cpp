// The desktop's JSON flow files keep the bytes they were written with, for every text of the
// shared corpus as a variable's name and value.

#include <gtest/gtest.h>

#include <string>

#include "brelk/core/json_flow_codec.hpp"
#include "brelk/test_support/json_text_fixtures.hpp"

namespace brelk::core {
namespace {

TEST(StoredText, JsonFlowFileKeepsItsBytes) {
    auto variables = std::make_shared<TextMap>();
    int i = 0;
    for (const std::string& text : test_support::json_text_corpus()) {
        // Numbered first, so the names keep the corpus order.
        variables->emplace("t" + std::to_string(1000 + i++).substr(1) + text, text);
    }
    FlowDto dto;
    dto.SchemaVersion = "0.1";
    dto.Id = "texts";
    dto.Variables = variables;
    const auto written = JsonFlowCodec::Write(dto);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, test_support::stored_bytes("desktop-flow.json", *written));
}

}  // namespace
}  // namespace brelk::core
