/*
 * Tests the "agent.cli" node by running it against fake programs that record their arguments,
 * input, working folder and environment. The fixture installs the fakes and supplies a context
 * with one known credential, and the tests go through its run helper. They cover the command line
 * per tool, validation before launch, and the output ports or error for non-zero exits, failed
 * launches and time-outs. The fakes are shell snippets steered by environment variables, so
 * FAKE_EXIT has to be cleared between tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"
#include "fake_programs.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;
using test_support::TempDir;

constexpr const char* kSecret = "agent-key-555";
// Writes to both streams so that they can be told apart, and echoes TOKEN so that a secret ends up
// in the output. The exit code is 0 unless FAKE_EXIT is set.
constexpr const char* kAgentBody = "echo out; echo \"err $TOKEN\" >&2; exit ${FAKE_EXIT:-0}";

class AgentCliNode : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"codex", "claude", "gemini", "aider", "opencode", "brelk-code",
                                 "my-agent", "BRELK-CODE.exe"}) {
            fakes.install(name, kAgentBody);
        }
        // Prints before it sleeps, so that a time-out leaves output to check. exec replaces the
        // shell with sleep, leaving one process to stop.
        fakes.install("slow-agent", "echo partial; exec sleep 30");
    }
    // The variable belongs to the whole test process; left set, it would make the fakes of later
    // tests exit with that code.
    void TearDown() override { ::unsetenv("FAKE_EXIT"); }

    // Runs in the temporary folder, which relative working directories in the tests are resolved
    // against.
    NodeOutcome run(ParameterMap parameters, const test::Inputs& inputs = {}) {
        return test::run("agent.cli", std::move(parameters), inputs, tmp.path().string(), context);
    }

    // Needs at least one recorded call of the program, as back() on an empty list is undefined.
    test::FakeCall last_call(const std::string& program) const {
        return fakes.calls(program).back();
    }

    TempDir tmp{"agent-cli"};
    test::FakePrograms fakes;
    std::vector<UsageEvent> usage;
    // Must stay declared after tmp and fakes: members are initialised in declaration order, and
    // this initialiser uses both.
    RunContext context = fakes.context([this](FlowRuntimeContext& shared) {
        shared.credentials.primary =
            [](std::string_view name) -> Result<std::optional<std::string>> {
            // Any other name gets an empty answer rather than an error, which the node reports as
            // a credential that was not found.
            if (name == "agent-key") return std::optional<std::string>(kSecret);
            return std::optional<std::string>();
        };
        // Changes a copy and then swaps the pointer, so other holders of the original settings do
        // not see the test's values.
        auto settings = std::make_shared<ProcessSettings>(*shared.process_settings);
        settings->usage_folder = (tmp / "usage").string();
        settings->usage_sink = [this](const UsageEvent& event) { usage.push_back(event); };
        shared.process_settings = settings;
    });
};

TEST_F(AgentCliNode, CommandLinesPerTool) {
    const std::string custom_path = (fakes.bin() / "my-agent").string();
    // The parameters are laid over a default task; the rest is what the fake must have recorded.
    struct Case {
        ParameterMap parameters;
        std::string program;
        Args args;
        std::string input;
    };
    // Codex, opencode and brelk-code get the task on standard input, while claude, gemini and
    // aider get it as an argument. A blank model adds no option, a custom command ignores the
    // model, and blank lines in extraArgs are skipped.
    const std::vector<Case> cases = {
        {{{"model", "m"}}, "codex", {"exec", "--model", "m", "-"}, "do it"},
        {{{"tool", "claude"}, {"model", "  "}}, "claude", {"-p", "do it"}, ""},
        {{{"tool", "gemini"}, {"model", "g"}}, "gemini", {"--model", "g", "-p", "do it"}, ""},
        {{{"tool", "aider"}, {"model", "m"}, {"extraArgs", "--no-git\n\n--yes"}},
         "aider",
         {"--yes-always", "--model", "m", "--no-git", "--yes", "--message", "do it"},
         ""},
        {{{"tool", " opencode "}}, "opencode", {"run"}, "do it"},
        {{{"tool", "brelk-code"}, {"model", "x"}}, "brelk-code", {"--model", "x"}, "do it"},
        {{{"tool", "custom"},
          {"customCommand", " my-agent "},
          {"model", "ignored"},
          {"extraArgs", "--fast"}},
         "my-agent",
         {"--fast", "do it"},
         ""},
        {{{"tool", "custom"}, {"customCommand", "my-agent"}, {"customPromptMode", " STDIN "}},
         "my-agent",
         {},
         "do it"},
        {{{"tool", "custom"},
          {"customCommand", "my-agent"},
          {"customPromptMode", "none"},
          {"task", " "}},
         "my-agent",
         {},
         ""},
        {{{"executablePath", custom_path}}, "my-agent", {"exec", "-"}, "do it"},
    };
    for (const auto& c : cases) {
        ParameterMap parameters = {{"task", "do it"}};
        // Replaces the default task where a case has its own, as the blank task does that prompt
        // mode "none" accepts.
        for (const auto& [name, value] : c.parameters) parameters.insert_or_assign(name, value);
        const auto outcome = run(parameters);
        ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
        // No TOKEN is passed to the fake in these cases, so its error line ends right after the
        // space.
        EXPECT_EQ(outcome.values(),
                  (PortValues{{"stdout", "out\n"}, {"stderr", "err \n"}, {"exitCode", "0"}}));
        EXPECT_TRUE(outcome.notes.empty());
        const auto call = last_call(c.program);
        EXPECT_EQ(call.args, c.args) << c.program;
        EXPECT_EQ(call.input, c.input) << c.program;
        EXPECT_EQ(call.working_folder, tmp.path().string());
    }
}

TEST_F(AgentCliNode, TaskPortWorkingFolderAndEnvironment) {
    fs::create_directories(tmp / "sub");
    ::setenv("BRELK_CREDENTIAL_AGENT_NODE_TEST", "hidden", 1);
    // The task port wins over the parameter, and its JSON object reaches the program as compact
    // text. The relative folder from the port resolves to the "sub" folder made above.
    const auto outcome =
        run({{"task", "from param"}, {"env", "MODE=fast"}, {"secretEnv", "TOKEN=agent-key"}},
            {{"task", json{{"goal", 1}}}, {"workingDirectory", "sub"}});
    ::unsetenv("BRELK_CREDENTIAL_AGENT_NODE_TEST");
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    const auto call = last_call("codex");
    EXPECT_EQ(call.input, R"({"goal":1})");
    EXPECT_EQ(call.working_folder, (tmp / "sub").string());
    EXPECT_EQ(call.environment.at("MODE"), "fast");
    EXPECT_EQ(call.environment.at("TOKEN"), kSecret);
    // The variable was set in the parent process, so this shows that credential variables are not
    // handed down to the agent.
    EXPECT_FALSE(call.environment.contains("BRELK_CREDENTIAL_AGENT_NODE_TEST"));
    EXPECT_FALSE(call.environment.contains("BRELK_CODE_USAGE_LOG"));

    // No tool is named, so only the program's file name can tell the node to set the usage log
    // variable. The upper-case name with ".exe" shows that neither detail prevents the match.
    ASSERT_FALSE(run({{"task", "t"}, {"executablePath", (fakes.bin() / "BRELK-CODE.exe").string()}})
                     .failed_flag);
    EXPECT_TRUE(last_call("BRELK-CODE.exe").environment.contains("BRELK_CODE_USAGE_LOG"));
}

// The first three cases give no task, yet report the tool or custom setting, which shows that
// those checks come before the one for the task.
TEST_F(AgentCliNode, ChecksInOrder) {
    struct Case {
        ParameterMap parameters;
        test::Inputs inputs;
        std::string error;
    };
    // Tool names are case-sensitive, so 'Codex' is unknown, while the prompt mode is lower-cased
    // before it is checked and quoted. An empty task port still overrides a filled parameter.
    const std::vector<Case> cases = {
        {{{"tool", "Codex"}}, {}, "agent.cli: unknown tool 'Codex'"},
        {{{"tool", "custom"}, {"customCommand", " "}},
         {},
         "agent.cli: customCommand is required when tool is 'custom'"},
        {{{"tool", "custom"}, {"customCommand", "a"}, {"customPromptMode", "File"}},
         {},
         "agent.cli: customPromptMode must be 'arg', 'stdin', or 'none', got 'file'"},
        {{{"task", " \n "}},
         {},
         "agent.cli: task is required (wire the task port or set the task param)"},
        {{{"task", "param task"}},
         {{"task", ""}},
         "agent.cli: task is required (wire the task port or set the task param)"},
        {{{"task", "t"}, {"timeoutSeconds", "soon"}},
         {},
         "timeoutSeconds must be a non-negative integer, got 'soon'"},
        {{{"task", "t"}, {"failOnError", "maybe"}},
         {},
         "failOnError must be 'true' or 'false', got 'maybe'"},
        {{{"task", "t"}, {"errorTailChars", "-1"}},
         {},
         "errorTailChars must be a non-negative integer, got '-1'"},
        {{{"task", "t"}, {"errorOutputMode", "file"}},
         {},
         "errorOutputMode must be 'port' or 'inline', got 'file'"},
        {{{"task", "t"}, {"workingDirectory", "nosuch"}},
         {},
         "working directory not found: " + (tmp / "nosuch").string()},
        {{{"task", "t"}, {"secretEnv", "TOKEN=unknown"}}, {}, "credential 'unknown' not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(run(c.parameters, c.inputs)), c.error);
    // Codex is the default tool, so an empty call list shows that the cases without a tool failed
    // before a program was started.
    EXPECT_TRUE(fakes.calls("codex").empty());
}

TEST_F(AgentCliNode, NonZeroExitRules) {
    ::setenv("FAKE_EXIT", "3", 1);
    const ParameterMap base = {{"task", "t"}, {"secretEnv", "TOKEN=agent-key"}};
    // Copies the base before adding to it, so settings from one run do not carry over to the next.
    const auto with = [&](ParameterMap more) {
        ParameterMap parameters = base;
        for (auto& [name, value] : more) parameters.insert_or_assign(name, value);
        return run(std::move(parameters));
    };
    // The stderr port carries the secret as printed, whereas the failure messages below show it as
    // ***.
    const std::string stderr_text = std::string("err ") + kSecret + "\n";
    const std::vector<std::string> note = {"agent CLI exited with code 3"};

    // Turning off failOnNonZeroExit keeps the normal ports and records the exit as a note.
    const auto lenient = with({{"failOnNonZeroExit", "false"}});
    EXPECT_EQ(lenient.values(),
              (PortValues{{"stdout", "out\n"}, {"stderr", stderr_text}, {"exitCode", "3"}}));
    EXPECT_EQ(lenient.notes, note);

    EXPECT_EQ(test::error_of(with({})), "agent CLI exited with code 3: err ***\n");
    // The output mode has no effect while errorOutput is off: the node fails with the same
    // message.
    EXPECT_EQ(test::error_of(with({{"errorOutputMode", "inline"}})),
              "agent CLI exited with code 3: err ***\n");

    // The tail is cut from the unmasked stderr: the last 4 characters of "err agent-key-555\n" are
    // "555\n". The error port takes the place of stdout.
    const auto port = with({{"errorOutput", "true"}, {"errorTailChars", "+4"}});
    EXPECT_EQ(port.values(), (PortValues{{"error", "agent CLI nonzero-exit (3): 555\n"},
                                         {"stderr", stderr_text},
                                         {"exitCode", "3"}}));
    EXPECT_EQ(port.notes, note);

    // Inline mode puts the marker and message into stdout and sets no error port. A tail of 0
    // leaves nothing after the colon.
    const auto inline_out = with({{"errorOutput", "true"},
                                  {"errorOutputMode", "inline"},
                                  {"errorMarker", "!!"},
                                  {"errorTailChars", "0"}});
    EXPECT_EQ(inline_out.values(), (PortValues{{"stdout", "!!agent CLI nonzero-exit (3): "},
                                               {"stderr", stderr_text},
                                               {"exitCode", "3"}}));

    // With failOnError off the result equals that of the lenient run above.
    const auto quiet = with({{"failOnError", "false"}});
    EXPECT_EQ(quiet.values(),
              (PortValues{{"stdout", "out\n"}, {"stderr", stderr_text}, {"exitCode", "3"}}));
    EXPECT_EQ(quiet.notes, note);
}

TEST_F(AgentCliNode, StartFailureAndTimeOut) {
    const ParameterMap missing = {{"task", "t"}, {"executablePath", "/nonexistent/agent"}};
    // Takes the base by value, so the shared parameter sets stay unchanged between runs.
    const auto with = [&](ParameterMap base, ParameterMap more) {
        for (auto& [name, value] : more) base.insert_or_assign(name, value);
        return run(std::move(base));
    };
    const std::string not_found = "agent CLI not found: /nonexistent/agent";
    EXPECT_EQ(test::error_of(with(missing, {})), not_found);

    // A failed launch reports exit code 127. The tail length shortens the error port but not
    // stderr, which keeps the full message.
    const auto port = with(missing, {{"errorOutput", "true"}, {"errorTailChars", "0"}});
    EXPECT_EQ(port.values(), (PortValues{{"error", "agent CLI launch failed: "},
                                         {"stderr", not_found},
                                         {"exitCode", "127"}}));
    EXPECT_EQ(port.notes, (std::vector<std::string>{not_found}));

    // The last 5 characters of the launch error are "agent". With no errorMarker given, the
    // default one leads the text.
    const auto inline_out = with(
        missing, {{"errorOutput", "true"}, {"errorOutputMode", "inline"}, {"errorTailChars", "5"}});
    EXPECT_EQ(test::value_of(inline_out, "stdout"),
              "__AGENT_ERROR__agent CLI launch failed: agent");
    EXPECT_EQ(test::value_of(inline_out, "error"), "<none>");

    // With failOnError off, a failed launch also gives normal ports, and stdout is empty because
    // nothing ran.
    const auto quiet = with(missing, {{"failOnError", "false"}});
    EXPECT_EQ(quiet.values(),
              (PortValues{{"stdout", ""}, {"stderr", not_found}, {"exitCode", "127"}}));

    // The 1 s limit is far below the fake's 30 s sleep, so the run ends by time-out and not by the
    // program's own exit.
    const ParameterMap slow = {{"task", "t"},
                               {"tool", "custom"},
                               {"customCommand", "slow-agent"},
                               {"timeoutSeconds", "1"}};
    EXPECT_EQ(test::error_of(with(slow, {})), "agent CLI timed out after 1s");
    // Time-outs use exit code 124, and their message stands in both the error and stderr ports.
    const auto timed_out = with(slow, {{"errorOutput", "true"}});
    EXPECT_EQ(timed_out.values(),
              (PortValues{{"error", "agent CLI timeout: agent CLI timed out after 1s"},
                          {"stderr", "agent CLI timed out after 1s"},
                          {"exitCode", "124"}}));
    const auto kept = with(slow, {{"failOnError", "false"}});
    // Output printed before the limit is kept, which is why the fake prints first.
    EXPECT_EQ(test::value_of(kept, "stdout"), "partial\n");
    EXPECT_EQ(test::value_of(kept, "exitCode"), "124");
}

}  // namespace
}  // namespace brelk::flow
