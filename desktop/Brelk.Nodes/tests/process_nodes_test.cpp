/*
 * Pins what the four process kinds declare: the one-shot command and script nodes, and the pair
 * that opens and closes a process scope. Whole sheets are compared first, then the parameters that
 * shell and script share, then the defaults of a new scoped process. Nothing is started: the nodes
 * get placeholder or null services, and only their declarations are read.
 */
#include "brelk/nodes/process_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

TEST(ProcessNodes, DescribeEachKind) {
    const auto runner = std::make_shared<UnavailableProcessRunner>();
    const auto secrets = std::make_shared<UnavailableSecretResolver>();
    // The last column lists parameters by name, while the label column before it uses the texts
    // shown to the user. For script.run that means "language" and "code" against "Language" and
    // "Code". The scope pair declares equal ports, a required Text in and a Text out.
    const std::vector<SheetRow> rows{
        {std::make_shared<ShellNode>(runner, secrets),
         {"shell.run", "Run Shell Command",
          "Runs a local command (direct exec, no shell) and captures stdout, stderr, and exit "
          "code.",
          "Shell", "shell"},
         {"stdin?:Text"},
         {"stdout:Text!", "stderr:Text", "exitCode:Text"},
         {"Command", "Arguments", "Working directory", "Environment (NAME=value per line)",
          "Secret env (NAME=secretRef per line)", "Timeout (s)", "Fail on non-zero exit"},
         std::vector<std::string>{"command"}},
        {std::make_shared<ScriptNode>(runner, secrets),
         {"script.run", "Run Script",
          "Runs inline code in a chosen interpreter (python, node, pwsh, bash) and captures "
          "stdout, stderr, exit code, "
          "and parsed JSON when stdout is valid JSON.",
          "Script", "script"},
         {"stdin?:Text", "workingDirectory?:Text"},
         {"stdout:Text!", "stderr:Text", "exitCode:Text", "json:Json"},
         {"Language", "Code", "Working directory", "Environment (NAME=value per line)",
          "Secret env (NAME=secretRef per line)", "Timeout (s)", "Fail on non-zero exit"},
         std::vector<std::string>{"language", "code"}},
        {std::make_shared<ProcessStartNode>(UnavailableProcessHost::Instance(),
                                            std::make_shared<PassthroughExecutableResolver>()),
         {"process.start", "Start Process (scope)",
          "Starts a long-lived process whose teardown is guaranteed by the paired process.kill "
          "node.",
          "Scopes", "process-start"},
         {"in:Text"},
         {"out:Text!"},
         {"Scope id", "Command", "Arguments (one token per line)", "Working directory",
          "Kill strategy", "Grace (s)", "Label"},
         std::vector<std::string>{"scopeId", "command"}},
        {std::make_shared<ProcessKillNode>(),
         {"process.kill", "End Process (scope)",
          "Closes the scope opened by the paired process.start, guaranteeing teardown of the "
          "started process.",
          "Scopes", "process-kill"},
         {"in:Text"},
         {"out:Text!"},
         {"Closes scope id"},
         std::vector<std::string>{"closesScope"}},
    };
    expect_sheets(rows);
}

TEST(ProcessNodes, ShellAndScriptSpellTheSharedParametersAlike) {
    const ShellNode shell(nullptr, nullptr);
    const ScriptNode script(nullptr, nullptr);
    // Descriptions are left out of this loop because they are allowed to differ, as the working
    // directory checks below show. Label, editor and default must stay equal in both nodes.
    for (const char* name :
         {"workingDirectory", "env", "secretEnv", "timeoutSeconds", "failOnNonZeroExit"}) {
        SCOPED_TRACE(name);
        const auto& a = param(shell, name);
        const auto& b = param(script, name);
        EXPECT_EQ(a.Label, b.Label);
        EXPECT_EQ(a.Editor, b.Editor);
        EXPECT_EQ(a.Default, b.Default);
    }
    // The loop has already shown both nodes equal in editor and default, so checking the shell
    // node here covers the script node too.
    EXPECT_EQ(param(shell, "workingDirectory").Editor, ParameterEditor::Path);
    EXPECT_EQ(param(shell, "timeoutSeconds").Default, "0");
    EXPECT_EQ(param(shell, "failOnNonZeroExit").Default, "true");
    // Only the script node has a working directory input port, so only its help speaks of an
    // override. The shell node has no description at all, which is null and not an empty string.
    EXPECT_EQ(param(shell, "workingDirectory").Description, std::nullopt);
    EXPECT_EQ(param(script, "workingDirectory").Description,
              "Overridden by the working directory input port when wired.");

    // One-line arguments for a command, one token per line for a scoped process.
    const ProcessStartNode start(nullptr, nullptr);
    EXPECT_EQ(param(shell, "args").Editor, ParameterEditor::Auto);
    EXPECT_EQ(param(shell, "args").Default, "");
    EXPECT_EQ(param(start, "args").Editor, ParameterEditor::Multiline);
    // The command takes the program alone; the hint sends its arguments to their own field.
    EXPECT_EQ(param(shell, "command").Description, param(start, "command").Description);
    // A missing description becomes "", in which the search finds nothing, so the check fails
    // cleanly without reading an absent value. Just the word Arguments is looked for, which leaves
    // the rest of the hint free to change.
    EXPECT_NE(param(shell, "command").Description.value_or("").find("Arguments"),
              std::string::npos);

    // A language must be chosen: no default among the choices.
    const auto& language = param(script, "language");
    EXPECT_EQ(language.Editor, ParameterEditor::Choice);
    // These are the four interpreters that the node's description names, so a change to the
    // choices should be carried into that text.
    EXPECT_EQ(*language.Choices, (std::vector<std::string>{"python", "node", "pwsh", "bash"}));
    EXPECT_EQ(language.Default, std::nullopt);
    // The code is null as well, so a new script node has neither of its two main fields filled in.
    EXPECT_EQ(param(script, "code").Default, std::nullopt);
}

TEST(ProcessNodes, NewScopedProcessStartsGraceful) {
    const ProcessStartNode start(nullptr, nullptr);
    EXPECT_EQ(param(start, "killStrategy").Default, "graceful");
    EXPECT_EQ(*param(start, "killStrategy").Choices,
              (std::vector<std::string>{"graceful", "force", "terminate-only"}));
    // The grace period is the string "5" even though its editor is Number, as with other numeric
    // defaults.
    EXPECT_EQ(param(start, "graceSeconds").Default, "5");
    EXPECT_EQ(param(start, "graceSeconds").Editor, ParameterEditor::Number);
    // Fields that the user has to fill in are null, while the label is optional and starts as an
    // empty string. The scope id is null here and closesScope is null on the other node, so a new
    // pair is not linked until both are set.
    EXPECT_EQ(param(start, "scopeId").Default, std::nullopt);
    EXPECT_EQ(param(start, "command").Default, std::nullopt);
    EXPECT_EQ(param(start, "label").Default, "");
    // The temporary node lives until the end of the whole expression, so the default is read and
    // compared while the node still exists.
    EXPECT_EQ(param(ProcessKillNode(), "closesScope").Default, std::nullopt);
}

}  // namespace
}  // namespace brelk::nodes
