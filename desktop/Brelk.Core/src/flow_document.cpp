#include "brelk/core/flow_document.hpp"

#include <algorithm>
#include <array>

#include "brelk/common/text.hpp"

namespace brelk::core::FlowDocumentAssembler {
namespace {

// Types of the host's persistent triggers: never registered here.
constexpr std::array<std::string_view, 5> kTriggerSources{
    "trigger.timer", "trigger.manual", "trigger.http", "trigger.file", "git.trigger"};

bool is_variable_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

bool blank(const std::optional<std::string>& s) { return !s || common::text::is_blank(*s); }
bool blank(const std::string& s) { return common::text::is_blank(s); }

std::unexpected<FlowFormatException> document_refuse(const std::string& message) {
    return std::unexpected(FlowFormatException(message));
}

}  // namespace

std::expected<FlowDocument, FlowFormatException> ToDocument(
    const FlowDto& dto, std::shared_ptr<const NodeRegistry> registry) {
    if (blank(dto.SchemaVersion)) return document_refuse("missing 'schemaVersion'.");
    if (*dto.SchemaVersion != "0.1") {
        return document_refuse("unsupported schemaVersion '" + *dto.SchemaVersion +
                               "' (this build expects '0.1'). Migration is not supported.");
    }
    if (blank(dto.Id)) return document_refuse("missing flow 'id'.");
    if (!dto.Nodes) return document_refuse("missing 'nodes'.");
    if (!dto.Connections) return document_refuse("missing 'connections'.");

    VariableMap variables;
    if (dto.Variables) {
        for (const auto& [name, value] : *dto.Variables) {
            if (!is_variable_name(name)) {
                return document_refuse("variable name '" + name +
                                       "' is invalid: names must match [A-Za-z0-9_]+.");
            }
            if (!value) return document_refuse("variable '" + name + "' has a null value.");
            variables.emplace(name, *value);
        }
    }

    GraphModel graph(std::move(registry));
    for (const NodeDto& node : *dto.Nodes) {
        if (blank(node.Id)) return document_refuse("a node is missing 'id'.");
        if (blank(node.TypeId))
            return document_refuse("node '" + node.Id + "' is missing 'typeId'.");
        std::vector<GraphModel::ParameterEntry> entries;
        if (node.Parameters) entries.assign(node.Parameters->begin(), node.Parameters->end());
        const UiDto at = node.Ui.value_or(UiDto{});
        auto loaded = graph.LoadNode(node.Id, node.TypeId, at.X, at.Y, entries);
        if (loaded) continue;
        if (auto* format = std::get_if<FlowFormatException>(&loaded.error()))
            return std::unexpected(std::move(*format));
        const std::string registry_message = MessageOf(loaded.error());
        const Error cause = Error::not_found(registry_message);
        if (std::find(kTriggerSources.begin(), kTriggerSources.end(), node.TypeId) !=
            kTriggerSources.end()) {
            return std::unexpected(
                FlowFormatException("node '" + node.Id + "' uses trigger source '" + node.TypeId +
                                        "' \u2014 persistent triggers require the Brelk Runtime; "
                                        "this build runs one-shot flows only.",
                                    cause));
        }
        return std::unexpected(
            FlowFormatException("node '" + node.Id + "': " + registry_message, cause));
    }

    for (const ConnectionDto& c : *dto.Connections) {
        if (blank(c.Id)) return document_refuse("a connection is missing 'id'.");
        if (blank(c.FromNode) || blank(c.FromPort) || blank(c.ToNode) || blank(c.ToPort)) {
            return document_refuse("connection '" + c.Id + "' is missing an endpoint field.");
        }
        auto loaded =
            graph.LoadConnection(c.Id, c.FromNode, c.FromPort, c.ToNode, c.ToPort, c.Capacity);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
    }

    const bool ui_omitted =
        !dto.Nodes->empty() && std::none_of(dto.Nodes->begin(), dto.Nodes->end(),
                                            [](const NodeDto& n) { return n.Ui.has_value(); });
    return FlowDocument{
        FlowMetadata{*dto.Id, dto.Name, dto.Description, dto.CreatedAt, dto.ModifiedAt},
        std::move(graph), std::move(variables), FlowFormat::Yaml, ui_omitted};
}

FlowDto ToDto(const FlowDocument& document) {
    FlowDto dto;
    dto.SchemaVersion = "0.1";
    dto.Id = document.Metadata.Id;
    dto.Name = document.Metadata.Name;
    dto.Description = document.Metadata.Description;
    dto.CreatedAt = document.Metadata.CreatedAt;
    dto.ModifiedAt = document.Metadata.ModifiedAt;
    if (!document.Variables.empty()) {
        TextMap variables;
        for (const auto& [name, value] : document.Variables) variables.emplace(name, value);
        dto.Variables = std::make_shared<const TextMap>(std::move(variables));
    }
    std::vector<NodeDto> nodes;  // the graph's map is in ordinal id order
    for (const auto& [id, node] : document.Graph.Nodes()) {
        TextMap parameters(node->Parameters().begin(), node->Parameters().end());
        nodes.push_back(NodeDto{id, node->TypeId(),
                                std::make_shared<const TextMap>(std::move(parameters)),
                                UiDto{node->X(), node->Y()}});
    }
    dto.Nodes = MakeList(std::move(nodes));
    std::vector<ConnectionDto> connections;
    for (const auto& [id, c] : document.Graph.Connections()) {
        connections.push_back(
            ConnectionDto{c.Id, c.FromNode, c.FromPort, c.ToNode, c.ToPort, c.Capacity});
    }
    std::stable_sort(
        connections.begin(), connections.end(), [](const ConnectionDto& a, const ConnectionDto& b) {
            for (const auto& [x, y] :
                 {std::pair{&a.FromNode, &b.FromNode}, std::pair{&a.FromPort, &b.FromPort},
                  std::pair{&a.ToNode, &b.ToNode}, std::pair{&a.ToPort, &b.ToPort}}) {
                if (const int c = CompareOrdinal(*x, *y); c != 0) return c < 0;
            }
            return false;
        });
    dto.Connections = MakeList(std::move(connections));
    return dto;
}

}  // namespace brelk::core::FlowDocumentAssembler
