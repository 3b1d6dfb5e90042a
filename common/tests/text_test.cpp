/*
 * Exercises helpers for UTF-8 text: measuring and cutting by UTF-16 units, trimming, handling of
 * control characters, redaction, repair of broken bytes, and Base64. Most tests compare results
 * with literal expectations, many of them for deliberately ill-formed input, where a broken part
 * counts as one U+FFFD. Utf8Sanitizer is the stateful piece: it takes chunks in order through feed
 * and must be closed with finish to release what it still holds.
 */
#include "brelk/common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::common::text {
namespace {

// "é" (2 bytes, 1 unit), "€" (3 bytes, 1 unit), "😀" (4 bytes, 2 units).
const std::string kE = "\u00e9";
const std::string kEuro = "\u20ac";
const std::string kSmile = "\U0001F600";

TEST(Utf16, CountsCodeUnits) {
    // Units and scalars part only for characters above U+FFFF, which take a surrogate pair: "a",
    // the smile and "b" make 1 + 2 + 1 = 4 units but 3 scalars.
    struct Case {
        std::string text;
        std::size_t units;
        std::size_t scalars;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"abc", 3, 3},
        {kE + kEuro, 2, 2},
        {kSmile, 2, 1},
        {"a" + kSmile + "b", 4, 3},
        {"\xff", 1, 1},          // invalid byte counts as U+FFFD
        {"\xe2\x82", 1, 1},      // truncated sequence: one U+FFFD
        {"\xed\xa0\x80", 3, 3},  // encoded surrogate: three bytes, each ill-formed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
        EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
    }
}

TEST(Utf16, TruncatesOnUnitBoundaryWithoutSplittingPairs) {
    const std::string s = "ab" + kSmile + "cd";  // units: a b [2] c d = 6
    EXPECT_EQ(truncate_utf16(s, 0), "");
    EXPECT_EQ(truncate_utf16(s, 2), "ab");
    EXPECT_EQ(truncate_utf16(s, 3), "ab");  // half a pair is dropped
    EXPECT_EQ(truncate_utf16(s, 4), "ab" + kSmile);
    EXPECT_EQ(truncate_utf16(s, 6), s);
    EXPECT_EQ(truncate_utf16(s, 100), s);
    // The limit counts units, not bytes: two units here keep 2 + 3 = 5 bytes.
    EXPECT_EQ(truncate_utf16(kE + kEuro + kE, 2), kE + kEuro);
}

TEST(Utf16, TailKeepsWholeCharactersFromTheEnd) {
    const std::string s = "ab" + kSmile + "cd";  // units: a b [2] c d = 6
    EXPECT_EQ(tail_utf16(s, 0), "");
    EXPECT_EQ(tail_utf16(s, 2), "cd");
    EXPECT_EQ(tail_utf16(s, 3), "cd");  // half a pair is dropped
    EXPECT_EQ(tail_utf16(s, 4), kSmile + "cd");
    EXPECT_EQ(tail_utf16(s, 6), s);
    EXPECT_EQ(tail_utf16(s, 100), s);
    // The invalid byte counts as one unit and comes back as U+FFFD, so a tail need not be a
    // byte-for-byte suffix of its input.
    EXPECT_EQ(tail_utf16("x\xFFy", 2), std::string(kReplacement) + "y");
}

TEST(Utf16, EllipsisForms) {
    const std::string s = "hello world";
    EXPECT_EQ(truncate_utf16_ellipsis(s, 11), s);
    // The truncate form adds the ellipsis on top of the limit: 5 units kept plus 1 gives 6.
    EXPECT_EQ(truncate_utf16_ellipsis(s, 5), "hello\u2026");
    EXPECT_EQ(fit_utf16_ellipsis(s, 11), s);
    // The fit form counts the ellipsis within the limit, so only 4 units of text remain; at limit
    // 1 the ellipsis stands alone, and at 0 nothing is left.
    EXPECT_EQ(fit_utf16_ellipsis(s, 5), "hell\u2026");
    EXPECT_EQ(utf16_length(fit_utf16_ellipsis(s, 5)), 5u);
    EXPECT_EQ(fit_utf16_ellipsis(s, 1), "\u2026");
    EXPECT_EQ(fit_utf16_ellipsis(s, 0), "");
    // The text has 3 units and the limit falls inside the pair, so the smile goes entirely and the
    // ellipsis follows "a".
    EXPECT_EQ(truncate_utf16_ellipsis("a" + kSmile, 2), "a\u2026");
    // Counted in scalars the smile is one, so it fits within 2; this form adds no ellipsis.
    EXPECT_EQ(truncate_scalars("a" + kSmile + "bc", 2), "a" + kSmile);
}

TEST(Trim, UnicodeWhiteSpace) {
    const std::string nbsp = "\u00a0", ideographic = "\u3000", line_sep = "\u2028", nel = "\u0085";
    EXPECT_EQ(trim(nbsp + " \t\r\n" + ideographic + "x y" + line_sep + nel), "x y");
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
    EXPECT_EQ(trim(""), "");
    EXPECT_TRUE(is_blank(" \u2003\u00a0\t"));
    EXPECT_FALSE(is_blank(" x "));
    // Zero-width space is not White_Space; neither are invalid bytes.
    EXPECT_EQ(trim("\u200b a"), "\u200b a");
    EXPECT_EQ(trim(" \xff "), "\xff");
    // The euro sign starts with 0xE2, as U+2028 does, so trimming from the end must judge the
    // whole sequence and not single bytes.
    EXPECT_EQ(trim_end("a" + kEuro + " "), "a" + kEuro);
}

TEST(Text, SplitWhiteSpaceGivesTheWordsBetweenUnicodeSpaces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space(""), V{});
    EXPECT_EQ(split_white_space(" \t\n"), V{});
    EXPECT_EQ(split_white_space("a"), V{"a"});
    // Runs of spaces give no empty words, and the ideographic and no-break spaces separate words
    // just as the ASCII space does.
    EXPECT_EQ(split_white_space("  parser\u3000commas\u00a0x  "), (V{"parser", "commas", "x"}));
    // Quotes don't group or get removed, and an invalid byte is an ordinary part of a word.
    EXPECT_EQ(split_white_space("\"qu\"ote\u2003\xff"), (V{"\"qu\"ote", "\xff"}));
}

TEST(Trim, AsciiOnly) {
    EXPECT_EQ(trim_ascii(" \t\r\n\v\fa b\n"), "a b");
    // The no-break space is white space to trim but not to trim_ascii, so it stays.
    EXPECT_EQ(trim_ascii("\u00a0a\u00a0"), "\u00a0a\u00a0");
    EXPECT_EQ(trim_ascii("   "), "");
}

TEST(Trim, BrokenSequencesAroundWhiteSpaceStay) {
    // A lead byte without its continuation is not part of the blank after it.
    EXPECT_EQ(trim("\xc2 a \xc2"), "\xc2 a \xc2");
    // Merely masking and joining these bits would give 0x2000, a Unicode space, but 0xC0 is not a
    // continuation byte, so nothing may be trimmed. The literal is split because "a" would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(trim("\xe2\xc0\x80"
                   "a"),
              "\xe2\xc0\x80"
              "a");
    EXPECT_FALSE(is_blank("\xc2\x09"));
}

TEST(Controls, C0DeleteAndC1AreControls) {
    struct Case {
        std::string text;
        bool control;
    };
    // C1 controls are encoded as 0xC2 followed by 0x80 to 0x9F, so a lone 0xC2 is not one, and
    // U+00A0 lies just past the range. The explicit length keeps the NUL in the string.
    const Case cases[] = {
        {"plain text \u00e9\u20ac", false},
        {"", false},
        {"tab\there", true},
        {std::string("nul\0", 4), true},
        {"del\x7f", true},
        {"c1 \u0085 next line", true},
        {"c1 \u009f", true},
        {"no-break \u00a0 space", false},
        {"cut \xc2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_control(c.text), c.control) << c.text;
}

TEST(Text, LfLineEndsTurnCrLfAndLoneCrIntoLf) {
    EXPECT_EQ(lf_line_ends("x\r\ny\rz\n"), "x\ny\nz\n");
    // Read as a lone CR, a CR LF pair and a lone LF: three line ends, so the pair must not count
    // twice.
    EXPECT_EQ(lf_line_ends("\r\r\n\n"), "\n\n\n");
    EXPECT_EQ(lf_line_ends("end\r"), "end\n");
    EXPECT_EQ(lf_line_ends(""), "");
}

TEST(Secrets, RedactSecretsReplacesEveryOccurrenceOfLongEnoughSecrets) {
    // The three-character secret is too short to be replaced and the empty one is passed over;
    // replacing either would spoil ordinary text.
    const std::vector<std::string> secrets = {"sk-abcdef", "abc", ""};
    // The two adjacent occurrences each get their own marker.
    EXPECT_EQ(redact_secrets("key sk-abcdef twice sk-abcdefsk-abcdef; abc stays", secrets),
              "key [redacted] twice [redacted][redacted]; abc stays");
    EXPECT_EQ(redact_secrets("nothing here", secrets), "nothing here");
    EXPECT_EQ(redact_secrets("x", {}), "x");
}

TEST(Controls, ShowControlsMakesEveryControlVisible) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"ls -la", "ls -la"},
        {"two\nlines\twith tab\r\n", "two\nlines\twith tab\r\n"},
        // An erase-line sequence and a lone CR that would hide the start of a command.
        {"echo x >> ~/.bashrc; # \x1b[2K\rls -la", "echo x >> ~/.bashrc; # \\x1b[2K\\rls -la"},
        {"end\r", "end\\r"},
        {std::string("nul\0bel\a del\x7f", 13), "nul\\x00bel\\x07 del\\x7f"},
        {"c1 \u0085 csi \u009b2J", "c1 \\u0085 csi \\u009b2J"},
        {"no-break \u00a0 \u00e9", "no-break \u00a0 \u00e9"},
        {"bad \xff", "bad \ufffd"},
    };
    for (const auto& c : cases) EXPECT_EQ(show_controls(c.text), c.shown) << c.text;
}

TEST(Case, AsciiLowerLeavesOtherBytes) {
    EXPECT_EQ(ascii_lower("AbC-Z09" + std::string("\u00c9")), "abc-z09" + std::string("\u00c9"));
    EXPECT_TRUE(iequals_ascii("Content-Type", "content-TYPE"));
    EXPECT_FALSE(iequals_ascii("abc", "abd"));
    // A matching prefix is not enough; the lengths must agree too.
    EXPECT_FALSE(iequals_ascii("abc", "ab"));
}

TEST(Sanitize, ReplacesMaximalIllFormedParts) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\uFFFD";
    // Bytes that could still begin a valid sequence share one replacement, as 0xE2 0x82 does.
    // After 0xF4 only 0x80 to 0x8F may follow, so 0x90 breaks the sequence at once and all four
    // bytes are replaced separately.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {kE + kSmile, kE + kSmile},
        {"a\xff"
         "b",
         "a" + R + "b"},
        {"\xc3", R},  // cut two-byte sequence
        {"\xe2\x82"
         "x",
         R + "x"},                            // cut three-byte sequence: one replacement
        {"\xf0\x9f\x98", R},                  // cut four-byte sequence
        {"\xc0\xaf", R + R},                  // overlong form
        {"\xed\xa0\x80", R + R + R},          // surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\x80", R + R},                  // stray continuation bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out);
        // Repair leaves valid text untouched and changes anything else, so being unchanged and
        // being valid must agree.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
    }
}

TEST(Sanitize, IncrementalCarriesCutSequences) {
    const std::string text = "a" + kE + kEuro + kSmile + "z";
    // Every split point of the text gives the same result as one piece.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // Starting at cut includes empty middle pieces. The text has 11 bytes, so the loops try 78
        // pairs of cuts, including cuts inside each multi-byte character.
        for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
            Utf8Sanitizer dec;
            std::string out = dec.feed(text.substr(0, cut));
            out += dec.feed(text.substr(cut, cut2 - cut));
            out += dec.feed(text.substr(cut2));
            out += dec.finish();
            EXPECT_EQ(out, text) << cut << "," << cut2;
        }
    }
    // Byte by byte.
    Utf8Sanitizer dec;
    std::string out;
    // The smile's first three bytes must be held across calls until the fourth completes it.
    for (const char c : text) out += dec.feed(std::string(1, c));
    EXPECT_EQ(out + dec.finish(), text);
}

TEST(Sanitize, IncrementalReplacesInvalidAndUnfinished) {
    Utf8Sanitizer dec;
    // The two bytes after "ok" may still become a character, so they are held back rather than
    // replaced.
    EXPECT_EQ(dec.feed("ok\xe2\x82"), "ok");
    EXPECT_EQ(dec.feed("x"), "\uFFFDx");  // the held sequence was not completed
    // 0xFF can't begin any sequence, so it is replaced at once without waiting for more input.
    EXPECT_EQ(dec.feed("\xff"), "\uFFFD");
    EXPECT_EQ(dec.feed("\xf0\x9f"), "");
    EXPECT_EQ(dec.finish(), "\uFFFD");
    // The first finish released the held bytes, so a second has nothing to give.
    EXPECT_EQ(dec.finish(), "");
}

TEST(AppendUtf8, EncodesAndReplacesSurrogates) {
    std::string out;
    append_utf8(out, U'a');
    append_utf8(out, 0xE9);
    append_utf8(out, 0x20AC);
    append_utf8(out, 0x1F600);
    // A surrogate and a value above U+10FFFF are not scalar values; each is appended as U+FFFD.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, "a" + kE + kEuro + kSmile + "\uFFFD\uFFFD");
}

TEST(Base64, EncodesTheStandardVectors) {
    // One byte left over after groups of three gives two '=' and two bytes give one. The last case
    // splits into the values 63, 63, 56 and 0, which gives "//4A" and shows that the standard
    // alphabet is used and a NUL byte is encoded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(Text, Base64DecodeRoundTripsAndNamesBadInput) {
    for (const std::string& in :
         {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
          std::string("foobar"), std::string("\xff\xfe\x00", 3)}) {
        const auto decoded = base64_decode(base64_encode(in));
        // ASSERT ends the test here on failure, so the dereference below happens only with a value
        // present.
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, in);
    }
    // Symbols are reported by character code and zero-based offset, so '!' is 33. In "Zh==" the
    // 'h' stands for 33, binary 100001; its low four bits belong to no byte and must be zero. Five
    // characters leave a single one over, too few bits for a byte, hence the length error.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"Zm9v!A==", "Invalid symbol 33, offset 4."},
        {"Zm=v", "Invalid symbol 61, offset 2."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zg", "Invalid padding"},
        {"Zm9", "Invalid padding"},
        {"Zm9vY", "Invalid input length."},
        {"Zm9vYmFy====", "Invalid symbol 61, offset 8."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
    };
    for (const auto& [in, message] : failures) {
        const auto decoded = base64_decode(in);
        ASSERT_FALSE(decoded.has_value()) << in;
        EXPECT_EQ(decoded.error(), message) << in;
    }
}

}  // namespace
}  // namespace brelk::common::text
