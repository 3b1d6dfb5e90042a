// The records fuzz corpus and mutations of it through the same check the fuzz
// target runs: a record or a message with its place, and what is written reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/test_support/fuzz_replay.hpp"
#include "read_records_check.hpp"

namespace brelk::tov {
namespace {

// Fragments handed to the replay for its mutations. They aim at edges of the reader: broken
// structure, a lone surrogate escape, keys in both spellings, 1e400 beyond the range of a double,
// 2147483648 one above the 32-bit maximum, and 9007199254740993, which a double cannot hold
// exactly. The last two are not valid UTF-8: 0xff never occurs in it, and 0xc3 needs a following
// byte.
const std::vector<std::string>& pieces() {
    // Built once on the first call; later calls return the same list by reference.
    static const std::vector<std::string> list{"{",
                                               "}",
                                               "[",
                                               "]",
                                               ",",
                                               ":",
                                               "\"",
                                               "\\",
                                               "\\u00",
                                               "\\ud800",
                                               "null",
                                               "true",
                                               "-0",
                                               "1e400",
                                               "2147483648",
                                               "9007199254740993",
                                               "\"2025-03-01T10:00:00Z\"",
                                               "\"Zm9vYg==\"",
                                               "\"id\":",
                                               "\"Id\":",
                                               "\"project\":",
                                               "\"sessions\":[",
                                               "\"choice\":{",
                                               "\xff",
                                               "\xc3"};
    return list;
}

TEST(RecordsFuzzReplay, CorpusAndMutationsGiveARecordOrAMessage) {
    // The callback returns nothing, so the verdict on a text rests with check_read_records. The
    // fixed numeric arguments stay the same from run to run.
    test_support::replay_corpus(BRELK_RECORDS_FUZZ_CORPUS, pieces(), 5000, 182,
                                [](const std::string& text) { fuzz::check_read_records(text); });
}

}  // namespace
}  // namespace brelk::tov
