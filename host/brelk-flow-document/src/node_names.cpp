/*
 * Gives nodes readable names, rewrites result keys with them and lists the nodes where a flow
 * ends. The GraphModel form of node_names() collects ids, types and labels and hands them to the
 * vector form, which numbers repeated names. The resulting map serves node_name() and
 * named_result().
 */
#include "brelk/flow_engine/node_names.hpp"

#include <algorithm>
#include <set>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/catalogue.hpp"

namespace brelk::flow {

namespace {

// Takes the trimmed label unless it is blank, then the title of the node type, and the id when
// neither exists.
std::string base_name(const NodeNaming& node) {
    if (node.label && !common::text::is_blank(*node.label))
        return std::string(common::text::trim(*node.label));
    if (auto title = nodes::node_type_title(node.type_id)) return std::string(*title);
    return node.id;
}

}  // namespace

NodeNames node_names(std::vector<NodeNaming> nodes) {
    // Numbering follows id order, so it does not depend on the order in which the caller lists the
    // nodes.
    std::ranges::sort(nodes, {}, &NodeNaming::id);
    std::vector<std::string> bases;
    bases.reserve(nodes.size());
    std::map<std::string, std::size_t, std::less<>> uses;
    for (const NodeNaming& node : nodes) {
        bases.push_back(base_name(node));
        // All names must be counted before any is numbered, since the first of several already
        // gets a number.
        ++uses[bases.back()];
    }
    NodeNames names;
    std::map<std::string, std::size_t, std::less<>> counted;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::string name = std::move(bases[i]);
        // Base names Sum, Sum, Log become "Sum 1", "Sum 2", "Log": a name used once stays bare.
        if (uses[name] > 1) {
            const std::size_t number = ++counted[name];
            name += ' ';
            name += std::to_string(number);
        }
        names.insert_or_assign(nodes[i].id, std::move(name));
    }
    return names;
}

NodeNames node_names(const GraphModel& graph) {
    std::vector<NodeNaming> nodes;
    nodes.reserve(graph.nodes().size());
    for (const auto& [id, node] : graph.nodes()) {
        std::optional<std::string> label;
        // A label parameter that is present but has no value counts as no label.
        if (const auto found = node.parameters.find("label");
            found != node.parameters.end() && found->second)
            label = *found->second;
        nodes.push_back({id, node.typeId, std::move(label)});
    }
    return node_names(std::move(nodes));
}

// An id missing from the map stands for itself.
std::string node_name(const NodeNames& names, std::string_view id) {
    const auto found = names.find(id);
    return found == names.end() ? std::string(id) : found->second;
}

nlohmann::json named_result(const nlohmann::json& result, const NodeNames& names) {
    // Only objects have keys to rename; other results are returned unchanged.
    if (!result.is_object()) return result;
    nlohmann::json named = nlohmann::json::object();
    for (const auto& [key, value] : result.items()) {
        std::string renamed = key;
        // Port names hold no dot; a node id may.
        if (const std::size_t dot = key.rfind('.'); dot != std::string::npos && dot > 0) {
            // Splitting at the last dot, "a.b.out" looks up node "a.b"; if that is named Sum, the
            // key becomes "Sum.out". Unknown ids keep their key.
            const auto found = names.find(std::string_view(key).substr(0, dot));
            if (found != names.end()) renamed = found->second + key.substr(dot);
        }
        // When two keys end up with the same name, the first one keeps it.
        if (!named.contains(renamed)) named[renamed] = value;
    }
    return named;
}

// An end is a node that no connection leaves; template references do not count here. Without
// previews, nodes of kPreviewType are left out. The ids come in graph order.
std::vector<std::string> open_ends(const GraphModel& graph, bool with_previews) {
    std::set<std::string_view> sources;
    for (const auto& [id, connection] : graph.connections()) sources.insert(connection.fromNode);
    std::vector<std::string> ends;
    for (const auto& [id, node] : graph.nodes()) {
        if (sources.contains(id)) continue;
        if (!with_previews && node.typeId == kPreviewType) continue;
        ends.push_back(id);
    }
    return ends;
}

}  // namespace brelk::flow
