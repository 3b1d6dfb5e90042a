#include "brelk/tov_contracts/vocabulary.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "brelk/platform/hash.hpp"

namespace brelk::tov::local {
namespace {

TEST(EffortLevels, ProvidersWithoutLevelsInAnyCaseGiveNone) {
    for (const auto* provider : {"anthropic", "Anthropic", "ANTHROPIC", "gigachat", "Codex",
                                 "ollama-cloud", "OLLAMA-CLOUD"})
        EXPECT_TRUE(effort_levels(provider).empty()) << provider;
}

TEST(EffortLevels, OtherProvidersGetTheSevenLevelsInRankOrder) {
    const std::vector<std::string> seven = {"none", "minimal", "low", "medium",
                                            "high", "xhigh",   "max"};
    for (const auto* provider : {"openai", "deepseek", "", "anthropic-proxy", "ollama"})
        EXPECT_EQ(effort_levels(provider), seven) << provider;
    auto copy = effort_levels("openai");
    copy.clear();
    EXPECT_EQ(effort_levels("openai").size(), 7u);  // every call gives a fresh list
}

TEST(BoardKind, Normalizes) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {"  observed \t", "OBSERVED"},
        {"patch-summary", "PATCH_SUMMARY"},
        {"Patch_Summary", "PATCH_SUMMARY"},
        {"fact", "FACT"},
        {"FAIL", "FAIL"},
        {"claim", "CLAIM"},
        {"note", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"fact s", std::nullopt},
        {"patch summary", std::nullopt},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(parse_board_kind(text), kind) << text;
}

TEST(BoardKind, ListsTheFiveKindsInMessageOrder) {
    EXPECT_EQ(board_kinds, (std::array<std::string_view, 5>{"FACT", "OBSERVED", "FAIL", "CLAIM",
                                                            "PATCH_SUMMARY"}));
}

TEST(AgeSpans, AreThirtyDaysAndFourHours) {
    EXPECT_EQ(thirty_days(), std::chrono::seconds(30 * 24 * 3600));
    EXPECT_EQ(four_hours(), std::chrono::seconds(4 * 3600));
}

TEST(Sha256Key, IsTheDigestOfBothJoinedByAColon) {
    EXPECT_EQ(sha256_key("a", "b"),
              "6783a31eabf68ccc0660f935c0826282bdd2241f3a80a9f2d10d59aea9ebb5d8");
    EXPECT_EQ(sha256_key("", ""),
              "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67");
    EXPECT_EQ(sha256_key("é", "ü"), platform::sha256_hex("é:ü"));
}

TEST(MergeVariables, LaterMapsWin) {
    const Variables base = {{"x", "base"}, {"only_base", "1"}};
    const Variables first = {{"x", "first"}, {"only_first", "2"}};
    const Variables second = {{"x", "second"}, {"only_second", "3"}};
    EXPECT_EQ(merge_variables(base, first, second),
              (Variables{
                  {"x", "second"}, {"only_base", "1"}, {"only_first", "2"}, {"only_second", "3"}}));
    EXPECT_EQ(merge_variables(base, first, std::nullopt),
              (Variables{{"x", "first"}, {"only_base", "1"}, {"only_first", "2"}}));
    EXPECT_EQ(merge_variables(base, std::nullopt, second),
              (Variables{{"x", "second"}, {"only_base", "1"}, {"only_second", "3"}}));
    EXPECT_EQ(merge_variables(base, std::nullopt, std::nullopt), base);
    EXPECT_EQ(merge_variables({}, Variables{}, Variables{{"k", ""}}), (Variables{{"k", ""}}));
}

TEST(TriggerPattern, SlashesCaseAndLeadingSlashes) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"\\Src\\Main\\*.CS", "src/main/*.cs"},
        {"  /Src/Main/*.cs ", "src/main/*.cs"},
        {"//\\\\Docs//A.md", "docs//a.md"},
        {"src/ÄÖ/x", "src/ÄÖ/x"},  // only ASCII letters are lowered
        {"///", ""},
        {"", ""},
    };
    for (const auto& [pattern, normalized] : cases)
        EXPECT_EQ(normalize_trigger_pattern(pattern), normalized) << pattern;
}

TEST(OutputLines, TrimsAndDropsBlankLines) {
    EXPECT_EQ(output_lines("  main\n* feature/x  \r\n\n   \n\tfix-1\r\nlast"),
              (std::vector<std::string>{"main", "* feature/x", "fix-1", "last"}));
    EXPECT_TRUE(output_lines("").empty());
    EXPECT_TRUE(output_lines("\n \r\n\t\n").empty());
}

}  // namespace
}  // namespace brelk::tov::local
