#pragma once

// The ui.automate node: checks the script, gathers its variables and hands both, as one
// JSON request, to the separate automation program named by BRELK_UIAUTOMATION_PLUGIN,
// whose one JSON reply becomes the node's outcome.
//
//     NodeOutcome outcome = co_await ui_automate::run_node(std::move(run), context, stop);
//     // outputs "out" (the summary, or "ok") and "value" (the reply's values as JSON text)

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/flow_engine/node_run.hpp"
#include "brelk/flow_engine/runtime.hpp"
#include "brelk/flow_engine/runtime_context.hpp"

namespace brelk::flow::ui_automate {

inline constexpr std::uint64_t kCaptureLimit = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kGraceMs = 5'000;

// The trimmed standard error, cut to its first 400 bytes at a character boundary and "…".
std::string stderr_excerpt(std::string_view text);

// The node's outcome for a finished run of the program.
NodeOutcome outcome_of(const ProcessOutcome& done, std::string_view program,
                       std::uint32_t timeout_ms);

boost::asio::awaitable<NodeOutcome> run_node(NodeRun run, const FlowRuntimeContext& context,
                                             common::CancellationToken stop = {});

}  // namespace brelk::flow::ui_automate
