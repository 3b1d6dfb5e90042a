#include "brelk/tov_contracts/verbs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace brelk::tov::verbs {
namespace {

std::set<std::string_view> listed() {
    std::set<std::string_view> names;
    for (const Verb& verb : all) names.insert(verb.name);
    return names;
}

// Every verb the header spells out, in the order it does.
std::vector<std::string> spelt_in_header() {
    std::ifstream in(BRELK_TOV_VERBS_HPP);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::regex constant(R"re(inline constexpr std::string_view \w+ = "([^"]*)";)re");
    std::vector<std::string> spelt;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), constant);
         it != std::sregex_iterator(); ++it)
        spelt.push_back((*it)[1].str());
    return spelt;
}

TEST(Verbs, EveryVerbIsListedOnceAndNotEmpty) {
    EXPECT_EQ(listed().size(), all.size());
    for (const Verb& verb : all) EXPECT_FALSE(verb.name.empty());
}

TEST(Verbs, EveryConstantOfTheHeaderIsInTheListAndEveryListedVerbIsAConstant) {
    const std::vector<std::string> spelt = spelt_in_header();
    ASSERT_FALSE(spelt.empty());
    const std::set<std::string_view> names = listed();
    for (const std::string& verb : spelt) EXPECT_TRUE(names.contains(verb)) << verb;
    EXPECT_EQ(spelt.size(), all.size());
}

TEST(Verbs, TheVerbsOfAPrefixFamilyBeginWithItsPrefix) {
    const std::vector<std::pair<Family, std::vector<std::string_view>>> prefixes = {
        {Family::provider, {"provider-"}},
        {Family::role_skill, {"project-role-skill"}},
        {Family::policy, {"policy-"}},
        {Family::board, {"board-"}},
        {Family::messaging, {"msg-"}},
        {Family::git, {"git-"}},
        {Family::terminal, {"terminal-"}},
        {Family::hook, {"hook-"}},
        {Family::routine, {"flow-trigger-", "automation-pause"}},
        {Family::flow, {"flow-"}},
    };
    for (const auto& [family, starts] : prefixes) {
        std::size_t count = 0;
        for (const Verb& verb : all) {
            if (verb.family != family) continue;
            ++count;
            EXPECT_TRUE(std::ranges::any_of(starts, [&](std::string_view start) {
                return verb.name.starts_with(start);
            })) << verb.name;
        }
        EXPECT_GT(count, 0u);
    }
}

}  // namespace
}  // namespace brelk::tov::verbs
