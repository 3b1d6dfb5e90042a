/*
 * Checks the parts of interactive mode that need no terminal: finding and parsing slash commands,
 * building the help text, mapping errors to exit codes, and the listener that hands a background
 * round to the prompt. The text tests compare exact strings, so wording, padding and line endings
 * count as behaviour. The listener test shares one state object with the listener and watches its
 * queue and token.
 */
#include "brelk/code/interactive.hpp"

#include <gtest/gtest.h>

namespace brelk::code::interactive {
namespace {

TEST(SlashCommands, LookupIgnoresAsciiCaseAndUsageAddsTheHint) {
    ASSERT_TRUE(find_command("/HELP"));
    EXPECT_EQ(find_command("/Help")->name, "/help");
    // The whole word has to match, slash included; a longer word that begins with a command name
    // is not that command.
    EXPECT_FALSE(find_command("/helpme"));
    EXPECT_FALSE(find_command("help"));
    EXPECT_EQ(usage_text(*find_command("/tasks")), "/tasks [cancel <n>|all]");
    EXPECT_EQ(usage_text(*find_command("/exit")), "/exit");
    // Adding or removing a command means changing this count.
    EXPECT_EQ(commands().size(), 10u);
}

TEST(SlashCommands, LineParsing) {
    struct Case {
        std::string line;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // Only the outer blanks are trimmed and the first run of blanks splits the line: "/tasks
    // cancel  all " gives "/tasks" and "cancel  all", with the inner double space kept. A line
    // whose first visible character isn't a slash is no command.
    const std::vector<Case> cases = {
        {"/help", std::pair<std::string, std::string>{"/help", ""}},
        {"   /status  ", std::pair<std::string, std::string>{"/status", ""}},
        {"/help me", std::pair<std::string, std::string>{"/help", "me"}},
        {"/tasks cancel  all ", std::pair<std::string, std::string>{"/tasks", "cancel  all"}},
        {"/provider\tname  model", std::pair<std::string, std::string>{"/provider", "name  model"}},
        {"a /status", std::nullopt},
        {"\"\"\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->word, c.parsed->first) << c.line;
            EXPECT_EQ(parsed->argument, c.parsed->second) << c.line;
        }
    }
}

TEST(SlashCommands, HelpPadsUsageAndHidesSkillsNamedLikeCommands) {
    // The first skill shares its name with a command and must not appear. The second ends in two
    // spaces, which the expected line no longer has.
    const std::string help = help_text({{"new", "shadowed"}, {"review", "Review the code.  "}});
    EXPECT_TRUE(
        help.starts_with("/help                        List commands and keyboard shortcuts.\r\n"));
    EXPECT_EQ(help.find("shadowed"), std::string::npos);
    EXPECT_NE(
        help.find("\r\nSkills (/<name> [text] sends the skill and your text to the model):\r\n"
                  "/review                      Review the code.\n"),
        std::string::npos);
    EXPECT_TRUE(
        help.ends_with("Esc stops the round and background tasks; Ctrl+C exits at the prompt.\n"));
    EXPECT_EQ(help_text({}).find("Skills"), std::string::npos);
}

TEST(Console, SummaryAndExitStatus) {
    EXPECT_EQ(connection_summary(nullptr),
              "Not connected. Use /provider or /model to configure a connection.");
    auto cancelled = ProviderError::make_cancelled();
    // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(exit_status_of(cancelled), 130);
    EXPECT_EQ(exit_status_of(ProviderError::make_invalid_input("x")), 2);
    EXPECT_EQ(exit_status_of(ProviderError::make("x")), 1);
}

TEST(Console, ListenerQueuesTheRoundAndWakesThePrompt) {
    auto state = std::make_shared<ConsoleRoundState>();
    const common::CancellationToken prompt;
    // Copies of a token share their state, so cancelling the copy held here shows up in the local
    // one below.
    state->prompt_token = prompt;
    ConsoleRoundListener listener(state);
    // The sender stays unanswered, so the listener has to queue the round and wake the prompt
    // before any result exists.
    auto [sender, receiver] = common::make_reply<agent_loop::PromptResult>();
    listener.background_round_started(std::move(receiver));
    EXPECT_EQ(state->wake_queue.size(), 1u);
    EXPECT_TRUE(prompt.is_cancelled());
}

}  // namespace
}  // namespace brelk::code::interactive
