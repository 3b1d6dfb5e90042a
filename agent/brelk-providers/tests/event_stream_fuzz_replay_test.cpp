// The event-stream fuzz corpus and mutations of it through the same check the
// fuzz target runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/test_support/fuzz_replay.hpp"
#include "event_stream_check.hpp"

namespace brelk::providers {
namespace {

const std::vector<std::string>& pieces() {
    static const std::vector<std::string> list{"\n",     "\r\n",     "\r",       "\n\n",  "data:",
                                               "data: ", "event: ",  ": ",       "id: 1", "\xff",
                                               "\xc3",   "\xe2\x80", "\xf0\x9f", "Data:"};
    return list;
}

TEST(EventStreamFuzzReplay, CorpusAndMutationsReadAlikeInAnyPieces) {
    const auto pool = test_support::read_corpus(BRELK_EVENT_STREAM_FUZZ_CORPUS);
    ASSERT_GE(pool.size(), 5u);
    for (const auto& text : pool) fuzz::check_event_stream(text);
    std::mt19937 rng(182);
    for (int i = 0; i < 3000; ++i) {
        const std::string& seed = pool[static_cast<std::size_t>(i) % pool.size()];
        fuzz::check_event_stream(test_support::mutate(seed, pool, pieces(), rng));
    }
}

}  // namespace
}  // namespace brelk::providers
