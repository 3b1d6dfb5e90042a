#pragma once

// The node kinds behind the runner's dispatch, one function each. Every function returns the
// kind's one outcome; parameter problems are reported in the order the kind reads them.

#include <boost/asio/awaitable.hpp>

#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/flow_engine/node_outcome.hpp"

namespace brelk::flow::nodes {

// Values, text and JSON.
NodeOutcome run_input_value(const NodeInvocation& invocation);
NodeOutcome run_flow_result(const NodeInvocation& invocation);
NodeOutcome run_text_concat(const NodeInvocation& invocation);
NodeOutcome run_text_format(const NodeInvocation& invocation);
NodeOutcome run_json_text(const NodeInvocation& invocation);

// Conditions, routing and joins.
NodeOutcome run_control_if(const NodeInvocation& invocation);
NodeOutcome run_control_gate(const NodeInvocation& invocation);
NodeOutcome run_logic_assert(const NodeInvocation& invocation);
NodeOutcome run_logic_coalesce(const NodeInvocation& invocation);
NodeOutcome run_merge_join(const NodeInvocation& invocation);

// JSON selections onto named outputs.
NodeOutcome run_split(const NodeInvocation& invocation);

}  // namespace brelk::flow::nodes
