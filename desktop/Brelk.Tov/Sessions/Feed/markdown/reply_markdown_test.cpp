#include "reply_markdown.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

namespace brelk::desktop {
void PrintTo(const MarkdownBlock& block, std::ostream* out) {
    *out << (block.kind == MarkdownBlock::Kind::Code ? "code" : "rich")
         << (block.continued ? "+" : "") << " \"" << block.content << "\"";
    if (!block.copy.empty()) *out << " copy " << block.copy.size() << " bytes";
}

namespace {

using Kind = MarkdownBlock::Kind;

struct RenderCase {
    const char* name;
    const char* markdown;
    std::vector<MarkdownBlock> blocks;
};

MarkdownStyle Plain() {
    MarkdownStyle style;
    style.text = "T";
    style.link = "L";
    style.code_background = "C";
    style.table_border = "B";
    style.cell_background = "S";
    return style;
}

const std::string kCode =
    "<span style=\"font-family:'DejaVu Sans Mono', 'Liberation Mono', monospace; "
    "background-color:C; color:T\">";

class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, GivesBlocks) {
    EXPECT_EQ(ReplyMarkdown::Render(GetParam().markdown, Plain()), GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Markdown, RenderTest,
    testing::Values(
        RenderCase{"Empty", "", {}},
        RenderCase{"Heading", "# Title\n\ntext", {{Kind::RichText, "<h1>Title</h1><p>text</p>"}}},
        RenderCase{
            "Emphasis", "*a* **b** ~~c~~", {{Kind::RichText, "<p><i>a</i> <b>b</b> <s>c</s></p>"}}},
        RenderCase{
            "RawHtmlIsText",
            "<img src=x onerror=alert(1)> <b>x</b>",
            {{Kind::RichText, "<p>&lt;img src=x onerror=alert(1)&gt; &lt;b&gt;x&lt;/b&gt;</p>"}}},
        RenderCase{"HtmlBlockIsText",
                   "<script>\nalert(1)\n</script>",
                   {{Kind::RichText, "<p>&lt;script&gt; alert(1) &lt;/script&gt;</p>"}}},
        RenderCase{"ImageShowsOnlyAlt", "![a](/etc/passwd)", {{Kind::RichText, "<p>a</p>"}}},
        RenderCase{"StrongAroundCode",
                   "**bold `code`**",
                   {{Kind::RichText, "<p><b>bold " + kCode + "code</span></b></p>"}}},
        RenderCase{"CodeSpanEscaped",
                   "`a<b>&c`",
                   {{Kind::RichText, "<p>" + kCode + "a&lt;b&gt;&amp;c</span></p>"}}},
        RenderCase{"Entity", "&copy; &#60;", {{Kind::RichText, "<p>&copy; &#60;</p>"}}},
        RenderCase{
            "Lists",
            "- a\n- b\n\n3. c",
            {{Kind::RichText, "<ul><li>a</li><li>b</li></ul><ol start=\"3\"><li>c</li></ol>"}}},
        RenderCase{"FencedBlock",
                   "before\n\n```sh\nmake <all>\n  run\n```\nafter",
                   {{Kind::RichText, "<p>before</p>"},
                    {Kind::Code, "make <all>\n  run\n", {}, false, "sh"},
                    {Kind::RichText, "<p>after</p>"}}},
        // The fence's first word names the language; the rest of its line is not part of it.
        RenderCase{"FenceWithAttributes",
                   "```python title=\"x.py\"\nprint(1)\n```",
                   {{Kind::Code, "print(1)\n", {}, false, "python"}}},
        RenderCase{"IndentedBlock", "    x = 1\n    y = 2\n", {{Kind::Code, "x = 1\ny = 2\n"}}},
        RenderCase{"UnclosedFence", "```\ncode", {{Kind::Code, "code\n"}}},
        RenderCase{"NestedCodeStaysRich",
                   "- item\n\n  ```\n  a<b\n  ```",
                   {{Kind::RichText, "<ul><li><p>item</p><pre>a&lt;b\n</pre></li></ul>"}}},
        RenderCase{"WebLink",
                   "[site](https://x.org/?a=1&b=\"2\")",
                   {{Kind::RichText,
                     "<p><a href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\" "
                     "style=\"color:L\">site</a></p>"}}},
        RenderCase{"FileLink",
                   "[app](src/app.cs)",
                   {{Kind::RichText, "<p><a href=\"src/app.cs\" style=\"color:L\">app</a></p>"}}},
        RenderCase{"ScriptLinkIsPlain", "[x](javascript:alert(1))", {{Kind::RichText, "<p>x</p>"}}},
        RenderCase{"FtpLinkIsPlain", "[x](ftp://h/f)", {{Kind::RichText, "<p>x</p>"}}},
        RenderCase{
            "AutoLink",
            "see https://x.org now",
            {{Kind::RichText,
              "<p>see <a href=\"https://x.org\" style=\"color:L\">https://x.org</a> now</p>"}}},
        RenderCase{
            "Table",
            "| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |",
            {{Kind::RichText,
              "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\" bgcolor=\"S\" "
              "style=\"border-color:B; border-style:solid; margin-top:4px; margin-bottom:4px\">"
              "<tr><th align=\"left\" style=\"padding-left:8px; padding-right:8px\">a</th>"
              "<th align=\"right\" style=\"padding-left:8px; padding-right:8px\">b</th></tr>"
              "<tr><td align=\"left\" style=\"padding-left:8px; padding-right:8px\">1</td>"
              "<td align=\"right\" style=\"padding-left:8px; padding-right:8px\">2</td></tr>"
              "<tr><td align=\"left\" style=\"padding-left:8px; padding-right:8px\">3</td>"
              "<td align=\"right\" style=\"padding-left:8px; padding-right:8px\">4</td></tr>"
              "</table>"}}},
        RenderCase{"QuoteAndRule",
                   "> q\n\n---",
                   {{Kind::RichText,
                     "<blockquote style=\"margin-left:16px; "
                     "margin-right:0px\"><p>q</p></blockquote><hr/>"}}}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// A prompt shows as it was typed: each line of a paragraph on its own, with its indentation;
// markdown's own blocks stay what they are.
class TypedTest : public testing::TestWithParam<RenderCase> {};

TEST_P(TypedTest, KeepsLinesAndIndentation) {
    EXPECT_EQ(ReplyMarkdown::Render(GetParam().markdown, Plain(), LineBreaks::AsTyped),
              GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Markdown, TypedTest,
    testing::Values(
        RenderCase{
            "Lines",
            "line one\nline two\n  indented line three",
            {{Kind::RichText, "<p>line one<br/>line two<br/>&nbsp;&nbsp;indented line three</p>"}}},
        RenderCase{"IndentedFirstLineAndTab",
                   "  first\n\tsecond\r\nthird",
                   {{Kind::RichText,
                     "<p>&nbsp;&nbsp;first<br/>&nbsp;&nbsp;&nbsp;&nbsp;second<br/>third</p>"}}},
        RenderCase{"Paragraphs", "a\n\nb\nc", {{Kind::RichText, "<p>a</p><p>b<br/>c</p>"}}},
        RenderCase{"ListMarksAreNotIndentation",
                   "- a\n- b\n> q\n> r",
                   {{Kind::RichText,
                     "<ul><li>a</li><li>b</li></ul>"
                     "<blockquote style=\"margin-left:16px; "
                     "margin-right:0px\"><p>q<br/>r</p></blockquote>"}}},
        RenderCase{"CodeAsWritten",
                   "run:\n\n```\n  make\n```",
                   {{Kind::RichText, "<p>run:</p>"}, {Kind::Code, "  make\n"}}},
        RenderCase{"MarksStillWork",
                   "**bold**\n  `code`",
                   {{Kind::RichText, "<p><b>bold</b><br/>" + kCode + "code</span></p>"}}}),
    [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// An agent's reply joins a paragraph's lines, as markdown does.
TEST(ReplyMarkdownTest, RepliesJoinLines) {
    EXPECT_EQ(ReplyMarkdown::Render("line one\n  line two", Plain()),
              (std::vector<MarkdownBlock>{{Kind::RichText, "<p>line one line two</p>"}}));
}

TEST(ReplyMarkdownTest, NulCharacterBecomesReplacement) {
    const std::string text("a\0b", 3);
    EXPECT_EQ(ReplyMarkdown::Render(text, Plain()), (std::vector<MarkdownBlock>{{Kind::RichText,
                                                                                 "<p>a\xEF\xBF\xBD"
                                                                                 "b</p>"}}));
}

// The texts of all rich blocks joined, tags removed.
std::string Shown(const std::vector<MarkdownBlock>& blocks) {
    std::string out;
    for (const auto& block : blocks) {
        bool tag = false;
        for (const char c : block.content) {
            if (c == '<')
                tag = true;
            else if (c == '>')
                tag = false;
            else if (!tag)
                out += c;
        }
    }
    return out;
}

std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Nesting far past the limit renders flat: a bounded number of list or quote levels, the
// innermost text still there.
TEST(ReplyMarkdownTest, DeepNestingRendersFlat) {
    std::string list;
    for (int i = 0; i < 10000; ++i) list += "- ";
    std::string quote;
    for (int i = 0; i < 10000; ++i) quote += "> ";
    for (const auto& [markdown, open, last] :
         {std::tuple{list + "deep-list", "<ul>", "deep-list"},
          std::tuple{quote + "deep-quote", "<blockquote", "deep-quote"}}) {
        const auto blocks = ReplyMarkdown::Render(markdown, Plain());
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(Count(blocks[0].content, open),
                  static_cast<std::size_t>(ReplyMarkdown::kMaxNesting));
        EXPECT_LT(blocks[0].content.size(), 1000u);
        EXPECT_NE(blocks[0].content.find(last), std::string::npos);
    }
    // Items below the limit are lines of one paragraph.
    std::string nested;
    for (int i = 0; i < 12; ++i)
        nested += std::string(2 * i, ' ') + "- item" + std::to_string(i) + "\n";
    const auto blocks = ReplyMarkdown::Render(nested, Plain());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Count(blocks[0].content, "<ul>"),
              static_cast<std::size_t>(ReplyMarkdown::kMaxNesting));
    EXPECT_NE(blocks[0].content.find("<p>item8<br/>item9<br/>item10<br/>item11</p>"),
              std::string::npos)
        << blocks[0].content;
}

// A long reply comes in blocks of bounded size that each open and close what they hold; the
// text is all there, in order.
TEST(ReplyMarkdownTest, LongRepliesComeInBoundedBlocks) {
    std::string markdown = "3. first\n";
    std::string expected = "first";
    for (int i = 0; i < 3000; ++i) {
        markdown += "4. item **bold " + std::to_string(i) + "** and `code`\n";
        expected += "item bold " + std::to_string(i) + " and code";
    }
    const auto blocks = ReplyMarkdown::Render(markdown, Plain());
    ASSERT_GT(blocks.size(), 5u);
    for (const auto& block : blocks) {
        EXPECT_EQ(block.kind, Kind::RichText);
        EXPECT_LT(block.content.size(), ReplyMarkdown::kBlockBytes + 1024);
        EXPECT_TRUE(block.content.starts_with("<ol start=\"")) << block.content.substr(0, 40);
        EXPECT_TRUE(block.content.ends_with("</li></ol>"));
        EXPECT_EQ(Count(block.content, "<li>"), Count(block.content, "</li>"));
        EXPECT_EQ(Count(block.content, "<b>"), Count(block.content, "</b>"));
    }
    EXPECT_EQ(Shown(blocks), expected);
    // The second block goes on with the number of its first item.
    const std::size_t items_before = Count(blocks[0].content, "<li>");
    EXPECT_TRUE(
        blocks[1].content.starts_with("<ol start=\"" + std::to_string(3 + items_before) + "\">"));
}

// A paragraph of one very long line is cut inside, on character boundaries, its span closed and
// opened again.
TEST(ReplyMarkdownTest, AVeryLongLineIsCut) {
    std::string line = "**";
    for (int i = 0; i < 100000; ++i) line += "w\xC3\xA9 ";
    line += "end**";
    const auto blocks = ReplyMarkdown::Render(line, Plain());
    ASSERT_GT(blocks.size(), 10u);
    std::string text;
    for (const auto& block : blocks) {
        EXPECT_LE(block.content.size(), ReplyMarkdown::kMaxBlockBytes + 64);
        EXPECT_TRUE(block.content.starts_with("<p><b>"));
        EXPECT_TRUE(block.content.ends_with("</b></p>"));
    }
    EXPECT_EQ(Shown(blocks), line.substr(2, line.size() - 4));
}

// Texts whose blocks meet inside a paragraph. Words are letters only, so a seam between two
// blocks is right only next to a space.
struct SeamCase {
    const char* name;
    std::string markdown;
};

std::string Repeated(std::string_view part, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += part;
    return out;
}

class SeamTest : public testing::TestWithParam<SeamCase> {};

// The tags a block opens with: what a cut opened again.
std::string_view Reopened(std::string_view html) {
    std::size_t at = 0;
    while (at < html.size() && html[at] == '<') {
        const auto end = html.find('>', at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return html.substr(0, at);
}

// The blocks of a long paragraph meet between two words, never inside a word, a link or a code
// span; the text is all there and each block is bounded.
TEST_P(SeamTest, BlocksMeetBetweenWords) {
    const auto blocks = ReplyMarkdown::Render(GetParam().markdown, Plain());
    ASSERT_GT(blocks.size(), 2u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& html = blocks[i].content;
        EXPECT_LE(html.size(), 2 * ReplyMarkdown::kMaxBlockBytes) << i;
        EXPECT_EQ(Count(html, "<a "), Count(html, "</a>")) << i;
        EXPECT_EQ(Count(html, "<span"), Count(html, "</span>")) << i;
        if (i == 0) continue;
        const std::string before = Shown({blocks[i - 1]});
        const std::string after = Shown({blocks[i]});
        ASSERT_FALSE(before.empty() || after.empty()) << i;
        EXPECT_TRUE(before.back() == ' ' || after.front() == ' ')
            << "block " << i << " meets inside a word: \"" << before.substr(before.size() - 20)
            << "\" | \"" << after.substr(0, 20) << "\"";
        const std::string_view reopened = Reopened(html);
        EXPECT_EQ(reopened.find("<a "), std::string_view::npos) << reopened;
        EXPECT_EQ(reopened.find("<span"), std::string_view::npos) << reopened;
    }
    std::string joined;
    for (const auto& block : blocks) joined += Shown({block});
    EXPECT_EQ(Count(joined, "enough"), Count(GetParam().markdown, "enough"));
}

INSTANTIATE_TEST_SUITE_P(
    LongParagraphs, SeamTest,
    testing::Values(
        SeamCase{"OneLine", Repeated("This sentence is here to make it long enough ", 100 * 1024)},
        SeamCase{"WrappedLines",
                 Repeated("This sentence is here to make it long enough\n", 100 * 1024)},
        SeamCase{
            "Emphasis",
            "**" + Repeated("This sentence is here to make it long enough ", 100 * 1024) + "end**"},
        SeamCase{"Links", Repeated("to make it [long enough](https://example.org/long) and then "
                                   "some more words ",
                                   100 * 1024)},
        SeamCase{"CodeSpans", Repeated("to make it `long enough to hold` and then some more words ",
                                       100 * 1024)},
        SeamCase{"Accents", Repeated("d\xC3\xA9j\xC3\xA0 vu to make it long enough ", 100 * 1024)},
        SeamCase{"ListItem", "- " + Repeated("to make it long enough ", 100 * 1024)},
        SeamCase{"Quote", "> " + Repeated("to make it long enough\n> ", 100 * 1024)}),
    [](const auto& info) { return std::string(info.param.name); });

// Paragraphs of one line made of many short spans side by side, each with markup of its own:
// no text run is long, only their number is.
struct SpanCase {
    const char* name;
    std::string markdown;
    // The text the blocks show, joined.
    std::string shown;
    // Whether the blocks meet between two spans (else anywhere: spans without text).
    bool between_spans = true;
};

SpanCase Spans(const char* name, std::string_view unit, std::string_view shown,
               bool between_spans = true) {
    constexpr std::size_t kBytes = 300 * 1024;
    std::string all;
    for (std::size_t at = 0; at < kBytes; at += unit.size()) all += shown;
    return {name, Repeated(unit, kBytes), std::move(all), between_spans};
}

class SpanTest : public testing::TestWithParam<SpanCase> {};

// However many spans a paragraph holds, its blocks are bounded as one long text's are: each
// ends by kHardBlockBytes, spans are never cut open where a space between two would do, and the
// text is all there in order.
TEST_P(SpanTest, ManySpansComeInBoundedBlocks) {
    const SpanCase& c = GetParam();
    const auto blocks = ReplyMarkdown::Render(c.markdown, Plain());
    ASSERT_FALSE(blocks.empty());
    if (!c.shown.empty()) {
        ASSERT_GE(blocks.size(), 2u);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& html = blocks[i].content;
        EXPECT_LE(html.size(), ReplyMarkdown::kHardBlockBytes + 64) << i;
        EXPECT_EQ(Count(html, "<a "), Count(html, "</a>")) << i;
        EXPECT_EQ(Count(html, "<span"), Count(html, "</span>")) << i;
        EXPECT_EQ(Count(html, "<i>"), Count(html, "</i>")) << i;
        EXPECT_EQ(Count(html, "<b>"), Count(html, "</b>")) << i;
        if (i == 0 || !c.between_spans) continue;
        // The block before ends after a space outside every span: only the paragraph closed.
        const std::string& before = blocks[i - 1].content;
        EXPECT_TRUE(before.ends_with(" </p>"))
            << "block " << i << " meets inside a span: " << before.substr(before.size() - 60);
    }
    const std::string shown = Shown(blocks);
    EXPECT_TRUE(c.shown.starts_with(shown.substr(0, shown.size() - 64)))
        << shown.substr(0, 80) << " | " << c.shown.substr(0, 80);
    EXPECT_GE(shown.size() + 64, c.shown.size() - c.shown.size() / 50);
}

INSTANTIATE_TEST_SUITE_P(
    LongParagraphs, SpanTest,
    testing::Values(Spans("Links", "[word](https://example.org/page) ", "word "),
                    Spans("FileLinks", "[main.c](src/main.c) ", "main.c "),
                    Spans("CodeSpans", "`word` ", "word "),
                    Spans("Emphasis", "*word* **bold** ", "word bold "),
                    Spans("Struck", "~~word~~ ", "word "),
                    Spans("Autolinks", "https://example.org/page ", "https://example.org/page "),
                    Spans("Images", "![word](https://example.org/a.png) ", "word "),
                    Spans("Entities", "&amp; &lt; ", "&amp; &lt; "),
                    Spans("LinkedCode", "[`word`](https://example.org/page) ", "word "),
                    Spans("EmptyLinks", "[](https://example.org/page)", "", false),
                    Spans("LinksWithoutSpaces", "[word](https://example.org/page)", "word", false)),
    [](const auto& info) { return std::string(info.param.name); });

// A long code block inside a list item is cut at its line ends, each block bounded.
TEST(ReplyMarkdownTest, LongCodeInAListItemIsCutAtLineEnds) {
    std::string markdown = "- item\n\n";
    std::string code;
    for (int i = 0; i < 20000; ++i) code += "x = " + std::to_string(i) + "\n";
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t end = code.find('\n', at) + 1;
        markdown += "      " + code.substr(at, end - at);
        at = end;
    }
    const auto blocks = ReplyMarkdown::Render(markdown, Plain());
    ASSERT_GT(blocks.size(), 3u);
    std::string shown;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& html = blocks[i].content;
        EXPECT_LE(html.size(), ReplyMarkdown::kHardBlockBytes + 64) << i;
        if (i + 1 < blocks.size()) {
            EXPECT_TRUE(html.ends_with("\n</pre></li></ul>"))
                << i << ": " << html.substr(html.size() - 40);
        }
        shown += Shown({blocks[i]});
    }
    EXPECT_NE(shown.find(code), std::string::npos);
}

// A long code block comes in pieces cut at line ends; the first carries the whole code.
TEST(ReplyMarkdownTest, LongCodeBlocksComeInPieces) {
    std::string code;
    for (int i = 0; i < 5000; ++i) code += "line " + std::to_string(i) + " of the code\n";
    const auto blocks = ReplyMarkdown::Render("```text\n" + code + "```\nafter", Plain());
    ASSERT_GT(blocks.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, Kind::Code);
        EXPECT_EQ(blocks[i].continued, i > 0);
        EXPECT_TRUE(blocks[i].content.ends_with('\n'));
        joined += blocks[i].content;
    }
    EXPECT_EQ(joined, code);
    EXPECT_EQ(blocks[0].copy, code);
    EXPECT_TRUE(blocks[1].copy.empty());
    // The language labels the first piece only.
    EXPECT_EQ(blocks[0].language, "text");
    EXPECT_EQ(blocks[1].language, "");
    EXPECT_EQ(blocks.back(), (MarkdownBlock{Kind::RichText, "<p>after</p>"}));
}

// Texts with a long run that offers no place to break a line, in the places a reply holds one.
struct RunCase {
    const char* name;
    std::string markdown;
    // The run itself, as the blocks show it (joined).
    std::string run;
};

// A run of `bytes` bytes without a space: minified data, letters and digits and punctuation.
std::string Word(std::size_t bytes, std::string_view unit = "ab1{c}:d2,e.f-g3") {
    std::string out;
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

class RunTest : public testing::TestWithParam<RunCase> {};

// However long a run without a place to break, no block shows more than kMaxRunBytes of it at
// once and none is longer than kHardBlockBytes; the run is all there, in order, and is never cut
// just before a mark that belongs to the character before it.
TEST_P(RunTest, NoBlockHoldsALongerRun) {
    const auto blocks = ReplyMarkdown::Render(GetParam().markdown, Plain());
    const std::string& run = GetParam().run;
    ASSERT_GE(blocks.size(), run.size() / ReplyMarkdown::kMaxRunBytes);
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string shown = Shown({blocks[i]});
        EXPECT_LE(blocks[i].content.size(), ReplyMarkdown::kHardBlockBytes + 256) << i;
        EXPECT_EQ(ReplyMarkdown::RunCut(shown, 0, ReplyMarkdown::kMaxRunBytes), shown.size())
            << "block " << i << " holds a run longer than " << ReplyMarkdown::kMaxRunBytes;
        EXPECT_FALSE(shown.starts_with("\xCC\x81")) << "block " << i << " starts with a mark";
        joined += blocks[i].kind == Kind::Code ? blocks[i].content : shown;
    }
    EXPECT_NE(joined.find(run), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    LongRuns, RunTest,
    testing::Values(
        RunCase{"OneWord", Word(300 * 1024), Word(300 * 1024)},
        RunCase{"AfterWords", "some words first " + Word(100 * 1024), Word(100 * 1024)},
        RunCase{"Bold", "**" + Word(100 * 1024) + "**", Word(100 * 1024)},
        RunCase{"Link", "[" + Word(100 * 1024) + "](https://example.org/x)", Word(100 * 1024)},
        RunCase{"CodeSpan", "`" + Word(100 * 1024) + "`", Word(100 * 1024)},
        RunCase{"CodeBlock", "```json\n" + Word(100 * 1024) + "\n```\n", Word(100 * 1024)},
        RunCase{"ListItem", "- " + Word(100 * 1024), Word(100 * 1024)},
        RunCase{"TableCell", "| a |\n|---|\n| " + Word(100 * 1024) + " |\n", Word(100 * 1024)},
        RunCase{"Accents", Word(100 * 1024, "d\xC3\xA9j\xC3\xA0"),
                Word(100 * 1024, "d\xC3\xA9j\xC3\xA0")},
        RunCase{"CombiningMarks", Word(99 * 1024, "a\xCC\x81\xCC\x81\xCC\x81"),
                Word(99 * 1024, "a\xCC\x81\xCC\x81\xCC\x81")}),
    [](const auto& info) { return std::string(info.param.name); });

// Wide characters are places to break: a long text of them is cut as words are, not at the run
// limit.
TEST(ReplyMarkdownTest, WideCharactersAreNotOneRun) {
    const std::string wide = Word(30 * 1024, "\xE6\xBC\xA2\xE5\xAD\x97");
    EXPECT_EQ(ReplyMarkdown::RunCut(wide, 0, ReplyMarkdown::kMaxRunBytes), wide.size());
    EXPECT_EQ(ReplyMarkdown::Render(wide, Plain()).size(), 1u);
}

// Plain text comes in pieces that join to the text, each bounded, cut after a line break when
// the text has one.
TEST(ReplyMarkdownTest, PlainTextComesInBoundedPieces) {
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + " of the output\n";
    for (const std::string& text : {lines, Word(200 * 1024), Word(10, "x")}) {
        const auto pieces = ReplyMarkdown::Pieces(text);
        std::string joined;
        for (const auto& piece : pieces) {
            EXPECT_LE(piece.size(), ReplyMarkdown::kBlockBytes);
            EXPECT_EQ(ReplyMarkdown::RunCut(piece, 0, ReplyMarkdown::kMaxRunBytes), piece.size());
            if (&piece != &pieces.back() && text == lines) {
                EXPECT_TRUE(piece.ends_with('\n'));
            }
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
    EXPECT_TRUE(ReplyMarkdown::Pieces("").empty());
}

struct PlainCase {
    const char* name;
    const char* markdown;
    std::size_t limit;
    const char* text;
};

class PlainTextTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainTextTest, ReadsWithoutMarks) {
    EXPECT_EQ(ReplyMarkdown::PlainText(GetParam().markdown, GetParam().limit), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Markdown, PlainTextTest,
    testing::Values(
        PlainCase{"Empty", "", 100, ""},
        PlainCase{"Document",
                  "# Report heading\n\n**Bold** and `code` &amp; [link](x.md)\n\n- a\n- b\n", 100,
                  "Report heading\nBold and code & link\na\nb"},
        PlainCase{"Table", "| a | b |\n|---|---|\n| 1 | 2 |\n", 100, "a b\n1 2"},
        PlainCase{"Code", "```sh\nmake all\n```\n", 100, "make all"},
        PlainCase{"Cut", "abcdefghij", 4, "abcd\xE2\x80\xA6"},
        PlainCase{"CutOnACharacter", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xE2\x80\xA6"}),
    [](const testing::TestParamInfo<PlainCase>& info) { return info.param.name; });

TEST(ReplyMarkdownTest, PlainTextOfALongReplyIsBounded) {
    std::string markdown;
    for (int i = 0; i < 50000; ++i)
        markdown += "Paragraph **" + std::to_string(i) + "** of the reply.\n\n";
    const std::string text = ReplyMarkdown::PlainText(markdown, 500);
    EXPECT_TRUE(text.starts_with("Paragraph 0 of the reply.\nParagraph 1 of the reply."));
    EXPECT_LE(text.size(), 503u);
    EXPECT_TRUE(text.ends_with("\xE2\x80\xA6"));
}

struct LinkCase {
    const char* destination;
    bool allowed;
};

class LinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, KeepsOnlySafeAnchors) {
    EXPECT_EQ(ReplyMarkdown::IsAllowedLink(GetParam().destination), GetParam().allowed)
        << GetParam().destination;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    testing::Values(LinkCase{"https://x.org", true}, LinkCase{"HTTP://x.org", true},
                    LinkCase{"mailto:a@b.c", true}, LinkCase{"file:///srv/app.c", true},
                    LinkCase{"src/My%20File.cs#L10", true}, LinkCase{"a/b:c", true},
                    LinkCase{"ftp://h/f", false}, LinkCase{"javascript:alert(1)", false},
                    LinkCase{"data:text/html,x", false}, LinkCase{"//x", false},
                    LinkCase{"", false}, LinkCase{"C:\\x", false}));

}  // namespace
}  // namespace brelk::desktop
