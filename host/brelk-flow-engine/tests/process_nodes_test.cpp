/*
 * Runs real shells, interpreters and child processes through the node runner and checks the port
 * values, failure texts, log lines and scope effects that come back. The fixture's run supplies a
 * temporary base directory and a context with its own blocking pool, and shell builds on it for sh
 * scripts. Two tests build the invocation themselves because they need its log sink. The scope
 * tests take the handle out of the outcome, tear it down or drop it, and then look for the process
 * by its pid, so the outcome must stay alive while the handle is in use.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::TempDir;

// GoogleTest builds a new fixture for each test, so files and pool work of one test do not reach
// another.
class ProcessNodes : public ::testing::Test {
  protected:
    // The temporary directory is where a command runs by default, and a relative workingDirectory
    // is resolved against it.
    NodeOutcome run(std::string type, ParameterMap parameters, const test::Inputs& inputs = {}) {
        return test::run(std::move(type), std::move(parameters), inputs, tmp.path().string(),
                         context);
    }
    // args holds one argument per line, so the script must itself be a single line. A line break
    // inside it would split it into further arguments to sh.
    NodeOutcome shell(std::string script, ParameterMap more = {}, const test::Inputs& inputs = {}) {
        more.emplace("command", "sh");
        more.emplace("args", "-c\n" + script);
        return run("shell.run", std::move(more), inputs);
    }

    // Starts a shell that records SIGTERM in `marker` and then ends, and waits until it has
    // set its trap.
    NodeOutcome start_trapping(const std::filesystem::path& marker, const std::string& strategy) {
        const auto ready = marker.string() + ".ready";
        // The spaces and the plus sign are there to be normalised: callers expect the scope "web"
        // and a grace of 30. The loop sleeps in short steps because sh runs a trap only once its
        // foreground command has ended.
        auto outcome = run("process.start", {{"scopeId", " web "},
                                             {"command", " sh "},
                                             {"killStrategy", strategy},
                                             {"graceSeconds", "+30"},
                                             {"args", "-c\ntrap 'echo term > " + marker.string() +
                                                          "; exit 0' TERM; : > " + ready +
                                                          "; while :; do sleep 0.05; done"}});
        // The script makes the ready file after setting its trap; a SIGTERM sent before that would
        // end the shell without writing the marker. If the file never appears, the wait ends after
        // 20 seconds and the caller judges the outcome.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return outcome;
    }

    TempDir tmp{"flow-procs"};
    test::PooledContext pooled;
    // Refers into pooled and so must stay declared after it. The context holds a plain pointer to
    // the pool, so no copy of it may be used after the fixture is gone.
    const RunContext& context = pooled.context;
};

TEST_F(ProcessNodes, ShellRunsTheProgramWithItsArgumentLines) {
    // The lines become three arguments: "%s|", "  a b" and "c". The carriage return and the blank
    // lines are dropped while leading spaces stay, and printf repeats its format for each value,
    // which gives "  a b|c|".
    const auto outcome =
        run("shell.run", {{"command", "printf"}, {"args", "%s|\r\n  a b\n\n   \nc"}});
    EXPECT_EQ(outcome.values(),
              (PortValues{{"stdout", "  a b|c|"}, {"stderr", ""}, {"exitCode", "0"}}));
    EXPECT_TRUE(outcome.notes.empty());

    // A JSON value on stdin arrives as compact text with no line break after it, so the output of
    // pwd follows the closing brace directly.
    EXPECT_EQ(test::value_of(shell("cat; pwd", {}, {{"stdin", json{{"k", 1}}}}), "stdout"),
              "{\"k\":1}" + tmp.path().string() + "\n");
    std::filesystem::create_directory(tmp / "sub");
    EXPECT_EQ(test::value_of(shell("pwd", {{"workingDirectory", "sub"}}), "stdout"),
              (tmp / "sub").string() + "\n");
    EXPECT_EQ(shell("pwd", {{"workingDirectory", "nosuch"}}).error,
              "working directory not found: " + (tmp / "nosuch").string());
}

TEST_F(ProcessNodes, ShellExitCodes) {
    // With the flag off, a non-zero exit is a success that carries a note, and the code is still
    // readable on the exitCode port.
    const auto lenient = shell("exit 3", {{"failOnNonZeroExit", "false"}});
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(test::value_of(lenient, "exitCode"), "3");
    EXPECT_EQ(lenient.notes, (std::vector<std::string>{"command exited with code 3"}));
    EXPECT_EQ(shell("exit 3").error, "command exited with code 3");
    // What the command wrote to stderr is added to the failure text with its own line break; with
    // no stderr, as in the check before, the colon is left out too.
    EXPECT_EQ(shell("echo oops >&2; exit 4").error, "command exited with code 4: oops\n");
    // The value is lowercased before it is checked, as the error text shows, but only true and
    // false are accepted.
    EXPECT_EQ(shell("exit 0", {{"failOnNonZeroExit", "YES"}}).error,
              "failOnNonZeroExit must be 'true' or 'false', got 'yes'");
    EXPECT_EQ(run("shell.run", {{"command", "brelk-nosuch-program"}}).error,
              "command not found: brelk-nosuch-program");
    EXPECT_EQ(run("shell.run", {{"command", "  "}}).error, "command is required");
}

TEST_F(ProcessNodes, ParameterErrorsInOrder) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    const std::string negative = "timeoutSeconds must be a non-negative integer, got ";
    // The third case has two bad parameters and expects the timeout error, which fixes the order
    // of the checks. In the " =x" case the name is blank once trimmed, yet the error quotes the
    // line as it was given.
    const std::vector<Case> cases = {
        {{{"timeoutSeconds", "2147484"}}, "timeoutSeconds too large (max 2147483)"},
        {{{"timeoutSeconds", "-1"}}, negative + "'-1'"},
        {{{"timeoutSeconds", "1.5"}, {"failOnNonZeroExit", "no"}}, negative + "'1.5'"},
        {{{"env", "FOO"}}, "invalid env line (expected NAME=value): 'FOO'"},
        {{{"env", " =x"}}, "invalid env line (empty name): ' =x'"},
        {{{"secretEnv", "API_KEY="}},
         "invalid secretEnv line (expected NAME=secretRef): 'API_KEY='"},
        {{{"secretEnv", "API_KEY=brelk-no-such-credential"}},
         "credential 'brelk-no-such-credential' not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell("exit 0", c.parameters).error, c.error);
    // The limit itself is accepted; the first case above is one second over it.
    EXPECT_EQ(shell("exit 0", {{"timeoutSeconds", "2147483"}}).error, std::nullopt);
}

TEST_F(ProcessNodes, EnvironmentAndSecrets) {
    ::setenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD", "s3cret-value", 1);
    // The reference team-token.prod is looked up in upper case, with the dash and the dot as
    // underscores, behind the BRELK_CREDENTIAL_ prefix. The secret wins over the plain API_KEY,
    // and the count of 0 shows that the credential variables are not handed to the child. grep
    // exits with 1 when it counts nothing, so without "|| true" the node would fail.
    const auto outcome =
        shell("printf '%s|%s|' \"$FOO\" \"$API_KEY\"; env | grep -c '^BRELK_CREDENTIAL_' || true",
              {{"env", "FOO=\nAPI_KEY=plain"}, {"secretEnv", "API_KEY = team-token.prod"}});
    EXPECT_EQ(test::error_of(outcome), "");
    EXPECT_EQ(test::value_of(outcome, "stdout"), "|s3cret-value|0\n");

    // A failure text and the run log never show the secret.
    std::vector<std::string> logged;
    NodeInvocation invocation{
        .base_directory = tmp.path().string(),
        .parameters = {{"command", "sh"},
                       {"args", "-c\necho \"out $API_KEY\"; echo \"err $API_KEY\" >&2; exit 2"},
                       {"secretEnv", "API_KEY=team-token.prod"}}};
    invocation.log_sink = [&](bool, std::string_view line) { logged.emplace_back(line); };
    const auto failed =
        test_support::run_coroutine(nodes::run_node(std::move(invocation), context, "shell.run"));
    ::unsetenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD");
    EXPECT_EQ(failed.error, "command exited with code 2: err ***\n");
    // The two lines travel through separate pipes and may arrive in either order.
    std::ranges::sort(logged);
    EXPECT_EQ(logged, (std::vector<std::string>{"err ***", "out ***"}));
}

TEST_F(ProcessNodes, OutputIsCutAtTheCaptureLimit) {
    // Writes 1,048,576 bytes more than the limit of 10,485,760.
    const auto outcome = shell("head -c 11534336 /dev/zero | tr '\\0' x");
    const auto out = test::value_of(outcome, "stdout").get<std::string>();
    const std::string note = "\n[brelk: stdout truncated at 10485760 bytes]";
    // Must hold before the sizes are subtracted, because the unsigned difference would wrap round
    // if the text were shorter than the note.
    ASSERT_TRUE(out.ends_with(note));
    // The two bounds leave room for a cut somewhat before the limit, so the exact place is not
    // fixed.
    EXPECT_LE(out.size() - note.size(), 10'485'760u);
    EXPECT_GT(out.size() - note.size(), 10'000'000u);

    // A run of the digit 1 looks like a JSON number wherever it is cut, yet cut output must give
    // no json value. The script itself still succeeds.
    const auto script = run(
        "script.run", {{"language", "bash"}, {"code", "head -c 11534336 /dev/zero | tr '\\0' 1"}});
    EXPECT_EQ(test::error_of(script), "");
    EXPECT_FALSE(script.values().contains("json"));
}

TEST_F(ProcessNodes, TimeOut) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shell("sleep 30", {{"timeoutSeconds", "1"}}).error, "command timed out after 1s");
    // The bound is well below the 30 seconds of the sleep, so it fails if the node waits for the
    // command to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(ProcessNodes, Scripts) {
    // The output starts with a UTF-8 byte order mark and has spaces around the object, and it must
    // still be parsed. The language name is trimmed and matched without regard to case.
    const auto json_out =
        run("script.run",
            {{"language", " Bash "}, {"code", "printf '\\xef\\xbb\\xbf {\"a\": [1, 2.0]} '"}});
    EXPECT_EQ(test::error_of(json_out), "");
    EXPECT_EQ(test::value_of(json_out, "json"), json::parse(R"({"a":[1,2.0]})"));
    EXPECT_FALSE(run("script.run", {{"language", "bash"}, {"code", "echo plain"}})
                     .values()
                     .contains("json"));

    const auto python = run("script.run", {{"language", "Python"}, {"code", "print(6 * 7)"}});
    EXPECT_EQ(test::error_of(python), "");
    EXPECT_EQ(test::value_of(python, "stdout"), "42\n");

    // Without a plain python on the PATH, python3 runs the code.
    std::filesystem::create_directory(tmp / "bin");
    test_support::write_text(tmp / "bin/python3", "#!/bin/sh\nprintf 'python3 %s %s' \"$@\"\n");
    std::filesystem::permissions(tmp / "bin/python3", std::filesystem::perms::owner_all);
    const auto fallback =
        run("script.run",
            {{"language", "python"}, {"code", "x"}, {"env", "PATH=" + (tmp / "bin").string()}});
    EXPECT_EQ(test::value_of(fallback, "stdout"), "python3 -c x");
    EXPECT_EQ(run("script.run",
                  {{"language", "node"}, {"code", "x"}, {"env", "PATH=" + (tmp / "bin").string()}})
                  .error,
              "interpreter not found: node");

    std::filesystem::create_directory(tmp / "w");
    // A value on the input port wins over the parameter of the same name: the folder nosuch would
    // fail, and w is used.
    const auto in_folder =
        run("script.run", {{"language", "bash"}, {"code", "pwd"}, {"workingDirectory", "nosuch"}},
            {{"workingDirectory", "w"}});
    EXPECT_EQ(test::value_of(in_folder, "stdout"), (tmp / "w").string() + "\n");

    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // Names and code are normalised before the checks, so PWSH with " - " is refused as pwsh with
    // '-'.
    const std::vector<Case> cases = {
        {{{"code", "x"}}, "language is required"},
        {{{"language", "ruby"}, {"code", "x"}},
         "unsupported language 'ruby' (expected: python, node, pwsh, bash)"},
        {{{"language", "bash"}, {"code", " "}}, "code is required"},
        {{{"language", "PWSH"}, {"code", " - "}},
         "code '-' is not supported for pwsh (PowerShell would read commands from stdin)"},
        {{{"language", "bash"}, {"code", "exit 5"}}, "script exited with code 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(run("script.run", c.parameters).error, c.error);
    // bash takes "-" as code like any other text.
    EXPECT_NE(run("script.run", {{"language", "bash"}, {"code", "-"}})
                  .error.value_or("")
                  .find("script exited with code"),
              std::string::npos);
}

TEST_F(ProcessNodes, ProcessStartParametersAndCloseScope) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // Unlike the language of a script, killStrategy is matched with its case, so Force is refused.
    // The grace value 4294967296 is one more than 32 unsigned bits can hold.
    const std::vector<Case> cases = {
        {{{"command", "sleep"}}, "scopeId is required"},
        {{{"scopeId", "s"}}, "command is required"},
        {{{"scopeId", "s"}, {"command", "sleep"}, {"killStrategy", "Force"}},
         "killStrategy must be 'graceful', 'force', or 'terminate-only', got 'Force'"},
        {{{"scopeId", "s"}, {"command", "sleep"}, {"graceSeconds", "-1"}},
         "graceSeconds must be a non-negative integer"},
        {{{"scopeId", "s"}, {"command", "sleep"}, {"graceSeconds", "4294967296"}},
         "graceSeconds must be a non-negative integer"},
        {{{"scopeId", "s"}, {"command", "brelk-nosuch-program"}},
         "could not start process: brelk-nosuch-program"},
    };
    for (const auto& c : cases) EXPECT_EQ(run("process.start", c.parameters).error, c.error);

    for (const char* type : {"process.kill", "container.service.stop"}) {
        EXPECT_EQ(run(type, {{"closesScope", "  "}}).error, "closesScope is required");
        // No scope db was opened here. The node trims the name and reports the closing as a scope
        // effect.
        const auto closing = run(type, {{"closesScope", " db "}});
        EXPECT_EQ(closing.values(), (PortValues{{"out", "db"}}));
        EXPECT_EQ(closing.scope_effect, ScopeEffect(ScopeClose{"db"}));
    }
}

TEST_F(ProcessNodes, ProcessStartOpensAScopeEndedByItsStrategy) {
    // Only graceful lets the shell run its trap and write the marker. The grace of 30 seconds
    // leaves ample time for that.
    for (const std::string strategy : {"graceful", "force"}) {
        const auto marker = tmp / ("term-" + strategy);
        auto outcome = start_trapping(marker, strategy);
        ASSERT_EQ(test::error_of(outcome), "");
        const auto* open = std::get_if<ScopeOpen>(&outcome.scope_effect);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->scope_id, "web");
        EXPECT_EQ(open->kill_strategy, strategy);
        EXPECT_EQ(open->grace_seconds, 30u);
        const auto pid = static_cast<pid_t>(open->handle->id());
        EXPECT_EQ(test::value_of(outcome, "out"), pid);
        EXPECT_EQ(open->handle->register_scope(), std::nullopt);
        // The process must be seen alive first, or its absence later would not show that the
        // teardown ended it.
        EXPECT_FALSE(test_support::process_gone(pid));
        const auto ended = test_support::run_coroutine(
            open->handle->teardown(open->kill_strategy, open->grace_seconds));
        EXPECT_TRUE(ended.has_value());
        EXPECT_TRUE(test_support::wait_gone(pid));
        // The trap writes the marker before it exits, so once the process is gone the file either
        // exists or never will.
        EXPECT_EQ(std::filesystem::exists(marker), strategy == "graceful") << strategy;
        // A second teardown finds nothing left to end.
        EXPECT_TRUE(test_support::run_coroutine(open->handle->teardown("force", 0)).has_value());
    }
}

TEST_F(ProcessNodes, ADroppedScopeHandleEndsItsProcess) {
    // Declared outside the block so that the pid outlives the outcome. Leaving the block destroys
    // the handle with no teardown call, and that alone must end the sleep.
    pid_t pid = 0;
    {
        auto outcome =
            run("process.start", {{"scopeId", "s"}, {"command", "sleep"}, {"args", "30"}});
        ASSERT_EQ(test::error_of(outcome), "");
        pid = static_cast<pid_t>(std::get<ScopeOpen>(outcome.scope_effect).handle->id());
        EXPECT_FALSE(test_support::process_gone(pid));
    }
    EXPECT_TRUE(test_support::wait_gone(pid));
}

TEST_F(ProcessNodes, ACancelledShellRunLeavesNoChild) {
    boost::asio::io_context io;
    common::CancellationToken stop;
    std::optional<pid_t> child;
    // The shell prints its own pid and then exec replaces it with sleep, which keeps that pid. The
    // number in the first line therefore names the process that must be gone at the end.
    NodeInvocation invocation{
        .base_directory = tmp.path().string(),
        .parameters = {{"command", "sh"}, {"args", "-c\necho $$; exec sleep 30"}},
        .stop = stop};
    // The child's first line names it; the run is cancelled as soon as it arrives.
    invocation.log_sink = [&](bool is_stderr, std::string_view line) {
        // Only the first stdout line is a pid; anything later must neither replace it nor reach
        // stoi, which throws on text that is not a number.
        if (is_stderr || child) return;
        child = static_cast<pid_t>(std::stoi(std::string(line)));
        stop.cancel();
    };
    std::optional<NodeOutcome> outcome;
    boost::asio::co_spawn(io, nodes::run_node(std::move(invocation), context, "shell.run"),
                          [&](std::exception_ptr, NodeOutcome done) { outcome = std::move(done); });
    const auto started = std::chrono::steady_clock::now();
    // Returns once the cancelled run has finished and no work is left, so the locals captured by
    // reference are still alive for every callback.
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(test_support::wait_gone(*child));
}

}  // namespace
}  // namespace brelk::flow
