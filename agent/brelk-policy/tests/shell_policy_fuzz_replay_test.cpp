// The shell policy fuzz corpus and mutations of it through the same check the
// fuzz target runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/test_support/fuzz_replay.hpp"
#include "shell_policy_check.hpp"

namespace brelk::policy {
namespace {

const std::vector<std::string>& pieces() {
    static const std::vector<std::string> list{
        "'",      "\"",         "\\",         "`",         "$(",      ")",         "${",
        "}",      "$((",        "))",         "<<EOF\n",   "\nEOF\n", "<<<",       "|",
        "||",     "&&",         ";",          "&",         "\n",      "#",         "(",
        "{ ",     " }",         "=",          "+=",        "=(",      "~",         "*",
        "?",      "[",          "]",          "!",         "-",       " -rf ",     " sh -c ",
        " eval ", " bash -c '", " cd ",       " alias ",   "() { ",   "function ", "for i in ",
        "; do ",  "; done",     "case x in ", ") ;; esac", " > ",     " 2>&1",     " < ",
        "$@",     "$0",         "$HOME",      "\xff",      "\xc3"};
    return list;
}

TEST(ShellPolicyFuzzReplay, CorpusAndMutationsGiveADecision) {
    const auto pool = test_support::read_corpus(BRELK_SHELL_POLICY_FUZZ_CORPUS);
    ASSERT_GE(pool.size(), 10u);
    for (const auto& text : pool) fuzz::check_shell_policy(text);
    std::mt19937 rng(182);
    for (int i = 0; i < 3000; ++i) {
        const std::string& seed = pool[static_cast<std::size_t>(i) % pool.size()];
        fuzz::check_shell_policy(test_support::mutate(seed, pool, pieces(), rng));
    }
}

}  // namespace
}  // namespace brelk::policy
