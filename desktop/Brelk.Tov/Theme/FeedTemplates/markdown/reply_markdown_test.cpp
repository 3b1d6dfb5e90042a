/*
 * Compares the converter's output character by character, and its rule for link destinations,
 * through two parameterised suites and one single test. A render case pairs Markdown with its full
 * list of blocks, so one block too many, a changed attribute or a lost blank fails it. The link
 * cases ask IsAllowedLink directly, without rendering. The test with a NUL stands apart because a
 * case holds its Markdown as a C string, which would end at that character.
 */
#include "reply_markdown.hpp"

#include <gtest/gtest.h>

namespace brelk::desktop {
namespace {

using Kind = MarkdownBlock::Kind;

struct RenderCase {
    // Becomes the end of the test's name through the lambda of the suite below. GoogleTest wants
    // such names unique and made of letters, digits and underscores only.
    const char* name;
    const char* markdown;
    // Compared as a whole, kind and content of each block in order; an empty list means that
    // nothing is shown.
    std::vector<MarkdownBlock> blocks;
};

// Each field gets its own letter, so an expected string shows which colour went where. The default
// colours could not tell: table_border and header_background are both "#3c3c3c" there.
MarkdownStyle Plain() {
    MarkdownStyle style;
    style.text = "T";
    style.link = "L";
    style.code_background = "C";
    style.table_border = "B";
    style.cell_background = "S";
    style.even_row_background = "R";
    style.header_background = "H";
    return style;
}

// The opening tag of a code span under Plain: C is its code_background and T its text colour, so a
// change there has to be repeated here.
const std::string kCode = "<code style=\"background-color:C; color:T\">";

class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, GivesBlocks) {
    EXPECT_EQ(ReplyMarkdown::Render(GetParam().markdown, Plain()), GetParam().blocks);
}

// In the table case the header cells take H, the first body row S and the second R, while "--:"
// aligns its column right and "---" falls back to left. A top-level code block splits the rich
// text around it and drops the "sh" of its fence; one inside a list item stays in the rich text as
// a pre element.
INSTANTIATE_TEST_SUITE_P(Markdown, RenderTest, testing::Values(
    RenderCase{"Empty", "", {}},
    RenderCase{"Heading", "# Title\n\ntext", {{Kind::RichText, "<h1>Title</h1><p>text</p>"}}},
    RenderCase{"Emphasis", "*a* **b** ~~c~~", {{Kind::RichText, "<p><i>a</i> <b>b</b> <s>c</s></p>"}}},
    RenderCase{"RawHtmlIsText", "<img src=x onerror=alert(1)> <b>x</b>",
        {{Kind::RichText, "<p>&lt;img src=x onerror=alert(1)&gt; &lt;b&gt;x&lt;/b&gt;</p>"}}},
    RenderCase{"HtmlBlockIsText", "<script>\nalert(1)\n</script>",
        {{Kind::RichText, "<p>&lt;script&gt; alert(1) &lt;/script&gt;</p>"}}},
    RenderCase{"ImageShowsOnlyAlt", "![a](/etc/passwd)", {{Kind::RichText, "<p>a</p>"}}},
    RenderCase{"StrongAroundCode", "**bold `code`**",
        {{Kind::RichText, "<p><b>bold " + kCode + "code</code></b></p>"}}},
    RenderCase{"CodeSpanEscaped", "`a<b>&c`", {{Kind::RichText, "<p>" + kCode + "a&lt;b&gt;&amp;c</code></p>"}}},
    RenderCase{"Entity", "&copy; &#60;", {{Kind::RichText, "<p>&copy; &#60;</p>"}}},
    RenderCase{"Lists", "- a\n- b\n\n3. c",
        {{Kind::RichText, "<ul><li>a</li><li>b</li></ul><ol start=\"3\"><li>c</li></ol>"}}},
    RenderCase{"FencedBlock", "before\n\n```sh\nmake <all>\n  run\n```\nafter",
        {{Kind::RichText, "<p>before</p>"}, {Kind::Code, "make <all>\n  run\n"}, {Kind::RichText, "<p>after</p>"}}},
    RenderCase{"IndentedBlock", "    x = 1\n    y = 2\n", {{Kind::Code, "x = 1\ny = 2\n"}}},
    RenderCase{"UnclosedFence", "```\ncode", {{Kind::Code, "code\n"}}},
    RenderCase{"NestedCodeStaysRich", "- item\n\n  ```\n  a<b\n  ```",
        {{Kind::RichText, "<ul><li><p>item</p><pre>a&lt;b\n</pre></li></ul>"}}},
    RenderCase{"WebLink", "[site](https://x.org/?a=1&b=\"2\")",
        {{Kind::RichText, "<p><a href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\" style=\"color:L\">site</a></p>"}}},
    RenderCase{"FileLink", "[app](src/app.cs)",
        {{Kind::RichText, "<p><a href=\"src/app.cs\" style=\"color:L\">app</a></p>"}}},
    RenderCase{"ScriptLinkIsPlain", "[x](javascript:alert(1))", {{Kind::RichText, "<p>x</p>"}}},
    RenderCase{"FtpLinkIsPlain", "[x](ftp://h/f)", {{Kind::RichText, "<p>x</p>"}}},
    RenderCase{"AutoLink", "see https://x.org now",
        {{Kind::RichText, "<p>see <a href=\"https://x.org\" style=\"color:L\">https://x.org</a> now</p>"}}},
    RenderCase{"Table", "| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |",
        {{Kind::RichText,
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\" "
            "style=\"border-color:B; border-style:solid; margin-top:4px; margin-bottom:4px\">"
            "<tr><th align=\"left\" bgcolor=\"H\" style=\"padding-left:8px; padding-right:8px\">a</th>"
            "<th align=\"right\" bgcolor=\"H\" style=\"padding-left:8px; padding-right:8px\">b</th></tr>"
            "<tr><td align=\"left\" bgcolor=\"S\" style=\"padding-left:8px; padding-right:8px\">1</td>"
            "<td align=\"right\" bgcolor=\"S\" style=\"padding-left:8px; padding-right:8px\">2</td></tr>"
            "<tr><td align=\"left\" bgcolor=\"R\" style=\"padding-left:8px; padding-right:8px\">3</td>"
            "<td align=\"right\" bgcolor=\"R\" style=\"padding-left:8px; padding-right:8px\">4</td></tr>"
            "</table>"}}},
    RenderCase{"QuoteAndRule", "> q\n\n---", {{Kind::RichText, "<blockquote><p>q</p></blockquote><hr/>"}}}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

TEST(ReplyMarkdownTest, NulCharacterBecomesReplacement) {
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold just "a".
    const std::string text("a\0b", 3);
    // The literal is split before "b": a hex escape takes every hex digit that follows, so "\xBDb"
    // would be read as one number.
    EXPECT_EQ(ReplyMarkdown::Render(text, Plain()),
        (std::vector<MarkdownBlock>{{Kind::RichText, "<p>a\xEF\xBF\xBD" "b</p>"}}));
}

struct LinkCase {
    const char* destination;
    bool allowed;
};

class LinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, KeepsOnlySafeAnchors) {
    EXPECT_EQ(ReplyMarkdown::IsAllowedLink(GetParam().destination), GetParam().allowed) << GetParam().destination;
}

// The scheme is compared without regard to case ("HTTP:"). A colon behind a slash, as in "a/b:c",
// does not make a scheme, while "C:\x" and the empty destination are refused.
INSTANTIATE_TEST_SUITE_P(Links, LinkTest, testing::Values(
    LinkCase{"https://x.org", true}, LinkCase{"HTTP://x.org", true}, LinkCase{"mailto:a@b.c", true},
    LinkCase{"file:///srv/app.c", true}, LinkCase{"src/My%20File.cs#L10", true}, LinkCase{"a/b:c", true},
    LinkCase{"ftp://h/f", false}, LinkCase{"javascript:alert(1)", false}, LinkCase{"data:text/html,x", false},
    LinkCase{"//x", false}, LinkCase{"", false}, LinkCase{"C:\\x", false}));

}  // namespace
}  // namespace brelk::desktop
