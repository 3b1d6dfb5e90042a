#pragma once

// What a run knows of its flow's nodes beyond their ids: how its log names them, and the
// value a preview node was shown.
//
//     flows::node_label(run.header(), "build");          // "Run Shell Command", or with two
//                                                        // shell nodes "Run Shell Command 1"
//     flows::keep_shown_value(run.header(), store, "b");  // (b, value) = what reached b
//
// Both read the flow the run was started from; a run without it (one read back from the
// store) names nodes by id and keeps nothing.

#include <optional>
#include <string>
#include <string_view>

#include "brelk/tov_host/flows/flow_run.hpp"

namespace brelk::host::flows {

// The node's name as the editor shows it (its label, or its kind's title, numbered where
// several nodes share it); the id when the run's flow has no such node.
std::string node_label(const FlowRunHeader& header, std::string_view node_id);

// A result gathered from several nodes keyed by their names instead of their ids; any other
// result as it is.
std::optional<std::string> named_result_json(const FlowRunHeader& header,
                                             const std::optional<std::string>& result_json);

// A preview node produces nothing of its own: what it was shown is the value on each of its
// connected inputs, kept in the store under the preview's id and the input's name so that
// its output and the run's result hold it. Nothing for other kinds.
void keep_shown_value(const FlowRunHeader& header, FlowOutputStore& store,
                      std::string_view node_id);

// Whether the node is a preview of the run's flow: what the store holds under its id is only
// what it was shown.
bool is_preview(const FlowRunHeader& header, std::string_view node_id);

}  // namespace brelk::host::flows
