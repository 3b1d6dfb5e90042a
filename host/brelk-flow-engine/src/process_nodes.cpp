// shell.run, script.run, process.start, and the scope closing of process.kill and
// container.service.stop.

#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/flow_engine/runtime.hpp"
#include "brelk/flow_engine/teardown.hpp"
#include "brelk/flow_engine/web.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes {
namespace {

namespace asio = boost::asio;
namespace text = common::text;

constexpr std::uint64_t kCaptureLimit = 10'485'760;

// The settings shell.run and script.run share, read in their order.
struct ChildSettings {
    std::uint32_t timeout_seconds = 0;
    bool fail_on_nonzero = true;
    std::optional<std::string> working_directory;
    EnvironmentMap environment;
    std::vector<std::string> secrets;  // the secretEnv values, masked in logs and failures
};

std::expected<ChildSettings, NodeOutcome> read_child_settings(
    const NodeInvocation& invocation, const FlowRuntimeContext& context,
    std::optional<std::string> working_directory) {
    const auto failed = [](const Error& error) {
        return std::unexpected(NodeOutcome::failed(error.message));
    };
    ChildSettings settings;
    const auto timeout =
        procs::read_timeout_seconds(param(invocation, "timeoutSeconds").value_or("0"));
    if (!timeout) return failed(timeout.error());
    settings.timeout_seconds = *timeout;
    const auto fail_on_nonzero = procs::read_flag(
        param(invocation, "failOnNonZeroExit").value_or("true"), "failOnNonZeroExit");
    if (!fail_on_nonzero) return failed(fail_on_nonzero.error());
    settings.fail_on_nonzero = *fail_on_nonzero;
    auto folder = procs::resolve_workdir(working_directory, invocation.base_directory);
    if (!folder) return failed(folder.error());
    settings.working_directory = std::move(*folder);
    auto environment = procs::read_env(param(invocation, "env"), param(invocation, "secretEnv"),
                                       context.credentials);
    if (!environment) return failed(environment.error());
    settings.environment = std::move(*environment);
    settings.secrets = procs::secret_values(settings.environment, param(invocation, "secretEnv"));
    return settings;
}

ProcessSpec child_spec(const NodeInvocation& invocation, const FlowRuntimeContext& context,
                       ChildSettings settings, std::string program, std::vector<std::string> args) {
    std::optional<std::string> stdin_text;
    if (input_value(invocation, "stdin") != nullptr) stdin_text = input_text(invocation, "stdin");
    auto line_sink = procs::masked_sink(invocation.log_sink, settings.secrets);
    return ProcessSpec{.program = std::move(program),
                       .args = std::move(args),
                       .working_directory = std::move(settings.working_directory),
                       .stdin_text = std::move(stdin_text),
                       .fallback_directory = invocation.base_directory,
                       .environment = std::move(settings.environment),
                       .timeout_ms = std::uint64_t{settings.timeout_seconds} * 1'000,
                       .capture_limit = kCaptureLimit,
                       .line_sink = std::move(line_sink),
                       .strip_credentials = true,
                       .settings = context.process_settings};
}

struct Language {
    std::string_view name;
    std::string_view program;
    std::string_view flag;
};

constexpr std::array<Language, 4> kLanguages{{
    {"python", "python", "-c"},
    {"node", "node", "-e"},
    {"pwsh", "pwsh", "-Command"},
    {"bash", "bash", "-c"},
}};

// Debian ships python3 without a plain python.
constexpr std::string_view kPythonFallback = "python3";

// A process started by process.start: its scope ends it, "graceful" with SIGTERM and the
// grace before SIGKILL, any other strategy with SIGKILL at once, and waits for it.
class ProcessScope final : public ScopeHandle {
  public:
    ProcessScope(std::shared_ptr<DetachedProcess> process, common::BlockingPool* pool)
        : process_(std::move(process)), pool_(pool) {}

    std::int64_t id() const override { return process_->id(); }

    std::optional<std::string> register_scope() override { return std::nullopt; }

    asio::awaitable<Status> teardown(std::string kill_strategy,
                                     std::uint32_t grace_seconds) override {
        if (pool_ != nullptr) {
            co_await executor::process_teardown(*pool_, process_->slot(), std::move(kill_strategy),
                                                grace_seconds);
        } else {
            executor::end_process(*process_->slot(), kill_strategy, grace_seconds);
        }
        co_return Status{};
    }

  private:
    std::shared_ptr<DetachedProcess> process_;
    common::BlockingPool* pool_;
};

}  // namespace

asio::awaitable<NodeOutcome> run_shell(const NodeInvocation& invocation,
                                       const FlowRuntimeContext& context) {
    const std::string command(param(invocation, "command").value_or(""));
    if (text::is_blank(command)) co_return NodeOutcome::failed("command is required");
    const auto working_directory = param(invocation, "workingDirectory");
    auto settings = read_child_settings(
        invocation, context,
        working_directory ? std::optional<std::string>(*working_directory) : std::nullopt);
    if (!settings) co_return std::move(settings.error());
    const auto timeout_seconds = settings->timeout_seconds;
    const bool fail_on_nonzero = settings->fail_on_nonzero;
    const auto secrets = settings->secrets;
    auto spec = child_spec(invocation, context, std::move(*settings), command,
                           web::split_lines(param(invocation, "args").value_or("")));
    auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done) {
        std::string_view program = done.error().message;
        if (program.starts_with(kStartFailedPrefix))
            program.remove_prefix(kStartFailedPrefix.size());
        co_return NodeOutcome::failed("command not found: " + std::string(program));
    }
    co_return procs::masked_failure(
        procs::command_outcome("command", timeout_seconds, fail_on_nonzero, std::move(*done),
                               std::nullopt, false),
        secrets);
}

asio::awaitable<NodeOutcome> run_script(const NodeInvocation& invocation,
                                        const FlowRuntimeContext& context) {
    const std::string_view language_text = param(invocation, "language").value_or("");
    if (text::is_blank(language_text)) co_return NodeOutcome::failed("language is required");
    const std::string wanted = text::ascii_lower(text::trim(language_text));
    const auto* language = std::ranges::find(kLanguages, wanted, &Language::name);
    if (language == kLanguages.end()) {
        co_return NodeOutcome::failed("unsupported language '" + std::string(language_text) +
                                      "' (expected: python, node, pwsh, bash)");
    }
    const std::string code(param(invocation, "code").value_or(""));
    if (text::is_blank(code)) co_return NodeOutcome::failed("code is required");
    if (language->name == "pwsh" && text::trim(code) == "-") {
        co_return NodeOutcome::failed(
            "code '-' is not supported for pwsh (PowerShell would read commands from stdin)");
    }
    auto settings =
        read_child_settings(invocation, context, input_or_param(invocation, "workingDirectory"));
    if (!settings) co_return std::move(settings.error());
    const auto timeout_seconds = settings->timeout_seconds;
    const bool fail_on_nonzero = settings->fail_on_nonzero;
    const auto secrets = settings->secrets;
    auto spec = child_spec(invocation, context, std::move(*settings),
                           std::string(language->program), {std::string(language->flag), code});
    auto fallback = language->name == "python" ? std::optional<ProcessSpec>(spec) : std::nullopt;
    auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done && fallback) {
        fallback->program = std::string(kPythonFallback);
        done = co_await runtime::run_process(std::move(*fallback), invocation.stop);
    }
    if (!done)
        co_return NodeOutcome::failed("interpreter not found: " + std::string(language->program));
    co_return procs::masked_failure(
        procs::command_outcome("script", timeout_seconds, fail_on_nonzero, std::move(*done),
                               std::nullopt, true),
        secrets);
}

NodeOutcome run_process_start(const NodeInvocation& invocation, const FlowRuntimeContext& context) {
    const std::string scope_id(text::trim(param(invocation, "scopeId").value_or("")));
    if (scope_id.empty()) return NodeOutcome::failed("scopeId is required");
    const std::string command(text::trim(param(invocation, "command").value_or("")));
    if (command.empty()) return NodeOutcome::failed("command is required");
    const std::string strategy(text::trim(param(invocation, "killStrategy").value_or("graceful")));
    if (strategy != "graceful" && strategy != "force" && strategy != "terminate-only") {
        return NodeOutcome::failed(
            "killStrategy must be 'graceful', 'force', or 'terminate-only', got '" + strategy +
            "'");
    }
    const auto grace =
        number_text::parse_unsigned(text::trim(param(invocation, "graceSeconds").value_or("5")));
    if (!grace || *grace > std::numeric_limits<std::uint32_t>::max()) {
        return NodeOutcome::failed("graceSeconds must be a non-negative integer");
    }
    auto folder =
        procs::resolve_workdir(param(invocation, "workingDirectory"), invocation.base_directory);
    if (!folder) return NodeOutcome::failed(folder.error().message);
    auto started = procs::start_detached(
        command, web::split_lines(param(invocation, "args").value_or("")), std::move(*folder));
    if (!started) return NodeOutcome::failed(started.error().message);

    NodeOutcome outcome = NodeOutcome::with_output("out", (*started)->id());
    outcome.scope_effect =
        ScopeOpen{scope_id, strategy, static_cast<std::uint32_t>(*grace),
                  std::make_shared<ProcessScope>(std::move(*started), context.blocking)};
    return outcome;
}

NodeOutcome run_close_scope(const NodeInvocation& invocation) {
    const std::string scope_id(text::trim(param(invocation, "closesScope").value_or("")));
    if (scope_id.empty()) return NodeOutcome::failed("closesScope is required");
    NodeOutcome outcome = NodeOutcome::with_text("out", scope_id);
    outcome.scope_effect = ScopeClose{scope_id};
    return outcome;
}

}  // namespace brelk::flow::nodes
