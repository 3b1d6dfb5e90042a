#include "reply_file_links.hpp"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace brelk::desktop {
namespace {

// "\w" in the classes below is a word character: a letter, a non-spacing mark, a decimal digit
// or connector punctuation (the underscore among them), whatever the script.
QString WithWordClass(QString pattern) {
    return pattern.replace(QStringLiteral(R"(\w)"), QStringLiteral(R"(\p{L}\p{Mn}\p{Nd}\p{Pc})"));
}

constexpr QRegularExpression::PatternOptions kUnicode =
    QRegularExpression::UseUnicodePropertiesOption;

// What a reply holds, tried left to right at each place: a fenced code block (to its closing
// fence or the end), an indented code line, a link labelled by one code span, any other link
// or image, a URL, a code span, and a bare path not glued to other path characters.
const QRegularExpression& Tokens() {
    static const QRegularExpression tokens = [] {
        QRegularExpression made(
            WithWordClass(QStringLiteral(
                R"((*LF)^ {0,3}(?<fence>`{3,}|~{3,})[^\n]*\n.*?(?:^ {0,3}\k<fence>[ \t]*\r?$|\z))"
                R"(|^(?:    |\t)[^\n]*)"
                R"(|\[`(?<label>[^`\]\n]+)`\](?<destination>\([^()\n]+\)))"
                R"(|!?\[[^\]\n]*\]\([^\n]*?\))"
                R"(|(?:[a-zA-Z][a-zA-Z0-9+.-]*://|mailto:)\S+)"
                R"(|(?<ticks>`+)(?<code>[^`\n]+)\k<ticks>)"
                R"(|(?<![\w./\\:@-])(?<path>(?:[\w.-]+[/\\])+[\w.-]+\.[A-Za-z][A-Za-z0-9]{0,11})"
                R"(|[\w-][\w.-]*\.(?i:cs|csproj|sln|md|txt|json|ya?ml|xml|axaml|xaml|js|ts|tsx|jsx|py|ps1|sh|toml|rs|go|cpp|h|css|html|png|jpe?g)))"
                R"((?::\d+(?::\d+)?|#L\d+(?:-L?\d+)?)?(?![\w/\\@-]))")),
            kUnicode | QRegularExpression::MultilineOption |
                QRegularExpression::DotMatchesEverythingOption);
        made.optimize();
        return made;
    }();
    return tokens;
}

// A whole code span that is one path; file names may hold single spaces.
const QRegularExpression& CodePath() {
    static const QRegularExpression code_path = [] {
        QRegularExpression made(
            WithWordClass(QStringLiteral(
                R"(^(?<path>(?:[\w.-]+[/\\])*[\w.-]+(?: [\w.-]+)*\.[A-Za-z][A-Za-z0-9]{0,11})(?::\d+(?::\d+)?|#L\d+(?:-L?\d+)?)?$)")),
            kUnicode);
        made.optimize();
        return made;
    }();
    return code_path;
}

// The numbers of the tokens' named groups, looked up once rather than by name at each match.
struct TokenGroups {
    int label;
    int destination;
    int code;
    int path;
};

const TokenGroups& Groups() {
    static const TokenGroups groups = [] {
        const QStringList names = Tokens().namedCaptureGroups();
        const auto number = [&](QStringView name) { return static_cast<int>(names.indexOf(name)); };
        return TokenGroups{number(u"label"), number(u"destination"), number(u"code"),
                           number(u"path")};
    }();
    return groups;
}

QString Link(const QString& label, const QString& path) {
    return QLatin1Char('[') + label + QStringLiteral("](") + ReplyFileLinks::Destination(path) +
           QLatin1Char(')');
}

// What one match becomes.
QString Replacement(const QRegularExpressionMatch& match) {
    const TokenGroups& groups = Groups();
    if (match.hasCaptured(groups.label))
        return QLatin1Char('[') + match.captured(groups.label) + QLatin1Char(']') +
               match.captured(groups.destination);
    if (match.hasCaptured(groups.code)) {
        const QString code = match.captured(groups.code);
        const QRegularExpressionMatch path = CodePath().match(code);
        return path.hasMatch() ? Link(code, path.captured(u"path")) : match.captured();
    }
    if (match.hasCaptured(groups.path)) return Link(match.captured(), match.captured(groups.path));
    return match.captured();
}

// Where a reply longer than the limit is cut: after its last line feed within the limit, else
// at the limit without splitting a surrogate pair.
qsizetype CutOf(const QString& text) {
    const qsizetype line = text.lastIndexOf(QLatin1Char('\n'), ReplyFileLinks::kMaxScanned - 1);
    if (line >= 0) return line + 1;
    qsizetype cut = ReplyFileLinks::kMaxScanned;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return cut;
}

}  // namespace

QString ReplyFileLinks::Destination(const QString& path) {
    QStringList parts =
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (QString& part : parts) part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

QString ReplyFileLinks::Format(const QString& text) {
    if (text.size() > kMaxScanned) {
        const qsizetype cut = CutOf(text);
        return Format(text.first(cut)) + text.sliced(cut);
    }
    QString out;
    qsizetype done = 0;
    for (qsizetype at = 0; at < text.size();) {
        // The first look checks that the text is well-formed UTF-16; later ones need not again.
        const QRegularExpressionMatch match =
            Tokens().match(text, at, QRegularExpression::NormalMatch,
                           at == 0 ? QRegularExpression::NoMatchOption
                                   : QRegularExpression::DontCheckSubjectStringMatchOption);
        // An engine error (the match limit above all) leaves the reply as it is.
        if (!match.isValid()) return text;
        if (!match.hasMatch()) break;
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        out += QStringView(text).sliced(done, start - done);
        out += Replacement(match);
        done = end;
        at = end > start ? end : end + 1;
    }
    if (done == 0) return text;
    out += QStringView(text).sliced(done);
    return out;
}

}  // namespace brelk::desktop
