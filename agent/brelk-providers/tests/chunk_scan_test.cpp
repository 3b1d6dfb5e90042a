/*
 * Compares the fast chunk scanner with nlohmann's full JSON parser on the same payloads. The
 * scanner may decline a payload, but when it accepts one, the full parser must accept it too and
 * the extracted strings must match. One test uses a hand-picked mix of valid, odd and broken
 * chunks. The other moves special bytes through long strings, and there the scanner has to accept
 * the valid payloads.
 */
#include "chunk_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using brelk::providers::chat_completions::detail::FastChunk;
using brelk::providers::chat_completions::detail::scan_chunk;

namespace {

// Follows the path through the parsed document, stepping into the first element whenever it meets
// an array. A missing key, an empty array or a value that is not a string gives nullopt, so
// "finish_reason": null looks the same as no finish_reason.
std::optional<std::string> expected_text(const nlohmann::json& j,
                                         const std::vector<std::string>& path) {
    const nlohmann::json* cur = &j;
    for (const auto& p : path) {
        if (cur->is_array()) {
            if (cur->empty()) return std::nullopt;
            cur = &(*cur)[0];
        }
        if (!cur->is_object() || !cur->contains(p)) return std::nullopt;
        cur = &(*cur)[p];
    }
    if (!cur->is_string()) return std::nullopt;
    return cur->get<std::string>();
}

}  // namespace

// The fast scanner either gives up or reads exactly what the full parser reads.
TEST(ChunkScan, AgreesWithTheFullParserOrGivesUp) {
    const std::vector<std::string> payloads = {
        R"({"choices":[{"delta":{"content":"a\"b\\c\u00e9\ud83d\ude00\n"},"finish_reason":null}],"model":"m"})",
        R"({"choices":[{"delta":{"content":"x","role":"assistant"},"index":0,"logprobs":{"a":[1,2.5e3,-0.1,true,false,null]}}]})",
        R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}],"usage":null,"error":null})",
        R"({"choices":[{"delta":{"content":"é"}}], "model" : 5 })",
        R"({"choices":[],"model":"m"})",
        R"({"choices":"x"})",
        R"({"model":"a","model":"b"})",
        R"({"choices":[{"delta":{"content":"a","content":7}}]})",
        R"({"choices":[{"delta":{"content":"a"}}]} x)",
        R"({"choices":[{"delta":{"content":"\x"}}]})",
        R"({"choices":[{"delta":{"content":01}}]})",
        R"({"choices":[{"delta":{"tool_calls":[]}}]})",
        R"({"usage":{"prompt_tokens":1}})",
        R"({"error":{"code":1}})",
        R"({"choices":[{"message":{"content":"m"}}]})",
        R"({"choices":[{"delta":"text"}]})",
        "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",
        "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}",
    };
    int fast = 0;
    for (const auto& p : payloads) {
        FastChunk c;
        const bool ok = scan_chunk(p, c);
        // The false argument turns exceptions off, so broken JSON comes back as a discarded value.
        const auto full = nlohmann::json::parse(p, nullptr, false);
        if (!ok) continue;
        ++fast;
        ASSERT_FALSE(full.is_discarded()) << p;
        // The view is copied into an owned string so that both sides compare as optional strings,
        // absence included.
        EXPECT_EQ(c.content.view ? std::optional<std::string>(*c.content.view) : std::nullopt,
                  expected_text(full, {"choices", "delta", "content"}))
            << p;
        EXPECT_EQ(c.model.view ? std::optional<std::string>(*c.model.view) : std::nullopt,
                  expected_text(full, {"model"}))
            << p;
        EXPECT_EQ(
            c.finish_reason.view ? std::optional<std::string>(*c.finish_reason.view) : std::nullopt,
            expected_text(full, {"choices", "finish_reason"}))
            << p;
    }
    // Pins how many payloads take the fast path. Without it, a scanner that gave up on everything
    // would pass the loop.
    EXPECT_EQ(fast, 6);
}

// Long strings are scanned by words: a special byte at any position of a word must
// still be seen, whatever comes before it.
TEST(ChunkScan, SeesSpecialBytesAtEveryPositionOfALongString) {
    // The flag says whether the bytes are legal inside a JSON string.
    const std::vector<std::pair<std::string, bool>> specials = {
        {"\\\"", true},                         // escaped quote
        {"\\\\", true},                         // escaped backslash
        {"\\u00e9", true}, {"\xc3\xa9", true},  // é as UTF-8
        {"\t", false},                          // raw control character: not JSON
        {"\x01", false},   {"\xff", false},     // invalid UTF-8
    };
    for (const auto& [special, valid] : specials) {
        // Forty offsets cover each position in an eight-byte word, with zero to four full words
        // before it.
        for (std::size_t at = 0; at < 40; ++at) {
            // The tail shrinks as the special moves, so the padding stays constant within a group
            // of eight: at 8 it is 8 + 37 = 45, at 11 it is 11 + 34 = 45. Just the position
            // changes.
            const std::string content =
                std::string(at, 'a') + special + std::string(37 - at % 8, 'b');
            // The same bytes also go into "id", so a string whose value is not compared here must
            // still have its end found correctly.
            const std::string payload = R"({"choices":[{"delta":{"content":")" + content +
                                        R"("}}],"id":")" + std::string(at, 'x') + special + R"("})";
            FastChunk c;
            const bool ok = scan_chunk(payload, c);
            const auto full = nlohmann::json::parse(payload, nullptr, false);
            // Stricter than the test above: giving up on a valid payload is a failure here.
            ASSERT_EQ(ok, valid) << payload;
            // Checks the table's own flag against the full parser.
            ASSERT_EQ(full.is_discarded(), !valid) << payload;
            if (!ok) continue;
            ASSERT_TRUE(c.content.view.has_value());
            EXPECT_EQ(std::string(*c.content.view),
                      full["choices"][0]["delta"]["content"].get<std::string>())
                << payload;
        }
    }
}
