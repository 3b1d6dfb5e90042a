/*
 * Checks the helpers that turn a node's settings into process inputs and a finished process into
 * port values. The settings tests pass raw text to the parsers and compare the value or the exact
 * error message, so changing an error's wording breaks them. The outcome tests build a
 * ProcessResult with done() and read back values, notes, error and the failed flag without
 * starting a child. Only the last test starts a real process, whose handle gives it up through a
 * slot. Tests that need an environment variable set it before the call and unset it afterwards.
 */
#include "brelk/flow_engine/procs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::TempDir;

// Parsing ignores surrounding blanks, but the error quotes the text as written, which is why ' x '
// keeps its spaces. The largest signed 64-bit number still parses and is refused for its size,
// while twenty nines do not fit an integer and get the other message.
TEST(ProcsSettings, TimeoutSeconds) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> seconds;
        std::string error;
    };
    const std::string negative = "timeoutSeconds must be a non-negative integer, got ";
    const std::vector<Case> cases = {
        {"30", 30, ""},
        {" +15 ", 15, ""},
        {"-0", 0, ""},
        {"0", 0, ""},
        {"2147483", 2147483, ""},
        {"2147484", std::nullopt, "timeoutSeconds too large (max 2147483)"},
        {"-1", std::nullopt, negative + "'-1'"},
        {"1.5", std::nullopt, negative + "'1.5'"},
        {"+", std::nullopt, negative + "'+'"},
        {"", std::nullopt, negative + "''"},
        {" x ", std::nullopt, negative + "' x '"},
        {"99999999999999999999", std::nullopt, negative + "'99999999999999999999'"},
        {"9223372036854775807", std::nullopt, "timeoutSeconds too large (max 2147483)"},
    };
    for (const auto& c : cases) {
        const auto read = procs::read_timeout_seconds(c.text);
        // This has to stop the test on a mismatch: below, the value or the error is read without
        // another check, and only one of them exists.
        ASSERT_EQ(read.has_value(), c.seconds.has_value()) << c.text;
        if (c.seconds) {
            EXPECT_EQ(*read, *c.seconds) << c.text;
        } else {
            EXPECT_EQ(read.error().message, c.error) << c.text;
        }
    }
}

TEST(ProcsSettings, FlagsPathsAndText) {
    EXPECT_TRUE(procs::read_flag(" TRUE ", "failOnNonZeroExit").value());
    EXPECT_FALSE(procs::read_flag("False", "failOnNonZeroExit").value());
    // The error quotes the text after trimming and lower-casing, so " Yes" is reported as 'yes'.
    EXPECT_EQ(procs::read_flag(" Yes", "failOnNonZeroExit").error().message,
              "failOnNonZeroExit must be 'true' or 'false', got 'yes'");

    EXPECT_EQ(procs::resolve_path("sub/x", "/base"), "/base/sub/x");
    EXPECT_EQ(procs::resolve_path("/abs", "/base"), "/abs");
    // A blank path is handed back untouched, spaces included, and is not joined to the base.
    EXPECT_EQ(procs::resolve_path("  ", "/base"), "  ");
    EXPECT_EQ(procs::resolve_path("rel", std::nullopt), "rel");
    EXPECT_EQ(procs::resolve_path("rel", ""), "rel");

    TempDir tmp("flow-procs");
    std::filesystem::create_directories(tmp / "repo");
    test_support::write_text(tmp / "file", "x");
    const std::string base = tmp.path().string();
    EXPECT_EQ(procs::resolve_workdir("repo", base).value(), base + "/repo");
    // Blank and absent both succeed with no directory, which callers can tell apart from the error
    // for a directory that does not exist.
    EXPECT_EQ(procs::resolve_workdir(" ", base).value(), std::nullopt);
    EXPECT_EQ(procs::resolve_workdir(std::nullopt, base).value(), std::nullopt);
    // The path exists here but is a regular file, and it gets the same message as a missing one.
    EXPECT_EQ(procs::resolve_workdir("file", base).error().message,
              "working directory not found: " + base + "/file");
    EXPECT_EQ(procs::resolve_repository("gone", base).error().message,
              "repository not found: " + base + "/gone");

    // A link to a folder is refused, however it is written; the folder itself is taken.
    std::filesystem::create_directory_symlink(tmp / "repo", tmp / "linked");
    // With a trailing slash or "/." the system follows the link and reports the folder behind it,
    // so a check on the path as written would let those spellings through. The absolute spelling
    // covers the case where the base is not used.
    for (const std::string& written :
         std::vector<std::string>{"linked", "linked/", "linked/.", base + "/linked"}) {
        EXPECT_EQ(procs::resolve_workdir(written, base).error().message,
                  "working directory not found: " + procs::resolve_path(written, base))
            << written;
    }
    EXPECT_EQ(procs::resolve_repository("linked", base).error().message,
              "repository not found: " + base + "/linked");
    // The slash stays in the result: the check does not rewrite the path it accepts.
    EXPECT_EQ(procs::resolve_workdir("repo/", base).value(), base + "/repo/");

    EXPECT_EQ(procs::tail_chars("abcdef", 0), "");
    EXPECT_EQ(procs::tail_chars("abcdef", 3), "def");
    EXPECT_EQ(procs::tail_chars("abc", 10), "abc");
    EXPECT_EQ(procs::redact("key sk-1 and sk-1", "sk-1"), "key *** and ***");
    EXPECT_EQ(procs::redact("key", ""), "key");
    // With no secret to hide the text comes back unchanged.
    EXPECT_EQ(procs::redact("key", std::nullopt), "key");

    // Strings pass without quotes, null becomes empty text and other values are dumped as compact
    // JSON. The library sorts object keys, so "b" written first still comes out after "a".
    EXPECT_EQ(procs::param_text(json("text")), "text");
    EXPECT_EQ(procs::param_text(json(nullptr)), "");
    EXPECT_EQ(procs::param_text(json::parse(R"({"b":1,"a":[true]})")), R"({"a":[true],"b":1})");
    NodeRun run;
    run.inputs["n"] = 42;
    run.inputs["s"] = "text";
    EXPECT_EQ(procs::input_text(run, "n"), "42");
    EXPECT_EQ(procs::input_text(run, "s"), "text");
    // A port without input gives no value instead of empty text, unlike the null case of
    // param_text.
    EXPECT_EQ(procs::input_text(run, "missing"), std::nullopt);
}

TEST(ProcsSettings, EnvironmentLines) {
    CredentialSources sources;
    // This lookup knows only "db". For other names it succeeds with an empty optional, meaning not
    // found here, so the search can go on to the environment variables.
    sources.primary = [](std::string_view name) -> Result<std::optional<std::string>> {
        if (name == "db") return std::optional<std::string>("db-secret");
        return std::optional<std::string>();
    };
    ::setenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD", "team-secret", 1);
    // Both line endings are accepted and blank lines are skipped. A line splits at its first '=',
    // so the second A has the value "again =x", and it replaces the first A. The secret for B
    // replaces the plain B=1. The reference team-token.prod is trimmed, upper-cased and has '-'
    // and '.' turned into '_' to find BRELK_CREDENTIAL_TEAM_TOKEN_PROD.
    const auto env = procs::read_env(
        "A=  spaced  \r\n\r\nB=1\nA=again =x\nC=", "B = db\nTOKEN= team-token.prod ", sources);
    ASSERT_TRUE(env.has_value()) << env.error().message;
    EXPECT_EQ(*env,
              (EnvironmentMap{
                  {"A", "again =x"}, {"B", "db-secret"}, {"C", ""}, {"TOKEN", "team-secret"}}));
    EXPECT_EQ(procs::env_file_lines(*env),
              (std::vector<std::string>{"A=again =x", "B=db-secret", "C=", "TOKEN=team-secret"}));
    // The name is trimmed but the value is not: both its leading and its trailing spaces survive.
    EXPECT_EQ(procs::read_env(" X =  v ", std::nullopt, sources)->at("X"), "  v ");
    ::unsetenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD");

    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> secret_env;
        std::string error;
    };
    // A plain value may be empty, as C= above shows, but a secret reference may not. Format errors
    // quote the whole line untrimmed, while a failed lookup names only the reference.
    const std::vector<Case> cases = {
        {"NOEQUALS", std::nullopt, "invalid env line (expected NAME=value): 'NOEQUALS'"},
        {"   =v", std::nullopt, "invalid env line (empty name): '   =v'"},
        {std::nullopt, "X", "invalid secretEnv line (expected NAME=secretRef): 'X'"},
        {std::nullopt, " =db", "invalid secretEnv line (expected NAME=secretRef): ' =db'"},
        {std::nullopt, "X=  ", "invalid secretEnv line (expected NAME=secretRef): 'X=  '"},
        {std::nullopt, "X=unknown-ref", "credential 'unknown-ref' not found"},
    };
    for (const auto& c : cases) {
        const auto read = procs::read_env(c.env, c.secret_env, sources);
        ASSERT_FALSE(read.has_value()) << c.error;
        EXPECT_EQ(read.error().message, c.error);
    }
    EXPECT_TRUE(procs::read_env(std::nullopt, std::nullopt, sources)->empty());
}

// Builds a result that is neither timed out nor truncated; tests that need those flags set them on
// the copy they get back.
ProcessResult done(std::string out, std::string err, int code) {
    ProcessResult result;
    result.stdout_text = std::move(out);
    result.stderr_text = std::move(err);
    result.exit_code = code;
    return result;
}

TEST(ProcsOutcomes, CommandOutcome) {
    // After the label come the timeout in seconds, whether a non-zero code is a failure, the
    // result, the secret to mask, and whether to offer stdout as JSON.
    const auto ok =
        procs::command_outcome("command", 30, true, done("out tok-9", "err", 0), "tok-9", false);
    EXPECT_FALSE(ok.failed_flag);
    EXPECT_EQ(ok.values(),
              (PortValues{{"stdout", "out ***"}, {"stderr", "err"}, {"exitCode", "0"}}));
    EXPECT_TRUE(ok.notes.empty());

    auto timed = done("", "", -1);
    timed.timed_out = true;
    // The timeout wins over the exit code, so -1 does not show in the message. The 5 comes from
    // the argument, as the result holds only the flag.
    EXPECT_EQ(procs::command_outcome("command", 5, true, timed, std::nullopt, false).error,
              "command timed out after 5s");

    const auto with_err = procs::command_outcome(
        "git", 0, true, done("", "fatal: tok-9 denied\n", 128), "tok-9", false);
    EXPECT_TRUE(with_err.failed_flag);
    // The secret is masked in the error text too, and the newline at the end of stderr is kept.
    EXPECT_EQ(with_err.error, "git exited with code 128: fatal: *** denied\n");
    // Stderr with nothing but whitespace adds neither a colon nor text.
    EXPECT_EQ(procs::command_outcome("git", 0, true, done("", " \n", 1), std::nullopt, false).error,
              "git exited with code 1");
    // The error keeps the last 2000 characters of stderr: of 3000 plus 3 that leaves 1997 'e' and
    // END, so the end of a long log, where the cause tends to be, is not lost.
    const auto long_err = procs::command_outcome(
        "command", 0, true, done("", std::string(3000, 'e') + "END", 2), std::nullopt, false);
    EXPECT_EQ(*long_err.error, "command exited with code 2: " + std::string(1997, 'e') + "END");

    // With the failure flag off the same exit becomes a success with a note, and the code is still
    // available on its port, as text.
    const auto lenient =
        procs::command_outcome("command", 0, false, done("x", "", 3), std::nullopt, false);
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(lenient.values().at("exitCode"), "3");
    EXPECT_EQ(lenient.notes, (std::vector<std::string>{"command exited with code 3"}));

    auto cut = done("abc", "de", 0);
    cut.stdout_truncated = true;
    const auto noted = procs::command_outcome("command", 0, true, cut, std::nullopt, true);
    // The number is the fixed limit, not the length of the text, which is three bytes here.
    EXPECT_EQ(noted.values().at("stdout"), "abc\n[brelk: stdout truncated at 10485760 bytes]");
    EXPECT_EQ(noted.values().at("stderr"), "de");
    EXPECT_FALSE(noted.values().contains("json"));

    // The byte order mark and the spaces must be skipped before parsing. Masking reaches the
    // parsed value as well, not only the stdout text.
    const std::string bom_json = "\xEF\xBB\xBF  {\"k\": \"tok-9\"}\n";
    const auto script =
        procs::command_outcome("script", 0, true, done(bom_json, "", 0), "tok-9", true);
    EXPECT_EQ(script.values().at("json"), nlohmann::json({{"k", "***"}}));
    // The same output without the JSON flag gives no json port.
    const auto shell =
        procs::command_outcome("command", 0, true, done(bom_json, "", 0), std::nullopt, false);
    EXPECT_FALSE(shell.values().contains("json"));
    // Text that does not parse, or is blank, leaves the port out; a bare number such as 7 is valid
    // JSON and is offered.
    EXPECT_FALSE(
        procs::command_outcome("script", 0, true, done("not json", "", 0), std::nullopt, true)
            .values()
            .contains("json"));
    EXPECT_FALSE(procs::command_outcome("script", 0, true, done("  ", "", 0), std::nullopt, true)
                     .values()
                     .contains("json"));
    EXPECT_EQ(procs::command_outcome("script", 0, true, done("7\n", "", 0), std::nullopt, true)
                  .values()
                  .at("json"),
              7);
}

TEST(ProcsOutcomes, ResultAndAgentOutcomes) {
    const auto parsed = procs::result_outcome("subflow", 0, true, done(" {\"a\":1} ", "", 0));
    // The result port holds the parsed value while stdout keeps the raw text with its spaces.
    EXPECT_EQ(parsed.values().at("result"), json::parse(R"({"a":1})"));
    EXPECT_EQ(parsed.values().at("stdout"), " {\"a\":1} ");
    EXPECT_EQ(parsed.values().at("exitCode"), "0");
    // Unlike the json port of command_outcome, the result port is present even when nothing
    // parses, and holds null.
    EXPECT_EQ(
        procs::result_outcome("subflow", 0, true, done("plain text", "", 0)).values().at("result"),
        json(nullptr));
    // Here the colon and space stay even with empty stderr, which differs from command_outcome.
    EXPECT_EQ(procs::result_outcome("container", 0, true, done("", "", 7)).error,
              "container exited with code 7: ");
    EXPECT_EQ(procs::result_outcome("container", 0, false, done("", "", 7)).values().at("exitCode"),
              "7");
    auto timed = done("", "", -1);
    timed.timed_out = true;
    EXPECT_EQ(procs::result_outcome("subflow", 9, true, timed).error, "subflow timed out after 9s");

    const auto agent = procs::agent_outcome("answer", "log", 124, "timed out", "agent timed out");
    EXPECT_EQ(
        agent.values(),
        (PortValues{
            {"stdout", "answer"}, {"stderr", "log"}, {"exitCode", "124"}, {"error", "timed out"}}));
    EXPECT_EQ(agent.notes, (std::vector<std::string>{"agent timed out"}));
    // Absent stdout and error leave their ports out, but stderr is present even when empty.
    EXPECT_EQ(procs::agent_outcome(std::nullopt, "", 127, std::nullopt, std::nullopt).values(),
              (PortValues{{"stderr", ""}, {"exitCode", "127"}}));
    EXPECT_EQ(procs::outcome_with_output("out", 1).values(), (PortValues{{"out", 1}}));
    EXPECT_TRUE(procs::outcome_with_outputs({}).outputs.empty());
}

TEST(ProcsDetached, StartsWithoutCredentialsAndEndsWithItsHandle) {
    TempDir tmp("flow-detached");
    ::setenv("brelk_credential_detached", "hidden", 1);
    const auto marker = tmp / "env";
    // With -c the argument after the script becomes $0, here the marker path. The child writes to
    // a temporary name and renames it, so the marker is complete as soon as it exists. The exec
    // keeps the pid: the sleep is the very process that is killed below.
    auto started = procs::start_detached(
        "/bin/sh",
        {"-c", "{ env; echo \"dir=$(pwd)\"; } > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30",
         marker.string()},
        tmp.path().string());
    ::unsetenv("brelk_credential_detached");
    ASSERT_TRUE(started.has_value()) << started.error().message;
    const pid_t pid = (*started)->id();
    // The child reports its environment through the marker file; wait for it (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(pid, 0);
    // Taking the process out of the slot leaves this test to end it. The kill must come before the
    // wait, which would otherwise last until the 30 second sleep is over, and the wait reaps the
    // child so that its pid can disappear.
    auto process = (*started)->slot()->take();
    ASSERT_TRUE(process.has_value());
    process->kill();
    ASSERT_TRUE(process->wait().has_value());
    process.reset();
    // Looks for the value, not the name: the variable was set in lower case and must be removed
    // all the same.
    EXPECT_EQ(test_support::read_text(marker).find("hidden"), std::string::npos);
    EXPECT_NE(test_support::read_text(marker).find("dir=" + tmp.path().string()),
              std::string::npos);
    // Resets the pointer inside the result, which drops the handle itself, before the pid is
    // checked.
    started->reset();
    EXPECT_TRUE(test_support::wait_gone(pid));

    EXPECT_EQ(procs::start_detached("brelk-no-such-program", {}, std::nullopt).error().message,
              "could not start process: brelk-no-such-program");
}

}  // namespace
}  // namespace brelk::flow
