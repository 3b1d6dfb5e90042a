#include "brelk/nodes/container_nodes.hpp"

#include "brelk/core/automation_verbs.hpp"
#include "brelk/nodes/agent_cli_templates.hpp"
#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

ParameterLook image() { return {.Name = "image", .Label = "Image", .Required = true}; }

ParameterLook runtime(ReadOnlyList<std::string> choices) {
    return {.Name = "runtime", .Label = "Runtime", .Editor = Choice, .Choices = std::move(choices)};
}

ParameterLook container_env(std::string_view name, std::string_view label) {
    return {.Name = name, .Label = label, .Editor = Multiline};
}

ParameterLook in_container_directory() {
    return {
        .Name = "workingDirectory", .Label = "Working directory (in-container)", .Editor = Path};
}

ReadOnlyList<std::string> error_output_modes() {
    static const auto list = List({"port", "inline"});
    return list;
}

ReadOnlyList<std::string> custom_prompt_modes() {
    static const auto list = List({"arg", "stdin", "none"});
    return list;
}

}  // namespace

const ReadOnlyList<std::string>& ContainerRunNode::Runtimes() {
    static const auto list = List({"docker", "podman"});
    return list;
}

ContainerRunNode::ContainerRunNode(std::shared_ptr<IProcessRunner> processRunner,
                                   std::shared_ptr<ISecretResolver> secretResolver,
                                   IdGenerator newId, EnvironmentLookup environment)
    : CatalogueNode({"container.run", "Run Container Flow",
                     "Runs an entire .brelkflow inside an ephemeral, isolated container "
                     "(docker/podman) as a separate "
                     "brelk process and parses the inner run's JSON result.",
                     "Subflows", "container"},
                    {{.Name = "flow",
                      .Label = "Inner flow",
                      .Editor = Path,
                      .Required = true,
                      .IsFlowReference = true},
                     image(),
                     runtime(Runtimes()),
                     container_env("mounts", "Mounts (host:container[:ro] per line)"),
                     in_container_directory(),
                     Env(),
                     SecretEnv(),
                     TimeoutOrNone(),
                     FailOnNonZeroExit(),
                     {.Name = "maxDepth", .Label = "Max container depth", .Editor = Number}}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)),
      new_id_(newId ? std::move(newId) : NewUlidText()),
      environment_(environment ? std::move(environment) : ProcessEnvironment()) {}

const ReadOnlyList<std::string>& ContainerServiceStartNode::Runtimes() {
    return ContainerRunNode::Runtimes();
}

const ReadOnlyList<std::string>& ContainerServiceStartNode::ReadyProbes() {
    static const auto list = List({"none", "healthcheck", "tcp", "http", "command"});
    return list;
}

const ReadOnlyList<std::string>& ContainerServiceStartNode::KillStrategies() {
    static const auto list = List({"graceful", "force"});
    return list;
}

ContainerServiceStartNode::ContainerServiceStartNode(
    std::shared_ptr<IProcessRunner> processRunner, std::shared_ptr<ISecretResolver> secretResolver,
    std::shared_ptr<IHttpClient> httpClient, IdGenerator newContainerId, IdGenerator newProbeId)
    : CatalogueNode(
          {"container.service.start", "Start Service Container (scope)",
           "Starts a docker/podman service container whose teardown is guaranteed by the paired "
           "container.service.stop node.",
           "Containers", "container-service-start"},
          {{.Name = "scopeId", .Label = "Scope id", .Required = true},
           runtime(Runtimes()),
           image(),
           {.Name = "command", .Label = "Command"},
           container_env("args", "Arguments (one per line)"),
           container_env("ports", "Ports (hostPort:containerPort[/proto] per line)"),
           container_env("volumes", "Volumes (host:container[:ro] per line)"),
           Env(),
           SecretEnv(),
           {.Name = "network", .Label = "Network"},
           in_container_directory(),
           container_env("extraArgs", "Extra docker/podman run args"),
           {.Name = "readyProbe",
            .Label = "Ready probe",
            .Editor = Choice,
            .Choices = ReadyProbes()},
           {.Name = "readyTarget", .Label = "Ready target"},
           {.Name = "readyTimeoutSeconds", .Label = "Ready timeout (s)", .Editor = Number},
           {.Name = "readyIntervalSeconds", .Label = "Ready interval (s)", .Editor = Number},
           {.Name = "killStrategy",
            .Label = "Kill strategy",
            .Editor = Choice,
            .Choices = KillStrategies()},
           {.Name = "graceSeconds", .Label = "Grace (s)", .Editor = Number},
           {.Name = "startTimeoutSeconds", .Label = "Start timeout (s)", .Editor = Number}}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)),
      http_client_(std::move(httpClient)),
      new_container_id_(newContainerId ? std::move(newContainerId) : NewUlidText()),
      new_probe_id_(newProbeId ? std::move(newProbeId) : NewUlidText()) {}

ContainerServiceStopNode::ContainerServiceStopNode()
    : CatalogueNode({"container.service.stop", "End Service Container (scope)",
                     "Closes the scope opened by the paired container.service.start, guaranteeing "
                     "teardown of the "
                     "service container.",
                     "Containers", "container-service-stop"},
                    {{.Name = "closesScope", .Label = "Closes scope id", .Required = true}}) {}

UiAutomateNode::UiAutomateNode(std::shared_ptr<IAutomationRunner> automationRunner)
    : CatalogueNode(
          {"ui.automate", "UI Automate",
           "Drives and senses the desktop GUI via a YAML automation script (focus/click/type/keys, "
           "read "
           "accessibility state into variables, compose a JSON output). Uses an out-of-process "
           "interpreter on "
           "Windows and macOS.",
           "Automation", "automation"},
          {{.Name = "script",
            .Label = "Script",
            .Editor = Multiline,
            .Description = core::AutomationVerbs::Reference()},
           {.Name = "timeoutSeconds", .Label = "Timeout (s)", .Editor = Number},
           {.Name = "elementTimeoutSeconds", .Label = "Element wait (s)", .Editor = Number},
           {.Name = "interKeyDelayMs", .Label = "Inter-key delay (ms)", .Editor = Number}}),
      automation_runner_(std::move(automationRunner)) {}

AgentCliNode::AgentCliNode(std::shared_ptr<IProcessRunner> processRunner,
                           std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode(
          {"agent.cli", "Agent CLI",
           "Runs an agentic coding CLI (codex, claude, aider, opencode, gemini, \u2026) "
           "non-interactively with a task and "
           "captures stdout, stderr, exit code, and \u2014 under the error-output policy \u2014 a "
           "bounded failure reason "
           "on error.",
           "Agent", "agent-cli"},
          {{.Name = "tool",
            .Label = "Tool",
            .Editor = Choice,
            .Choices = AgentCliTemplates::ToolChoices()},
           {.Name = "task",
            .Label = "Task (used when the input port is unwired)",
            .Editor = Multiline},
           {.Name = "model", .Label = "Model"},
           {.Name = "workingDirectory",
            .Label = "Working directory",
            .Editor = Path,
            .Description = kOverriddenByWorkingDirectory},
           ExtraArgs("extraArgs"),
           {.Name = "executablePath",
            .Label = "Executable path (bypasses PATH + cmd wrap)",
            .Editor = Path},
           Env(),
           SecretEnv(),
           TimeoutOrNone(),
           FailOnNonZeroExit(),
           {.Name = "failOnError",
            .Label = "Fail on execution error (timeout / launch / exit)",
            .Editor = Bool},
           {.Name = "errorOutput",
            .Label = "Route tolerated failures to the error port",
            .Editor = Bool},
           {.Name = "errorTailChars", .Label = "Error stderr tail (chars)", .Editor = Number},
           {.Name = "errorOutputMode",
            .Label = "Error output mode",
            .Editor = Choice,
            .Choices = error_output_modes(),
            .VisibleWhen = ShownWhen{"errorOutput", {"true"}}},
           {.Name = "errorMarker",
            .Label = "Inline error marker",
            .VisibleWhen = ShownWhen{"errorOutputMode", {"inline"}}},
           {.Name = "customCommand",
            .Label = "Custom command",
            .VisibleWhen = ShownWhen{"tool", {"custom"}}},
           {.Name = "customPromptMode",
            .Label = "Custom prompt mode",
            .Editor = Choice,
            .Choices = custom_prompt_modes(),
            .VisibleWhen = ShownWhen{"tool", {"custom"}}}}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)) {}

}  // namespace brelk::nodes
