#pragma once

// The node kinds behind the runner's dispatch, one function each. Every function returns the
// kind's one outcome; parameter problems are reported in the order the kind reads them.

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

#include "brelk/common/blocking.hpp"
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

// Files.
boost::asio::awaitable<NodeOutcome> run_file_read(const NodeInvocation& invocation,
                                                  const FlowRuntimeContext& context);
boost::asio::awaitable<NodeOutcome> run_file_write(const NodeInvocation& invocation,
                                                   const FlowRuntimeContext& context);

// Programs and scopes.
boost::asio::awaitable<NodeOutcome> run_shell(const NodeInvocation& invocation,
                                              const FlowRuntimeContext& context);
boost::asio::awaitable<NodeOutcome> run_script(const NodeInvocation& invocation,
                                               const FlowRuntimeContext& context);
NodeOutcome run_process_start(const NodeInvocation& invocation, const FlowRuntimeContext& context);
NodeOutcome run_close_scope(const NodeInvocation& invocation);

// Runs `work` on the context's blocking pool, or on the calling thread when it has none.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_thread(
    const FlowRuntimeContext& context, F work) {
    if (context.blocking != nullptr)
        co_return co_await common::run_blocking(*context.blocking, std::move(work));
    co_return work();
}

}  // namespace brelk::flow::nodes
