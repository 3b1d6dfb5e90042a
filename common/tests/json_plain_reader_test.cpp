#include "brelk/common/detail/json_plain_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/common/json.hpp"

namespace brelk::common::json {
namespace {

using Json = nlohmann::json;

// Equal values of equal types at every level (nlohmann's == takes 1 and 1u as equal).
bool same_json(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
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

struct Case {
    std::string text;
    bool quick;  // read by the quick reader rather than left to nlohmann
};

TEST(JsonPlainReader, ReadsWhatNlohmannReadsAndLeavesTheRest) {
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"a","update":{"n":[1,-2,0,-0]}}})", true},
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
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto quick = detail::read_plain(c.text);
        EXPECT_EQ(quick.has_value(), c.quick);
        const auto parsed = parse(c.text);
        Json expected;
        std::string expected_error;
        try {
            expected = Json::parse(c.text);
        } catch (const std::exception& e) {
            expected_error = e.what();
        }
        if (expected_error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_TRUE(same_json(*parsed, expected)) << parsed->dump() << " vs " << expected.dump();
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

}  // namespace
}  // namespace brelk::common::json
