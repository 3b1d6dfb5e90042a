// A flow document in its JSON form keeps the bytes it was written with, for every text of the
// shared corpus as a variable's name and value.

#include <gtest/gtest.h>

#include <string>

#include "brelk/flow_engine/document.hpp"
#include "brelk/test_support/json_text_fixtures.hpp"

namespace brelk::flow {
namespace {

TEST(StoredText, JsonFlowDocumentKeepsItsBytes) {
    FlowDocument doc;
    doc.format = FlowFormat::json;
    doc.metadata.id = "texts";
    int i = 0;
    for (const std::string& text : test_support::json_text_corpus()) {
        // Numbered first, so the names keep the corpus order.
        doc.variables.emplace("t" + std::to_string(1000 + i++).substr(1) + text, text);
    }
    const auto written = document::write_flow(doc);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, test_support::stored_bytes("flow-document.json", *written));
}

}  // namespace
}  // namespace brelk::flow
