#include "brelk/common/json_escape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"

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

// What each form writes for one text, both replacements of bad bytes the same unless given.
struct WriteCase {
    std::string text;
    std::string plain;
    std::string ascii;
    std::optional<std::string> ascii_each_byte = std::nullopt;
};

std::vector<WriteCase> write_cases() {
    std::vector<WriteCase> cases;
    // Every control character: the short escapes where JSON has one, else \u00xx, in lower-case
    // hex for the plain form and upper-case for the ASCII-only one.
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    for (int c = 0; c < 0x20; ++c) {
        std::string plain;
        std::string ascii;
        switch (c) {
            case '\b':
                plain = ascii = "\\b";
                break;
            case '\f':
                plain = ascii = "\\f";
                break;
            case '\n':
                plain = ascii = "\\n";
                break;
            case '\r':
                plain = ascii = "\\r";
                break;
            case '\t':
                plain = ascii = "\\t";
                break;
            default:
                plain = std::string("\\u00") + kLower[c >> 4] + kLower[c & 0xF];
                ascii = std::string("\\u00") + kUpper[c >> 4] + kUpper[c & 0xF];
        }
        cases.push_back({std::string(1, static_cast<char>(c)), plain, ascii});
    }
    const std::vector<WriteCase> named = {
        {"\x7F", "\x7F", "\\u007F"},
        {"\"", "\\\"", "\\u0022"},
        {"\\", "\\\\", "\\\\"},
        {"/", "/", "/"},
        {"&'+<>`", "&'+<>`", "\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060"},
        {" !#$%()*,-./09:;=?@AZ[]^_az{|}~", " !#$%()*,-./09:;=?@AZ[]^_az{|}~",
         " !#$%()*,-./09:;=?@AZ[]^_az{|}~"},
        {"", "", ""},
        {"a\"b\\c\nd", "a\\\"b\\\\c\\nd", "a\\u0022b\\\\c\\nd"},
        // Non-ASCII: the plain form keeps the bytes, the ASCII-only one writes UTF-16 units.
        {"\u00E9", "\u00E9", "\\u00E9"},
        {"\xC2\x80", "\xC2\x80", "\\u0080"},
        {"\u20AC", "\u20AC", "\\u20AC"},
        {"\u2028\u2029", "\u2028\u2029", "\\u2028\\u2029"},
        {"\uFEFF\uFFFD\xEF\xBF\xBF", "\uFEFF\uFFFD\xEF\xBF\xBF", "\\uFEFF\\uFFFD\\uFFFF"},
        {"\U00010000", "\U00010000", "\\uD800\\uDC00"},
        {"\U0001F600!", "\U0001F600!", "\\uD83D\\uDE00!"},
        {"\U0010FFFF", "\U0010FFFF", "\\uDBFF\\uDFFF"},
        // Not UTF-8: one U+FFFD for each maximal ill-formed part, or for each bad byte.
        {"\x80", "\uFFFD", "\\uFFFD"},
        {"a\xFFz", "a\uFFFDz", "a\\uFFFDz"},
        {"\xC0\xAF", "\uFFFD\uFFFD", "\\uFFFD\\uFFFD"},       // overlong
        {"\xE2\x82", "\uFFFD", "\\uFFFD", "\\uFFFD\\uFFFD"},  // cut short
        {"cut\xF0\x9F\x98", "cut\uFFFD", "cut\\uFFFD", "cut\\uFFFD\\uFFFD\\uFFFD"},
        {"\xE2\x82x\"", "\uFFFDx\\\"", "\\uFFFDx\\u0022", "\\uFFFD\\uFFFDx\\u0022"},
        // The UTF-8 form of a surrogate, alone or paired, is not UTF-8 either.
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\\uFFFD\\uFFFD\\uFFFD"},
        {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD", "\\uFFFD\\uFFFD\\uFFFD"},
        {"\xED\xA0\xBD\xED\xB8\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
         "\\uFFFD\\uFFFD\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        {"\xE0\x80\x80\U0001F600", "\uFFFD\uFFFD\uFFFD\U0001F600",
         "\\uFFFD\\uFFFD\\uFFFD\\uD83D\\uDE00"},
    };
    cases.insert(cases.end(), named.begin(), named.end());
    return cases;
}

TEST(JsonWrite, TableOfTextsInBothForms) {
    for (const WriteCase& c : write_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const std::string each_byte = c.ascii_each_byte.value_or(c.ascii);
        const std::pair<TextStyle, std::string> styles[] = {
            {{TextForm::Plain, BadBytes::Sequence}, c.plain},
            {{TextForm::AsciiOnly, BadBytes::Sequence}, c.ascii},
            {{TextForm::AsciiOnly, BadBytes::Byte}, each_byte},
        };
        for (const auto& [style, expected] : styles) {
            std::string out = "<";
            append_escaped(out, c.text, style);
            EXPECT_EQ(out, "<" + expected);
            std::string quoted;
            append_quoted(quoted, c.text, style);
            EXPECT_EQ(quoted, "\"" + expected + "\"");
            // Whatever the form, a reader gets the text back, made valid as the style says.
            const auto read = nlohmann::json::parse(quoted).get<std::string>();
            if (style.bad_bytes == BadBytes::Sequence) {
                EXPECT_EQ(read, text::sanitize_utf8(c.text));
            }
            if (style.form == TextForm::AsciiOnly) {
                EXPECT_EQ(quoted.find_first_of(std::string("\x7F", 1) + "&'+<>`"),
                          std::string::npos);
                for (const char ch : quoted) EXPECT_LT(static_cast<unsigned char>(ch), 0x7F);
            }
        }
    }
}

TEST(JsonWrite, EveryByteAloneAndAfterText) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        for (const std::string& text : {byte, "text " + byte, byte + " text"}) {
            std::string quoted;
            append_quoted(quoted, text);
            const auto read = nlohmann::json::parse(quoted).get<std::string>();
            EXPECT_EQ(read, text::sanitize_utf8(text)) << b;
        }
    }
}

TEST(JsonWrite, StreamWritesCharactersCutBetweenPiecesWhole) {
    // Whole characters of two to four bytes, bad bytes that could begin one and a cut end.
    const std::string text =
        "a\U0001F600b\u00E9c\u20AC \xF0\x9F"
        "A\xE2\x82\xED\xA0\x80\xF4\x90 \xC3\xE2\x82";
    for (const TextForm form : {TextForm::Plain, TextForm::AsciiOnly}) {
        std::string whole;
        append_escaped(whole, text, {form});
        // Every cut into three pieces (empty ones too) and into single bytes.
        const std::string_view all(text);
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                EscapeStream stream(form);
                std::string out;
                stream.feed(out, all.substr(0, first));
                stream.feed(out, all.substr(first, second - first));
                stream.feed(out, all.substr(second));
                stream.finish(out);
                EXPECT_EQ(out, whole) << first << " " << second;
            }
        }
        EscapeStream bytes(form);
        std::string out;
        for (const char ch : text) bytes.feed(out, std::string_view(&ch, 1));
        bytes.finish(out);
        EXPECT_EQ(out, whole);
    }
}

}  // namespace
}  // namespace brelk::common::json
