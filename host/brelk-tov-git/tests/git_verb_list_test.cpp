// The Git service's verbs against the contracts' list: it serves each git- verb
// listed there, and no other.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_git/commands.hpp"

namespace brelk::git {
namespace {

TEST(GitVerbList, ServesEveryListedGitVerbAndNoOther) {
    std::multiset<std::string_view> listed;
    for (const tov::verbs::Verb& verb : tov::verbs::all)
        if (verb.family == tov::verbs::Family::git) listed.insert(verb.name);
    const auto served = git_verb_names();
    EXPECT_EQ(std::multiset<std::string_view>(served.begin(), served.end()), listed);
}

}  // namespace
}  // namespace brelk::git
