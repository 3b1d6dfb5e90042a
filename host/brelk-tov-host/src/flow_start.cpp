/*
 * Prepares what a flow run needs before it starts: the parsed document, a display name, the
 * trigger source, the result nodes and the starting values. The functions keep no state and work
 * on the document that read_flow_source returns. run_arguments decides whether a caller's values
 * become node inputs, variables or both.
 */
#include "brelk/tov_host/flow_start.hpp"

#include <filesystem>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/execution_state.hpp"
#include "brelk/platform/atomic_file.hpp"

namespace brelk::host::flows {

namespace {

// The first flow.input node in id order, as the executor seeds it.
const flow::NodeModel* flow_input_node(const flow::FlowDocument& document) {
    for (const auto& [id, node] : document.graph.nodes()) {
        if (flow::nodes::is_flow_input(node.typeId)) return &node;
    }
    return nullptr;
}

void merge(FlowVariables& into, const std::optional<tov::codec::TextMap>& entries) {
    if (!entries) return;
    for (const auto& [name, value] : *entries) into.insert_or_assign(name, value);
}

}  // namespace

Result<flow::FlowDocument> read_flow_source(const std::string& path,
                                            const std::optional<std::string>& text) {
    // Given text wins over the file, even when empty, and is parsed as it stands; only bytes from
    // disk are first made valid UTF-8.
    if (text) return flow::document::read_flow(*text);
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return flow::document::read_flow(common::text::sanitize_utf8(*bytes));
}

std::string flow_name_of(const flow::FlowDocument& document, std::string_view path) {
    if (document.metadata.name && !common::text::is_blank(*document.metadata.name))
        return std::string(common::text::trim(*document.metadata.name));
    // With a blank name, "/x/daily.json" gives "daily"; a path without a stem gives "flow".
    std::string stem = std::filesystem::path(std::string(path)).stem().string();
    return stem.empty() ? "flow" : stem;
}

std::string trigger_source_of(const std::optional<std::string>& trigger_source) {
    if (!trigger_source || common::text::is_blank(*trigger_source)) return "manual";
    return std::string(common::text::trim(*trigger_source));
}

// Result nodes are those no connection starts from. For a to b to c the sources are a and b,
// leaving c; an unconnected node counts too.
std::set<std::string, std::less<>> result_node_ids(const flow::FlowDocument& document) {
    std::set<std::string, std::less<>> sources;
    for (const auto& [id, connection] : document.graph.connections()) sources.insert(connection.fromNode);
    std::set<std::string, std::less<>> terminal;
    for (const auto& [id, node] : document.graph.nodes()) {
        if (!sources.contains(id)) terminal.insert(id);
    }
    return terminal;
}

RunArguments run_arguments(const flow::FlowDocument& document, std::string_view trigger_source,
                           const std::optional<tov::codec::TextMap>& inputs,
                           const std::optional<tov::codec::TextMap>& variables) {
    RunArguments arguments;
    arguments.variables = document.variables;
    const bool has_inputs = inputs && !inputs->empty();
    const flow::NodeModel* entry = flow_input_node(document);
    const bool from_file = trigger_source == "file";
    if (has_inputs) {
        if (entry) {
            for (const auto& [name, value] : *inputs) {
                // For a "file" trigger, an input node with only the output "path" and the values
                // path and size, just path becomes an input, while both become variables below.
                // Other triggers pass every value as an input and add none to the variables.
                if (!from_file || entry->output(name) != nullptr) arguments.inputs.emplace(name, nlohmann::json(value));
            }
        }
        if (!entry || from_file) merge(arguments.variables, inputs);
    }
    // Merged last, so these override equal names from the document and the inputs.
    merge(arguments.variables, variables);
    return arguments;
}

}  // namespace brelk::host::flows
