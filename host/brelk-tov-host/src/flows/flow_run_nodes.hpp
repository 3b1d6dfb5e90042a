#pragma once

// What a run knows of its flow's nodes beyond their ids: how its log names them, and the
// value a preview node was shown.
//
//     flows::node_label(run.header(), "build");          // "Run Shell Command", or with two
//                                                        // shell nodes "Run Shell Command (build)"
//     flows::keep_shown_value(run.header(), store, "b");  // (b, value) = what reached b
//
// Both read the flow the run was started from; a run without it (one read back from the
// store) names nodes by id and keeps nothing.

#include <set>
#include <string>
#include <string_view>

#include "brelk/tov_host/flows/flow_run.hpp"

namespace brelk::host::flows {

// The title of the node's kind as the editor shows it, followed by the node's id in
// parentheses when the flow holds more than one node of that kind (`repeated_kinds`); the id
// alone when the run's flow has no such node.
std::string node_label(const FlowRunHeader& header, std::string_view node_id);

// The kinds of which the flow holds more than one node.
std::set<std::string, std::less<>> repeated_kinds(const flow::FlowDocument& document);

// A preview node produces nothing of its own: what it was shown is the value on each of its
// connected inputs, kept in the store under the preview's id and the input's name so that
// its output and the run's result hold it. Nothing for other kinds.
void keep_shown_value(const FlowRunHeader& header, FlowOutputStore& store,
                      std::string_view node_id);

// Whether the node is a preview of the run's flow: what the store holds under its id is only
// what it was shown.
bool is_preview(const FlowRunHeader& header, std::string_view node_id);

}  // namespace brelk::host::flows
