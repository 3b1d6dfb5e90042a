/*
 * Runs fuzz::check_deserialize as ordinary tests: first over a stored corpus, then over 5000
 * mutations of it, then over very deep texts. The tests don't look at any result themselves, so
 * the verdict on a text lies in that check. The generator has a fixed seed, so it yields the same
 * sequence of numbers on each run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/test_support/fuzz_replay.hpp"
#include "deserialize_check.hpp"

namespace brelk::core {
namespace {

// Syntax pieces that mutations insert.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> list{"[",
                                               "]",
                                               "{",
                                               "}",
                                               ",",
                                               ":",
                                               "- ",
                                               "\n",
                                               "  ",
                                               "\t",
                                               "\"",
                                               "'",
                                               "\\",
                                               "\\u00",
                                               "&a ",
                                               "*a",
                                               "!!str ",
                                               "? ",
                                               "---\n",
                                               "...\n",
                                               "|\n",
                                               "|-\n",
                                               ">-\n",
                                               "#",
                                               "~",
                                               "null",
                                               "\xEF\xBB\xBF",
                                               "\xff",
                                               "\xEF\xBF\xBE",
                                               "1e400",
                                               "-0",
                                               "2147483648",
                                               "ui: {x: NaN}",
                                               "capacity: +5",
                                               "id: var",
                                               "typeId: trigger.timer",
                                               "\"nodes\": [null]",
                                               "[[[[[[[[",
                                               "{\"a\":",
                                               "\"x\": 1E+16"};
    return list;
}

TEST(DeserializeFuzzReplay, CorpusAndMutationsGiveADocumentOrAMessage) {
    const auto pool = test_support::read_corpus(BRELK_CORE_FUZZ_CORPUS);
    // Has to stop the test, because the loop below takes a remainder by pool.size().
    ASSERT_FALSE(pool.empty());
    for (const auto& text : pool) fuzz::check_deserialize(text);
    std::mt19937 rng(1217);
    for (int i = 0; i < 5000; ++i) {
        // Seeds are taken in turn: with a pool of 3, i = 0 to 5 picks 0, 1, 2, 0, 1, 2.
        const std::string& seed = pool[static_cast<std::size_t>(i) % pool.size()];
        fuzz::check_deserialize(test_support::mutate(seed, pool, pieces(), rng));
    }
}

TEST(DeserializeFuzzReplay, DeepTexts) {
    for (std::string_view unit : {"[", "{", "{a: ", "- ", "{\"a\": [", "? "}) {
        // The unit is repeated without closing anything until the text has at least 100,000 bytes.
        // "[" opens 100,000 levels and "{a: " 25,000, far beyond the 32 that StrictYamlParser
        // accepts.
        std::string deep;
        while (deep.size() < 100'000) deep += unit;
        fuzz::check_deserialize(deep);
        // The extra brace puts the same text inside a flow mapping, so block markers such as "- "
        // are also met there.
        fuzz::check_deserialize("{" + deep);
    }
}

}  // namespace
}  // namespace brelk::core
