/*
 * Replays the fuzz corpus, mutations of it, random bytes and very deeply nested texts through the
 * flow reader check as ordinary unit tests. The tests only produce input; the verdict on each text
 * lies with fuzz::check_read_flow. Generators start from fixed seeds, so a failing run can be
 * repeated with the same library.
 */
#include "brelk/test_support/fuzz_replay.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "read_flow_check.hpp"

namespace brelk::flow {
namespace {

// Syntax pieces that mutations insert.
const std::vector<std::string>& pieces() {
    // Built once and returned by reference. Besides YAML and JSON punctuation it holds edge
    // values: 1e400 is beyond a double, 2147483648 is one above the largest signed 32-bit integer,
    // and the byte ff never occurs in valid UTF-8.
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
                                               "!!int ",
                                               "? ",
                                               "---\n",
                                               "...\n",
                                               "|\n",
                                               ">-\n",
                                               "#",
                                               "~",
                                               "null",
                                               "\xEF\xBB\xBF",
                                               "\xff",
                                               "\x00",
                                               "1e400",
                                               "-0",
                                               "2147483648",
                                               "ui: {x: inf}",
                                               "capacity: +5",
                                               "id: var",
                                               "typeId: trigger.timer",
                                               "\"nodes\": null",
                                               "[[[[[[[[",
                                               "{\"a\":"};
    return list;
}

// Takes the text by value, so the corpus entry stays unchanged; the generator is shared by
// reference, so successive calls differ.
std::string mutate(std::string text, const std::vector<std::string>& pool, std::mt19937& rng) {
    return test_support::mutate(std::move(text), pool, pieces(), rng);
}

TEST(ReadFlowFuzzReplay, CorpusAndMutationsGiveADocumentOrAMessage) {
    const auto pool = test_support::read_corpus(BRELK_FLOW_FUZZ_CORPUS);
    // An empty corpus would otherwise make the modulo below divide by zero.
    ASSERT_FALSE(pool.empty());
    for (const auto& text : pool) fuzz::check_read_flow(text);
    std::mt19937 rng(45);
    for (int i = 0; i < 20000; ++i) {
        // Takes the corpus texts in turn: with three texts, rounds 0 to 4 use 0, 1, 2, 0, 1.
        const std::string& seed = pool[static_cast<std::size_t>(i) % pool.size()];
        fuzz::check_read_flow(mutate(seed, pool, rng));
    }
}

TEST(ReadFlowFuzzReplay, RandomBytesAndDeepTexts) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 200)(rng), '\0');
        // Drawn as int because the standard distribution does not support char types.
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        // Every second text opens like a mapping, so that the bytes after it are read inside one.
        if (i % 2 == 0 && !text.empty()) text[0] = '{';
        fuzz::check_read_flow(text);
    }
    // Each unit opens at least one more level and none is closed. A reader that recursed per level
    // without a limit would exhaust its stack at this size.
    for (std::string_view unit : {"[", "{", "{a: ", "- ", "{\"a\": [", "? "}) {
        std::string deep;
        while (deep.size() < 1'048'000) deep += unit;
        fuzz::check_read_flow(deep);
        fuzz::check_read_flow("{" + deep);
    }
}

}  // namespace
}  // namespace brelk::flow
