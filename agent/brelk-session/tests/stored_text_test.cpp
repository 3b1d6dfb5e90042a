// The session files keep the bytes they were written with: every text of the shared corpus
// through the journal's events and shell results and through a subagent link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brelk/common/text.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/subagent_index.hpp"
#include "brelk/test_support/json_text_fixtures.hpp"
#include "temp_dir.hpp"

namespace brelk::session {
namespace {

using test_support::json_text_corpus;
using test_support::stored_bytes;

TEST(StoredText, JournalEventsAndShellResultsKeepTheirBytes) {
    testing::TempDir tmp;
    const auto path = tmp / "events.jsonl";
    {
        // The journal lives in an inner block, so it is gone before the file is read back below.
        journal::Journal j(path);
        std::mutex guard;
        int i = 0;
        for (const std::string& text : json_text_corpus()) {
            // The counter goes up with each text, so even equal texts would give events that
            // differ in their data.
            ASSERT_TRUE(journal::append_event(j, text, nlohmann::json{{"i", i++}}));
            const auto capture = tmp / "capture";
            testing::spit(capture, text);
            const int fd = ::open(capture.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const journal::ShellResult result{std::string_view(text),
                                              journal::CaptureFile{fd, &guard}, 1, false};
            const auto appended = journal::append_shell_result(j, text, text, result);
            ::close(fd);
            // Checked after the close, because a failed ASSERT returns from the test at once and
            // would leave the descriptor open.
            ASSERT_TRUE(appended);
        }
    }
    const std::string written = testing::slurp(path);
    EXPECT_EQ(written, stored_bytes("journal.jsonl", written));
}

TEST(StoredText, SubagentLinksKeepTheirBytes) {
    std::string written;
    for (const std::string& text : json_text_corpus()) {
        // Texts that are not valid UTF-8 are left to the next test, since their stored title
        // differs from the input.
        if (!common::text::is_valid_utf8(text)) continue;
        written += subagent_index::SubagentLink{text, text, text, false}.to_json() + "\n";
    }
    EXPECT_EQ(written, stored_bytes("subagent-links.jsonl", written));
}

TEST(StoredText, SubagentLinkOfTextsThatAreNotUtf8IsValidJson) {
    for (const std::string& text : json_text_corpus()) {
        if (common::text::is_valid_utf8(text)) continue;
        // Only the title carries the bad bytes; the two ids stay plain, so the title alone decides
        // the outcome.
        const std::string line = subagent_index::SubagentLink{"p", "s", text, true}.to_json();
        SCOPED_TRACE(line);
        // Parsing without exceptions gives a discarded value on bad JSON, so that is checked
        // before any field is read.
        const auto read = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(read.is_discarded());
        EXPECT_EQ(read.at("title"), common::text::sanitize_utf8(text));
    }
}

}  // namespace
}  // namespace brelk::session
