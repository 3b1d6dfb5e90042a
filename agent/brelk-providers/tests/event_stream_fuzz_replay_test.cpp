// The event-stream fuzz corpus and mutations of it through the same check the
// fuzz target runs.
#include <gtest/gtest.h>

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
    test_support::replay_corpus(BRELK_EVENT_STREAM_FUZZ_CORPUS, pieces(), 3000, 182,
                                [](const std::string& text) { fuzz::check_event_stream(text); });
}

}  // namespace
}  // namespace brelk::providers
