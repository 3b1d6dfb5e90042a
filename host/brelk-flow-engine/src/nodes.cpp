#include "brelk/flow_engine/nodes.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "brelk/flow_engine/llm.hpp"
#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/ports.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "brelk/flow_engine/ui_automate.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes {
namespace {

namespace asio = boost::asio;

// The record of the kinds that read their inputs as plain values.
NodeRun plain_run(NodeInvocation invocation) {
    NodeRun run{.working_folder = std::move(invocation.base_directory),
                .parameters = std::move(invocation.parameters)};
    for (auto& [port, item] : invocation.inputs) run.inputs.emplace(port, std::move(item.value));
    return run;
}

NodeOutcome run_flow_input(const NodeInvocation&) {
    return NodeOutcome::failed("flow.input is invocation-seeded and never executes.");
}

NodeOutcome run_nothing(const NodeInvocation&) { return NodeOutcome::empty(); }

}  // namespace

AtOnceKind at_once_kind(std::string_view type) {
    static constexpr std::pair<std::string_view, AtOnceKind> kinds[] = {
        {"input.manual", run_input_value},
        {"input.value", run_input_value},
        {"flow.input", run_flow_input},
        {"flow.result", run_flow_result},
        {"output.preview", run_nothing},
        {"control.loop", run_nothing},
        {"delay", run_nothing},
        {"text.concat", run_text_concat},
        {"text.format", run_text_format},
        {"json.text", run_json_text},
        {"control.if", run_control_if},
        {"control.gate", run_control_gate},
        {"merge.join", run_merge_join},
        {"logic.coalesce", run_logic_coalesce},
        {"logic.assert", run_logic_assert},
        {"flow.split", run_split},
        {"process.kill", run_close_scope},
        {"container.service.stop", run_close_scope},
    };
    const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto& kind) { return kind.first == type; });
    return found == std::end(kinds) ? nullptr : found->second;
}

namespace {

// Runs when awaited, like every node; its frame is small, since it holds only the invocation.
asio::awaitable<NodeOutcome> run_plain_node(NodeInvocation invocation, AtOnceKind run) {
    co_return run(invocation);
}

asio::awaitable<NodeOutcome> run_waiting_node(NodeInvocation invocation, RunContext context,
                                              std::string type_id) {
    const std::string_view type = type_id;
    if (type == "file.read") co_return co_await run_file_read(invocation, *context);
    if (type == "file.write") co_return co_await run_file_write(invocation, *context);
    if (type == "shell.run") co_return co_await run_shell(invocation, *context);
    if (type == "script.run") co_return co_await run_script(invocation, *context);
    if (type == "process.start") co_return run_process_start(invocation, *context);
    if (type == "git.op") co_return co_await nodes_ext::git_op(invocation, *context);
    if (type == "git.remote") co_return co_await nodes_ext::git_remote(invocation, *context);
    if (type == "http.request")
        co_return co_await nodes_ext::http_request_node(invocation, *context);
    if (type == "api.query") co_return co_await nodes_ext::api_query(invocation, *context);
    if (type == "container.run") co_return co_await nodes_ext::container_run(invocation, *context);
    if (type == "container.service.start")
        co_return co_await nodes_ext::container_service_start(invocation, *context);
    if (type == "flow.run") co_return co_await nodes_ext::flow_run(invocation, *context);
    if (type == "agent.cli") co_return co_await nodes_ext::agent_cli(invocation, *context);
    if (type == "ai.llm" || type == "ai.llm.custom") {
        const auto stop = invocation.stop;
        const bool custom = type == "ai.llm.custom";
        auto run = plain_run(std::move(invocation));
        co_return co_await llm::call_model(std::move(run), *context, custom, stop);
    }
    if (type == "ui.automate") {
        const auto stop = invocation.stop;
        auto run = plain_run(std::move(invocation));
        co_return co_await ui_automate::run_node(std::move(run), *context, stop);
    }
    co_return NodeOutcome::failed("unknown node type '" + type_id + "'.");
}

}  // namespace

// The kinds that answer at once run in a coroutine of their own: the waiting kinds' frame is
// large (every branch's awaitables), and allocating it for each node costs more than the
// node's own work.
asio::awaitable<NodeOutcome> run_node(NodeInvocation invocation, RunContext context,
                                      std::string type_id) {
    if (const AtOnceKind plain = at_once_kind(type_id))
        return run_plain_node(std::move(invocation), plain);
    return run_waiting_node(std::move(invocation), std::move(context), std::move(type_id));
}

std::optional<std::string_view> param(const NodeInvocation& invocation, std::string_view name) {
    const auto found = invocation.parameters.find(name);
    if (found == invocation.parameters.end() || !found->second) return std::nullopt;
    return std::string_view(*found->second);
}

std::optional<std::string> take_param(NodeInvocation& invocation, std::string_view name) {
    const auto found = invocation.parameters.find(name);
    if (found == invocation.parameters.end()) return std::nullopt;
    return std::exchange(found->second, std::nullopt);
}

const nlohmann::json* input_value(const NodeInvocation& invocation, std::string_view port) {
    const auto found = invocation.inputs.find(port);
    return found == invocation.inputs.end() ? nullptr : &found->second.value;
}

std::string input_text(const NodeInvocation& invocation, std::string_view port) {
    const auto* value = input_value(invocation, port);
    return value == nullptr ? std::string() : templates::value_to_text(*value);
}

std::optional<std::string> input_or_param(const NodeInvocation& invocation, std::string_view name) {
    if (input_value(invocation, name) != nullptr) return input_text(invocation, name);
    const auto text = param(invocation, name);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<std::string> flow_result_inputs(const ParameterMap& parameters) {
    std::vector<std::string> names;
    if (auto ports = default_input_ports("flow.result", parameters)) {
        for (auto& port : *ports) names.push_back(std::move(port.Name));
    }
    return names;
}

}  // namespace brelk::flow::nodes
