#pragma once

// Markdown of messages and agent replies turned into blocks a text view can show: runs of
// headings, paragraphs, lists, quotes and tables as rich text, and each top-level code block
// as its own block of raw code (shown with a copy button). Parsed with md4c: tables,
// strikethrough and URL autolinks on, raw HTML off.
//
// Everything from the text is escaped; the rich text only ever holds the few tags written
// here. No image is ever referenced (an image shows its alt text), and a link keeps its anchor
// only for web (http, https), mail, file URIs and scheme-less paths; any other destination
// shows as its plain label.
//
//     auto blocks = ReplyMarkdown::Render("# Title\n\n```\nmake\n```\n", style);
//     // blocks[0]: text "<h1>Title</h1>", blocks[1]: code "make\n"

#include <string>
#include <string_view>
#include <vector>

namespace brelk::desktop {

// The colours of the rich text, as "#rrggbb".
struct MarkdownStyle {
    std::string text = "#e6e6e6";
    std::string link = "#4ea1ff";
    std::string code_background = "#1e1e1e";
    std::string table_border = "#3c3c3c";
    std::string cell_background = "#252526";
    std::string even_row_background = "#2d2d30";
    std::string header_background = "#3c3c3c";
};

struct MarkdownBlock {
    enum class Kind { RichText, Code };
    Kind kind = Kind::RichText;
    // RichText: the block's rich text; Code: the code exactly as written, lines ending in "\n".
    std::string content;

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

class ReplyMarkdown {
  public:
    static std::vector<MarkdownBlock> Render(std::string_view markdown, const MarkdownStyle& style = {});

    // Whether a link destination keeps its anchor: http, https, mailto and file URIs and
    // destinations without a scheme (paths in the project), never "//host" ones.
    static bool IsAllowedLink(std::string_view destination);
    // The text with &, <, >, " and ' written as entities.
    static std::string Escape(std::string_view text);
};

}  // namespace brelk::desktop
