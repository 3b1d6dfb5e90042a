#include "brelk/common/json_escape.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelk::common::json {
namespace {

struct EscapeCase {
    std::string text;                  // starts with the backslash
    std::optional<std::string> value;  // the decoded escape; none: an error
    std::size_t at;                    // the offset past the escape, or the error's offset
    EscapeFault fault = EscapeFault::Truncated;
};

TEST(JsonEscape, TableOfEscapes) {
    const EscapeCase cases[] = {
        {R"(\")", "\"", 2},
        {R"(\\)", "\\", 2},
        {R"(\/)", "/", 2},
        {R"(\b)", "\b", 2},
        {R"(\f)", "\f", 2},
        {R"(\n)", "\n", 2},
        {R"(\r)", "\r", 2},
        {R"(\t)", "\t", 2},
        {R"(\tail)", "\t", 2},  // the text after the escape is left alone
        {R"(\u0041)", "A", 6},
        {R"(\u00e9)", "\xC3\xA9", 6},            // lower-case hex digits
        {R"(\u00E9)", "\xC3\xA9", 6},            // upper-case hex digits
        {R"(\u0000)", std::string(1, '\0'), 6},  // control characters are written as they are
        {R"(\u001f)", "\x1F", 6},
        {R"(\u20AC)", "\xE2\x82\xAC", 6},
        {R"(\uFFFF)", "\xEF\xBF\xBF", 6},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80", 12},  // a surrogate pair
        {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF", 12},  // the last pair
        {R"(\uD800\uDC00)", "\xF0\x90\x80\x80", 12},  // the first pair
        {"\\", std::nullopt, 1, EscapeFault::Truncated},
        {R"(\x)", std::nullopt, 1, EscapeFault::InvalidEscape},
        {R"(\U0041)", std::nullopt, 1, EscapeFault::InvalidEscape},
        {"\\\n", std::nullopt, 1,
         EscapeFault::InvalidEscape},  // a control character after the backslash
        {R"(\u12)", std::nullopt, 4, EscapeFault::Truncated},
        {R"(\u12G4)", std::nullopt, 4, EscapeFault::InvalidEscape},
        {R"(\u1x)", std::nullopt, 3,
         EscapeFault::InvalidEscape},  // the wrong digit is told before the end
        {R"(\uD83D)", std::nullopt, 6, EscapeFault::LoneLeading},
        {R"(\uD83Dx)", std::nullopt, 6, EscapeFault::LoneLeading},
        {R"(\uD83D\n)", std::nullopt, 6, EscapeFault::LoneLeading},
        {R"(\uD83D\u0041)", std::nullopt, 12, EscapeFault::UnpairedLeading},
        {R"(\uD83D\uD83D)", std::nullopt, 12, EscapeFault::UnpairedLeading},
        {R"(\uD83D\uDE)", std::nullopt, 10, EscapeFault::Truncated},
        {R"(\uDE00)", std::nullopt, 6, EscapeFault::LoneTrailing},
        {R"(\uDFFF\uDFFF)", std::nullopt, 6, EscapeFault::LoneTrailing},
    };
    for (const EscapeCase& c : cases) {
        std::string out = "<";
        const auto r = decode_escape(c.text, 0, out);
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(*r, c.at) << c.text;
            EXPECT_EQ(out, "<" + *c.value) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().fault, c.fault) << c.text;
            EXPECT_EQ(r.error().at, c.at) << c.text;
            EXPECT_EQ(out, "<") << c.text;  // nothing appended
        }
    }
}

TEST(JsonEscape, StartsAtTheGivenBackslash) {
    std::string out;
    const std::string text = R"("a\u00e9b")";
    const auto r = decode_escape(text, 2, out);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 8u);
    EXPECT_EQ(out, "\xC3\xA9");
    const auto bad = decode_escape(text.substr(0, 5), 2, out);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().fault, EscapeFault::Truncated);
    EXPECT_EQ(bad.error().at, 5u);
}

}  // namespace
}  // namespace brelk::common::json
