#pragma once

// The scheduler's state of one execution: the nodes with their readiness plans, the
// routing maps (queues, input states, retained and closed outputs, final outputs), the
// pending activations, claimed, running and timer pairs, loop frames, counters and errors.
// Owned by the run task and used by one task at a time.
//
//     auto state = executor::ExecutionState::from_graph(graph, limits, observer, control);
//     executor::run_loop(state, services);   // starts what is ready
//
// Nodes are kept by their position in the graph's node order; the routing maps key them
// by that index. Public operations take node ids.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/execution_events.hpp"
#include "brelk/flow_engine/execution_limits.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/flow_engine/frame_context.hpp"
#include "brelk/flow_engine/graph.hpp"
#include "brelk/flow_engine/plans.hpp"
#include "brelk/flow_engine/port_value.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow {

enum class InputState : std::uint8_t { value_waiting, closed };

}  // namespace brelk::flow

namespace brelk::flow::executor {

namespace detail {

using NodeIndex = std::uint32_t;

struct PortKey {
    NodeIndex node = 0;
    std::string port;
    friend bool operator==(const PortKey&, const PortKey&) = default;
};

struct PortContextKey {
    NodeIndex node = 0;
    std::string port;
    FrameContext context;
    friend bool operator==(const PortContextKey&, const PortContextKey&) = default;
};

struct PairKey {
    NodeIndex node = 0;
    FrameContext context;
    friend bool operator==(const PairKey&, const PairKey&) = default;
};

// The hashes of the routing and pair tables. They are deliberately not noexcept: the
// standard library then keeps each key's hash beside it, so a lookup compares stored hashes
// instead of hashing the keys of every neighbour it walks past again.
struct KeyHash {
    std::size_t operator()(const PortKey& key) const;
    std::size_t operator()(const PortContextKey& key) const;
    std::size_t operator()(const PairKey& key) const;
};

// The pairs a start or a skip claimed, each with whether its node completed. Top-level pairs,
// the ones a flow without loops has, are one mark per node; pairs inside loop frames (or with
// a tag) are kept in a hash table.
class ClaimedPairs {
  public:
    // Room for the top-level pairs of `nodes` nodes.
    void resize(std::size_t nodes) { top_.resize(nodes, unclaimed); }
    bool contains(const PairKey& key) const;
    void insert_or_assign(PairKey key, bool completed);
    // Claims the pair unless it is claimed already.
    void emplace(PairKey key, bool completed);
    bool empty() const { return top_count_ == 0 && framed_.empty(); }
    // Removes the pairs inside loop frames whose context `drop` names.
    template <class Drop>
    void erase_framed_if(Drop drop) {
        std::erase_if(framed_, [&](const auto& entry) { return drop(entry.first.context); });
    }
    // Calls visit(key, completed) for each pair: the top-level ones in node order, then the rest.
    template <class Visit>
    void for_each(Visit visit) const {
        for (NodeIndex node = 0; node < top_.size(); ++node)
            if (top_[node] != unclaimed) visit(PairKey{node, {}}, top_[node] == completed_mark);
        for (const auto& [key, completed] : framed_) visit(key, completed);
    }

  private:
    static constexpr std::uint8_t unclaimed = 0;
    static constexpr std::uint8_t claimed_mark = 1;
    static constexpr std::uint8_t completed_mark = 2;
    // The top-level mark of the key's node, when the key is a top-level pair of a known node.
    std::uint8_t* top_mark(const PairKey& key);

    std::vector<std::uint8_t> top_;
    std::size_t top_count_ = 0;
    std::unordered_map<PairKey, bool, KeyHash> framed_;
};

// The state of each connected input in each context: a value waits, or it was closed without
// one. A node's connected inputs at the top level are one entry each, side by side in node
// order; other contexts (and ports that are no connected input) are kept in a hash table.
class InputStates {
  public:
    // Lists the next node's connected inputs; called once per node, in node order.
    void add_node(const std::vector<std::string>& connected_inputs);
    // The state of input `port` of the node, the `position`th of its connected inputs.
    std::optional<InputState> find_connected(NodeIndex node, std::size_t position,
                                             std::string_view port,
                                             const FrameContext& context) const;
    std::optional<InputState> find(NodeIndex node, std::string_view port,
                                   const FrameContext& context) const;
    // The state of an input that has one; std::out_of_range for any other.
    InputState at(const PortContextKey& key) const;
    void assign(NodeIndex node, std::string_view port, const FrameContext& context,
                InputState value);
    // Gives the input a state unless it has one.
    void assign_if_absent(NodeIndex node, std::string_view port, const FrameContext& context,
                          InputState value);
    template <class Drop>
    void erase_framed_if(Drop drop) {
        std::erase_if(other_, [&](const auto& entry) { return drop(entry.first.context); });
    }

  private:
    struct TopInput {
        std::string port;
        std::optional<InputState> value;
    };
    // The top-level entry of the node's input, or nothing.
    const TopInput* top_input(NodeIndex node, std::string_view port) const;
    TopInput* top_input(NodeIndex node, std::string_view port);

    std::vector<TopInput> top_;
    std::vector<std::uint32_t> first_{
        0};  // the node's first entry in top_; one more than there are nodes
    std::unordered_map<PortContextKey, InputState, KeyHash> other_;
};

// Node ids to their positions: open addressing over one array, each id's hash beside it. The
// ids are views of the node models' ids, which outlive the index.
class NodeIdIndex {
  public:
    // Room for `count` ids without growing.
    void reserve(std::size_t count);
    // Adds the id unless it is there already (the first position stays).
    void add(std::string_view id, NodeIndex index);
    std::optional<NodeIndex> find(std::string_view id) const;

  private:
    static constexpr NodeIndex free_slot = UINT32_MAX;
    struct Slot {
        std::string_view id;
        std::size_t hash = 0;
        NodeIndex index = free_slot;
    };
    void place(const Slot& slot);

    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t count_ = 0;
};

// A node's pending activations in arrival order without repeats, and the positions of
// those not yet claimed (pruned as the scheduler meets claimed ones).
struct Activations {
    std::vector<FrameContext> contexts;
    // The contexts again, for finding repeats once there are too many to compare one by one;
    // empty until then.
    std::unordered_set<FrameContext> known;
    std::vector<std::size_t> open;

    // Appends the context unless it is there already; true when it was appended.
    bool add(const FrameContext& context);
};

// The values waiting on one input port of a node, oldest first.
struct InputQueue {
    std::string port;
    std::vector<InputItem> items;  // items before `head` have been taken
    std::size_t head = 0;

    bool empty() const { return head == items.size(); }
    InputItem take_front();
    // Removes and returns the item at `position` (counted from the oldest waiting one).
    InputItem take_at(std::size_t position);
    // The position (counted as take_at counts) of the oldest waiting item of the context.
    std::optional<std::size_t> position_of(const FrameContext& context) const;
};

inline constexpr std::size_t not_listed = static_cast<std::size_t>(-1);

// A set of positions in one of the scheduler's node lists, walked in ascending order: one
// bit per position, and one bit per 64 of them saying whether any is set. A walk sees the
// positions inserted ahead of it, as with an ordered set.
//
//     for (auto it = dirty.begin(); it != dirty.end();) { visit(*it); it = dirty.erase(it); }
class DirtyPositions {
  public:
    class iterator {
      public:
        std::size_t operator*() const { return position_; }
        friend bool operator==(const iterator&, const iterator&) = default;

      private:
        friend class DirtyPositions;
        explicit iterator(std::size_t position) : position_(position) {}
        std::size_t position_;
    };

    void insert(std::size_t position);
    // Removes the position and returns the next one.
    iterator erase(iterator at);
    iterator begin() const { return iterator(next_from(0)); }
    iterator end() const { return iterator(not_listed); }
    bool empty() const { return begin() == end(); }

  private:
    // The first position at or after `from`, or not_listed.
    std::size_t next_from(std::size_t from) const;

    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> words_in_use_;
};

struct NodeEntry {
    std::shared_ptr<const NodeModel> model;  // shared with the node tasks
    // What its port plan says of the inputs a pair waits for.
    bool any_input = false;
    bool optional_inputs = false;
    std::vector<std::string> connected_inputs;
    std::vector<templates::NodePort> template_deps;
    JoinMode join = JoinMode::none;
    // Positions in the regular, skippable and delay lists.
    std::size_t regular_pos = not_listed;
    std::size_t skippable_pos = not_listed;
    std::size_t delay_pos = not_listed;
    Activations activations;
    // Input ports that were ever delivered to, in the order of their first value.
    std::vector<InputQueue> queues;
    // Output ports with the latest value the output mode keeps, in the order first kept.
    std::vector<std::pair<std::string, nlohmann::json>> kept_outputs;
    std::uint32_t run_number = 0;
    // The node's run of connected output ports in the state's out_ports.
    std::uint32_t first_out_port = 0;
    std::uint32_t end_out_port = 0;

    InputQueue* queue(std::string_view port);
    const InputQueue* queue(std::string_view port) const;
    InputQueue& queue_for(std::string_view port);
};

struct Target {
    NodeIndex node = 0;
    std::string port;
};

// The connections out of one output port of a node: its run of targets, in connection-id order.
struct OutPort {
    std::string port;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

}  // namespace detail

struct ExecutionState {
    // Builds the state of a graph: the node lists in the graph's node order, connected
    // inputs, outgoing connections, template dependencies and referenced outputs, and one
    // pending activation per node in the top-level context.
    static ExecutionState from_graph(const GraphModel& graph, ExecutionLimits options,
                                     SharedObserver observer = nullptr,
                                     std::shared_ptr<ExecutionControl> control = nullptr);
    // The same over a graph that stays alive: the node entries share its node models
    // instead of copying them.
    static ExecutionState from_graph(std::shared_ptr<const GraphModel> graph,
                                     ExecutionLimits options, SharedObserver observer = nullptr,
                                     std::shared_ptr<ExecutionControl> control = nullptr);

    std::optional<detail::NodeIndex> index_of(std::string_view node_id) const;
    // The targets of the node's output port, in connection-id order.
    std::span<const detail::Target> targets_of(detail::NodeIndex node, std::string_view port) const;
    const std::string& id_of(detail::NodeIndex node) const { return nodes[node].model->id; }

    // Nodes in the graph's node order, and the five lists of indices.
    std::vector<detail::NodeEntry> nodes;
    detail::NodeIdIndex node_ids;
    std::vector<detail::NodeIndex> loop_nodes;
    std::vector<detail::NodeIndex> merge_nodes;  // non-blocking merges
    std::vector<detail::NodeIndex> delay_nodes;
    std::vector<detail::NodeIndex> regular_nodes;
    std::vector<detail::NodeIndex> skippable_nodes;
    // The first "flow.input" and the first "flow.result" node in the graph's node order.
    std::optional<detail::NodeIndex> flow_input;
    std::optional<detail::NodeIndex> flow_result;

    ExecutionLimits options;
    SharedObserver observer;
    std::shared_ptr<ExecutionControl> control;
    // Handed to every node task; the control block's stop signal when there is one.
    common::CancellationToken stop;

    // Routing.
    // The connected output ports of every node, node by node, and the targets of each port.
    std::vector<detail::OutPort> out_ports;
    std::vector<detail::Target> targets;
    std::unordered_set<detail::PortKey, detail::KeyHash> referenced_outputs;
    std::unordered_map<detail::PortKey, std::vector<detail::NodeIndex>, detail::KeyHash> dependents;
    detail::InputStates input_states;
    std::unordered_map<detail::PortContextKey, nlohmann::json, detail::KeyHash> retained_outputs;
    std::unordered_set<detail::PortContextKey, detail::KeyHash> closed_outputs;
    // The kept values themselves live with their nodes (kept_outputs); final_outputs() lists them.

    // Pairs.
    detail::ClaimedPairs claimed;
    std::unordered_set<detail::PairKey, detail::KeyHash> running;
    std::unordered_set<detail::PairKey, detail::KeyHash> timers;

    // Loop frames: (loop node id, frame id) to the iteration in progress.
    std::map<std::pair<std::string, std::string>, std::uint64_t> frames;
    std::uint64_t frame_counter = 0;

    std::set<std::string, std::less<>> skipped;
    std::uint64_t step_counter = 0;
    std::vector<std::pair<std::string, std::string>> errors;  // (node id, message)
    bool has_errors = false;
    bool paused = false;
    bool step_mode = false;
    std::optional<std::string> paused_node;
    std::optional<std::string> resume_node;

    // Positions in the regular, skippable and delay lists of the nodes whose pairs may
    // have changed since the scheduler last looked at them. Every other node has no pair
    // that could start, be skipped or start a timer, so a pass visits only these.
    detail::DirtyPositions regular_dirty;
    detail::DirtyPositions skippable_dirty;
    detail::DirtyPositions delay_dirty;
};

// (node id, output port) to the latest value the output mode kept.
using FinalOutputs = std::map<std::pair<std::string, std::string>, nlohmann::json>;

// The values kept so far, by node id and port; take_final_outputs moves them out.
FinalOutputs final_outputs(const ExecutionState& state);
FinalOutputs take_final_outputs(ExecutionState& state);

// Appends (node id, message) to the errors and sets has-errors.
void record_node_error(ExecutionState& state, std::string_view node_id, std::string message);

// Whether the node's template dependencies and connected inputs let it start in the context.
bool is_ready(const ExecutionState& state, std::string_view node_id, const FrameContext& context);
bool is_ready(const ExecutionState& state, detail::NodeIndex node, const FrameContext& context);

// After a resume: the paused node becomes the resume node, step mode follows the flag.
void resume_execution(ExecutionState& state, bool step);

}  // namespace brelk::flow::executor

namespace brelk::flow::nodes {

bool is_flow_input(std::string_view typeId);
bool is_flow_result(std::string_view typeId);

}  // namespace brelk::flow::nodes
