#include "flow_syntax_highlighter.hpp"

#include <QRegularExpression>
#include <QTextDocument>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

namespace {

const QRegularExpression& YamlKey() {
    // "key:" at the start of a line or after a list dash, followed by a blank or the end.
    static const QRegularExpression re(QStringLiteral(R"(^(\s*(?:-\s+)?)([^\s#'"\-{}\[\],:][^#:]*?|'[^']*'|"[^"]*")\s*:(?=\s|$))"));
    return re;
}

const QRegularExpression& InlineKey() {
    // "key:" inside a flow mapping: after "{" or ",".
    static const QRegularExpression re(QStringLiteral(R"([{,]\s*([A-Za-z_][\w.\-]*)\s*:(?=\s))"));
    return re;
}

const QRegularExpression& Scalar() {
    static const QRegularExpression re(QStringLiteral(
        R"('(?:[^']|'')*'?|"(?:[^"\\]|\\.)*"?|(?<![\w.])-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?(?![\w.])|\b(?:true|false|null|True|False|Null|TRUE|FALSE|NULL|yes|no|on|off|~)\b)"));
    return re;
}

const QRegularExpression& JsonToken() {
    static const QRegularExpression re(QStringLiteral(
        R"("(?:[^"\\]|\\.)*"?|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\b(?:true|false|null)\b|[{}\[\],:])"));
    return re;
}

}  // namespace

FlowTextColours::FlowTextColours(QTextDocument* document, Grammar grammar)
    : QSyntaxHighlighter(document), grammar_(grammar) {}

QColor FlowTextColours::Colour(Token token) {
    switch (token) {
        case Token::Key: return QColor(0x9C, 0xDC, 0xFE);
        case Token::String: return QColor(0xCE, 0x91, 0x78);
        case Token::Number: return QColor(0xB5, 0xCE, 0xA8);
        case Token::Keyword: return QColor(0x56, 0x9C, 0xD6);
        case Token::Comment: return QColor(0x6A, 0x99, 0x55);
        case Token::Punctuation: return QColor(0x80, 0x80, 0x80);
    }
    return {};
}

void FlowTextColours::Paint(qsizetype from, qsizetype length, Token token) {
    setFormat(int(from), int(length), Colour(token));
}

void FlowTextColours::highlightBlock(const QString& text) {
    if (grammar_ == Grammar::Json)
        Json(text);
    else
        Yaml(text);
}

void FlowTextColours::Yaml(const QString& text) {
    // The comment: a "#" at the start or after a blank, outside quotes.
    qsizetype comment = -1;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('#') && (i == 0 || text.at(i - 1).isSpace())) {
            comment = i;
            break;
        }
    }
    const QString code = comment < 0 ? text : text.left(comment);
    qsizetype valueFrom = 0;
    if (const auto key = YamlKey().match(code); key.hasMatch()) {
        if (key.capturedLength(1) > 0 && code.trimmed().startsWith(QLatin1Char('-')))
            Paint(code.indexOf(QLatin1Char('-')), 1, Token::Punctuation);
        Paint(key.capturedStart(2), key.capturedLength(2), Token::Key);
        valueFrom = key.capturedEnd(0);
    } else if (const qsizetype dash = code.indexOf(QLatin1Char('-'));
               dash >= 0 && code.left(dash).trimmed().isEmpty() && (dash + 1 == code.size() || code.at(dash + 1).isSpace())) {
        Paint(dash, 1, Token::Punctuation);
        valueFrom = dash + 1;
    }
    for (auto it = InlineKey().globalMatch(code, valueFrom); it.hasNext();) {
        const auto m = it.next();
        Paint(m.capturedStart(1), m.capturedLength(1), Token::Key);
    }
    for (auto it = Scalar().globalMatch(code, valueFrom); it.hasNext();) {
        const auto m = it.next();
        const QChar first = m.captured(0).at(0);
        const Token token = first == QLatin1Char('\'') || first == QLatin1Char('"') ? Token::String
                            : first.isDigit() || first == QLatin1Char('-')           ? Token::Number
                                                                                     : Token::Keyword;
        // A key inside a flow mapping keeps its colour.
        if (format(int(m.capturedStart(0))).foreground().color() == Colour(Token::Key)) continue;
        Paint(m.capturedStart(0), m.capturedLength(0), token);
    }
    if (comment >= 0) Paint(comment, text.size() - comment, Token::Comment);
}

void FlowTextColours::Json(const QString& text) {
    for (auto it = JsonToken().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString token = m.captured(0);
        const QChar first = token.at(0);
        Token kind = Token::Punctuation;
        if (first == QLatin1Char('"')) {
            // A string followed by ":" is a key.
            qsizetype next = m.capturedEnd(0);
            while (next < text.size() && text.at(next).isSpace()) ++next;
            kind = next < text.size() && text.at(next) == QLatin1Char(':') ? Token::Key : Token::String;
        } else if (first.isDigit() || first == QLatin1Char('-')) {
            kind = Token::Number;
        } else if (first.isLetter()) {
            kind = Token::Keyword;
        }
        Paint(m.capturedStart(0), m.capturedLength(0), kind);
    }
}

FlowSyntaxHighlighter::FlowSyntaxHighlighter(QObject* parent) : QObject(parent) {}

FlowSyntaxHighlighter::~FlowSyntaxHighlighter() { delete colours_.data(); }

void FlowSyntaxHighlighter::setDocument(QQuickTextDocument* document) {
    if (document_ == document) return;
    dispose();
    document_ = document;
    emit documentChanged();
}

QString FlowSyntaxHighlighter::grammar() const {
    if (!colours_) return {};
    return colours_->grammar() == FlowTextColours::Grammar::Json ? QStringLiteral("json") : QStringLiteral("yaml");
}

void FlowSyntaxHighlighter::ensure(const QString& text) {
    if (!document_ || !document_->textDocument()) return;
    const auto wanted = FlowCanvasGeometry::Grammar(text) == QLatin1String("json") ? FlowTextColours::Grammar::Json
                                                                                  : FlowTextColours::Grammar::Yaml;
    if (colours_ && colours_->grammar() == wanted && colours_->document() == document_->textDocument()) return;
    delete colours_.data();
    colours_ = new FlowTextColours(document_->textDocument(), wanted);
    emit grammarChanged();
}

void FlowSyntaxHighlighter::dispose() {
    if (!colours_) return;
    delete colours_.data();
    emit grammarChanged();
}

}  // namespace brelk::desktop
