#pragma once

// Colours source text in an editor's document with the dark-plus colours, one block (line) at a
// time: keys, strings, numbers, keywords, comments, function names and markup tags. Each
// grammar is a small rule table (comment markers, quotes, keywords) or, for YAML, JSON,
// markup and Markdown, a tokenizer of its own. Comments and strings that span lines carry
// over through the block state.
//
//     auto* colours = new CodeColours(document, *CodeColours::ForExtension(u"cpp"));
//     // owned by the document; delete it to take the colours off
//
// Interface thread only, like the document it colours.

#include <QColor>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <optional>

namespace brelk::desktop {

class CodeColours final : public QSyntaxHighlighter {
  public:
    enum class Grammar {
        Yaml,
        Json,
        Cpp,
        CSharp,
        Java,
        JavaScript,
        Go,
        Rust,
        Python,
        Shell,
        CMake,
        Sql,
        Css,
        Ini,
        Markup,
        Markdown,
    };
    // A token's kind, for tests and for the colour table.
    enum class Token { Key, String, Number, Keyword, Comment, Punctuation, Function, Tag };

    // Texts longer than this many characters stay plain: colouring them would hold the
    // interface for seconds.
    static constexpr qsizetype LargestColouredText = 512 * 1024;

    CodeColours(QTextDocument* document, Grammar grammar);
    Grammar grammar() const noexcept { return grammar_; }
    static QColor Colour(Token token);
    // The grammar of a file name's extension (lower case, without the dot), if one is known.
    static std::optional<Grammar> ForExtension(QStringView extension);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    void Yaml(const QString& text);
    void Json(const QString& text);
    void Code(const QString& text);
    void Markup(const QString& text);
    void Markdown(const QString& text);
    void Ini(const QString& text);
    void Paint(qsizetype from, qsizetype length, Token token);

    Grammar grammar_;
};

}  // namespace brelk::desktop
