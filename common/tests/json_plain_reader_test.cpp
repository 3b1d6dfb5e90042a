/*
 * Holds a quick JSON reader to nlohmann's behaviour, with nlohmann as the reference for values,
 * number types and error messages. The quick reader may leave a text by returning nothing, which
 * is not an error in itself; parse must still answer as nlohmann does. A table fixes which texts
 * are taken and which are left, and two random tests widen that, first with texts glued from
 * fragments, then with well-formed documents.
 */
#include "brelk/common/detail/json_plain_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/common/json.hpp"

namespace brelk::common::json {
namespace {

using Json = nlohmann::json;

// Equal values of equal types at every level (nlohmann's == takes 1 and 1u as equal).
bool same_json(const Json& a, const Json& b) {
    // Signed and unsigned integers are different types here. nlohmann reads 7 as unsigned and -0
    // as signed, so a reader that mixed them up fails even though the numbers are equal.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Both objects can be walked in step because nlohmann::json keeps names sorted. The size
        // check above keeps the second iterator from running past its end.
        for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other)
            if (it.key() != other.key() || !same_json(*it, *other)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t n = 0; n < a.size(); ++n)
            if (!same_json(a[n], b[n])) return false;
        return true;
    }
    return a == b;
}

// A false flag covers two outcomes: texts nlohmann reads, such as [1.5], and texts it rejects,
// such as [1,]. The test finds out which by asking nlohmann.
struct Case {
    std::string text;
    bool quick;  // read by the quick reader rather than left to nlohmann
};

TEST(JsonPlainReader, ReadsWhatNlohmannReadsAndLeavesTheRest) {
    // Some rows mark limits. Integers of 18 digits are taken, while the row with 19 and 20 digits
    // is left, though nlohmann reads it. Likewise 200 nested arrays are taken and 300 are left, so
    // a depth limit lies between the two.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"a","update":{"n":[1,-2,0,-0]}}})",
         true},
        {" \t\r\n[ true , false , null , {} , [] , \"\" ] \n", true},
        {R"({"a":1,"a":2,"b":{"a":3}})", true},  // a repeated name keeps its last value
        {R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00\u0000x"])", true},
        {"[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf\"]", true},
        {"[999999999999999999,-999999999999999999,0,7]", true},
        {"\"top\"", true},
        {"42", true},
        // Left to nlohmann: what it reads another way, and every error.
        {"[1.5,2e3,-0.0]", false},
        {"[1E2]", false},
        {"[18446744073709551615,9999999999999999999,-9223372036854775808]", false},
        {"[184467440737095516150]", false},
        {"[01]", false},
        {"[-]", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"[\"\\x\"]", false},
        {"[\"\\ud83d\"]", false},
        {"[\"\\ude00\"]", false},
        {"[\"\\ud83d\\u0041\"]", false},
        {"[\"\\u12g4\"]", false},
        {"[\"a\tb\"]", false},
        {"[\"\xc3\"]", false},
        {"[\"\xc0\x80\"]", false},
        {"[\"\xed\xa0\x80\"]", false},
        {"[\"\xf4\x90\x80\x80\"]", false},
        {"[\"\xe0\x9f\xbf\"]", false},
        {"[\"open", false},
        {"[tru]", false},
        {"[nul", false},
        {"{} {}", false},
        {"", false},
        {"   ", false},
        {std::string(300, '[') + std::string(300, ']'), false},
        {std::string(200, '[') + std::string(200, ']'), true},
    };
    for (const Case& c : cases) {
        // The trace is cut because the nested rows are 400 and 600 characters long.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto quick = detail::read_plain(c.text);
        EXPECT_EQ(quick.has_value(), c.quick);
        const auto parsed = parse(c.text);
        Json expected;
        std::string expected_error;
        try {
            // An exception here means that parse must fail as well, with the very same message. An
            // empty expected_error stands for success.
            expected = Json::parse(c.text);
        } catch (const std::exception& e) {
            expected_error = e.what();
        }
        if (expected_error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_TRUE(same_json(*parsed, expected))
                << parsed->dump() << " vs " << expected.dump();
            // The quick value is compared by itself too, so that a mismatch can be pinned on the
            // quick reader rather than on parse.
            if (quick) {
                EXPECT_TRUE(same_json(*quick, expected));
            }
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind, ErrorKind::Parse);
            EXPECT_EQ(parsed.error().message, expected_error);
        }
    }
}

// Texts made from JSON pieces (and then bytes changed at random) read the same as
// nlohmann reads them: values of the same types, or the same error.
TEST(JsonPlainReader, RandomTextsReadAsNlohmannReadsThem) {
    // The seed is fixed and the numbers are reduced with % instead of a library distribution, so
    // each run makes the same texts and a failure can be repeated.
    std::mt19937 random(20261219);
    const std::vector<std::string> pieces = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":",
                                             " ",
                                             "\n",
                                             "\"k\"",
                                             "\"\"",
                                             "\"a\\\"b\"",
                                             "\"\\u00e9\\ud83d\\ude00\"",
                                             "\"\\n\\t\\/\"",
                                             "\"caf\xc3\xa9\"",
                                             "\"\xe2\x82\xac\"",
                                             "\"\xf0\x9f\x98\x80\"",
                                             "0",
                                             "-0",
                                             "7",
                                             "-12",
                                             "123456789012345678",
                                             "1234567890123456789",
                                             "1.5",
                                             "2e3",
                                             "true",
                                             "false",
                                             "null",
                                             "\"\\u0041\""};
    // Replacement bytes: characters with a meaning in JSON, a raw tab, and bytes that are not
    // valid UTF-8 when they stand alone.
    const std::string bytes = "{}[],:\"\\u0-1e.9 tfn\x80\xc3\xff\t";
    int quick = 0;
    for (int n = 0; n < 4000; ++n) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        // Odd rounds overwrite one byte, which can break an escape, a number or a multi-byte
        // character. The text is never empty here, as count is at least 1 and no piece is empty,
        // so the remainder is well defined.
        if (n % 2 == 1) text[random() % text.size()] = bytes[random() % bytes.size()];
        SCOPED_TRACE(text);
        const auto parsed = parse(text);
        try {
            const Json expected = Json::parse(text);
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_TRUE(same_json(*parsed, expected));
        } catch (const std::exception& e) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message, e.what());
        }
        if (detail::read_plain(text)) ++quick;
    }
    // If the quick reader left all 4000 texts, the comparisons above would say nothing about it.
    // At least one text has to go through it.
    EXPECT_GT(quick, 0);
}

// Well-formed documents of every shape the quick reader takes.
TEST(JsonPlainReader, RandomDocumentsReadAsNlohmannReadsThem) {
    std::mt19937 random(7);
    // Used both as names and as values. The word with a zero byte gives its length, since a plain
    // literal would end at that byte.
    const std::vector<std::string> words = {"",
                                            "a",
                                            "caf\xc3\xa9",
                                            "\xf0\x9f\x98\x80",
                                            "q\"b\\s/",
                                            "\n\t\b\f\r",
                                            std::string("nul\0l", 5),
                                            "\x01\x1f",
                                            "\xe2\x80\xa8"};
    // A lambda cannot name itself, so it is passed in as self to recurse. Depths 0 to 4 draw from
    // all six cases and deeper ones only from the four scalars, so there are at most five levels
    // of containers, far below the 200 that the table shows as taken.
    const auto make = [&](auto& self, int depth) -> Json {
        switch (random() % (depth > 4 ? 4 : 6)) {
            case 0:
                return words[random() % words.size()];
            case 1:
                return static_cast<std::int64_t>(random() % 2000) - 1000;
            case 2:
                return random() % 2 == 0;
            case 3:
                return nullptr;
            case 4: {
                Json object = Json::object();
                // Up to three members. A word drawn twice overwrites the earlier value, so the
                // written text never repeats a name within an object.
                for (int k = static_cast<int>(random() % 4); k > 0; --k)
                    object[words[random() % words.size()]] = self(self, depth + 1);
                return object;
            }
            default: {
                Json array = Json::array();
                for (int k = static_cast<int>(random() % 4); k > 0; --k)
                    array.push_back(self(self, depth + 1));
                return array;
            }
        }
    };
    for (int n = 0; n < 1000; ++n) {
        // In the escaped form a character beyond U+FFFF becomes a surrogate pair. Every third
        // document (n = 0, 3, 6 and so on) is also indented by 2 there, which puts whitespace
        // between the tokens.
        const Json document = make(make, 0);
        // Written plain, and with every character past ASCII escaped.
        for (const std::string& text :
             {document.dump(), document.dump(n % 3 == 0 ? 2 : -1, ' ', true)}) {
            SCOPED_TRACE(text);
            const auto quick = detail::read_plain(text);
            // Nothing may be left to nlohmann here: the documents hold no fractions, no long
            // integers and no deep nesting.
            ASSERT_TRUE(quick);
            // The reference is the text read again, not the document itself. The generator stores
            // 5 as a signed integer, but reading it back gives an unsigned one, and same_json
            // would tell them apart.
            EXPECT_TRUE(same_json(*quick, Json::parse(text)));
        }
    }
}

}  // namespace
}  // namespace brelk::common::json
