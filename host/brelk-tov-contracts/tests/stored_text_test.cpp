// The codec keeps the JSON text it writes, under the host's rules and the desktop's, for every
// text of the shared corpus as a key, a value and a quoted text.

#include <gtest/gtest.h>

#include "brelk/test_support/json_text_fixtures.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov::codec {
namespace {

TEST(StoredText, CodecTextsKeepTheirBytes) {
    struct Case {
        const char* fixture;
        Rules rules;
        std::string (*quote)(std::string_view);
    };
    const Case cases[] = {
        {"codec-host.jsonl", Rules::host(), &quoted},
        {"codec-desktop.jsonl", Rules::desktop_events(), &desktop_quoted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string written;
        for (const std::string& text : test_support::json_text_corpus()) {
            Writer w(written, c.rules);
            w.begin_object();
            w.escaped_key(text);
            w.text(text);
            w.end_object();
            written += ' ' + c.quote(text) + '\n';
        }
        EXPECT_EQ(written, test_support::stored_bytes(c.fixture, written));
    }
}

}  // namespace
}  // namespace brelk::tov::codec
