/*
 * Checks what the container, UI automation and agent CLI nodes tell the catalogue about
 * themselves, without running any of them. Nodes are built with null arguments where their
 * constructors take any, and the tests then read descriptors, ports, labels, defaults, choices and
 * visibility rules. The shared fixture turns ports and labels into short texts and works out which
 * fields the inspector lists for given values. The last test leaves the nodes aside and covers the
 * agent template table: its contents, lookup by key, equality and hashing.
 */
#include "brelk/nodes/container_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <unordered_set>

#include "brelk/core/automation_verbs.hpp"
#include "brelk/nodes/agent_cli_templates.hpp"
#include "brelk/nodes/flow_nodes.hpp"
#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

// Compares whole lists, so the order of ports and labels counts as much as their text, and adding
// or moving a parameter in a node means editing its row. Ports are in port_text's notation:
// "in?:Text" is an optional text port, and "out:Text!" passes exactly one value on success. A
// burst limit other than 1 would add "#" and the number, so rows without "#" also pin that limit
// at 1.
TEST(ContainerNodes, DescribeEachKind) {
    // The optional last member of SheetRow is left out, so required parameters are not compared
    // through these rows; the tests below check some of them by name.
    const std::vector<SheetRow> rows{
        {std::make_shared<ContainerRunNode>(nullptr, nullptr),
         {"container.run", "Run Container Flow",
          "Runs an entire .brelkflow inside an ephemeral, isolated container (docker/podman) as a "
          "separate brelk process "
          "and parses the inner run's JSON result.",
          "Subflows", "container"},
         {"in?:Text"},
         {"result:Json", "stdout:Text", "stderr:Text", "exitCode:Text"},
         {"Inner flow", "Image", "Runtime", "Mounts (host:container[:ro] per line)",
          "Working directory (in-container)", "Environment (NAME=value per line)",
          "Secret env (NAME=secretRef per line)", "Timeout (s, 0 = none)", "Fail on non-zero exit",
          "Max container depth"}},
        {std::make_shared<ContainerServiceStartNode>(nullptr, nullptr, nullptr),
         {"container.service.start", "Start Service Container (scope)",
          "Starts a docker/podman service container whose teardown is guaranteed by the paired "
          "container.service.stop "
          "node.",
          "Containers", "container-service-start"},
         {"in?:Text"},
         {"out:Text!"},
         {"Scope id", "Runtime", "Image", "Command", "Arguments (one per line)",
          "Ports (hostPort:containerPort[/proto] per line)",
          "Volumes (host:container[:ro] per line)", "Environment (NAME=value per line)",
          "Secret env (NAME=secretRef per line)", "Network", "Working directory (in-container)",
          "Extra docker/podman run args", "Ready probe", "Ready target", "Ready timeout (s)",
          "Ready interval (s)", "Kill strategy", "Grace (s)", "Start timeout (s)"}},
        {std::make_shared<ContainerServiceStopNode>(),
         {"container.service.stop", "End Service Container (scope)",
          "Closes the scope opened by the paired container.service.start, guaranteeing teardown of "
          "the service "
          "container.",
          "Containers", "container-service-stop"},
         {"in:Text"},
         {"out:Text!"},
         {"Closes scope id"}},
        {std::make_shared<UiAutomateNode>(nullptr),
         {"ui.automate", "UI Automate",
          "Drives and senses the desktop GUI via a YAML automation script (focus/click/type/keys, "
          "read accessibility "
          "state into variables, compose a JSON output). Uses an out-of-process interpreter on "
          "Windows and macOS.",
          "Automation", "automation"},
         {"in:Text", "script?:Text", "vars?:Json"},
         {"out:Text!", "value:Json"},
         {"Script", "Timeout (s)", "Element wait (s)", "Inter-key delay (ms)"}},
        {std::make_shared<AgentCliNode>(nullptr, nullptr),
         {"agent.cli", "Agent CLI",
          "Runs an agentic coding CLI (codex, claude, aider, opencode, gemini, \u2026) "
          "non-interactively with a task and "
          "captures stdout, stderr, exit code, and \u2014 under the error-output policy \u2014 a "
          "bounded failure reason on "
          "error.",
          "Agent", "agent-cli"},
         {"task?:Text", "workingDirectory?:Text"},
         {"stdout:Text!", "stderr:Text", "exitCode:Text", "error:Text"},
         {"Tool", "Task (used when the input port is unwired)", "Model", "Working directory",
          "Extra args (one token per line)", "Executable path (bypasses PATH + cmd wrap)",
          "Environment (NAME=value per line)", "Secret env (NAME=secretRef per line)",
          "Timeout (s, 0 = none)", "Fail on non-zero exit",
          "Fail on execution error (timeout / launch / exit)",
          "Route tolerated failures to the error port", "Error stderr tail (chars)",
          "Error output mode", "Inline error marker", "Custom command", "Custom prompt mode"}},
    };
    // Failures here do not stop the loop, and each is traced with the TypeId the row expects, so
    // one run reports every kind that differs.
    expect_sheets(rows);
}

TEST(ContainerNodes, ContainerChoicesAndDepths) {
    const ContainerRunNode run(nullptr, nullptr);
    // Compares the list handles as they are, without reading the contents; the next line looks
    // through the handle at the names and their order.
    EXPECT_EQ(param(run, "runtime").Choices, ContainerRunNode::Runtimes());
    EXPECT_EQ(*ContainerRunNode::Runtimes(), (std::vector<std::string>{"docker", "podman"}));
    EXPECT_EQ(param(run, "runtime").Default, "docker");
    EXPECT_TRUE(param(run, "flow").IsFlowReference);
    EXPECT_TRUE(param(run, "image").Required);
    EXPECT_EQ(param(run, "mounts").Default, "");

    // Both ways of running a flow stop at depth 3, under their own labels.
    const FlowRunNode subflow(nullptr);
    // Defaults are held as text, numbers included, so the expected value is "3" and not 3.
    EXPECT_EQ(param(run, "maxDepth").Default, "3");
    EXPECT_EQ(param(subflow, "maxDepth").Default, "3");
    EXPECT_EQ(param(run, "maxDepth").Label, "Max container depth");
    EXPECT_EQ(param(subflow, "maxDepth").Label, "Max subflow depth");

    const ContainerServiceStartNode start(nullptr, nullptr, nullptr);
    // Dereferenced to compare contents, which also fixes the order in which the choices are
    // offered.
    EXPECT_EQ(*param(start, "readyProbe").Choices,
              (std::vector<std::string>{"none", "healthcheck", "tcp", "http", "command"}));
    EXPECT_EQ(param(start, "readyProbe").Default, "none");
    EXPECT_EQ(*param(start, "killStrategy").Choices,
              (std::vector<std::string>{"graceful", "force"}));
    EXPECT_EQ(param(start, "readyTimeoutSeconds").Default, "60");
    EXPECT_EQ(param(start, "startTimeoutSeconds").Default, "30");
    // No default at all, which differs from the empty text that the mounts parameter above starts
    // with.
    EXPECT_EQ(param(start, "scopeId").Default, std::nullopt);
}

TEST(ContainerNodes, ScriptHelpIsTheVerbReference) {
    // Two separate instances, to show that the help text does not depend on which node is asked.
    const UiAutomateNode a(nullptr);
    const UiAutomateNode b(nullptr);
    EXPECT_EQ(param(a, "script").Description, core::AutomationVerbs::Reference());
    EXPECT_EQ(param(b, "script").Description, param(a, "script").Description);
    EXPECT_EQ(param(a, "script").Default, std::nullopt);
    EXPECT_EQ(param(a, "timeoutSeconds").Default, "30");
    EXPECT_EQ(param(a, "elementTimeoutSeconds").Default, "10");
    EXPECT_EQ(param(a, "interKeyDelayMs").Default, "0");
}

// Tries the visibility rules through the fixture's shown, which fills in the node's defaults for
// values a row leaves out and returns names in the order the node declares them. A row therefore
// needs only the values that differ from a new node.
TEST(ContainerNodes, AgentFieldsFollowToolAndErrorPolicy) {
    const AgentCliNode node(nullptr, nullptr);
    // param returns a reference into the parameter list and lets go of its own handle, so reading
    // tool further down relies on that list being held beyond the call.
    const auto& tool = param(node, "tool");
    // Seven choices against six templates: "custom" is offered to the user but has no entry in the
    // table, as the lookup in the next test confirms.
    EXPECT_EQ(*tool.Choices, (std::vector<std::string>{"codex", "claude", "aider", "opencode",
                                                       "gemini", "brelk-code", "custom"}));
    EXPECT_EQ(tool.Choices, AgentCliTemplates::ToolChoices());
    EXPECT_EQ(tool.Default, "codex");

    // The thirteen fields without a condition that can hide them in these rows, in declaration
    // order. The node has seventeen parameters in all; the other four are the error mode, the
    // error marker and the two custom ones.
    const std::vector<std::string> always{
        "tool",           "task",        "model",         "workingDirectory", "extraArgs",
        "executablePath", "env",         "secretEnv",     "timeoutSeconds",   "failOnNonZeroExit",
        "failOnError",    "errorOutput", "errorTailChars"};
    // Works on a copy and appends at the end, which matches shown only while the four conditional
    // parameters are declared after the thirteen above. A conditional parameter declared earlier
    // would need inserting at its own place.
    const auto with = [&](std::vector<std::string> extra) {
        auto all = always;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    struct Row {
        std::string name;
        ParameterMap values;
        std::vector<std::string> shown;
    };
    // In "errors routed" only errorOutput is given, so errorOutputMode falls back to its default
    // "port": the mode field appears and the marker stays out, giving 13 + 1 = 14 names. Setting
    // the mode to "inline" brings in the marker as the fifteenth.
    const std::vector<Row> rows{
        {"a new node", {}, always},
        {"custom", {{"tool", "custom"}}, with({"customCommand", "customPromptMode"})},
        {"claude", {{"tool", "claude"}}, always},
        {"brelk-code", {{"tool", "brelk-code"}}, always},
        {"errors routed", {{"errorOutput", "true"}}, with({"errorOutputMode"})},
        {"errors routed inline",
         {{"errorOutput", "true"}, {"errorOutputMode", "inline"}},
         with({"errorOutputMode", "errorMarker"})},
        {"errors routed to the port",
         {{"errorOutput", "true"}, {"errorOutputMode", "port"}},
         with({"errorOutputMode"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(node, row.values), row.shown);
    }
    // This default is why a new node lists no error mode: the mode appears in the rows above once
    // errorOutput is "true".
    EXPECT_EQ(param(node, "errorOutput").Default, "false");
    EXPECT_EQ(param(node, "errorOutputMode").Default, "port");
    EXPECT_EQ(param(node, "errorMarker").Default, "__AGENT_ERROR__");
    // The marker's rule names the mode alone. shown checks one rule for each parameter and does
    // not follow the mode's own dependence on errorOutput.
    EXPECT_EQ(param(node, "errorMarker").VisibleWhen->DependsOn, "errorOutputMode");
    EXPECT_EQ(*param(node, "customPromptMode").Choices,
              (std::vector<std::string>{"arg", "stdin", "none"}));
    EXPECT_EQ(param(node, "customPromptMode").Default, "arg");
    EXPECT_EQ(param(node, "errorTailChars").Default, "2000");
    EXPECT_EQ(param(node, "workingDirectory").Description,
              "Overridden by the working directory input port when wired.");
}

TEST(ContainerNodes, AgentTemplates) {
    // This has to be a view of one lasting table and not a fresh copy, because Find's result is
    // compared below with the address of an element reached through it.
    const auto all = AgentCliTemplates::All();
    // Asserts instead of expecting, since the lines below index the table and must not run if it
    // is shorter.
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::string> rows;
    // Comparing the printed form covers every printed member in one go, along with the order of
    // the table and the format of ToString itself.
    for (const auto& t : all) rows.push_back(ToString(t));
    EXPECT_EQ(
        rows,
        (std::vector<std::string>{
            "AgentCliTemplate { Key = codex, Executable = codex, PromptMode = Stdin, ModelFlag = "
            "--model, "
            "Subcommand = exec, PromptFlag = , NonInteractiveArgs = [], StdinArg = - }",
            "AgentCliTemplate { Key = claude, Executable = claude, PromptMode = Flag, ModelFlag = "
            "--model, "
            "Subcommand = , PromptFlag = -p, NonInteractiveArgs = [], StdinArg =  }",
            "AgentCliTemplate { Key = aider, Executable = aider, PromptMode = Flag, ModelFlag = "
            "--model, "
            "Subcommand = , PromptFlag = --message, NonInteractiveArgs = [--yes-always], StdinArg "
            "=  }",
            "AgentCliTemplate { Key = opencode, Executable = opencode, PromptMode = Stdin, "
            "ModelFlag = "
            "--model, Subcommand = run, PromptFlag = , NonInteractiveArgs = [], StdinArg =  }",
            "AgentCliTemplate { Key = gemini, Executable = gemini, PromptMode = Flag, ModelFlag = "
            "--model, "
            "Subcommand = , PromptFlag = -p, NonInteractiveArgs = [], StdinArg =  }",
            "AgentCliTemplate { Key = brelk-code, Executable = brelk-code, PromptMode = Stdin, "
            "ModelFlag = "
            "--model, Subcommand = , PromptFlag = , NonInteractiveArgs = [], StdinArg =  }",
        }));
    // Templates without arguments share the one empty list.
    EXPECT_EQ(all[0].NonInteractiveArgs, all[1].NonInteractiveArgs);
    EXPECT_EQ(all[0].Subcommand, "exec");
    // The printed row shows nothing after "Subcommand =", which does not say whether the value is
    // absent or empty; this settles that it is absent.
    EXPECT_EQ(all[1].Subcommand, std::nullopt);

    // Compares pointers: Find must return the table's own element, not an equal one.
    EXPECT_EQ(AgentCliTemplates::Find("aider"), &all[2]);
    // Keys are matched with their exact case, unlike the visibility rules, which ignore it.
    EXPECT_EQ(AgentCliTemplates::Find("Aider"), nullptr);
    EXPECT_EQ(AgentCliTemplates::Find("custom"), nullptr);

    // The copy shares the original's argument list, so it is equal and must hash alike.
    AgentCliTemplate copy = all[0];
    EXPECT_EQ(copy, all[0]);
    EXPECT_EQ(std::hash<AgentCliTemplate>{}(copy), std::hash<AgentCliTemplate>{}(all[0]));
    copy.NonInteractiveArgs = core::MakeList<std::string>({});  // an equal list, another object
    // Equality goes by the identity of the list and not its contents, so two empty lists are
    // enough to make the templates differ.
    EXPECT_NE(copy, all[0]);
    // Six entries survive only if no two templates are equal; it also shows that the hash and
    // equality work together in a standard container.
    std::unordered_set<AgentCliTemplate> set(all.begin(), all.end());
    EXPECT_EQ(set.size(), 6u);
    // None of the six templates uses this mode, so the printed rows above do not cover its name.
    EXPECT_EQ(ToString(PromptMode::None), "None");
}

}  // namespace
}  // namespace brelk::nodes
