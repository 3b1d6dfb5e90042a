#pragma once

// A flow as the editor holds it: header, editable graph, variables, the text form it came
// in and whether its file carried node positions; and the conversion from and to the
// record tree of its file.
//
//     auto doc = FlowDocumentAssembler::ToDocument(dto, registry);   // checked and built
//     if (!doc) show(doc.error().Message());   // "Flow format error: missing 'nodes'."
//     FlowDto back = FlowDocumentAssembler::ToDto(*doc);            // sorted, fixed order

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brelk/core/flow_dto.hpp"
#include "brelk/core/flow_errors.hpp"
#include "brelk/core/graph_model.hpp"

namespace brelk::core {

enum class FlowFormat : std::int32_t { Json = 0, Yaml = 1 };

struct FlowMetadata {
    std::string Id;  // never empty in an assembled document
    std::optional<std::string> Name;
    std::optional<std::string> Description;
    DateTimeOffset CreatedAt;
    DateTimeOffset ModifiedAt;

    friend bool operator==(const FlowMetadata&, const FlowMetadata&) = default;
};

using VariableMap = std::map<std::string, std::string, OrdinalLess>;

struct FlowDocument {
    FlowMetadata Metadata;
    GraphModel Graph;
    VariableMap Variables;
    FlowFormat Format = FlowFormat::Yaml;
    // The file listed at least one node and none carried a position: lay the graph out.
    bool UiOmitted = false;
};

namespace FlowDocumentAssembler {

// Checks the record and builds the graph over the registry; the first problem refuses it.
// The result's form is Yaml (the text reader sets the form it detected).
std::expected<FlowDocument, FlowFormatException> ToDocument(
    const FlowDto& dto, std::shared_ptr<const NodeRegistry> registry);

// The document's record: variables by name (none when there are none), nodes by id with
// their parameters and positions, connections by their endpoints.
FlowDto ToDto(const FlowDocument& document);

}  // namespace FlowDocumentAssembler

}  // namespace brelk::core
