#pragma once

// The texts every JSON string writer is tried on, and the bytes each stored format wrote for
// them, kept in tests/support/fixtures/json-text/. A format's test writes the texts its own way
// and compares with its file:
//
//     EXPECT_EQ(written, test_support::stored_bytes("journal.jsonl", written));
//
// With BRELK_WRITE_FIXTURES=1 in the environment, stored_bytes writes the file from `written`
// instead (and returns it): for a format that changes on purpose, reviewed in the diff.

#include <string>
#include <string_view>
#include <vector>

namespace brelk::test_support {

// Every control character alone and together, DEL, quotes, backslashes, '/', the characters
// the ASCII-only form escapes, non-ASCII from two bytes to four, and bytes that are not UTF-8
// (stray continuations, overlong forms, encoded surrogates alone and paired, cut sequences,
// values above U+10FFFF).
std::vector<std::string> json_text_corpus();

// The fixture `name`, or `written` stored as it when BRELK_WRITE_FIXTURES=1.
std::string stored_bytes(std::string_view name, std::string_view written);

}  // namespace brelk::test_support
