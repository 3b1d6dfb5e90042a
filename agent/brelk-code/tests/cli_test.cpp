#include "brelk/code/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::code::cli {
namespace {

struct SplitCase {
    std::string line;
    std::string program;
    std::vector<std::string> arguments;
};

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, FollowsTheCRuntimeRules) {
    const SplitCase& c = GetParam();
    const SplitCommandLine split = split_command_line(c.line);
    EXPECT_EQ(split.program, c.program) << c.line;
    EXPECT_EQ(split.arguments, c.arguments) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Splitting,
    ::testing::Values(
        SplitCase{"", "", {}}, SplitCase{"prog", "prog", {}}, SplitCase{"prog   ", "prog", {}},
        SplitCase{"prog a b", "prog", {"a", "b"}},
        SplitCase{"prog \t a \t  b\t", "prog", {"a", "b"}},
        // A program name in quotes with spaces is read whole without its quotes;
        // backslashes in it have no special meaning.
        SplitCase{R"("C:\Program Files\brelk\brelk-code.exe" --version)",
                  R"(C:\Program Files\brelk\brelk-code.exe)",
                  {"--version"}},
        SplitCase{R"(pr"o g"x\ a)", R"(pro gx\)", {"a"}},
        SplitCase{R"(prog "a b" c)", "prog", {"a b", "c"}},
        // Two quotes inside a quoted argument give one literal quote; quoting goes on.
        SplitCase{R"(prog "a""b c")", "prog", {R"(a"b c)"}},
        // Two quotes alone are an empty argument.
        SplitCase{R"(prog "" x)", "prog", {"", "x"}}, SplitCase{R"(prog "")", "prog", {""}},
        SplitCase{R"(prog x "")", "prog", {"x", ""}},
        // A backslash directly before a quote makes it literal.
        SplitCase{R"(prog a\"b)", "prog", {R"(a"b)"}}, SplitCase{R"(prog \")", "prog", {R"(")"}},
        // Two backslashes before a quote give one backslash; the quote opens quoting.
        SplitCase{R"(prog a\\"b c" d)", "prog", {R"(a\b c)", "d"}},
        // Three backslashes: one backslash and a literal quote.
        SplitCase{R"(prog a\\\"b)", "prog", {R"(a\"b)"}},
        // Four backslashes then a quote: two backslashes, quote closes quoting.
        SplitCase{R"(prog "a\\\\" b)", "prog", {R"(a\\)", "b"}},
        // Backslashes elsewhere are copied unchanged.
        SplitCase{R"(prog C:\dir\\sub\ x)", "prog", {R"(C:\dir\\sub\)", "x"}},
        // An open quote at the end keeps the argument.
        SplitCase{R"(prog "a b)", "prog", {"a b"}}, SplitCase{R"(prog ")", "prog", {""}},
        // A closing quote at the very end leaves quoting open; the argument is kept.
        SplitCase{R"(prog "ab")", "prog", {"ab"}}, SplitCase{R"(prog a"b c"d)", "prog", {"ab cd"}},
        SplitCase{R"(prog "a"" b)", "prog", {R"(a" b)"}},
        SplitCase{"prog caf\xc3\xa9", "prog", {"caf\xc3\xa9"}}));

TEST(MentionsAcp, ExactArgumentOnly) {
    EXPECT_TRUE(mentions_acp(std::vector<std::string>{"--provider", "acp"}));
    EXPECT_FALSE(mentions_acp(std::vector<std::string>{"--provider=acp", "ACP", "acp "}));
    EXPECT_FALSE(mentions_acp(std::vector<std::string>{}));
}

TEST(Trampoline, OnlyAsFirstArgument) {
    EXPECT_TRUE(is_trampoline(std::vector<std::string>{"__landlock-exec", "x"}));
    EXPECT_TRUE(is_trampoline(std::vector<std::string>{"__landlock-policy"}));
    EXPECT_FALSE(is_trampoline(std::vector<std::string>{"--model", "m", "__landlock-exec"}));
    EXPECT_FALSE(is_trampoline(std::vector<std::string>{"__landlock-exec2"}));
}

TEST(KeyVariables, KnownKeysCredentialsTheProxyTokenAndTheNamedVariable) {
    command::Run run;
    run.args.settings.api_key_env = "MY_MODEL_KEY";
    const CliCommand with_named = run;
    const CliCommand plain = command::Run{};
    struct Case {
        std::string_view name;
        bool key;
    };
    const Case cases[] = {
        {"OPENAI_API_KEY", true},         {"openai_api_key", true},
        {"GIGACHAT_CREDENTIALS", true},   {"BRELK_CREDENTIAL_X", true},
        {"BRELK_CODE_PROXY_TOKEN", true}, {"HOME", false},
        {"BRELK_CODE_PROXY", false},      {"PATH", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_key_variable(c.name, plain), c.key) << c.name;
        EXPECT_EQ(is_key_variable(c.name, with_named), c.key) << c.name;
    }
    EXPECT_TRUE(is_key_variable("MY_MODEL_KEY", with_named));
    EXPECT_FALSE(is_key_variable("MY_MODEL_KEY", plain));
    command::Acp acp;
    acp.settings.api_key_env = "ACP_KEY";
    EXPECT_TRUE(is_key_variable("ACP_KEY", CliCommand(acp)));
    command::Models models;
    models.args.api_key_env = "LIST_KEY";
    EXPECT_TRUE(is_key_variable("LIST_KEY", CliCommand(models)));
}

}  // namespace
}  // namespace brelk::code::cli
