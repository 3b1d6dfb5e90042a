#include "brelk/flow_engine/validation.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::validation {
namespace {

using Diagnostics = std::vector<FlowDiagnostic>;

void add(Diagnostics& out, std::string code, std::string message,
         std::optional<std::string> node = std::nullopt,
         std::optional<std::string> port = std::nullopt) {
    out.push_back({std::move(code), std::move(message), std::move(node), std::move(port),
                   FlowDiagnostic::Severity::error});
}

std::string quoted_ref(const TemplateRef& ref) { return "'{{" + ref.raw + "}}'"; }

std::string_view parameter_or(const NodeModel& node, std::string_view name,
                              std::string_view fallback) {
    const auto it = node.parameters.find(name);
    if (it == node.parameters.end() || !it->second) return fallback;
    return *it->second;
}

// What one walk over the nodes gathers for the checks that follow it.
struct NodeFacts {
    // The nodes by id, and their models, in the graph's node order.
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::vector<const NodeModel*> models;
    // Node-output references by the position of the node whose parameters hold them.
    std::vector<std::pair<std::uint32_t, TemplateRef>> references;
    std::map<std::string, std::vector<std::string>> openers;
    std::map<std::string, std::vector<std::string>> closers;
    std::size_t entries = 0;
    std::size_t results = 0;

    std::optional<std::uint32_t> position(std::string_view id) const {
        const auto found = index.find(id);
        if (found == index.end()) return std::nullopt;
        return found->second;
    }
};

// Reports the secret and malformed references of a node; keeps its node-output ones.
void scan_templates(const NodeModel& node, std::uint32_t position, NodeFacts& facts,
                    Diagnostics& out) {
    for (const auto& [name, value] : node.parameters) {
        if (!value) continue;
        for (TemplateRef& ref : templates::scan_references(*value)) {
            switch (ref.kind) {
                case TemplateRef::Kind::variable:
                    break;
                case TemplateRef::Kind::secret:
                    add(out, "BRELK008",
                        "Forbidden template reference " + quoted_ref(ref) +
                            ": secrets cannot be substituted into parameters; use a credentialRef.",
                        node.id);
                    break;
                case TemplateRef::Kind::malformed:
                    add(out, "BRELK008",
                        "Malformed template reference " + quoted_ref(ref) +
                            ": expected '{{nodeId.portName}}' or '{{var.NAME}}'.",
                        node.id);
                    break;
                case TemplateRef::Kind::node_output:
                    facts.references.emplace_back(position, std::move(ref));
                    break;
            }
        }
    }
}

void note_scope(const NodeModel& node, NodeFacts& facts) {
    const bool opener = node.typeId == "process.start" || node.typeId == "container.service.start";
    const bool closer = node.typeId == "process.kill" || node.typeId == "container.service.stop";
    if (!opener && !closer) return;
    const auto it = node.parameters.find(opener ? "scopeId" : "closesScope");
    if (it == node.parameters.end() || !it->second) return;
    const std::string_view scope = common::text::trim(*it->second);
    if (scope.empty()) return;
    (opener ? facts.openers : facts.closers)[std::string(scope)].push_back(node.id);
}

NodeFacts gather(const GraphModel& graph, Diagnostics& out) {
    NodeFacts facts;
    facts.index.reserve(graph.nodes().size());
    facts.models.reserve(graph.nodes().size());
    for (const auto& [id, node] : graph.nodes()) {
        const auto position = static_cast<std::uint32_t>(facts.models.size());
        facts.index.emplace(id, position);
        facts.models.push_back(&node);
        scan_templates(node, position, facts, out);
        note_scope(node, facts);
        facts.entries += node.typeId == "flow.input" ? 1 : 0;
        facts.results += node.typeId == "flow.result" ? 1 : 0;
    }
    return facts;
}

void check_reference_targets(const NodeFacts& facts, Diagnostics& out) {
    for (const auto& [position, ref] : facts.references) {
        const std::string& id = facts.models[position]->id;
        const auto target = facts.position(*ref.first);
        if (!target) {
            add(out, "BRELK008",
                "Template reference " + quoted_ref(ref) + " points to unknown node '" + *ref.first +
                    "'.",
                id);
        } else if (!facts.models[*target]->output(*ref.second)) {
            add(out, "BRELK008",
                "Template reference " + quoted_ref(ref) + ": node '" + *ref.first +
                    "' has no output port '" + *ref.second + "'.",
                id);
        }
    }
}

// Capacities, then Kahn's algorithm over connections (not into loop-back inputs) and
// template edges, on the nodes' positions in the graph's node order.
void check_connections(const GraphModel& graph, const NodeFacts& facts, Diagnostics& out) {
    const std::size_t count = facts.models.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    edges.reserve(graph.connections().size() + facts.references.size());
    for (const auto& [id, c] : graph.connections()) {
        if (c.capacity && *c.capacity <= 0) {
            add(out, "BRELK007",
                "Edge " + id + " capacity must be > 0 (was " + std::to_string(*c.capacity) + ").");
        }
        const auto from = facts.position(c.fromNode);
        const auto to = facts.position(c.toNode);
        if (!from || !to) continue;
        const PortDescriptor* input = facts.models[*to]->input(c.toPort);
        if (input && input->AcceptsBackEdge) continue;
        edges.emplace_back(*from, *to);
    }
    for (const auto& [position, ref] : facts.references) {
        if (const auto source = facts.position(*ref.first)) edges.emplace_back(*source, position);
    }
    // Successors of every node in one array, each node's run starting at first[node].
    std::vector<std::uint32_t> first(count + 1, 0);
    std::vector<std::uint32_t> in_degree(count, 0);
    for (const auto& [from, to] : edges) {
        ++first[from + 1];
        ++in_degree[to];
    }
    for (std::size_t node = 0; node < count; ++node) first[node + 1] += first[node];
    std::vector<std::uint32_t> successors(edges.size());
    std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
    for (const auto& [from, to] : edges) successors[filled[from]++] = to;

    std::vector<std::uint32_t> ready;
    for (std::uint32_t node = 0; node < count; ++node) {
        if (in_degree[node] == 0) ready.push_back(node);
    }
    std::size_t removed = 0;
    while (!ready.empty()) {
        const std::uint32_t node = ready.back();
        ready.pop_back();
        ++removed;
        for (std::uint32_t at = first[node]; at < first[node + 1]; ++at) {
            if (--in_degree[successors[at]] == 0) ready.push_back(successors[at]);
        }
    }
    if (removed < count) add(out, "BRELK001", "Graph contains a cycle.");
}

void check_scopes(const NodeFacts& facts, Diagnostics& out) {
    const auto& openers = facts.openers;
    const auto& closers = facts.closers;
    for (const auto& [scope, nodes] : openers) {
        if (nodes.size() > 1)
            add(out, "BRELK011", "Duplicate scope opener for scopeId '" + scope + "'.",
                nodes.front());
        if (!closers.contains(scope))
            add(out, "BRELK012", "Scope '" + scope + "' has no matching close node.",
                nodes.front());
    }
    for (const auto& [scope, nodes] : closers) {
        if (nodes.size() > 1)
            add(out, "BRELK013", "Duplicate scope closer for scopeId '" + scope + "'.",
                nodes.front());
        if (!openers.contains(scope)) {
            add(out, "BRELK014", "Scope closer '" + scope + "' has no matching open node.",
                nodes.front());
        }
    }
}

// Lines of a declaration list, numbered from 1; a CR just before the LF is not part of a line.
template <class F>
void for_each_declaration(std::string_view text, F f) {
    std::size_t number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        ++number;
        const std::string_view trimmed = common::text::trim(line);
        if (!trimmed.empty()) f(number, trimmed);
        start = end + 1;
    }
}

void check_declarations(const NodeModel& node, std::string_view parameter, std::string_view what,
                        bool allow_optional, Diagnostics& out) {
    std::set<std::string, std::less<>> seen;
    for_each_declaration(parameter_or(node, parameter, ""), [&](std::size_t number,
                                                                std::string_view line) {
        const auto declaration = templates::parse_typed_name(line);
        if (!declaration || (!allow_optional && !declaration->required)) {
            add(out, "BRELK021",
                "Invalid " + std::string(what) + " declaration on line " + std::to_string(number) +
                    ": '" + std::string(line) + "'. Expected name:Type.",
                node.id);
            return;
        }
        if (!seen.insert(declaration->name).second) {
            add(out, "BRELK021",
                "Duplicate " + std::string(what) + " declaration on line " +
                    std::to_string(number) + ": '" + declaration->name + "'.",
                node.id, declaration->name);
        }
    });
}

void check_result_node(const GraphModel& graph, const NodeModel& node, Diagnostics& out) {
    check_declarations(node, "fields", "fields", false, out);
    const std::string_view policy = parameter_or(node, "policy", "all");
    if (policy != "all" && policy != "any") {
        add(out, "BRELK022", "Invalid flow.result policy '" + std::string(policy) + "'.", node.id);
    }
    const std::string_view shape = parameter_or(node, "shape", "object");
    if (shape != "object" && shape != "list") {
        add(out, "BRELK022", "Invalid flow.result shape '" + std::string(shape) + "'.", node.id);
    }
    if (shape == "list") {
        const std::string_view count_text = parameter_or(node, "inputCount", "");
        const auto count = number_text::parse_int32(count_text);
        if (!count || *count < 1 || *count > 64) {
            add(out, "BRELK022",
                "flow.result inputCount must be between 1 and 64 (was '" + std::string(count_text) +
                    "').",
                node.id);
        }
    }
    std::set<std::string_view> connected;
    for (const auto& [id, c] : graph.connections()) {
        if (c.fromNode == node.id) {
            add(out, "BRELK023", "No graph connection may consume an official flow result output.",
                node.id, c.fromPort);
        }
        if (c.toNode == node.id) connected.insert(c.toPort);
    }
    if (policy == "all") {
        for (const auto& input : node.inputs) {
            if (!connected.contains(input.Name)) {
                add(out, "BRELK023",
                    "flow.result policy=all input '" + input.Name + "' is not connected.", node.id,
                    input.Name);
            }
        }
    } else if (policy == "any" && connected.empty()) {
        add(out, "BRELK023", "flow.result policy=any requires at least one connected input.",
            node.id);
    }
}

void check_contract(const GraphModel& graph, const NodeFacts& facts, Diagnostics& out) {
    const std::size_t entries = facts.entries;
    const std::size_t results = facts.results;
    if (entries == 0 && results == 0) return;
    if (entries != 1 || results != 1) {
        add(out, "BRELK020",
            "A contracted flow requires exactly one flow entry and one flow result (found " +
                std::to_string(entries) + " entry, " + std::to_string(results) + " result).");
    }
    for (const NodeModel* node : facts.models) {
        if (node->typeId == "flow.input")
            check_declarations(*node, "artifacts", "artifacts", true, out);
    }
    for (const NodeModel* node : facts.models) {
        if (node->typeId == "flow.result") check_result_node(graph, *node, out);
    }
    for (const auto& [position, ref] : facts.references) {
        const auto target = facts.position(*ref.first);
        if (target && facts.models[*target]->typeId == "flow.result") {
            add(out, "BRELK023",
                "Template reference " + quoted_ref(ref) + " consumes the official result boundary.",
                facts.models[position]->id, *ref.second);
        }
    }
}

}  // namespace

std::vector<FlowDiagnostic> validate_flow(const FlowDocument& document) {
    const GraphModel& graph = document.graph;
    Diagnostics out;
    // One walk over the nodes, one over the connections; the order of the findings does
    // not matter, they are sorted below.
    const NodeFacts facts = gather(graph, out);
    check_reference_targets(facts, out);
    check_connections(graph, facts, out);
    check_scopes(facts, out);
    check_contract(graph, facts, out);
    std::stable_sort(out.begin(), out.end(), [](const FlowDiagnostic& a, const FlowDiagnostic& b) {
        const std::string_view an = a.nodeId ? std::string_view(*a.nodeId) : std::string_view();
        const std::string_view bn = b.nodeId ? std::string_view(*b.nodeId) : std::string_view();
        const std::string_view ap = a.port ? std::string_view(*a.port) : std::string_view();
        const std::string_view bp = b.port ? std::string_view(*b.port) : std::string_view();
        return std::tie(an, ap, a.code, a.message) < std::tie(bn, bp, b.code, b.message);
    });
    return out;
}

}  // namespace brelk::flow::validation
