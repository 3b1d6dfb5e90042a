// agent.cli: one task handed to a coding agent's command-line program. A failure of the
// agent can fail the node, go out on the `error` port, or go out on `stdout` behind a marker.

#include <array>
#include <limits>
#include <utility>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/flow_engine/web.hpp"
#include "ext_params.hpp"

namespace brelk::flow::nodes_ext {
namespace {

constexpr std::int32_t kNotStartedCode = 127;
constexpr std::int32_t kTimedOutCode = 124;

// Where the task goes.
enum class Delivery { argument, flag, standard_input, none };

struct Tool {
    std::string_view name;
    std::string_view program;
    std::string_view subcommand;
    std::string_view fixed;
    Delivery delivery;
    std::string_view marker;  // the flag before the task, or the standard-input marker argument
};

constexpr std::array<Tool, 6> kTools{{
    {"codex", "codex", "exec", "", Delivery::standard_input, "-"},
    {"claude", "claude", "", "", Delivery::flag, "-p"},
    {"gemini", "gemini", "", "", Delivery::flag, "-p"},
    {"aider", "aider", "", "--yes-always", Delivery::flag, "--message"},
    {"opencode", "opencode", "run", "", Delivery::standard_input, ""},
    {"brelk-code", "brelk-code", "", "", Delivery::standard_input, ""},
}};

constexpr std::string_view kModelOption = "--model";

// The command line and input of one agent run.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> task_input;
};

// How failures are reported.
struct ErrorRules {
    bool fail_on_error = true;
    bool error_output = false;
    bool inline_mode = false;  // only with error_output
    std::size_t tail = 2'000;
    std::string marker;
};

std::expected<Launch, std::string> read_launch(const NodeInvocation& invocation,
                                               std::string& task) {
    const std::string tool_name = trimmed_param(invocation, "tool", "codex");
    Launch launch;
    const Tool* tool = nullptr;
    Delivery delivery = Delivery::argument;
    if (tool_name == "custom") {
        launch.program = trimmed_param(invocation, "customCommand");
        if (launch.program.empty())
            return std::unexpected("agent.cli: customCommand is required when tool is 'custom'");
        const std::string mode =
            text::ascii_lower(trimmed_param(invocation, "customPromptMode", "arg"));
        if (mode == "arg") {
            delivery = Delivery::argument;
        } else if (mode == "stdin") {
            delivery = Delivery::standard_input;
        } else if (mode == "none") {
            delivery = Delivery::none;
        } else {
            return std::unexpected(
                "agent.cli: customPromptMode must be 'arg', 'stdin', or 'none', got '" + mode +
                "'");
        }
    } else {
        tool = std::ranges::find(kTools, tool_name, &Tool::name);
        if (tool == kTools.end())
            return std::unexpected("agent.cli: unknown tool '" + tool_name + "'");
        launch.program = std::string(tool->program);
        delivery = tool->delivery;
    }
    task = nodes::input_or_param(invocation, "task").value_or("");
    if (delivery != Delivery::none && text::is_blank(task)) {
        return std::unexpected(
            "agent.cli: task is required (wire the task port or set the task param)");
    }

    if (tool != nullptr) {
        if (!tool->subcommand.empty()) launch.args.emplace_back(tool->subcommand);
        if (!tool->fixed.empty()) launch.args.emplace_back(tool->fixed);
        const std::string model = param_or(invocation, "model");
        if (!text::is_blank(model))
            launch.args.insert(launch.args.end(), {std::string(kModelOption), model});
    }
    for (auto& line : web::split_lines(param_or(invocation, "extraArgs")))
        launch.args.push_back(std::move(line));
    switch (delivery) {
        case Delivery::argument:
            launch.args.push_back(task);
            break;
        case Delivery::flag:
            launch.args.insert(launch.args.end(), {std::string(tool->marker), task});
            break;
        case Delivery::standard_input:
            if (tool != nullptr && !tool->marker.empty()) launch.args.emplace_back(tool->marker);
            launch.task_input = task;
            break;
        case Delivery::none:
            break;
    }
    if (const std::string path = param_or(invocation, "executablePath"); !text::is_blank(path))
        launch.program = path;
    return launch;
}

Result<ErrorRules> read_error_rules(const NodeInvocation& invocation) {
    ErrorRules rules;
    const auto fail_on_error =
        procs::read_flag(param_or(invocation, "failOnError", "true"), "failOnError");
    if (!fail_on_error) return std::unexpected(fail_on_error.error());
    const auto error_output =
        procs::read_flag(param_or(invocation, "errorOutput", "false"), "errorOutput");
    if (!error_output) return std::unexpected(error_output.error());
    const std::string tail_text = param_or(invocation, "errorTailChars", "2000");
    const auto tail = number_text::parse_unsigned(text::trim(tail_text));
    if (!tail || *tail > std::numeric_limits<std::size_t>::max()) {
        return fail(ErrorKind::Input,
                    "errorTailChars must be a non-negative integer, got '" + tail_text + "'");
    }
    const std::string mode = trimmed_param(invocation, "errorOutputMode", "port");
    if (mode != "port" && mode != "inline") {
        return fail(ErrorKind::Input,
                    "errorOutputMode must be 'port' or 'inline', got '" + mode + "'");
    }
    rules.fail_on_error = *fail_on_error;
    rules.error_output = *error_output;
    rules.inline_mode = *error_output && mode == "inline";
    rules.tail = static_cast<std::size_t>(*tail);
    rules.marker = param_or(invocation, "errorMarker", "__AGENT_ERROR__");
    return rules;
}

// A start failure or a time-out: `primary` is the full text, `short_text` its tail form.
NodeOutcome agent_failure(const ErrorRules& rules, std::string primary, std::string short_text,
                          std::string stdout_text, std::int32_t code) {
    if (rules.inline_mode) {
        return procs::agent_outcome(rules.marker + short_text, primary, code, std::nullopt,
                                    primary);
    }
    if (rules.error_output)
        return procs::agent_outcome(std::nullopt, primary, code, std::move(short_text), primary);
    if (rules.fail_on_error) return NodeOutcome::failed(std::move(primary));
    return procs::agent_outcome(std::move(stdout_text), primary, code, std::nullopt, primary);
}

NodeOutcome finished(const ErrorRules& rules, bool fail_on_nonzero, ProcessResult result) {
    const std::int32_t code = result.exit_code;
    if (code == 0)
        return procs::agent_outcome(std::move(result.stdout_text), std::move(result.stderr_text), 0,
                                    std::nullopt, std::nullopt);
    std::string note = "agent CLI exited with code " + std::to_string(code);
    if (fail_on_nonzero) {
        std::string short_text = "agent CLI nonzero-exit (" + std::to_string(code) +
                                 "): " + procs::tail_chars(result.stderr_text, rules.tail);
        if (rules.inline_mode) {
            return procs::agent_outcome(rules.marker + short_text, std::move(result.stderr_text),
                                        code, std::nullopt, std::move(note));
        }
        if (rules.error_output) {
            return procs::agent_outcome(std::nullopt, std::move(result.stderr_text), code,
                                        std::move(short_text), std::move(note));
        }
        if (rules.fail_on_error) {
            return NodeOutcome::failed(note + ": " +
                                       procs::tail_chars(result.stderr_text, kErrorTail));
        }
    }
    return procs::agent_outcome(std::move(result.stdout_text), std::move(result.stderr_text), code,
                                std::nullopt, std::move(note));
}

}  // namespace

asio::awaitable<NodeOutcome> agent_cli(const NodeInvocation& invocation,
                                       const FlowRuntimeContext& context) {
    std::string task;
    auto launch = read_launch(invocation, task);
    if (!launch) co_return NodeOutcome::failed(std::move(launch.error()));
    const auto settings = detail::read_run_settings(invocation);
    if (!settings) co_return detail::failed(settings.error());
    const auto rules = read_error_rules(invocation);
    if (!rules) co_return detail::failed(rules.error());
    auto folder = procs::resolve_workdir(nodes::input_or_param(invocation, "workingDirectory"),
                                         invocation.base_directory);
    if (!folder) co_return detail::failed(folder.error());
    const auto secret_env = nodes::param(invocation, "secretEnv");
    auto environment =
        procs::read_env(nodes::param(invocation, "env"), secret_env, context.credentials);
    if (!environment) co_return detail::failed(environment.error());
    const auto secrets = procs::secret_values(*environment, secret_env);

    ProcessSpec spec{.program = launch->program,
                     .args = std::move(launch->args),
                     .working_directory = std::move(*folder),
                     .stdin_text = std::move(launch->task_input).value_or(std::string()),
                     .fallback_directory = invocation.base_directory,
                     .environment = std::move(*environment),
                     .timeout_ms = settings->timeout_ms(),
                     .capture_limit = detail::kCaptureLimit,
                     .line_sink = procs::masked_sink(invocation.log_sink, secrets),
                     .strip_credentials = true,
                     .settings = context.process_settings};
    auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    NodeOutcome outcome;
    if (!done) {
        std::string primary = "agent CLI not found: " + launch->program;
        std::string short_text =
            "agent CLI launch failed: " + procs::tail_chars(primary, rules->tail);
        outcome = agent_failure(*rules, std::move(primary), std::move(short_text), std::string(),
                                kNotStartedCode);
    } else if (done->timed_out) {
        std::string primary =
            "agent CLI timed out after " + std::to_string(settings->timeout_seconds) + "s";
        std::string short_text = "agent CLI timeout: " + procs::tail_chars(primary, rules->tail);
        outcome = agent_failure(*rules, std::move(primary), std::move(short_text),
                                std::move(done->stdout_text), kTimedOutCode);
    } else {
        outcome = finished(*rules, settings->fail_on_nonzero, std::move(*done));
    }
    co_return procs::masked_failure(std::move(outcome), secrets);
}

}  // namespace brelk::flow::nodes_ext
