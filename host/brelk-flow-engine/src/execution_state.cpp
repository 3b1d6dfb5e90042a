#include "brelk/flow_engine/execution_state.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "brelk/flow_engine/routing.hpp"

namespace brelk::flow::executor {
namespace detail {
namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Up to this many pending contexts, a repeat is found by comparing them one by one.
constexpr std::size_t few_contexts = 8;

}  // namespace

bool Activations::add(const FrameContext& context) {
    if (known.empty()) {
        if (std::find(contexts.begin(), contexts.end(), context) != contexts.end()) return false;
        if (contexts.size() >= few_contexts) known.insert(contexts.begin(), contexts.end());
    }
    if (!known.empty() && !known.insert(context).second) return false;
    open.push_back(contexts.size());
    contexts.push_back(context);
    return true;
}

void DirtyPositions::insert(std::size_t position) {
    const std::size_t word = position / 64;
    if (word >= bits_.size()) {
        bits_.resize(word + 1, 0);
        words_in_use_.resize(word / 64 + 1, 0);
    }
    bits_[word] |= std::uint64_t{1} << (position % 64);
    words_in_use_[word / 64] |= std::uint64_t{1} << (word % 64);
}

DirtyPositions::iterator DirtyPositions::erase(iterator at) {
    const std::size_t position = *at;
    const std::size_t word = position / 64;
    bits_[word] &= ~(std::uint64_t{1} << (position % 64));
    if (bits_[word] == 0) words_in_use_[word / 64] &= ~(std::uint64_t{1} << (word % 64));
    return iterator(next_from(position + 1));
}

std::size_t DirtyPositions::next_from(std::size_t from) const {
    std::size_t word = from / 64;
    if (word >= bits_.size()) return not_listed;
    // The rest of the word `from` is in.
    const std::uint64_t rest = bits_[word] & (~std::uint64_t{0} << (from % 64));
    if (rest != 0) return word * 64 + static_cast<std::size_t>(std::countr_zero(rest));
    // Then the first word in use after it.
    ++word;
    for (std::size_t group = word / 64; group < words_in_use_.size(); ++group) {
        std::uint64_t in_use = words_in_use_[group];
        if (group == word / 64) in_use &= ~std::uint64_t{0} << (word % 64);
        if (in_use == 0) continue;
        const std::size_t found = group * 64 + static_cast<std::size_t>(std::countr_zero(in_use));
        return found * 64 + static_cast<std::size_t>(std::countr_zero(bits_[found]));
    }
    return not_listed;
}

InputItem InputQueue::take_front() {
    InputItem item = std::move(items[head++]);
    if (head == items.size()) {
        items.clear();
        head = 0;
    } else if (head >= 32 && head * 2 >= items.size()) {
        // A queue that never runs dry drops the taken half instead of growing.
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    return item;
}

InputItem InputQueue::take_at(std::size_t position) {
    if (position == 0) return take_front();
    const auto at = items.begin() + static_cast<std::ptrdiff_t>(head + position);
    InputItem item = std::move(*at);
    items.erase(at);
    return item;
}

std::optional<std::size_t> InputQueue::position_of(const FrameContext& context) const {
    for (std::size_t at = head; at < items.size(); ++at)
        if (items[at].context == context) return at - head;
    return std::nullopt;
}

InputQueue* NodeEntry::queue(std::string_view port) {
    return const_cast<InputQueue*>(std::as_const(*this).queue(port));
}

const InputQueue* NodeEntry::queue(std::string_view port) const {
    for (const InputQueue& queue : queues)
        if (queue.port == port) return &queue;
    return nullptr;
}

InputQueue& NodeEntry::queue_for(std::string_view port) {
    if (InputQueue* found = queue(port)) return *found;
    return queues.emplace_back(InputQueue{std::string(port), {}, 0});
}

std::uint8_t* ClaimedPairs::top_mark(const PairKey& key) {
    if (!key.context.is_top_level() || key.node >= top_.size()) return nullptr;
    return &top_[key.node];
}

bool ClaimedPairs::contains(const PairKey& key) const {
    if (key.context.is_top_level() && key.node < top_.size()) return top_[key.node] != unclaimed;
    return framed_.contains(key);
}

void ClaimedPairs::insert_or_assign(PairKey key, bool completed) {
    if (std::uint8_t* mark = top_mark(key)) {
        if (*mark == unclaimed) ++top_count_;
        *mark = completed ? completed_mark : claimed_mark;
        return;
    }
    framed_.insert_or_assign(std::move(key), completed);
}

void ClaimedPairs::emplace(PairKey key, bool completed) {
    if (std::uint8_t* mark = top_mark(key)) {
        if (*mark != unclaimed) return;
        ++top_count_;
        *mark = completed ? completed_mark : claimed_mark;
        return;
    }
    framed_.emplace(std::move(key), completed);
}

void InputStates::add_node(const std::vector<std::string>& connected_inputs) {
    for (const std::string& port : connected_inputs) top_.push_back(TopInput{port, std::nullopt});
    first_.push_back(static_cast<std::uint32_t>(top_.size()));
}

const InputStates::TopInput* InputStates::top_input(NodeIndex node, std::string_view port) const {
    if (node + 1 >= first_.size()) return nullptr;
    for (std::uint32_t at = first_[node]; at < first_[node + 1]; ++at)
        if (top_[at].port == port) return &top_[at];
    return nullptr;
}

InputStates::TopInput* InputStates::top_input(NodeIndex node, std::string_view port) {
    return const_cast<TopInput*>(std::as_const(*this).top_input(node, port));
}

std::optional<InputState> InputStates::find_connected(NodeIndex node, std::size_t position,
                                                      std::string_view port,
                                                      const FrameContext& context) const {
    if (context.is_top_level() && node + 1 < first_.size() &&
        first_[node] + position < first_[node + 1]) {
        const TopInput& input = top_[first_[node] + position];
        if (input.port == port) return input.value;
    }
    return find(node, port, context);
}

std::optional<InputState> InputStates::find(NodeIndex node, std::string_view port,
                                            const FrameContext& context) const {
    if (context.is_top_level()) {
        if (const TopInput* input = top_input(node, port)) return input->value;
    }
    if (other_.empty()) return std::nullopt;
    const auto found = other_.find(PortContextKey{node, std::string(port), context});
    if (found == other_.end()) return std::nullopt;
    return found->second;
}

InputState InputStates::at(const PortContextKey& key) const {
    const auto value = find(key.node, key.port, key.context);
    if (!value) throw std::out_of_range("no state for input '" + key.port + "'");
    return *value;
}

void InputStates::assign(NodeIndex node, std::string_view port, const FrameContext& context,
                         InputState value) {
    if (context.is_top_level()) {
        if (TopInput* input = top_input(node, port)) {
            input->value = value;
            return;
        }
    }
    other_.insert_or_assign(PortContextKey{node, std::string(port), context}, value);
}

void InputStates::assign_if_absent(NodeIndex node, std::string_view port,
                                   const FrameContext& context, InputState value) {
    if (context.is_top_level()) {
        if (TopInput* input = top_input(node, port)) {
            if (!input->value) input->value = value;
            return;
        }
    }
    other_.try_emplace(PortContextKey{node, std::string(port), context}, value);
}

void NodeIdIndex::reserve(std::size_t count) {
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(count * 2, 8));
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (const Slot& slot : old)
        if (slot.index != free_slot) place(slot);
}

void NodeIdIndex::place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slot.hash & mask;
    while (slots_[at].index != free_slot) at = (at + 1) & mask;
    slots_[at] = slot;
}

void NodeIdIndex::add(std::string_view id, NodeIndex index) {
    if (find(id)) return;
    reserve(count_ + 1);
    place(Slot{id, std::hash<std::string_view>{}(id), index});
    ++count_;
}

std::optional<NodeIndex> NodeIdIndex::find(std::string_view id) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.index == free_slot) return std::nullopt;
        if (slot.hash == hash && slot.id == id) return slot.index;
    }
}

std::size_t KeyHash::operator()(const PortKey& key) const {
    return mix(std::hash<std::string_view>{}(key.port), key.node);
}

std::size_t KeyHash::operator()(const PortContextKey& key) const {
    return mix(mix(std::hash<std::string_view>{}(key.port), key.node),
               FrameContextHash{}(key.context));
}

std::size_t KeyHash::operator()(const PairKey& key) const {
    return mix(FrameContextHash{}(key.context), key.node);
}

}  // namespace detail

using detail::NodeIndex;

namespace {

// One connection between two known nodes.
struct Link {
    NodeIndex from = 0;
    std::string_view port;
    NodeIndex to = 0;
    std::string_view to_port;
};

// The positions of the links grouped by the node `node_of` names, each group in the links'
// order; group n is [first[n], first[n + 1]).
template <class NodeOf>
std::vector<std::uint32_t> grouped(const std::vector<Link>& links, std::size_t nodes,
                                   NodeOf node_of, std::vector<std::uint32_t>& first) {
    first.assign(nodes + 1, 0);
    for (const Link& link : links) ++first[node_of(link) + 1];
    for (std::size_t node = 0; node < nodes; ++node) first[node + 1] += first[node];
    std::vector<std::uint32_t> order(links.size());
    std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
    for (std::size_t at = 0; at < links.size(); ++at)
        order[filled[node_of(links[at])]++] = static_cast<std::uint32_t>(at);
    return order;
}

// The outgoing targets of each node's ports and each node's connected inputs, from the
// connections in id order. Both groupings are counting sorts over the node positions.
void wire_connections(ExecutionState& state, const GraphModel& graph) {
    std::vector<Link> links;
    links.reserve(graph.connections().size());
    for (const auto& [id, connection] : graph.connections()) {
        const auto from = state.index_of(connection.fromNode);
        const auto to = state.index_of(connection.toNode);
        if (!from || !to) continue;
        links.push_back(Link{*from, connection.fromPort, *to, connection.toPort});
    }
    const std::size_t count = state.nodes.size();
    std::vector<std::uint32_t> first;

    // A node's ports in the order of their first connection; each port's targets in the
    // connections' order.
    const auto out = grouped(
        links, count, [](const Link& link) { return link.from; }, first);
    state.targets.reserve(links.size());
    for (NodeIndex node = 0; node < count; ++node) {
        detail::NodeEntry& entry = state.nodes[node];
        entry.first_out_port = static_cast<std::uint32_t>(state.out_ports.size());
        for (std::uint32_t at = first[node]; at < first[node + 1]; ++at) {
            const std::string_view port = links[out[at]].port;
            const auto listed = state.out_ports.begin() + entry.first_out_port;
            if (std::any_of(listed, state.out_ports.end(),
                            [&](const detail::OutPort& p) { return p.port == port; }))
                continue;
            detail::OutPort& added = state.out_ports.emplace_back(detail::OutPort{
                std::string(port), static_cast<std::uint32_t>(state.targets.size()), 0});
            for (std::uint32_t next = at; next < first[node + 1]; ++next) {
                const Link& link = links[out[next]];
                if (link.port == port)
                    state.targets.push_back(detail::Target{link.to, std::string(link.to_port)});
            }
            added.end = static_cast<std::uint32_t>(state.targets.size());
        }
        entry.end_out_port = static_cast<std::uint32_t>(state.out_ports.size());
    }

    // The declared inputs that some connection feeds, in the order the node declares them.
    const auto in = grouped(
        links, count, [](const Link& link) { return link.to; }, first);
    for (NodeIndex node = 0; node < count; ++node) {
        if (first[node] == first[node + 1]) continue;
        detail::NodeEntry& entry = state.nodes[node];
        for (const auto& port : entry.model->inputs) {
            const bool fed =
                std::any_of(in.begin() + first[node], in.begin() + first[node + 1],
                            [&](std::uint32_t at) { return links[at].to_port == port.Name; });
            if (fed) entry.connected_inputs.push_back(port.Name);
        }
    }
}

// The state of the graph whose node models `share` hands to the node entries. Each node
// model is read in one walk; the connections in a second.
template <class Share>
ExecutionState state_of(const GraphModel& graph, Share share, ExecutionLimits options,
                        SharedObserver observer, std::shared_ptr<ExecutionControl> control) {
    ExecutionState state;
    state.options = std::move(options);
    state.observer = std::move(observer);
    state.control = std::move(control);
    if (state.control) state.stop = state.control->stop_signal();

    const std::size_t count = graph.nodes().size();
    state.nodes.reserve(count);
    state.node_ids.reserve(count);
    // Template references in node order, resolved once every id is known.
    std::vector<std::pair<NodeIndex, templates::NodePort>> references;
    for (const auto& [id, model] : graph.nodes()) {
        const auto index = static_cast<NodeIndex>(state.nodes.size());
        detail::NodeEntry& entry = state.nodes.emplace_back();
        entry.model = share(model);
        state.node_ids.add(entry.model->id, index);
        const PortPlan plan = nodes::port_plan(model.typeId, model.inputs, model.parameters);
        entry.any_input = plan.any_input;
        entry.optional_inputs = plan.optional_inputs;
        entry.join = nodes::join_mode(model.typeId, model.parameters);
        for (const auto& [name, value] : model.parameters) {
            if (!value) continue;
            for (auto& ref : templates::referenced_nodes(*value))
                references.emplace_back(index, std::move(ref));
        }

        const bool is_loop = model.typeId == "control.loop";
        const bool is_entry = nodes::is_flow_input(model.typeId);
        const bool is_delay = model.typeId == "delay";
        const bool is_merge = entry.join == JoinMode::nonBlocking;
        if (is_entry && !state.flow_input) state.flow_input = index;
        if (nodes::is_flow_result(model.typeId) && !state.flow_result) state.flow_result = index;
        if (is_loop) state.loop_nodes.push_back(index);
        if (is_merge) state.merge_nodes.push_back(index);
        if (is_delay) {
            entry.delay_pos = state.delay_nodes.size();
            state.delay_nodes.push_back(index);
        }
        if (!is_loop && !is_entry && !is_delay && !is_merge) {
            entry.regular_pos = state.regular_nodes.size();
            state.regular_nodes.push_back(index);
        }
        if (!is_loop && !is_entry) {
            entry.skippable_pos = state.skippable_nodes.size();
            state.skippable_nodes.push_back(index);
        }
    }

    // A mark for each node's top-level pair.
    state.claimed.resize(count);
    wire_connections(state, graph);
    for (const detail::NodeEntry& entry : state.nodes)
        state.input_states.add_node(entry.connected_inputs);

    for (auto& [index, ref] : references) {
        detail::NodeEntry& entry = state.nodes[index];
        const auto source = state.index_of(ref.node);
        if (!source) continue;
        if (std::find(entry.template_deps.begin(), entry.template_deps.end(), ref) !=
            entry.template_deps.end())
            continue;
        detail::PortKey key{*source, ref.port};
        state.referenced_outputs.insert(key);
        state.dependents[key].push_back(index);
        entry.template_deps.push_back(std::move(ref));
    }

    for (NodeIndex index = 0; index < state.nodes.size(); ++index)
        detail::activate(state, index, FrameContext{});
    return state;
}

}  // namespace

ExecutionState ExecutionState::from_graph(const GraphModel& graph, ExecutionLimits options,
                                          SharedObserver observer,
                                          std::shared_ptr<ExecutionControl> control) {
    // The copies side by side in one block, which each entry's model keeps alive.
    auto models = std::make_shared<std::vector<NodeModel>>();
    models->reserve(graph.nodes().size());
    const auto copy = [&models](const NodeModel& model) {
        return std::shared_ptr<const NodeModel>(models, &models->emplace_back(model));
    };
    return state_of(graph, copy, std::move(options), std::move(observer), std::move(control));
}

ExecutionState ExecutionState::from_graph(std::shared_ptr<const GraphModel> graph,
                                          ExecutionLimits options, SharedObserver observer,
                                          std::shared_ptr<ExecutionControl> control) {
    // Each entry's model points into the graph and keeps all of it alive.
    const auto share = [&graph](const NodeModel& model) {
        return std::shared_ptr<const NodeModel>(graph, &model);
    };
    return state_of(*graph, share, std::move(options), std::move(observer), std::move(control));
}

std::span<const detail::Target> ExecutionState::targets_of(NodeIndex node,
                                                           std::string_view port) const {
    const detail::NodeEntry& entry = nodes[node];
    for (std::uint32_t at = entry.first_out_port; at < entry.end_out_port; ++at) {
        const detail::OutPort& out = out_ports[at];
        if (out.port == port)
            return std::span<const detail::Target>(targets).subspan(out.first, out.end - out.first);
    }
    return {};
}

std::optional<NodeIndex> ExecutionState::index_of(std::string_view node_id) const {
    return node_ids.find(node_id);
}

namespace {

// Each node's kept outputs in port order, the nodes in index order (which is their ids' order).
template <class Copy>
FinalOutputs list_final_outputs(auto& state, Copy copy) {
    FinalOutputs out;
    std::vector<std::size_t> order;
    for (auto& entry : state.nodes) {
        auto& kept = entry.kept_outputs;
        order.resize(kept.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return kept[a].first < kept[b].first; });
        for (const std::size_t i : order)
            out.emplace_hint(out.end(),
                             std::pair<std::string, std::string>{entry.model->id, kept[i].first},
                             copy(kept[i].second));
    }
    return out;
}

}  // namespace

FinalOutputs final_outputs(const ExecutionState& state) {
    return list_final_outputs(state, [](const nlohmann::json& value) { return value; });
}

FinalOutputs take_final_outputs(ExecutionState& state) {
    auto out = list_final_outputs(state, [](nlohmann::json& value) { return std::move(value); });
    for (auto& entry : state.nodes) entry.kept_outputs.clear();
    return out;
}

void record_node_error(ExecutionState& state, std::string_view node_id, std::string message) {
    state.errors.emplace_back(std::string(node_id), std::move(message));
    state.has_errors = true;
}

bool is_ready(const ExecutionState& state, NodeIndex node, const FrameContext& context) {
    const detail::NodeEntry& entry = state.nodes[node];
    for (const auto& dependency : entry.template_deps) {
        const auto source = state.index_of(dependency.node);
        if (!source) return false;
        detail::PortContextKey key{*source, dependency.port, context};
        if (state.retained_outputs.contains(key)) continue;
        key.context = FrameContext{};
        if (!state.retained_outputs.contains(key)) return false;
    }
    if (entry.connected_inputs.empty()) return true;

    std::size_t waiting = 0;
    std::size_t closed = 0;
    for (std::size_t position = 0; position < entry.connected_inputs.size(); ++position) {
        const auto found = state.input_states.find_connected(
            node, position, entry.connected_inputs[position], context);
        if (!found) continue;
        if (*found == InputState::value_waiting) {
            ++waiting;
        } else {
            ++closed;
        }
    }
    const std::size_t ports = entry.connected_inputs.size();
    if (entry.any_input) return waiting > 0;
    if (entry.optional_inputs) return waiting + closed == ports && waiting > 0;
    return waiting == ports;
}

bool is_ready(const ExecutionState& state, std::string_view node_id, const FrameContext& context) {
    const auto node = state.index_of(node_id);
    return node && is_ready(state, *node, context);
}

void resume_execution(ExecutionState& state, bool step) {
    state.resume_node = std::exchange(state.paused_node, std::nullopt);
    state.step_mode = step;
    state.paused = false;
}

}  // namespace brelk::flow::executor

namespace brelk::flow::nodes {

bool is_flow_input(std::string_view typeId) { return typeId == "flow.input"; }
bool is_flow_result(std::string_view typeId) { return typeId == "flow.result"; }

}  // namespace brelk::flow::nodes
