#pragma once

// A flow document and its .brelkflow text in either form.
//
//     auto doc = document::read_flow(text);      // Result<FlowDocument>
//     if (!doc) show(doc.error().message);      // "missing 'nodes'." ...
//     auto out = document::write_flow(*doc);     // same form as read; LF, final newline

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/dto.hpp"
#include "brelk/flow_engine/graph.hpp"
#include "brelk/flow_engine/timestamp.hpp"

namespace brelk::flow {

struct FlowMetadata {
    std::string id;  // trimmed, never blank
    std::optional<std::string> name;
    std::optional<std::string> description;
    Timestamp createdAt;
    Timestamp modifiedAt;

    friend bool operator==(const FlowMetadata&, const FlowMetadata&) = default;
};

// The form a document was read in, and is written back in.
enum class FlowFormat { yaml, json };

struct FlowDocument {
    FlowMetadata metadata;
    std::map<std::string, std::string, std::less<>> variables;
    GraphModel graph;
    FlowFormat format = FlowFormat::yaml;
    bool UiOmitted = false;  // at least one node and none carried a position

    friend bool operator==(const FlowDocument&, const FlowDocument&) = default;
};

}  // namespace brelk::flow

namespace brelk::flow::document {

// YAML texts above this size are refused by the reader and the writer.
inline constexpr std::size_t max_yaml_bytes = 1'048'576;

// The document of a whole .brelkflow text, or the one message that refuses it. Absent
// timestamps take `now`.
Result<FlowDocument> read_flow(std::string_view text, Timestamp now);
Result<FlowDocument> read_flow(std::string_view text);

// The text of the document in its form: UTF-8, LF line ends, a final newline.
Result<std::string> write_flow(const FlowDocument& document);

// The records the document is written from.
FlowDto to_dto(const FlowDocument& document);

}  // namespace brelk::flow::document
