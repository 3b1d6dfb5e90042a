// The shell policy fuzz corpus and mutations of it through the same check the
// fuzz target runs.
#include <gtest/gtest.h>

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
    test_support::replay_corpus(BRELK_SHELL_POLICY_FUZZ_CORPUS, pieces(), 3000, 182,
                                [](const std::string& text) { fuzz::check_shell_policy(text); });
}

}  // namespace
}  // namespace brelk::policy
