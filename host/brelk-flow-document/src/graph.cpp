/*
 * Builds a flow's graph of nodes and connections, refusing unknown types or parameters, duplicate
 * ids, unsuitable ports, a second connection into one input, and cycles except through loop-back
 * inputs. Nodes must be added before the connections that name them. Two maps own the data; beside
 * them an index of slots, a hash table from id to slot, marks for fed inputs and edge lists serve
 * the lookups and checks. Copying a graph rebuilds this index, while moving carries it over.
 */
#include "brelk/flow_engine/graph.hpp"

#include <algorithm>
#include <unordered_map>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/ports.hpp"

namespace brelk::flow {
namespace {

bool is_trigger_source(std::string_view typeId) {
    return typeId == "trigger.timer" || typeId == "trigger.manual" || typeId == "trigger.http" ||
           typeId == "trigger.file" || typeId == "git.trigger";
}

std::unexpected<Error> refuse(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

std::string graph_quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Returns the first port of that name, or null. The pointer goes into the given vector, so callers
// can derive an index from it, and it is valid only while the vector is unchanged.
const PortDescriptor* find_port(const std::vector<PortDescriptor>& ports, std::string_view name) {
    for (const auto& port : ports) {
        if (port.Name == name) return &port;
    }
    return nullptr;
}

// Equal kinds fit, a json input takes an output of whatever kind, and a json output may also feed
// a text input. The remaining pairs are refused.
bool kinds_compatible(PortKind out, PortKind in) {
    return out == in || in == PortKind::json || (out == PortKind::json && in == PortKind::text);
}

// What a node of a type starts with: its declared parameters at their defaults and, for a
// type whose ports do not follow its parameters, its ports.
struct TypeDefaults {
    ParameterMap parameters;
    // Both lists are set or both are unset; unset makes add_node work out the ports from the
    // node's own parameters.
    std::optional<std::vector<PortDescriptor>> inputs;
    std::optional<std::vector<PortDescriptor>> outputs;
};

using TypeTable = std::unordered_map<std::string_view, TypeDefaults>;

// The keys are views, so the texts behind node_type_ids() must live as long as the table, which
// defaults_of keeps in a static. A failed catalogue lookup throws from value().
TypeTable type_table() {
    TypeTable table;
    for (const std::string_view type : nodes::node_type_ids()) {
        TypeDefaults& defaults = table[type];
        std::vector<ParameterSpec> specs = nodes::default_parameters(type).value();
        for (ParameterSpec& spec : specs)
            defaults.parameters.emplace(std::move(spec.Name), std::move(spec.Default));
        if (nodes::ports_follow_parameters(type)) continue;
        defaults.inputs = nodes::default_input_ports(type, defaults.parameters).value();
        defaults.outputs = nodes::default_output_ports(type, defaults.parameters).value();
    }
    return table;
}

// The defaults of a known type, built once; nothing for any other text.
const TypeDefaults* defaults_of(std::string_view typeId) {
    static const TypeTable table = type_table();
    const auto it = table.find(typeId);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

const PortDescriptor* NodeModel::input(std::string_view name) const {
    return find_port(inputs, name);
}
const PortDescriptor* NodeModel::output(std::string_view name) const {
    return find_port(outputs, name);
}

// The checks come first and the insertion last, so a refused node leaves the graph as it was.
Status GraphModel::add_node(std::string id, std::string typeId,
                            const std::optional<ParameterMap>& parameters,
                            std::optional<Position> position) {
    if (common::text::is_blank(id)) return refuse("a node is missing 'id'.");
    if (common::text::is_blank(typeId))
        return refuse("node " + graph_quoted(id) + " is missing 'typeId'.");
    const TypeDefaults* defaults = defaults_of(typeId);
    if (!defaults) {
        if (is_trigger_source(typeId)) {
            return refuse("node " + graph_quoted(id) + " uses trigger source " +
                          graph_quoted(typeId) +
                          " \u2014 persistent triggers require the Brelk Runtime; this build runs "
                          "one-shot flows only.");
        }
        return refuse("node " + graph_quoted(id) + ": unknown node type " + graph_quoted(typeId) +
                      ".");
    }
    if (id == "var" || id == "secret") {
        return refuse("node id " + graph_quoted(id) + " is reserved (it collides with the {{" + id +
                      ".\u2026}} template namespace).");
    }
    // Where the node goes: the same place tells whether its id is taken.
    const auto place = nodes_.lower_bound(id);
    if (place != nodes_.end() && place->first == id)
        return refuse("duplicate node id " + graph_quoted(id) + ".");

    NodeModel node;
    // Starts from a copy of the full defaults, so declared parameters are present even if the
    // caller gives none, and a name not found here is unknown to the type.
    node.parameters = defaults->parameters;
    if (parameters) {
        for (const auto& [name, value] : *parameters) {
            const auto it = node.parameters.find(name);
            if (it == node.parameters.end()) {
                return refuse("node " + graph_quoted(id) + " (" + typeId + "): unknown parameter " +
                              graph_quoted(name) + ".");
            }
            it->second = value;
        }
    }
    if (defaults->inputs && defaults->outputs) {
        node.inputs = *defaults->inputs;
        node.outputs = *defaults->outputs;
    } else {
        // Must follow the overrides above, since these ports depend on the final parameter values.
        auto inputs = nodes::default_input_ports(typeId, node.parameters);
        if (!inputs) return std::unexpected(inputs.error());
        auto outputs = nodes::default_output_ports(typeId, node.parameters);
        if (!outputs) return std::unexpected(outputs.error());
        node.inputs = std::move(*inputs);
        node.outputs = std::move(*outputs);
    }
    node.position = position.value_or(Position{});
    node.id = id;
    node.typeId = std::move(typeId);
    const auto added = nodes_.emplace_hint(place, std::move(id), std::move(node));
    // The slot keeps a pointer to the node, so it is made from the one stored in the map, not the
    // local one.
    add_slot(added->second);
    return {};
}

Status GraphModel::add_connection(std::string id, std::string fromNode, std::string fromPort,
                                  std::string toNode, std::string toPort,
                                  std::optional<std::int32_t> capacity) {
    using common::text::is_blank;
    if (is_blank(id)) return refuse("a connection is missing 'id'.");
    // The connection's name is built only for a refusal.
    const auto name = [&id] { return "connection " + graph_quoted(id); };
    if (is_blank(fromNode) || is_blank(fromPort) || is_blank(toNode) || is_blank(toPort)) {
        return refuse(name() + " is missing an endpoint field.");
    }
    const auto place = connections_.lower_bound(id);
    if (place != connections_.end() && place->first == id)
        return refuse("duplicate connection id " + graph_quoted(id) + ".");
    const auto from = find_slot(fromNode);
    const auto to = find_slot(toNode);
    if (!from || !to) {
        return refuse(name() + ": endpoint node not found (" + graph_quoted(fromNode) + " -> " +
                      graph_quoted(toNode) + ").");
    }
    const PortDescriptor* out = slots_[*from].node->output(fromPort);
    const std::vector<PortDescriptor>& inputs = slots_[*to].node->inputs;
    const PortDescriptor* in = find_port(inputs, toPort);
    if (!out || !in) {
        return refuse(name() + ": port not found (output " + graph_quoted(fromPort) + " on " +
                      graph_quoted(fromNode) + ", input " + graph_quoted(toPort) + " on " +
                      graph_quoted(toNode) + ").");
    }
    if (!kinds_compatible(out->Kind, in->Kind)) {
        return refuse(name() + ": incompatible port kinds (" +
                      graph_quoted(fromNode + "." + fromPort) + " -> " +
                      graph_quoted(toNode + "." + toPort) + ").");
    }
    // Applies to loop-back inputs too, because it comes before their exemption from the cycle
    // test.
    if (*from == *to) return refuse(name() + ": self-loop on node " + graph_quoted(fromNode) + ".");
    // The port pointer lies inside inputs, so the difference is its index: the third input gives
    // 2.
    const auto input = static_cast<std::size_t>(in - inputs.data());
    if (feeds(*to, input)) {
        return refuse(name() + ": input " + graph_quoted(toNode + "." + toPort) +
                      " already has an inbound connection.");
    }
    const bool into_loop_back = in->AcceptsBackEdge;
    // The new edge closes a cycle when its source can already be reached from its target. With a
    // -> b and b -> c present, adding c -> a asks whether a reaches c, which it does, so it is
    // refused. Loop-back inputs skip this search.
    if (!into_loop_back && reaches(*to, *from)) {
        return refuse(name() + ": would create a cycle (" + graph_quoted(fromNode) + " -> " +
                      graph_quoted(toNode) + ").");
    }

    // Past the last refusal. The index is updated so that later calls see this input as taken and
    // this edge in their cycle searches.
    feed(*to, input);
    add_edge(*from, *to, into_loop_back);
    // The id is copied into the record here because the next statement moves it into the map's
    // key.
    ConnectionModel connection{
        id,      std::move(fromNode), std::move(fromPort), std::move(toNode), std::move(toPort),
        capacity};
    connections_.emplace_hint(place, std::move(id), std::move(connection));
    return {};
}

GraphModel::GraphModel(const GraphModel& other)
    : nodes_(other.nodes_), connections_(other.connections_) {
    // The other graph's slots point at nodes in its own map, so the index is built anew instead of
    // copied.
    rebuild_index();
}

GraphModel& GraphModel::operator=(const GraphModel& other) {
    if (this != &other) {
        // The copy is completed before this graph is touched, so an exception while copying leaves
        // it unchanged.
        GraphModel copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The maps hand over their nodes, so the slots still point at them; the source is left empty.
GraphModel::GraphModel(GraphModel&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      connections_(std::move(other.connections_)),
      slots_(std::move(other.slots_)),
      table_(std::move(other.table_)),
      edges_(std::move(other.edges_)),
      fed_beyond_(std::move(other.fed_beyond_)),
      seen_(std::move(other.seen_)),
      walk_(std::exchange(other.walk_, 0)) {
    other.clear();
}

// Maps and index move together, which keeps slot pointers matched to their nodes. Without the self
// test, the final clear() would wipe the graph itself.
GraphModel& GraphModel::operator=(GraphModel&& other) noexcept {
    if (this != &other) {
        nodes_ = std::move(other.nodes_);
        connections_ = std::move(other.connections_);
        slots_ = std::move(other.slots_);
        table_ = std::move(other.table_);
        edges_ = std::move(other.edges_);
        fed_beyond_ = std::move(other.fed_beyond_);
        seen_ = std::move(other.seen_);
        walk_ = std::exchange(other.walk_, 0);
        other.clear();
    }
    return *this;
}

void GraphModel::clear() noexcept {
    nodes_.clear();
    connections_.clear();
    clear_index();
}

void GraphModel::clear_index() noexcept {
    slots_.clear();
    table_.clear();
    edges_.clear();
    fed_beyond_.clear();
    seen_.clear();
    // The counter may restart only because seen_ is emptied as well; an old mark could otherwise
    // equal a later walk number.
    walk_ = 0;
}

// The tables of a copy: a slot for each node, then each connection's input and edge.
void GraphModel::rebuild_index() {
    clear_index();
    slots_.reserve(nodes_.size());
    // Slots are numbered in the map's order here, not in the order of insertion, so slot numbers
    // need not match those of the source graph.
    for (auto& [id, node] : nodes_) add_slot(node);
    edges_.reserve(connections_.size());
    for (const auto& [id, c] : connections_) {
        const auto from = find_slot(c.fromNode);
        const auto to = find_slot(c.toNode);
        if (!from || !to) continue;
        const std::vector<PortDescriptor>& inputs = slots_[*to].node->inputs;
        const PortDescriptor* in = find_port(inputs, c.toPort);
        if (!in) continue;
        feed(*to, static_cast<std::size_t>(in - inputs.data()));
        add_edge(*from, *to, in->AcceptsBackEdge);
    }
}

// Open addressing with linear probing. A table entry is the slot number plus one, so that 0 can
// mean a free place: entry 5 stands for slot 4.
std::optional<std::uint32_t> GraphModel::find_slot(std::string_view id) const {
    // An empty table has nothing to probe, and size() - 1 would wrap around to a huge mask.
    if (table_.empty()) return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t entry = table_[at];
        // A free place ends the search, because add_slot would have put this id there at the
        // latest.
        if (entry == 0) return std::nullopt;
        const Slot& slot = slots_[entry - 1];
        if (slot.hash == hash && slot.node->id == id) return entry - 1;
    }
}

void GraphModel::add_slot(NodeModel& node) {
    // At most half the places are taken, so every probe ends at a free one.
    if ((slots_.size() + 1) * 2 > table_.size()) grow_table();
    // The hash is kept in the slot, so a node's id must not change afterwards or find_slot would
    // miss it.
    const std::size_t hash = std::hash<std::string_view>{}(node.id);
    const std::size_t mask = table_.size() - 1;
    std::size_t at = hash & mask;
    while (table_[at] != 0) at = (at + 1) & mask;
    slots_.push_back(Slot{&node, hash, no_edge, 0});
    // After the push, the size equals the new slot's number plus one, the form find_slot expects.
    table_[at] = static_cast<std::uint32_t>(slots_.size());
}

// The size starts at 16 and doubles, staying a power of two so that hash & mask works as a
// remainder. With 8 slots in 16 places, a ninth gives 18 > 16 and the table grows to 32. Slot
// numbers do not change.
void GraphModel::grow_table() {
    std::vector<std::uint32_t> table(std::max<std::size_t>(16, table_.size() * 2), 0);
    const std::size_t mask = table.size() - 1;
    for (std::uint32_t entry : table_) {
        if (entry == 0) continue;
        std::size_t at = slots_[entry - 1].hash & mask;
        while (table[at] != 0) at = (at + 1) & mask;
        table[at] = entry;
    }
    table_ = std::move(table);
}

// A node's first 64 inputs are bits in its slot; later ones are in a set keyed by the slot in the
// upper 32 bits and the input in the lower. Slot 3, input 70 becomes (3 << 32) | 70. feed must use
// the same split.
bool GraphModel::feeds(std::uint32_t slot, std::size_t input) const {
    if (input < 64) return (slots_[slot].fed >> input) & 1U;
    return fed_beyond_.contains((std::uint64_t{slot} << 32) | input);
}

void GraphModel::feed(std::uint32_t slot, std::size_t input) {
    if (input < 64) {
        slots_[slot].fed |= std::uint64_t{1} << input;
    } else {
        fed_beyond_.insert((std::uint64_t{slot} << 32) | input);
    }
}

// Puts the edge at the head of its source's linked list. If edges 0 and 4 leave one node,
// first_out is 4, edge 4 leads to edge 0, and edge 0 ends with no_edge.
void GraphModel::add_edge(std::uint32_t from, std::uint32_t to, bool into_loop_back) {
    edges_.push_back(Edge{to, slots_[from].first_out, into_loop_back});
    slots_[from].first_out = static_cast<std::uint32_t>(edges_.size() - 1);
}

// Depth-first search on an explicit stack along accepted connections, not following
// connections into loop-back inputs.
bool GraphModel::reaches(std::uint32_t from, std::uint32_t target) {
    if (from == target) return true;
    // A node with no connections out of it yet (every new node of a chain written in order)
    // reaches nothing else.
    if (slots_[from].first_out == no_edge) return false;
    if (seen_.size() < slots_.size()) seen_.resize(slots_.size(), 0);
    // A fresh walk number makes the marks of earlier searches stale without clearing them. If the
    // counter wraps to 0, the marks are wiped and counting restarts at 1, since 0 means not
    // visited.
    if (++walk_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        walk_ = 1;
    }
    std::vector<std::uint32_t> stack{from};
    seen_[from] = walk_;
    while (!stack.empty()) {
        const std::uint32_t current = stack.back();
        stack.pop_back();
        if (current == target) return true;
        for (std::uint32_t e = slots_[current].first_out; e != no_edge; e = edges_[e].next) {
            const Edge& edge = edges_[e];
            if (edge.into_loop_back || seen_[edge.to] == walk_) continue;
            // Marking on push rather than on pop puts a slot on the stack at most once, even where
            // several paths meet.
            seen_[edge.to] = walk_;
            stack.push_back(edge.to);
        }
    }
    return false;
}

const NodeModel* GraphModel::node(std::string_view id) const {
    const auto slot = find_slot(id);
    return slot ? slots_[*slot].node : nullptr;
}

const ConnectionModel* GraphModel::connection(std::string_view id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

// Changes the node in place and returns false for an unknown id. The index does not depend on
// positions, so nothing is rebuilt.
bool GraphModel::set_position(std::string_view id, Position position) {
    const auto slot = find_slot(id);
    if (!slot) return false;
    slots_[*slot].node->position = position;
    return true;
}

}  // namespace brelk::flow
