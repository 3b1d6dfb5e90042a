/*
 * Checks the command line from raw arguments to a typed command or an exact refusal. Two tables
 * drive most of it: one lists refused command lines with message and exit code, the other lists
 * accepted ones with the command they must produce. The remaining tests look at single fields of a
 * run, at the small value readers the parser is built from, at the approval rule that is applied
 * after parsing, and at the help text. Messages and help are compared literally, so a change of
 * wording has to be made here too.
 */
#include "brelk/code/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "brelk/code/cli.hpp"

namespace brelk::code {
namespace {

using Args = std::vector<std::string>;

// Goes through the full entry point, so the scan for command words, help and version takes part
// and not only the option parser.
Result<CliCommand> recognize(const Args& args) { return cli::recognize_command(args); }

// Uses EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. On a
// refusal or a different command the failure is recorded and default arguments come back, so the
// caller can go on without touching an empty result. The arguments are copied out before the local
// result goes away.
RunArgs run_of(const Args& args) {
    auto result = recognize(args);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    if (!result) return {};
    const auto* run = std::get_if<command::Run>(&*result);
    EXPECT_NE(run, nullptr);
    return run ? run->args : RunArgs{};
}

// Every refusal of the parser, with the exact text and the exit code it gets.
struct Refusal {
    Args args;
    std::string message;
    // Worked out from the arguments alone by command_line_error_code; the error value itself
    // carries no such number in these checks.
    int exit_code;
};

class ParserRefusal : public ::testing::TestWithParam<Refusal> {};

// The message and the exit code come from two separate calls on the same arguments, so they can
// drift apart; checking both per row keeps them in step.
TEST_P(ParserRefusal, GivesExactMessageAndExitCode) {
    const Refusal& c = GetParam();
    auto result = recognize(c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Input);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(cli::command_line_error_code(c.args), c.exit_code);
}

// An inline boolean must be valid, so "--read-only=yes" is a bad value, while in "--interactive
// maybe" the next word isn't consumed and is refused as an unknown argument. For the same reason
// "--interactive acp" still reaches the acp command. Options may stand before acp but not before
// models or login. "--output-format human" is accepted before acp, so the row that also has
// --resume is refused for --resume. Integers must fit 32 signed bits: 2147483648 is one too many.
// Only the output format and log level rows list or quote a wrong choice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserRefusal,
    ::testing::Values(
        Refusal{{"--bogus"}, "Unrecognized command or argument '--bogus'.", 1},
        Refusal{{"--bogus=1"}, "Unrecognized command or argument '--bogus=1'.", 1},
        Refusal{{"task"}, "Unrecognized command or argument 'task'.", 1},
        Refusal{{""}, "Unrecognized command or argument ''.", 1},
        Refusal{{"--model", "x", "models"}, "Unrecognized command or argument '--model'.", 1},
        Refusal{{"--allow-http", "login"}, "Unrecognized command or argument '--allow-http'.", 1},
        Refusal{{"--interactive", "maybe"}, "Unrecognized command or argument 'maybe'.", 1},
        Refusal{{"--model"}, "Required argument missing for option: '--model'.", 1},
        Refusal{{"--attach"}, "Required argument missing for option: '--attach'.", 1},
        Refusal{{"--archive="}, "Invalid boolean value '' for --archive.", 1},
        Refusal{{"--read-only=yes"}, "Invalid boolean value 'yes' for --read-only.", 1},
        Refusal{{"--max-turns", "2147483648"},
                "Cannot parse argument '2147483648' for option '--max-turns' as integer.",
                1},
        Refusal{{"--max-seconds=1.5"},
                "Cannot parse argument '1.5' for option '--max-seconds' as integer.",
                1},
        Refusal{{"--context-cap", " 5"},
                "Cannot parse argument ' 5' for option '--context-cap' as integer.",
                1},
        Refusal{{"--context-tokens", "+"},
                "Cannot parse argument '+' for option '--context-tokens' as integer.",
                1},
        Refusal{{"--provider-context", "+-5"},
                "Cannot parse argument '+-5' for option '--provider-context' as integer.",
                1},
        Refusal{{"--log-level", "loud"}, "Invalid --log-level value: 'loud'.", 1},
        Refusal{{"--output-format", "xml"},
                "Argument 'xml' not recognized. Must be one of: 'human', 'json'.",
                1},
        Refusal{{"--output-format", " json"},
                "Argument ' json' not recognized. Must be one of: 'human', 'json'.",
                1},
        // A later error of a run exits with 2 when an argument equals acp.
        Refusal{{"--provider", "acp", "--bogus"}, "Unrecognized command or argument '--bogus'.", 2},
        Refusal{{"--attach", "a.png", "acp"}, "--attach is unavailable in ACP mode.", 2},
        Refusal{{"--interactive", "acp"}, "--interactive is unavailable in ACP mode.", 2},
        Refusal{
            {"--output-format", "json", "acp"}, "--output-format is unavailable in ACP mode.", 2},
        Refusal{{"--output-format", "human", "--resume", "abc", "acp"},
                "--resume is unavailable in ACP mode.",
                2},
        Refusal{{"--continue", "acp"}, "--continue is unavailable in ACP mode.", 2},
        Refusal{{"--fork=true", "acp"}, "--fork is unavailable in ACP mode.", 2},
        Refusal{
            {"--attach", "a", "--interactive", "acp"}, "--attach is unavailable in ACP mode.", 2},
        Refusal{{"acp", "--attach", "a.png"}, "Unrecognized command or argument '--attach'.", 2},
        Refusal{{"acp", "extra"}, "Unrecognized command or argument 'extra'.", 2},
        Refusal{{"--bogus", "acp"}, "Unrecognized command or argument '--bogus'.", 2},
        Refusal{{"acp", "--max-turns", "x"},
                "Cannot parse argument 'x' for option '--max-turns' as integer.",
                2},
        Refusal{{"__landlock-exec"}, "Unrecognized command or argument '__landlock-exec'.", 1},
        Refusal{{"--model", "m", "__landlock-exec"},
                "Unrecognized command or argument '__landlock-exec'.",
                1},
        Refusal{{"models", "--model", "m"}, "Unrecognized command or argument '--model'.", 1},
        Refusal{{"models", "--provider"}, "Required argument missing for option: '--provider'.", 1},
        Refusal{{"models", "--allow-http=1"}, "Invalid boolean value '1' for --allow-http.", 1},
        Refusal{{"login", "--account"}, "Required argument missing for option: '--account'.", 1},
        Refusal{{"login", "me"}, "Unrecognized command or argument 'me'.", 1},
        Refusal{{"logout", "--now"}, "Unrecognized command or argument '--now'.", 1},
        Refusal{{"logout", "a", "b"}, "Unrecognized command or argument 'a'.", 1},
        Refusal{{"clean", "--older-than", "ten"},
                "Cannot parse argument 'ten' for option '--older-than' as integer.",
                1},
        Refusal{{"clean", "--days", "3"}, "Unrecognized command or argument '--days'.", 1},
        Refusal{{"clean", "--older-than"},
                "Required argument missing for option: '--older-than'.",
                1}));

// Help and version outcomes.
struct Outcome {
    Args args;
    CliCommand expected;
};

class ParserOutcome : public ::testing::TestWithParam<Outcome> {};

// Comparing two variants also compares which alternative they hold, so a Run and an Acp with the
// same settings are still different.
TEST_P(ParserOutcome, Recognised) {
    auto result = recognize(GetParam().args);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(*result == GetParam().expected);
}

// Built during static initialisation, before main, so help_text has to work that early.
const command::Help kMainHelp{options::help_text()};

// The scan goes from left to right and the first help or version word wins, so "--version --help"
// is a version request. Help before a command word gives the main text, as in "-h acp"; after it,
// the command's own usage, as in "acp --help". Unknown options don't stop the scan. After models,
// "--provider -h" is help, whereas in a run "--model -h" makes "-h" the model. Settings on both
// sides of acp are merged: the model from before it, the provider and approval from after it.
// clean defaults to 30 and accepts zero and negative numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserOutcome,
    ::testing::Values(
        Outcome{{"--version"}, command::Version{}}, Outcome{{"--version=x"}, command::Version{}},
        Outcome{{"--model", "m", "--version", "junk"}, command::Version{}},
        Outcome{{"--version", "--help"}, command::Version{}}, Outcome{{"-h"}, kMainHelp},
        Outcome{{"--help"}, kMainHelp}, Outcome{{"-?"}, kMainHelp},
        Outcome{{"--bogus", "--help"}, kMainHelp}, Outcome{{"-h", "acp"}, kMainHelp},
        Outcome{{"--help", "models", "--bad"}, kMainHelp},
        // A value option's value is skipped by the scan and taken by the parser.
        Outcome{{"--model", "-h"}, command::Run{RunArgs{RunSettings{.model = "-h"}}}},
        Outcome{{"acp", "--help"}, command::Help{std::string(options::acp_usage)}},
        Outcome{{"--bogus", "acp", "-?"}, command::Help{std::string(options::acp_usage)}},
        Outcome{{"models", "--provider", "-h"}, command::Help{std::string(options::models_usage)}},
        Outcome{{"login", "--bad", "--help"}, command::Help{std::string(options::login_usage)}},
        Outcome{{"logout", "-h"}, command::Help{std::string(options::logout_usage)}},
        Outcome{{"clean", "-?"}, command::Help{std::string(options::clean_usage)}},
        Outcome{{"logout"}, command::Logout{}}, Outcome{{"clean"}, command::Clean{30}},
        Outcome{{"clean", "--older-than", "-5"}, command::Clean{-5}},
        Outcome{{"clean", "--older-than=0"}, command::Clean{0}},
        Outcome{{"models"}, command::Models{}},
        Outcome{{"models", "--provider", "openai", "--base-url=http://h/v1", "--api-key-env", "K",
                 "--allow-http", "FALSE"},
                command::Models{ModelsArgs{"openai", "http://h/v1", "K", false}}},
        Outcome{{"models", "--allow-http"}, command::Models{ModelsArgs{.allow_http = true}}},
        Outcome{{"login"}, command::Login{}},
        Outcome{{"login", "--account", "work", "--status", "--active=false"},
                command::Login{LoginArgs{"work", true, false}}},
        Outcome{{"login", "--status", "--active"},
                command::Login{LoginArgs{std::nullopt, true, true}}},
        Outcome{{"acp"}, command::Acp{}},
        Outcome{{"--model", "m", "acp", "--provider", "openai", "--approval", "auto"},
                command::Acp{RunSettings{.provider = "openai", .model = "m", .approval = "auto"}}},
        // --provider acp is a run: the scan skips the value.
        Outcome{{"--provider", "acp"}, command::Run{RunArgs{RunSettings{.provider = "acp"}}}},
        Outcome{{"--max-turns", "-1"}, command::Run{RunArgs{RunSettings{.max_turns = -1}}}},
        // Without a command word --attach belongs to a one-shot run.
        Outcome{{"--attach", "a.png"}, command::Run{RunArgs{.attachments = {"a.png"}}}},
        Outcome{{"--interactive", "TRUE", "--fork", "false"},
                command::Run{RunArgs{.interactive = true, .fork = false}}},
        Outcome{{}, command::Run{}}));

TEST(RunParsing, FillsEveryField) {
    // Mixes the forms a value can take: a separate argument, an inline one after "=", and a bare
    // flag that means true. Resume, continue and interactive are given together, and the parser
    // accepts that; it doesn't judge such combinations here.
    const RunArgs run = run_of({"--provider",
                                "openai",
                                "--base-url",
                                "https://x/v1",
                                "--model=gpt",
                                "--api-key-env",
                                "KEY",
                                "--allow-http",
                                "--log-level",
                                " Info ",
                                "--effort",
                                "high",
                                "--trusted-effort",
                                "false",
                                "--max-turns=+7",
                                "--max-seconds",
                                "-1",
                                "--context-tokens",
                                "1000",
                                "--provider-context",
                                "2000",
                                "--context-cap",
                                "-2147483648",
                                "--archive",
                                "False",
                                "--read-only",
                                "--approval",
                                "Ask",
                                "--policy",
                                "p.json",
                                "--no-policy",
                                "--attach",
                                "a.png",
                                "--attach=b.pdf",
                                "--output-format",
                                "JSON",
                                "--interactive",
                                "TRUE",
                                "--resume",
                                "abc",
                                "--continue",
                                "--fork=false"});
    const RunSettings& s = run.settings;
    EXPECT_EQ(s.provider, "openai");
    EXPECT_EQ(s.base_url, "https://x/v1");
    EXPECT_EQ(s.model, "gpt");
    EXPECT_EQ(s.api_key_env, "KEY");
    EXPECT_TRUE(s.allow_http);
    // The argument was " Info ": blanks around the name, its case and the short form are all
    // accepted.
    EXPECT_EQ(s.log_level, AgentLogLevel::Information);
    EXPECT_EQ(s.effort, "high");
    EXPECT_FALSE(s.trusted_effort);
    EXPECT_EQ(s.max_turns, 7);
    EXPECT_EQ(s.max_seconds, -1);
    EXPECT_EQ(s.context_tokens, 1000);
    EXPECT_EQ(s.provider_context, 2000);
    // The lowest 32-bit value has no positive counterpart, so a reader that parsed the digits
    // first and negated them afterwards in 32 bits would fail here.
    EXPECT_EQ(s.context_cap, std::numeric_limits<std::int32_t>::min());
    // The field is optional, so equality with false also proves that a value was set.
    EXPECT_EQ(s.archive, false);
    EXPECT_EQ(s.read_only, true);
    // The parser keeps the text as typed. A wrong name such as this one is refused only later, by
    // resolve_approval.
    EXPECT_EQ(s.approval, "Ask");
    EXPECT_EQ(s.policy, "p.json");
    EXPECT_TRUE(s.no_policy);
    // Attachments add up in the order given, while repeating one of the single-value options
    // replaces the earlier value.
    EXPECT_EQ(run.attachments, (std::vector<std::string>{"a.png", "b.pdf"}));
    EXPECT_TRUE(run.json_output);
    EXPECT_TRUE(run.interactive);
    EXPECT_EQ(run.resume, "abc");
    EXPECT_TRUE(run.continue_latest);
    EXPECT_FALSE(run.fork);
}

TEST(RunParsing, LastOccurrenceWinsAndValuesMayLookLikeOptions) {
    // An option that needs a value takes the next argument whatever it looks like, so "--b"
    // becomes the model. The later "Human" sets JSON output back to false, and the later inline
    // FALSE replaces true.
    const RunArgs run = run_of({"--model", "a", "--model", "--b", "--output-format", "json",
                                "--output-format", "Human", "--archive=true", "--archive=FALSE"});
    EXPECT_EQ(run.settings.model, "--b");
    EXPECT_FALSE(run.json_output);
    EXPECT_EQ(run.settings.archive, false);
}

TEST(RunParsing, DefaultsWhenNothingGiven) {
    const RunArgs run = run_of({});
    EXPECT_EQ(run, RunArgs{});
    // Archive and log level stay unset instead of taking a default, so later code can tell "not
    // given" from an explicit choice.
    EXPECT_FALSE(run.settings.archive.has_value());
    EXPECT_FALSE(run.settings.log_level.has_value());
}

TEST(RunParsing, LogLevelNames) {
    // Two levels have a short form, "info" and "warn". Case is ignored and surrounding blanks are
    // trimmed, including the no-break space U+00A0.
    const std::vector<std::pair<std::string, AgentLogLevel>> cases = {
        {"verbose", AgentLogLevel::Verbose},
        {"DEBUG", AgentLogLevel::Debug},
        {"information", AgentLogLevel::Information},
        {"\u00a0info\t", AgentLogLevel::Information},
        {"Warning", AgentLogLevel::Warning},
        {"warn", AgentLogLevel::Warning},
        {"error", AgentLogLevel::Error},
        {"FATAL", AgentLogLevel::Fatal},
    };
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(run_of({"--log-level", text}).settings.log_level, level) << text;
    }
    // Names aren't matched by prefix: "Inform" lies between "info" and "information" and is still
    // refused.
    auto refused = recognize({"--log-level=Inform"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid --log-level value: 'Inform'.");
}

// Calls the run parser directly, without the scan that comes first on a real command line. It
// reads from left to right and returns at the first version or help word, so the "--bogus" after
// it is never reported.
TEST(RunParsing, ParseRunArgsStopsAtVersionAndHelp) {
    const Args version = {"--model", "m", "--version", "--bogus"};
    auto v = options::parse_run_args(version);
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::holds_alternative<command::Version>(*v));
    const Args help = {"--fork", "-?", "--bogus"};
    auto h = options::parse_run_args(help);
    ASSERT_TRUE(h);
    EXPECT_EQ(std::get<command::Help>(*h).text, options::help_text());
}

// The index stands on the option when the call is made and on the last consumed argument when it
// returns. Starting at 0, the literal "TrUe" is taken and the index becomes 1. A caller that steps
// on by one then lands on the next unread argument.
TEST(ValueReaders, BoolConsumesOnlyLiterals) {
    const Args args = {"--fork", "TrUe", "x"};
    std::size_t index = 0;
    EXPECT_EQ(options::take_optional_bool("--fork", std::nullopt, args, index), true);
    EXPECT_EQ(index, 1u);
    // Starts at 1 so that the next argument is "x". It is no literal, so the flag counts as true
    // and "x" is left for the parser.
    index = 1;
    EXPECT_EQ(options::take_optional_bool("--fork", std::nullopt, args, index), true);
    EXPECT_EQ(index, 1u);  // "x" is not consumed
    // Only the words true and false count, in either case. Digits and surrounding blanks are not
    // accepted, unlike the blanks around a log level.
    EXPECT_TRUE(options::is_bool_literal("FALSE"));
    EXPECT_FALSE(options::is_bool_literal("0"));
    EXPECT_FALSE(options::is_bool_literal(" true"));
}

TEST(ValueReaders, SplitInlineValueAtFirstEquals) {
    // Only the first "=" splits, so a value may contain more of them: "--model=a=b" gives "a=b".
    const auto s = options::split_inline_value("--model=a=b");
    EXPECT_EQ(s.name, "--model");
    EXPECT_EQ(s.value, "a=b");
    // No "=" means no value, and a trailing "=" means an empty one. The two must stay apart: the
    // first makes the parser look at the next argument, the second does not.
    const auto none = options::split_inline_value("--model");
    EXPECT_FALSE(none.value.has_value());
    const auto empty = options::split_inline_value("--model=");
    EXPECT_EQ(empty.value, "");
}

// Both ends of the 32-bit range are accepted, and one step below the lower end is refused. A sign
// may lead, but blanks aren't trimmed, and a number far too long is refused instead of wrapping
// round.
TEST(ValueReaders, Integers) {
    EXPECT_EQ(options::parse_i32("+7", "--n"), 7);
    EXPECT_EQ(options::parse_i32("-0", "--n"), 0);
    EXPECT_EQ(options::parse_i32("2147483647", "--n"), 2147483647);
    EXPECT_EQ(options::parse_i32("-2147483648", "--n"), std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(options::parse_i32("-2147483649", "--n"));
    EXPECT_FALSE(options::parse_i32("", "--n"));
    EXPECT_FALSE(options::parse_i32("7 ", "--n"));
    EXPECT_FALSE(options::parse_i32("99999999999999999999999", "--n"));
    EXPECT_FALSE(options::parse_i32("\xd9\xa3", "--n"));  // a non-ASCII digit
}

TEST(ValueReaders, EmptyInlineValueOfValueOption) {
    // An empty text value is accepted and stored as given, whereas "--archive=" is refused because
    // an empty string is no boolean.
    EXPECT_EQ(run_of({"--model="}).settings.model, "");
}

TEST(Approval, Resolution) {
    using options::resolve_approval;
    // The second argument tells whether the mode is interactive or ACP. Without an explicit choice
    // it decides the result: Ask when true, Never when false. "never" is valid in both cases.
    EXPECT_EQ(resolve_approval(std::nullopt, true), ApprovalMode::Ask);
    EXPECT_EQ(resolve_approval(std::nullopt, false), ApprovalMode::Never);
    EXPECT_EQ(resolve_approval("never", false), ApprovalMode::Never);
    EXPECT_EQ(resolve_approval("never", true), ApprovalMode::Never);
    EXPECT_EQ(resolve_approval("ask", true), ApprovalMode::Ask);
    EXPECT_EQ(resolve_approval("auto", true), ApprovalMode::Auto);
    // These names are valid in themselves, so the refusal concerns the mode and has its own
    // message.
    for (const char* mode : {"ask", "auto"}) {
        auto refused = resolve_approval(std::string(mode), false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Input);
        EXPECT_EQ(refused.error().message, "--approval ask/auto requires interactive or ACP mode.");
    }
    // Names must match exactly, including case and blanks. An empty string is a wrong name here,
    // not an unset option, so it doesn't fall back to the default.
    for (const char* mode : {"Ask", "NEVER", "", " auto", "yes"}) {
        auto refused = resolve_approval(std::string(mode), true);
        ASSERT_FALSE(refused) << mode;
        EXPECT_EQ(refused.error().message, "--approval must be ask, auto or never.");
    }
}

TEST(HelpText, LayoutAndContent) {
    const std::string help = options::help_text();
    // Fixes the heading and the first two options as one piece, including the order of the
    // presets. A new preset changes this text and the count further down.
    EXPECT_TRUE(help.starts_with(
        "Brelk Code runs coding tasks in the current directory.\n\nOptions:\n"
        "  --provider <name>          Provider preset (ollama-cloud, ollama, openai, "
        "codex, openrouter, gemini, deepseek, mistral, groq, kimi, zai, minimax, "
        "lmstudio, vllm, huggingface, together, fireworks, cerebras, nvidia, deepinfra, "
        "vercel, llamacpp, yandex, azure, bedrock, alibaba, anthropic, xai, gigachat). "
        "Default: ollama-cloud.\n"
        "  --base-url <url>           OpenAI-compatible API root, including its version "
        "path\n"));
    EXPECT_NE(help.find("\n  --provider-context <n>     Context window declared by the provider "
                        "configuration\n"),
              std::string::npos);
    EXPECT_NE(
        help.find(
            "\n  -h, --help                 Show help and usage information\n\nCommands:\n"
            "  acp                        Serve Agent Client Protocol v2 over standard input and "
            "output\n"),
        std::string::npos);
    EXPECT_TRUE(help.ends_with(
        "  clean                      Delete saved sessions older than the retention "
        "period\n"));
    // The parser accepts this option, as the run tests show, but the help text leaves it out.
    EXPECT_EQ(help.find("--trusted-effort"), std::string::npos);
    EXPECT_EQ(options::preset_names().size(), 29u);
    // 3 heading lines, 25 options, a blank line, the Commands heading and 5 commands.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 3 + 25 + 1 + 1 + 5);
}

}  // namespace
}  // namespace brelk::code
