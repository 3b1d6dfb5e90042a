#pragma once

// Shared steps of the nodes that run programs: reading their settings and turning a finished
// child into the node's outcome.
//
//     auto seconds = procs::read_timeout_seconds(params["timeoutSeconds"]);   // or its error text
//     auto env = procs::read_env(env_text, secret_env_text, context.credentials);
//     ProcessOutcome done = co_await runtime::run_process(std::move(spec), stop);
//     NodeOutcome outcome = procs::command_outcome("command", *seconds, true, *done, std::nullopt,
//     false);

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/flow_engine/node_run.hpp"
#include "brelk/flow_engine/runtime.hpp"
#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/flow_engine/teardown.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::flow {

// A program started by process.start that runs on its own until its scope ends; the first
// teardown of its slot takes it.
class DetachedProcess {
  public:
    explicit DetachedProcess(platform::Process process)
        : id_(process.id()), slot_(std::make_shared<executor::ProcessSlot>(std::move(process))) {}

    pid_t id() const { return id_; }
    const std::shared_ptr<executor::ProcessSlot>& slot() const { return slot_; }

  private:
    pid_t id_;
    std::shared_ptr<executor::ProcessSlot> slot_;
};

}  // namespace brelk::flow

namespace brelk::flow::procs {

// A non-negative decimal (optional sign; "-0" is 0) of at most 2147483 seconds.
Result<std::uint32_t> read_timeout_seconds(std::string_view text);

// "true" or "false" after trimming, ignoring ASCII case.
Result<bool> read_flag(std::string_view text, std::string_view parameter);

// NAME=value lines, then NAME=secretRef lines resolved by credential lookup (they win).
Result<EnvironmentMap> read_env(std::optional<std::string_view> env,
                                std::optional<std::string_view> secret_env,
                                const CredentialSources& credentials);

// The values `environment` holds for the names of the NAME=secretRef lines: the secrets a
// child was given, to be masked wherever its output is reported.
std::vector<std::string> secret_values(const EnvironmentMap& environment,
                                       std::optional<std::string_view> secret_env);

// "NAME=value" per entry, in the map's order.
std::vector<std::string> env_file_lines(const EnvironmentMap& environment);

// The path joined to the base unless it is blank or absolute, or there is no base.
std::string resolve_path(std::string_view path, std::optional<std::string_view> base);

// Nothing for a blank text; else the resolved path when it is an existing folder, not a
// link to one.
Result<std::optional<std::string>> resolve_workdir(std::optional<std::string_view> text,
                                                   std::optional<std::string_view> base);
Result<std::optional<std::string>> resolve_repository(std::optional<std::string_view> text,
                                                      std::optional<std::string_view> base);

// Characters of a child's error output or a reply body kept in a failure text.
inline constexpr std::size_t kErrorTail = 2'000;

// The last `count` characters (UTF-16 units, pairs kept whole).
std::string tail_chars(std::string_view text, std::size_t count);

// Every occurrence of a non-empty secret replaced by "***".
std::string redact(std::string_view text, std::optional<std::string_view> secret);
// The same for each of the secrets, in order.
std::string redact_all(std::string text, const std::vector<std::string>& secrets);

// A sink that passes every line on with the secrets masked; the sink itself when there is
// nothing to mask.
LineSink masked_sink(LineSink sink, std::vector<std::string> secrets);

// A failed outcome's text with the secrets masked; outputs are the child's data and stay.
NodeOutcome masked_failure(NodeOutcome outcome, const std::vector<std::string>& secrets);

// Shell, script and Git nodes: stdout, stderr and exitCode, plus json when asked. The
// captured texts move into the outputs.
NodeOutcome command_outcome(std::string_view label, std::uint32_t timeout_seconds,
                            bool fail_on_nonzero, ProcessResult result,
                            std::optional<std::string_view> secret, bool parse_json);

// Sub-flow and container nodes: result (stdout as JSON, or null), stdout, stderr and exitCode.
NodeOutcome result_outcome(std::string_view label, std::uint32_t timeout_seconds,
                           bool fail_on_nonzero, const ProcessResult& result);

// The agent command-line node's outputs.
NodeOutcome agent_outcome(std::optional<std::string> stdout_text, std::string stderr_text,
                          std::int32_t exit_code, std::optional<std::string> error,
                          std::optional<std::string> note);

// Starts a program with no standard streams and no inherited credentials.
Result<std::shared_ptr<DetachedProcess>> start_detached(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        std::optional<std::string> working_folder);

// The named input as text, when the node received it.
std::optional<std::string> input_text(const NodeRun& run, std::string_view name);

// A string as it is, null as "", anything else as compact JSON.
std::string param_text(const nlohmann::json& value);

NodeOutcome outcome_with_outputs(PortValues outputs);
NodeOutcome outcome_with_output(std::string port, nlohmann::json value);

}  // namespace brelk::flow::procs
