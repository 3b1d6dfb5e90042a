/*
 * Describes the node kinds that run programs, as data for their CatalogueNode base. Two run a
 * command or a script and capture its output. The other two form a pair around a long-lived
 * process: one opens a scope under an id, the other names the id to close. The constructors start
 * and stop nothing; they store the services, and the closing kind has none to store.
 */
#include "brelk/nodes/process_nodes.hpp"

#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

ReadOnlyList<std::string> languages() {
    static const auto list = List({"python", "node", "pwsh", "bash"});
    return list;
}

// Offered on the start node only, so how a process is to end is settled when it is started; the
// kill node has no field for it.
ReadOnlyList<std::string> kill_strategies() {
    static const auto list = List({"graceful", "force", "terminate-only"});
    return list;
}

}  // namespace

// No shell splits the command line, so uname -s in the command field would be taken as one program
// name; uname goes in command and -s in args. For the same reason pipes and wildcards get no shell
// treatment. Env() takes plain values, while SecretEnv() takes names of secrets, and the resolver
// is held for those.
ShellNode::ShellNode(std::shared_ptr<IProcessRunner> processRunner,
                     std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode({"shell.run", "Run Shell Command",
                     "Runs a local command (direct exec, no shell) and captures stdout, stderr, "
                     "and exit code.",
                     "Shell", "shell"},
                    {{.Name = "command",
                      .Label = "Command",
                      .Editor = Multiline,
                      .Required = true,
                      .Description = kProgramOnly},
                     {.Name = "args", .Label = "Arguments"},
                     {.Name = "workingDirectory", .Label = "Working directory", .Editor = Path},
                     Env(),
                     SecretEnv(),
                     Timeout(),
                     FailOnNonZeroExit()}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)) {}

// Both language and code are Required, since the code text means nothing without an interpreter.
// Parsed JSON depends on stdout as a whole: a script that prints {"a":1} qualifies, while one that
// prints the bare word done does not, as that is not valid JSON.
ScriptNode::ScriptNode(std::shared_ptr<IProcessRunner> processRunner,
                       std::shared_ptr<ISecretResolver> secretResolver)
    : CatalogueNode({"script.run", "Run Script",
                     "Runs inline code in a chosen interpreter (python, node, pwsh, bash) and "
                     "captures stdout, stderr, "
                     "exit code, and parsed JSON when stdout is valid JSON.",
                     "Script", "script"},
                    {{.Name = "language",
                      .Label = "Language",
                      .Editor = Choice,
                      .Required = true,
                      .Choices = languages()},
                     {.Name = "code", .Label = "Code", .Editor = Multiline, .Required = true},
                     {.Name = "workingDirectory",
                      .Label = "Working directory",
                      .Editor = Path,
                      .Description = kOverriddenByWorkingDirectory},
                     Env(),
                     SecretEnv(),
                     Timeout(),
                     FailOnNonZeroExit()}),
      process_runner_(std::move(processRunner)),
      secret_resolver_(std::move(secretResolver)) {}

// Each argument has its own line, so --port and 8080 take two lines and a token with a space in it
// stays whole. The scope id is Required because the kill node has to name the same id to find its
// partner. Unlike the shell and script nodes, this one has no timeout or exit-code field, as the
// process is meant to outlive the node's own step.
ProcessStartNode::ProcessStartNode(std::shared_ptr<IProcessHost> processHost,
                                   std::shared_ptr<IExecutableResolver> executableResolver)
    : CatalogueNode(
          {"process.start", "Start Process (scope)",
           "Starts a long-lived process whose teardown is guaranteed by the paired process.kill "
           "node.",
           "Scopes", "process-start"},
          {{.Name = "scopeId", .Label = "Scope id", .Required = true},
           {.Name = "command",
            .Label = "Command",
            .Editor = Multiline,
            .Required = true,
            .Description = kProgramOnly},
           {.Name = "args", .Label = "Arguments (one token per line)", .Editor = Multiline},
           {.Name = "workingDirectory", .Label = "Working directory", .Editor = Path},
           {.Name = "killStrategy",
            .Label = "Kill strategy",
            .Editor = Choice,
            .Choices = kill_strategies()},
           {.Name = "graceSeconds", .Label = "Grace (s)", .Editor = Number},
           {.Name = "label", .Label = "Label"}}),
      process_host_(std::move(processHost)),
      executable_resolver_(std::move(executableResolver)) {}

// closesScope has to repeat the scopeId of the start node. It is the only parameter, because
// strategy and grace period belong to the start node.
ProcessKillNode::ProcessKillNode()
    : CatalogueNode({"process.kill", "End Process (scope)",
                     "Closes the scope opened by the paired process.start, guaranteeing teardown "
                     "of the started process.",
                     "Scopes", "process-kill"},
                    {{.Name = "closesScope", .Label = "Closes scope id", .Required = true}}) {}

}  // namespace brelk::nodes
