/*
 * Pins the exact text WindowsCommandLine builds, first for single arguments through CrtQuote, then
 * for whole lines through Compose, so that a C runtime parser splits them back into the same
 * arguments.
 */
#include "brelk/desktop/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::desktop {
namespace {

struct QuoteCase {
    std::string argument;
    // Asks for quotes even where the text needs none: host.exe stays bare without it.
    bool force;
    std::string quoted;
};

TEST(WindowsCommandLine, QuotesLikeTheCRunTimeParser) {
    // Backslashes count only before a quote: n before an inner one become 2n+1, n at the end of a
    // quoted argument 2n, or the last would escape the closing quote.
    const std::vector<QuoteCase> cases{
        {"plain", false, "plain"},
        {R"(C:\dir\file.txt)", false, R"(C:\dir\file.txt)"},  // backslashes alone stay bare
        {"a b", false, R"("a b")"},
        {"tab\there", false, "\"tab\there\""},
        {"line\nbreak", false, "\"line\nbreak\""},
        {"vertical\vtab", false, "\"vertical\vtab\""},
        {R"(say "hi")", false, R"("say \"hi\"")"},
        {R"(two\\"q)", false, R"("two\\\\\"q")"},  // two backslashes before a quote: five
        {R"(C:\Program Files\)", false, R"("C:\Program Files\\")"},  // a final backslash doubled
        {R"(a\b c)", false, R"("a\b c")"},  // backslashes before a letter stay
        {"", false, R"("")"},
        {"", true, R"("")"},
        {"host.exe", true, R"("host.exe")"},
        {R"(x\)", true, R"("x\\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsCommandLine::CrtQuote(c.argument, c.force), c.quoted) << c.argument;
    }
}

TEST(WindowsCommandLine, ComposeQuotesTheProgramAndSeparatesArgumentsByOneSpace) {
    const std::vector<std::string> endpoint{"--endpoint", "brelk-tov-1"};
    EXPECT_EQ(WindowsCommandLine::Compose(R"(C:\b\host\brelk-tov-host.exe)", endpoint),
              R"("C:\b\host\brelk-tov-host.exe" --endpoint brelk-tov-1)");
    const std::vector<std::string> spaced{"--state-dir", R"(C:\My Data\)", ""};
    // The empty argument must appear as a quoted pair, or the parser would lose it.
    EXPECT_EQ(WindowsCommandLine::Compose("p", spaced), R"("p" --state-dir "C:\My Data\\" "")");
    // With no arguments, no separator trails the program.
    EXPECT_EQ(WindowsCommandLine::Compose("p", {}), R"("p")");
}

}  // namespace
}  // namespace brelk::desktop
