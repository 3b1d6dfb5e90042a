#pragma once

// The names the editor shows for the nodes of a flow it holds: the one naming the host's run
// log uses too (a node's label, else its kind's title, numbered where several share it).
//
//     const flow::NodeNames names = FlowNodeNames::Of(document.Graph);
//     names.at("n_01…");   // "Run Shell Command 2"

#include "brelk/core/graph_model.hpp"
#include "brelk/flow_engine/node_names.hpp"

namespace brelk::desktop::FlowNodeNames {

flow::NodeNames Of(const core::GraphModel& graph);

}  // namespace brelk::desktop::FlowNodeNames
