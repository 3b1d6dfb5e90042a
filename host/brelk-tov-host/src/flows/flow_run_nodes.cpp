#include "flows/flow_run_nodes.hpp"

#include "brelk/common/json.hpp"
#include "brelk/flow_engine/document.hpp"

namespace brelk::host::flows {

namespace {

const flow::NodeModel* flow_node(const FlowRunHeader& header, std::string_view node_id) {
    return header.document ? header.document->graph.node(node_id) : nullptr;
}

}  // namespace

std::string node_label(const FlowRunHeader& header, std::string_view node_id) {
    return flow::node_name(header.node_names, node_id);
}

std::optional<std::string> named_result_json(const FlowRunHeader& header,
                                             const std::optional<std::string>& result_json) {
    if (!result_json || header.node_names.empty()) return result_json;
    auto parsed = common::json::parse(*result_json);
    if (!parsed || !parsed->is_object()) return result_json;
    return common::json::dump(flow::named_result(*parsed, header.node_names));
}

bool is_preview(const FlowRunHeader& header, std::string_view node_id) {
    const flow::NodeModel* node = flow_node(header, node_id);
    return node != nullptr && node->typeId == flow::kPreviewType;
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
