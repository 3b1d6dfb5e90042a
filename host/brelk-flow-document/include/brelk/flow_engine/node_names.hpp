#pragma once

// The names a person sees for the nodes of a flow: one naming, so that the canvas, a run's
// details, its log and a hook's report of a result all call a node the same.
//
//     auto names = flow::node_names(graph);    // {"n_01…A": "Run Shell Command 1",
//                                              //  "n_01…B": "Run Shell Command 2", "p": "Preview"}
//     flow::node_name(names, "p");              // "Preview"; an unknown id stays itself
//     flow::named_result(result, names);       // {"n_01…B.stdout": …} -> {"Run Shell
//     Command 2.stdout": …}
//
// A node is called by its own label when it has one that is not blank, else by the title of
// its kind. Where more than one node would carry the same name, each gets a short number
// after it, counted in the order the canvas lists the nodes (by id, so that a node added
// later, whose new id sorts after the older ones, gets the next number).

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/graph.hpp"

namespace brelk::flow {

// What a node's name is made of.
struct NodeNaming {
    std::string id;
    std::string type_id;
    std::optional<std::string> label;  // the node's "label" parameter, when it has one

    friend bool operator==(const NodeNaming&, const NodeNaming&) = default;
};

using NodeNames = std::map<std::string, std::string, std::less<>>;

// The name of every node, keyed by id.
NodeNames node_names(std::vector<NodeNaming> nodes);
NodeNames node_names(const GraphModel& graph);

// The node's name, or its id when the names do not hold it.
std::string node_name(const NodeNames& names, std::string_view id);

// A result gathered from several nodes is keyed "<node id>.<port>": the same object keyed
// "<node name>.<port>". Any other value, and keys that name no node, are kept as they are.
nlohmann::json named_result(const nlohmann::json& result, const NodeNames& names);

// The nodes that no connection leaves, in id order; previews left out unless asked for.
std::vector<std::string> open_ends(const GraphModel& graph, bool with_previews);

// The kind of a preview node: it shows what reaches it and produces nothing of its own.
inline constexpr std::string_view kPreviewType = "output.preview";

}  // namespace brelk::flow
