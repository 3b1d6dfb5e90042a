#include "reply_markdown.hpp"

#include <md4c.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace brelk::desktop {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view AttributeText(const MD_ATTRIBUTE& attribute) {
    return attribute.text == nullptr ? std::string_view{} : std::string_view(attribute.text, attribute.size);
}

bool IsEntity(std::string_view text) {
    if (text.size() < 3 || text.front() != '&' || text.back() != ';') return false;
    return std::ranges::all_of(text.substr(1, text.size() - 2),
        [](unsigned char c) { return std::isalnum(c) != 0 || c == '#'; });
}

// Builds the blocks while md4c walks the document.
class Builder {
  public:
    explicit Builder(const MarkdownStyle& style) : style_(style) {}

    std::vector<MarkdownBlock> Finish() && {
        FlushRichText();
        return std::move(blocks_);
    }

    int EnterBlock(MD_BLOCKTYPE type, void* detail) {
        ++depth_;
        if (type == MD_BLOCK_DOC) return 0;
        if (type == MD_BLOCK_CODE && depth_ == 2) {
            FlushRichText();
            in_top_code_ = true;
            code_.clear();
            return 0;
        }
        switch (type) {
            case MD_BLOCK_QUOTE: html_ += "<blockquote>"; break;
            case MD_BLOCK_UL: html_ += "<ul>"; break;
            case MD_BLOCK_OL:
                html_ += fmt::format("<ol start=\"{}\">", static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start);
                break;
            case MD_BLOCK_LI: html_ += "<li>"; break;
            case MD_BLOCK_HR: html_ += "<hr/>"; break;
            case MD_BLOCK_H: html_ += fmt::format("<h{}>", static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
            case MD_BLOCK_CODE:
                in_nested_code_ = true;
                html_ += "<pre>";
                break;
            case MD_BLOCK_HTML: html_ += "<p>"; break;
            case MD_BLOCK_P: html_ += "<p>"; break;
            case MD_BLOCK_TABLE:
                body_row_ = 0;
                html_ += fmt::format(
                    "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\" "
                    "style=\"border-color:{0}; border-style:solid; margin-top:4px; margin-bottom:4px\">",
                    style_.table_border);
                break;
            case MD_BLOCK_THEAD: in_head_ = true; break;
            case MD_BLOCK_TBODY: in_head_ = false; break;
            case MD_BLOCK_TR:
                row_background_ = in_head_ ? style_.header_background
                                           : (body_row_++ % 2 == 1 ? style_.even_row_background : style_.cell_background);
                html_ += "<tr>";
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: {
                const auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
                const char* align_text = align == MD_ALIGN_CENTER ? "center" : align == MD_ALIGN_RIGHT ? "right" : "left";
                html_ += fmt::format("<{} align=\"{}\" bgcolor=\"{}\" style=\"padding-left:8px; padding-right:8px\">",
                    type == MD_BLOCK_TH ? "th" : "td", align_text, row_background_);
                break;
            }
            default: break;
        }
        return 0;
    }

    int LeaveBlock(MD_BLOCKTYPE type, void* detail) {
        --depth_;
        if (type == MD_BLOCK_DOC) return 0;
        if (type == MD_BLOCK_CODE && in_top_code_) {
            in_top_code_ = false;
            blocks_.push_back({MarkdownBlock::Kind::Code, std::move(code_)});
            code_.clear();
            return 0;
        }
        switch (type) {
            case MD_BLOCK_QUOTE: html_ += "</blockquote>"; break;
            case MD_BLOCK_UL: html_ += "</ul>"; break;
            case MD_BLOCK_OL: html_ += "</ol>"; break;
            case MD_BLOCK_LI: html_ += "</li>"; break;
            case MD_BLOCK_H: html_ += fmt::format("</h{}>", static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
            case MD_BLOCK_CODE:
                in_nested_code_ = false;
                html_ += "</pre>";
                break;
            case MD_BLOCK_HTML:
            case MD_BLOCK_P: html_ += "</p>"; break;
            case MD_BLOCK_TABLE: html_ += "</table>"; break;
            case MD_BLOCK_TR: html_ += "</tr>"; break;
            case MD_BLOCK_TH: html_ += "</th>"; break;
            case MD_BLOCK_TD: html_ += "</td>"; break;
            default: break;
        }
        return 0;
    }

    int EnterSpan(MD_SPANTYPE type, void* detail) {
        switch (type) {
            case MD_SPAN_EM: html_ += "<i>"; break;
            case MD_SPAN_STRONG: html_ += "<b>"; break;
            case MD_SPAN_U: html_ += "<u>"; break;
            case MD_SPAN_DEL: html_ += "<s>"; break;
            case MD_SPAN_CODE:
                html_ += fmt::format("<code style=\"background-color:{}; color:{}\">", style_.code_background, style_.text);
                break;
            case MD_SPAN_A: {
                const auto* link = static_cast<MD_SPAN_A_DETAIL*>(detail);
                const std::string href(AttributeText(link->href));
                const bool allowed = ReplyMarkdown::IsAllowedLink(href);
                open_links_.push_back(allowed);
                if (allowed) html_ += fmt::format("<a href=\"{}\" style=\"color:{}\">", ReplyMarkdown::Escape(href), style_.link);
                break;
            }
            case MD_SPAN_IMG: break;  // only the alt text shows
            default: break;
        }
        return 0;
    }

    int LeaveSpan(MD_SPANTYPE type, void*) {
        switch (type) {
            case MD_SPAN_EM: html_ += "</i>"; break;
            case MD_SPAN_STRONG: html_ += "</b>"; break;
            case MD_SPAN_U: html_ += "</u>"; break;
            case MD_SPAN_DEL: html_ += "</s>"; break;
            case MD_SPAN_CODE: html_ += "</code>"; break;
            case MD_SPAN_A:
                if (!open_links_.empty()) {
                    if (open_links_.back()) html_ += "</a>";
                    open_links_.pop_back();
                }
                break;
            default: break;
        }
        return 0;
    }

    int Text(MD_TEXTTYPE type, std::string_view text) {
        if (in_top_code_) {
            if (type == MD_TEXT_NULLCHAR) code_ += "\xEF\xBF\xBD";
            else if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) code_ += '\n';
            else code_ += text;
            return 0;
        }
        switch (type) {
            case MD_TEXT_NULLCHAR: html_ += "\xEF\xBF\xBD"; break;
            case MD_TEXT_BR: html_ += in_nested_code_ ? "\n" : "<br/>"; break;
            case MD_TEXT_SOFTBR: html_ += in_nested_code_ ? "\n" : " "; break;
            // md4c hands over only well-formed references ("&amp;", "&#123;", "&#x1F;"), which
            // cannot open markup; anything else is escaped.
            case MD_TEXT_ENTITY: html_ += IsEntity(text) ? std::string(text) : Escape(text); break;
            default: html_ += Escape(text); break;
        }
        return 0;
    }

  private:
    static std::string Escape(std::string_view text) { return ReplyMarkdown::Escape(text); }

    void FlushRichText() {
        if (html_.empty()) return;
        blocks_.push_back({MarkdownBlock::Kind::RichText, std::move(html_)});
        html_.clear();
    }

    const MarkdownStyle& style_;
    std::vector<MarkdownBlock> blocks_;
    std::string html_;
    std::string code_;
    std::vector<bool> open_links_;
    std::string row_background_;
    int depth_ = 0;
    int body_row_ = 0;
    bool in_head_ = false;
    bool in_top_code_ = false;
    bool in_nested_code_ = false;
};

Builder& Of(void* userdata) { return *static_cast<Builder*>(userdata); }

}  // namespace

std::string ReplyMarkdown::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

bool ReplyMarkdown::IsAllowedLink(std::string_view destination) {
    if (destination.empty() || destination.starts_with("//") || destination.starts_with("\\\\")) return false;
    // A scheme is letters, digits, "+", "-" and "." after a first letter, then ":".
    const auto colon = destination.find(':');
    const auto slash = destination.find_first_of("/\\?#");
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return true;
    const std::string scheme = Lower(destination.substr(0, colon));
    if (scheme.size() == 1 && std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;  // "C:" drive paths
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

std::vector<MarkdownBlock> ReplyMarkdown::Render(std::string_view markdown, const MarkdownStyle& style) {
    if (markdown.empty()) return {};
    Builder builder(style);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* user) { return Of(user).EnterBlock(type, detail); };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* user) { return Of(user).LeaveBlock(type, detail); };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) { return Of(user).EnterSpan(type, detail); };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* user) { return Of(user).LeaveSpan(type, detail); };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
        return Of(user).Text(type, std::string_view(text, size));
    };
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &builder);
    return std::move(builder).Finish();
}

}  // namespace brelk::desktop
