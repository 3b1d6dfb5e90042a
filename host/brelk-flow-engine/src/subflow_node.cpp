// flow.run: another flow file run by the `brelk` flow runner as a child; every child learns
// its nesting depth from BRELK_FLOW_DEPTH and a node refuses to go deeper than maxDepth.

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "ext_params.hpp"

namespace brelk::flow::nodes_ext {
namespace {

std::uint64_t depth_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    return number_text::parse_unsigned(text::trim(value)).value_or(0);
}

}  // namespace

std::uint64_t current_flow_depth() {
    return std::max(depth_variable("BRELK_FLOW_DEPTH"), depth_variable("BRELK_CONTAINER_DEPTH"));
}

asio::awaitable<NodeOutcome> flow_run(const NodeInvocation& invocation,
                                      const FlowRuntimeContext& context) {
    const std::string flow_text = param_or(invocation, "flow");
    if (text::is_blank(flow_text)) co_return NodeOutcome::failed("flow is required");
    const std::string flow = procs::resolve_path(flow_text, invocation.base_directory);
    std::error_code error;
    if (!std::filesystem::is_regular_file(flow, error))
        co_return NodeOutcome::failed("flow not found: " + flow);
    auto folder = procs::resolve_workdir(trimmed_param(invocation, "workingDirectory"),
                                         invocation.base_directory);
    if (!folder) co_return detail::failed(folder.error());
    const auto settings = detail::read_run_settings(invocation);
    if (!settings) co_return detail::failed(settings.error());
    const std::string max_depth_text = param_or(invocation, "maxDepth", "3");
    const auto max_depth = number_text::parse_unsigned(text::trim(max_depth_text));
    if (!max_depth || *max_depth == 0 || *max_depth > std::numeric_limits<std::uint32_t>::max()) {
        co_return NodeOutcome::failed("maxDepth must be a positive integer, got '" +
                                      max_depth_text + "'");
    }
    const std::uint64_t depth = current_flow_depth();
    if (depth >= *max_depth) {
        co_return NodeOutcome::failed("subflow maxDepth (" + std::to_string(*max_depth) +
                                      ") exceeded (current depth " + std::to_string(depth) + ")");
    }

    std::string program = trimmed_param(invocation, "brelkPath", "brelk");
    if (program.empty()) program = "brelk";
    std::optional<std::string> input;
    if (nodes::input_value(invocation, "in") != nullptr)
        input = nodes::input_text(invocation, "in");
    ProcessSpec spec{.program = program,
                     .args = {"run", flow, "--output-format", "json"},
                     .working_directory = std::move(*folder),
                     .stdin_text = std::move(input),
                     .fallback_directory = invocation.base_directory,
                     .environment = {{"BRELK_FLOW_DEPTH", std::to_string(depth + 1)}},
                     .timeout_ms = settings->timeout_ms(),
                     .capture_limit = detail::kCaptureLimit,
                     .line_sink = invocation.log_sink,
                     .strip_credentials = false,
                     .settings = context.process_settings};
    const auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done) co_return NodeOutcome::failed("brelk not found (tried '" + program + "')");
    co_return procs::result_outcome("subflow", settings->timeout_seconds, settings->fail_on_nonzero,
                                    *done);
}

}  // namespace brelk::flow::nodes_ext
