#include "flows/flow_run_nodes.hpp"

#include <fmt/format.h>

#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/document.hpp"

namespace brelk::host::flows {

namespace {

constexpr std::string_view kPreviewType = "output.preview";

const flow::NodeModel* flow_node(const FlowRunHeader& header, std::string_view node_id) {
    return header.document ? header.document->graph.node(node_id) : nullptr;
}

}  // namespace

std::string node_label(const FlowRunHeader& header, std::string_view node_id) {
    if (const flow::NodeModel* node = flow_node(header, node_id)) {
        if (auto title = flow::nodes::node_type_title(node->typeId)) {
            if (!header.repeated_kinds.contains(node->typeId)) return std::string(*title);
            return fmt::format("{} ({})", *title, node_id);
        }
    }
    return std::string(node_id);
}

std::set<std::string, std::less<>> repeated_kinds(const flow::FlowDocument& document) {
    std::set<std::string, std::less<>> seen, repeated;
    for (const auto& [id, node] : document.graph.nodes())
        if (!seen.insert(node.typeId).second) repeated.insert(node.typeId);
    return repeated;
}

bool is_preview(const FlowRunHeader& header, std::string_view node_id) {
    const flow::NodeModel* node = flow_node(header, node_id);
    return node != nullptr && node->typeId == kPreviewType;
}

void keep_shown_value(const FlowRunHeader& header, FlowOutputStore& store,
                      std::string_view node_id) {
    if (!is_preview(header, node_id)) return;
    for (const auto& [id, connection] : header.document->graph.connections()) {
        if (connection.toNode != node_id) continue;
        if (auto value = store.find(connection.fromNode, connection.fromPort))
            store.set(std::string(node_id), connection.toPort, std::move(*value));
    }
}

}  // namespace brelk::host::flows
