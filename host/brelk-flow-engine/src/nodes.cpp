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
    NodeRun run{.working_folder = std::move(invocation.base_directory), .parameters = std::move(invocation.parameters)};
    for (auto& [port, item] : invocation.inputs) run.inputs.emplace(port, std::move(item.value));
    return run;
}

}  // namespace

namespace {

// The kinds that answer from their inputs and parameters alone, without waiting on anything;
// nullopt for every other kind.
std::optional<NodeOutcome> run_at_once(const NodeInvocation& invocation, std::string_view type) {
    if (type == "input.manual" || type == "input.value") return run_input_value(invocation);
    if (type == "flow.input") return NodeOutcome::failed("flow.input is invocation-seeded and never executes.");
    if (type == "flow.result") return run_flow_result(invocation);
    if (type == "output.preview" || type == "control.loop" || type == "delay") return NodeOutcome::empty();
    if (type == "text.concat") return run_text_concat(invocation);
    if (type == "text.format") return run_text_format(invocation);
    if (type == "json.text") return run_json_text(invocation);
    if (type == "control.if") return run_control_if(invocation);
    if (type == "control.gate") return run_control_gate(invocation);
    if (type == "merge.join") return run_merge_join(invocation);
    if (type == "logic.coalesce") return run_logic_coalesce(invocation);
    if (type == "logic.assert") return run_logic_assert(invocation);
    if (type == "flow.split") return run_split(invocation);
    if (type == "process.kill" || type == "container.service.stop") return run_close_scope(invocation);
    return std::nullopt;
}

bool answers_at_once(std::string_view type) {
    static constexpr std::string_view kinds[] = {
        "input.manual", "input.value",   "flow.input",   "flow.result",    "output.preview", "control.loop",
        "delay",        "text.concat",   "text.format",  "json.text",      "control.if",     "control.gate",
        "merge.join",   "logic.coalesce", "logic.assert", "flow.split",    "process.kill",   "container.service.stop"};
    return std::find(std::begin(kinds), std::end(kinds), type) != std::end(kinds);
}

// Runs when awaited, like every node; its frame is small, since it holds only the invocation.
asio::awaitable<NodeOutcome> run_plain_node(NodeInvocation invocation, std::string type_id) {
    co_return *run_at_once(invocation, type_id);
}

asio::awaitable<NodeOutcome> run_waiting_node(NodeInvocation invocation, RunContext context, std::string type_id) {
    const std::string_view type = type_id;
    if (type == "file.read") co_return co_await run_file_read(invocation, *context);
    if (type == "file.write") co_return co_await run_file_write(invocation, *context);
    if (type == "shell.run") co_return co_await run_shell(invocation, *context);
    if (type == "script.run") co_return co_await run_script(invocation, *context);
    if (type == "process.start") co_return run_process_start(invocation, *context);
    if (type == "git.op") co_return co_await nodes_ext::git_op(invocation, *context);
    if (type == "git.remote") co_return co_await nodes_ext::git_remote(invocation, *context);
    if (type == "http.request") co_return co_await nodes_ext::http_request_node(invocation, *context);
    if (type == "api.query") co_return co_await nodes_ext::api_query(invocation, *context);
    if (type == "container.run") co_return co_await nodes_ext::container_run(invocation, *context);
    if (type == "container.service.start") co_return co_await nodes_ext::container_service_start(invocation, *context);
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
asio::awaitable<NodeOutcome> run_node(NodeInvocation invocation, RunContext context, std::string type_id) {
    if (answers_at_once(type_id)) return run_plain_node(std::move(invocation), std::move(type_id));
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
