/*
 * Colours source text one line at a time: Qt calls highlightBlock for a line, and that picks the
 * method for the grammar. Programming languages, shell, CMake, SQL and CSS share one tokenizer,
 * Code, driven by the tables of RulesOf; YAML, JSON, markup, Markdown and INI have methods of
 * their own. Whatever stays open over a line break travels only as the block state, an int that a
 * line reads from the line before and sets for the next. Colours are set through Paint, with
 * offsets into the current line.
 */
#include "code_colours.hpp"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextDocument>
#include <utility>

namespace brelk::desktop {

namespace {

// Block states: what a line leaves open for the next one.
enum State : int {
    // Also the meaning given to the first line's previous state, which Qt reports as -1 and Code
    // and Markup raise to 0.
    Open = 0,
    InComment = 1,
    // InString + k: inside the k-th multi-line string delimiter of the grammar's rules.
    InString = 2,
    // The values from 2 up belong to InString + k (Python uses 2 and 3), so a table can have eight
    // long delimiters, 2 to 9, before it runs into this one.
    InTag = 10,
    // Set and read by Markdown alone.
    InFence = 11,
};

// The rule table of a grammar that the common code tokenizer reads.
struct Rules {
    // RulesOf fills these fields by position. A new or moved field has to be followed in its
    // tables, and since blockOpen, blockClose and quotes are all strings, a swap among them would
    // still compile.
    QStringList lineComments;
    // Empty for languages without block comments; At never matches an empty marker, so Code then
    // skips that branch.
    QString blockOpen;
    QString blockClose;
    // Each character in here opens a string that ends at the same character or, at the latest,
    // with the line.
    QString quotes;
    // Delimiters of strings that may span lines (they open and close alike).
    QStringList longStrings;
    // Matched against whole words, including a leading character from wordStarts: "#include" can
    // be found only because "#" starts a word in the C++ table.
    QSet<QString> keywords;
    // When set, the word is lowered before the lookup, so the table has to list its keywords in
    // lower case.
    bool keywordsIgnoreCase = false;
    // '$' and '@' may start a word (shell variables, annotations).
    QString wordStarts;
};

// Splits at blanks and drops empty pieces. The lists are written as adjacent literals, which the
// compiler joins without a gap, so each literal but the last needs its trailing blank or two
// keywords melt into one.
QSet<QString> Words(const char* list) {
    QSet<QString> words;
    for (const QString& word :
         QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.insert(word);
    return words;
}

// The tables are built once, on the first call, and live as long as the program, so the returned
// reference can be kept. They share the two marker lists, which are copied into them.
const Rules& RulesOf(CodeColours::Grammar grammar) {
    using G = CodeColours::Grammar;
    const QStringList slashes{QStringLiteral("//")};
    const QStringList hash{QStringLiteral("#")};
    static const Rules cpp{slashes,
                           "/*",
                           "*/",
                           "\"'",
                           {},
                           Words("alignas alignof auto bool break case catch char char8_t char16_t "
                                 "char32_t class concept const consteval "
                                 "constexpr constinit const_cast continue co_await co_return "
                                 "co_yield decltype default delete do double "
                                 "dynamic_cast else enum explicit export extern false final float "
                                 "for friend goto if inline int long "
                                 "mutable namespace new noexcept nullptr operator override private "
                                 "protected public register "
                                 "reinterpret_cast requires return short signed sizeof static "
                                 "static_assert static_cast struct switch "
                                 "template this thread_local throw true try typedef typeid "
                                 "typename union unsigned using virtual void "
                                 "volatile wchar_t while #include #define #if #ifdef #ifndef #else "
                                 "#elif #endif #pragma #undef"),
                           false,
                           "#"};
    static const Rules csharp{slashes,
                              "/*",
                              "*/",
                              "\"'",
                              {},
                              Words("abstract as async await base bool break byte case catch char "
                                    "checked class const continue decimal "
                                    "default delegate do double else enum event explicit extern "
                                    "false finally fixed float for foreach get "
                                    "goto if implicit in init int interface internal is lock long "
                                    "namespace new null object operator out "
                                    "override params private protected public readonly record ref "
                                    "return sbyte sealed set short sizeof "
                                    "stackalloc static string struct switch this throw true try "
                                    "typeof uint ulong unchecked unsafe ushort "
                                    "using var virtual void volatile when where while yield"),
                              false,
                              "@"};
    static const Rules java{
        slashes,
        "/*",
        "*/",
        "\"'",
        {},
        Words("abstract assert boolean break byte case catch char class const continue default do "
              "double else enum "
              "extends false final finally float for goto if implements import instanceof int "
              "interface long native "
              "new null package private protected public record return short static strictfp super "
              "switch "
              "synchronized this throw throws transient true try var void volatile while yield"),
        false,
        "@"};
    // Also serves TypeScript and QML files (see ForExtension), hence words such as "readonly",
    // "signal" and "property". The backquote is a long delimiter because template strings may span
    // lines.
    static const Rules javascript{slashes,
                                  "/*",
                                  "*/",
                                  "\"'",
                                  {QStringLiteral("`")},
                                  Words("abstract any as async await boolean break case catch "
                                        "class const constructor continue debugger declare "
                                        "default delete do else enum export extends false finally "
                                        "for from function get if implements import "
                                        "in instanceof interface let new null number of private "
                                        "property protected public readonly required "
                                        "return set signal static string super switch this throw "
                                        "true try type typeof undefined var void while "
                                        "with yield"),
                                  false,
                                  "$@"};
    static const Rules go{
        slashes,
        "/*",
        "*/",
        "\"'",
        {QStringLiteral("`")},
        Words("break case chan const continue default defer else fallthrough false for func go "
              "goto if import "
              "interface iota map nil package range return select struct switch true type var"),
        false,
        {}};
    // The single quote is left out of the quotes: in "&'a str" it begins a lifetime, and as a
    // string it would colour the rest of the line.
    static const Rules rust{slashes,
                            "/*",
                            "*/",
                            "\"",
                            {},
                            Words("as async await break const continue crate dyn else enum extern "
                                  "false fn for if impl in let loop match "
                                  "mod move mut pub ref return self Self static struct super trait "
                                  "true type unsafe use where while"),
                            false,
                            {}};
    // The state numbers follow the order of the long delimiters: an open \"\"\" is stored as 2 and
    // an open ''' as 3.
    static const Rules python{hash,
                              {},
                              {},
                              "\"'",
                              {QStringLiteral("\"\"\""), QStringLiteral("'''")},
                              Words("False None True and as assert async await break class "
                                    "continue def del elif else except finally for "
                                    "from global if import in is lambda nonlocal not or pass raise "
                                    "return try while with yield"),
                              false,
                              "@"};
    static const Rules shell{hash,
                             {},
                             {},
                             "\"'",
                             {},
                             Words("case do done elif else esac export fi for function if in local "
                                   "readonly return select then until "
                                   "while"),
                             false,
                             "$"};
    // Case matters here: commands are listed in lower case, operators and scope words in capitals.
    static const Rules cmake{
        hash,
        {},
        {},
        "\"",
        {},
        Words("if elseif else endif foreach endforeach while endwhile function endfunction macro "
              "endmacro return "
              "AND OR NOT STREQUAL EQUAL MATCHES DEFINED TARGET PUBLIC PRIVATE INTERFACE"),
        false,
        "$"};
    // The only table that ignores case, so "SELECT" and "select" both count as keywords.
    static const Rules sql{
        {QStringLiteral("--")},
        "/*",
        "*/",
        "'\"",
        {},
        Words("add all alter and as asc begin between by case check column commit constraint "
              "create cross default "
              "delete desc distinct drop else end exists foreign from full group having if in "
              "index inner insert "
              "into is join key left like limit not null offset on or order outer primary "
              "references rollback "
              "select set table then transaction union unique update values view when where with"),
        true,
        "@"};
    static const Rules css{{}, "/*", "*/", "\"'", {}, Words("important"), false, "@"};
    // For a grammar without a table. Code then still colours numbers and names before "(", as
    // neither depends on the rules.
    static const Rules none{};
    switch (grammar) {
        case G::Cpp:
            return cpp;
        case G::CSharp:
            return csharp;
        case G::Java:
            return java;
        case G::JavaScript:
            return javascript;
        case G::Go:
            return go;
        case G::Rust:
            return rust;
        case G::Python:
            return python;
        case G::Shell:
            return shell;
        case G::CMake:
            return cmake;
        case G::Sql:
            return sql;
        case G::Css:
            return css;
        default:
            return none;
    }
}

const QRegularExpression& YamlKey() {
    // "key:" at the start of a line or after a list dash, followed by a blank or the end.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\s*(?:-\s+)?)([^\s#'"\-{}\[\],:][^#:]*?|'[^']*'|"[^"]*")\s*:(?=\s|$))"));
    return re;
}

// In "{a: 1, b: 2}" it finds "a" and "b". As with YamlKey, the colon needs a blank behind it, but
// here the line's end does not count.
const QRegularExpression& InlineKey() {
    // "key:" inside a flow mapping: after "{" or ",".
    static const QRegularExpression re(QStringLiteral(R"([{,]\s*([A-Za-z_][\w.\-]*)\s*:(?=\s))"));
    return re;
}

// Quoted strings come first, so digits and words inside them are not matched on their own, and a
// missing closing quote lets the string run to the line's end. A number must not touch a word
// character or a dot: "1.2.3" and "10s" give no match.
const QRegularExpression& Scalar() {
    static const QRegularExpression re(QStringLiteral(
        R"('(?:[^']|'')*'?|"(?:[^"\\]|\\.)*"?|(?<![\w.])-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?(?![\w.])|\b(?:true|false|null|True|False|Null|TRUE|FALSE|NULL|yes|no|on|off|~)\b)"));
    return re;
}

// A string is consumed whole, so the braces, colons and digits in it are never seen as tokens. The
// closing quote is optional, which keeps a string coloured while it is still being typed.
const QRegularExpression& JsonToken() {
    static const QRegularExpression re(QStringLiteral(
        R"("(?:[^"\\]|\\.)*"?|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\b(?:true|false|null)\b|[{}\[\],:])"));
    return re;
}

bool WordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// An empty marker has to fail: startsWith would accept it everywhere, and Code would then find a
// block comment of length zero at i and never move on. The index must not be past the end of the
// text.
bool At(const QString& text, qsizetype i, QStringView what) {
    return !what.isEmpty() && QStringView(text).sliced(i).startsWith(what);
}

// The end of a quoted string that starts at `from`: after its closing quote, or the line's end.
qsizetype StringEnd(const QString& text, qsizetype from) {
    const QChar quote = text.at(from);
    for (qsizetype i = from + 1; i < text.size(); ++i) {
        // A backslash takes the next character with it. For "a\"b" with its outer quotes the quote
        // at index 3 is skipped and the one at 5 closes, giving 6. A backslash at the very end
        // just ends the loop.
        if (text.at(i) == QLatin1Char('\\')) {
            ++i;
        } else if (text.at(i) == quote) {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

CodeColours::CodeColours(QTextDocument* document, Grammar grammar)
    : QSyntaxHighlighter(document), grammar_(grammar) {}

// Yaml compares painted text with the Key colour from here to recognise a key, so a key must not
// be painted with a colour from elsewhere.
QColor CodeColours::Colour(Token token) {
    switch (token) {
        case Token::Key:
            return QColor(0x9C, 0xDC, 0xFE);
        case Token::String:
            return QColor(0xCE, 0x91, 0x78);
        case Token::Number:
            return QColor(0xB5, 0xCE, 0xA8);
        case Token::Keyword:
            return QColor(0x56, 0x9C, 0xD6);
        case Token::Comment:
            return QColor(0x6A, 0x99, 0x55);
        case Token::Punctuation:
            return QColor(0x80, 0x80, 0x80);
        case Token::Function:
            return QColor(0xDC, 0xDC, 0xAA);
        case Token::Tag:
            return QColor(0x4E, 0xC9, 0xB0);
    }
    return {};
}

// The comparison is exact: the caller passes the extension without its dot and in lower case, as
// "cpp", not ".cpp" or "CPP". An extension that is not listed gives nullopt, leaving it to the
// caller what to do with such a file.
std::optional<CodeColours::Grammar> CodeColours::ForExtension(QStringView extension) {
    using G = Grammar;
    static constexpr std::pair<const char*, Grammar> table[] = {
        {"c", G::Cpp},          {"h", G::Cpp},          {"cc", G::Cpp},
        {"cpp", G::Cpp},        {"cxx", G::Cpp},        {"c++", G::Cpp},
        {"hh", G::Cpp},         {"hpp", G::Cpp},        {"hxx", G::Cpp},
        {"inl", G::Cpp},        {"ipp", G::Cpp},        {"cs", G::CSharp},
        {"csx", G::CSharp},     {"java", G::Java},      {"js", G::JavaScript},
        {"mjs", G::JavaScript}, {"cjs", G::JavaScript}, {"jsx", G::JavaScript},
        {"ts", G::JavaScript},  {"mts", G::JavaScript}, {"cts", G::JavaScript},
        {"tsx", G::JavaScript}, {"qml", G::JavaScript}, {"go", G::Go},
        {"rs", G::Rust},        {"py", G::Python},      {"pyw", G::Python},
        {"pyi", G::Python},     {"sh", G::Shell},       {"bash", G::Shell},
        {"zsh", G::Shell},      {"ksh", G::Shell},      {"cmake", G::CMake},
        {"sql", G::Sql},        {"css", G::Css},        {"scss", G::Css},
        {"less", G::Css},       {"ini", G::Ini},        {"cfg", G::Ini},
        {"conf", G::Ini},       {"toml", G::Ini},       {"properties", G::Ini},
        {"env", G::Ini},        {"xml", G::Markup},     {"html", G::Markup},
        {"htm", G::Markup},     {"xhtml", G::Markup},   {"svg", G::Markup},
        {"xaml", G::Markup},    {"axaml", G::Markup},   {"csproj", G::Markup},
        {"props", G::Markup},   {"targets", G::Markup}, {"plist", G::Markup},
        {"qrc", G::Markup},     {"md", G::Markdown},    {"markdown", G::Markdown},
        {"yaml", G::Yaml},      {"yml", G::Yaml},       {"json", G::Json},
        {"jsonc", G::Json},
    };
    for (const auto& [name, grammar] : table)
        if (extension == QLatin1String(name)) return grammar;
    return std::nullopt;
}

// Sets the foreground colour only. Where two calls overlap the later one wins, and a length of
// zero changes nothing. Valid only during highlightBlock, because the offsets refer to the line Qt
// is handling.
void CodeColours::Paint(qsizetype from, qsizetype length, Token token) {
    setFormat(int(from), int(length), Colour(token));
}

// Yaml, Json and Ini never touch the block state, so a line's colours there depend on that line
// alone. For the others Qt goes on to the next line whenever the state of this one changes, which
// is how an opened comment recolours the text below it.
void CodeColours::highlightBlock(const QString& text) {
    switch (grammar_) {
        case Grammar::Yaml:
            return Yaml(text);
        case Grammar::Json:
            return Json(text);
        case Grammar::Markup:
            return Markup(text);
        case Grammar::Markdown:
            return Markdown(text);
        case Grammar::Ini:
            return Ini(text);
        default:
            return Code(text);
    }
}

// Finds the comment first, then the key or list dash, and reads values only behind them. Keys in
// flow mappings are painted before the scalars, since the scalar loop checks for their colour.
void CodeColours::Yaml(const QString& text) {
    // The comment: a "#" at the start or after a blank, outside quotes.
    qsizetype comment = -1;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            // A doubled quote, as in 'it''s', closes the string and opens it again at once, which
            // comes to the same as staying inside.
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('#') && (i == 0 || text.at(i - 1).isSpace())) {
            // In "a#b" the sign follows a letter and stays part of the value; in "a #b" it begins
            // the comment at index 2.
            comment = i;
            break;
        }
    }
    // Only the tail is cut off, so offsets found in the shortened line are valid in the full one
    // too.
    const QString code = comment < 0 ? text : text.left(comment);
    qsizetype valueFrom = 0;
    if (const auto key = YamlKey().match(code); key.hasMatch()) {
        // Group 1 may be nothing but indentation, so its length does not prove that there is a
        // dash; the trimmed line has to begin with one.
        if (key.capturedLength(1) > 0 && code.trimmed().startsWith(QLatin1Char('-')))
            Paint(code.indexOf(QLatin1Char('-')), 1, Token::Punctuation);
        Paint(key.capturedStart(2), key.capturedLength(2), Token::Key);
        // Values start behind the colon, which keeps a key such as "on" or "404" from being
        // coloured again as a scalar.
        valueFrom = key.capturedEnd(0);
    } else if (const qsizetype dash = code.indexOf(QLatin1Char('-'));
               dash >= 0 && code.left(dash).trimmed().isEmpty() &&
               (dash + 1 == code.size() || code.at(dash + 1).isSpace())) {
        // A list item without a key: "- 5" paints the dash and looks for values from index 1. "-5"
        // does not get here, since a blank or the line's end must follow the dash, and so remains
        // a negative number.
        Paint(dash, 1, Token::Punctuation);
        valueFrom = dash + 1;
    }
    for (auto it = InlineKey().globalMatch(code, valueFrom); it.hasNext();) {
        const auto m = it.next();
        Paint(m.capturedStart(1), m.capturedLength(1), Token::Key);
    }
    for (auto it = Scalar().globalMatch(code, valueFrom); it.hasNext();) {
        const auto m = it.next();
        // Each alternative of the pattern takes at least one character, so there is a first one to
        // look at.
        const QChar first = m.captured(0).at(0);
        const Token token = first == QLatin1Char('\'') || first == QLatin1Char('"') ? Token::String
                            : first.isDigit() || first == QLatin1Char('-')          ? Token::Number
                                                                           : Token::Keyword;
        // A key inside a flow mapping keeps its colour.
        if (format(int(m.capturedStart(0))).foreground().color() == Colour(Token::Key)) continue;
        Paint(m.capturedStart(0), m.capturedLength(0), token);
    }
    if (comment >= 0) Paint(comment, text.size() - comment, Token::Comment);
}

// Takes the tokens one after another and tells their kind from the first character. Anything the
// pattern does not match keeps the default colour.
void CodeColours::Json(const QString& text) {
    for (auto it = JsonToken().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString token = m.captured(0);
        const QChar first = token.at(0);
        Token kind = Token::Punctuation;
        if (first == QLatin1Char('"')) {
            // A string followed by ":" is a key.
            qsizetype next = m.capturedEnd(0);
            while (next < text.size() && text.at(next).isSpace()) ++next;
            // Blanks before the colon are allowed, so "a" is a key in {"a" : 1}. The search stays
            // on this line: with the colon on the next one the string counts as a value.
            kind = next < text.size() && text.at(next) == QLatin1Char(':') ? Token::Key
                                                                           : Token::String;
        } else if (first.isDigit() || first == QLatin1Char('-')) {
            kind = Token::Number;
        } else if (first.isLetter()) {
            kind = Token::Keyword;
        }
        Paint(m.capturedStart(0), m.capturedLength(0), kind);
    }
}

// First finishes what the line before left open, then walks the rest. At each position the order
// is block comment, line comment, long string, quoted string, number, word; the first that fits is
// painted and skipped whole, so a "//" inside quotes never starts a comment.
void CodeColours::Code(const QString& text) {
    const Rules& rules = RulesOf(grammar_);
    const qsizetype n = text.size();
    qsizetype i = 0;
    // What the line before left open.
    const int before = std::max(previousBlockState(), 0);
    // Set before anything else, so that a return further down leaves nothing open unless it sets
    // another state itself.
    setCurrentBlockState(Open);
    if (before == InComment) {
        // An empty line finds no end either and passes the comment on to the next line.
        const qsizetype end = text.indexOf(rules.blockClose);
        if (end < 0) {
            Paint(0, n, Token::Comment);
            return setCurrentBlockState(InComment);
        }
        // Scanning goes on right behind the closing marker, so code after it on the same line gets
        // its colours.
        i = end + rules.blockClose.size();
        Paint(0, i, Token::Comment);
    } else if (before >= InString && before - InString < rules.longStrings.size()) {
        // The state names the delimiter that was opened: 3 in Python is entry 1, so a \"\"\"
        // inside a ''' string does not close it.
        const QString& close = rules.longStrings.at(before - InString);
        const qsizetype end = text.indexOf(close);
        if (end < 0) {
            Paint(0, n, Token::String);
            // Hands on the same number, so the next line waits for the same delimiter.
            return setCurrentBlockState(before);
        }
        i = end + close.size();
        Paint(0, i, Token::String);
    }
    while (i < n) {
        const QChar c = text.at(i);
        if (At(text, i, rules.blockOpen)) {
            const qsizetype end = text.indexOf(rules.blockClose, i + rules.blockOpen.size());
            if (end < 0) {
                Paint(i, n - i, Token::Comment);
                return setCurrentBlockState(InComment);
            }
            Paint(i, end + rules.blockClose.size() - i, Token::Comment);
            i = end + rules.blockClose.size();
            continue;
        }
        bool comment = false;
        for (const QString& marker : rules.lineComments) {
            // A shell's "#" starts a comment only as a word of its own ("$#" is a variable).
            if (At(text, i, marker) &&
                (marker != QLatin1String("#") || grammar_ == Grammar::Python || i == 0 ||
                 text.at(i - 1).isSpace())) {
                comment = true;
                break;
            }
        }
        // Covers the rest of the line and leaves the state at Open, since a line comment ends with
        // its line.
        if (comment) return Paint(i, n - i, Token::Comment);
        bool longString = false;
        // Has to come before the single quotes: \"\"\" would otherwise be read as an empty string
        // followed by the start of another.
        for (qsizetype k = 0; k < rules.longStrings.size(); ++k) {
            const QString& mark = rules.longStrings.at(k);
            if (!At(text, i, mark)) continue;
            longString = true;
            const qsizetype end = text.indexOf(mark, i + mark.size());
            if (end < 0) {
                Paint(i, n - i, Token::String);
                // Adding the index of the delimiter lets the next line look up the one that closes
                // the string.
                return setCurrentBlockState(InString + int(k));
            }
            Paint(i, end + mark.size() - i, Token::String);
            i = end + mark.size();
            break;
        }
        if (longString) continue;
        if (rules.quotes.contains(c)) {
            // An unclosed string ends with the line and leaves no state behind, so one missing
            // quote does not colour the lines below.
            const qsizetype end = StringEnd(text, i);
            Paint(i, end - i, Token::String);
            i = end;
            continue;
        }
        // Letters, digits, underscores and dots behind the first digit all belong to the number,
        // which covers 0xFF, 1.5f and 1_000 without a case for each. A digit inside a name does
        // not start one.
        if (c.isDigit() && (i == 0 || !WordChar(text.at(i - 1)))) {
            qsizetype end = i + 1;
            while (end < n && (WordChar(text.at(end)) || text.at(end) == QLatin1Char('.'))) ++end;
            Paint(i, end - i, Token::Number);
            i = end;
            continue;
        }
        if (c.isLetter() || c == QLatin1Char('_') || rules.wordStarts.contains(c)) {
            qsizetype end = i + 1;
            while (end < n && WordChar(text.at(end))) ++end;
            // A start character such as "$" or "@" is part of the word, but it ends there if no
            // word character follows: in "${X}" the word is "$" alone.
            const QString word = text.sliced(i, end - i);
            // Keywords are tested first, so "if (" is a keyword and not a function.
            if (rules.keywords.contains(rules.keywordsIgnoreCase ? word.toLower() : word)) {
                // In "printf" the letters "int" are not coloured, because the whole word is looked
                // up and then skipped.
                Paint(i, end - i, Token::Keyword);
            } else if (rules.wordStarts.contains(c) && c != QLatin1Char('#')) {
                // Variables and annotations such as "$HOME" or "@Override". "#" is excepted, so a
                // directive missing from the C++ list, such as "#error", does not take their
                // colour.
                Paint(i, end - i, Token::Key);
            } else {
                // Looks past blanks for "(", so both "run(x)" and "run (x)" colour "run"; the
                // bracket itself is not painted.
                qsizetype next = end;
                while (next < n && text.at(next) == QLatin1Char(' ')) ++next;
                if (next < n && text.at(next) == QLatin1Char('('))
                    Paint(i, end - i, Token::Function);
            }
            i = end;
            continue;
        }
        ++i;
    }
}

// A small state machine over text, tags and comments that starts in the state of the line before.
// The loop has no early return, so the state is stored once at the end; an empty line passes it on
// unchanged, and a tag may spread its attributes over several lines.
void CodeColours::Markup(const QString& text) {
    static const QString open = QStringLiteral("<!--");
    static const QString close = QStringLiteral("-->");
    const qsizetype n = text.size();
    qsizetype i = 0;
    int state = std::max(previousBlockState(), 0);
    while (i < n) {
        if (state == InComment) {
            const qsizetype end = text.indexOf(close, i);
            // Without an end marker the rest of the line is comment and the state stays as it is
            // for the next line.
            const qsizetype stop = end < 0 ? n : end + close.size();
            Paint(i, stop - i, Token::Comment);
            i = stop;
            if (end >= 0) state = Open;
            continue;
        }
        const QChar c = text.at(i);
        if (state == InTag) {
            if (c == QLatin1Char('>') || At(text, i, u"/>") || At(text, i, u"?>")) {
                // ">" is one character, "/>" and "?>" are two; both must be painted and skipped
                // together so the slash is not left over.
                const qsizetype length = c == QLatin1Char('>') ? 1 : 2;
                Paint(i, length, Token::Punctuation);
                i += length;
                state = Open;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                qsizetype end = text.indexOf(c, i + 1);
                end = end < 0 ? n : end + 1;
                Paint(i, end - i, Token::String);
                i = end;
            } else if (WordChar(c)) {
                qsizetype end = i + 1;
                // Colons, hyphens and dots count as part of the name, so "x:Name", "data-id" and
                // "Grid.Row" are coloured in one piece.
                while (end < n &&
                       (WordChar(text.at(end)) || text.at(end) == QLatin1Char(':') ||
                        text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('.')))
                    ++end;
                Paint(i, end - i, Token::Key);
                i = end;
            } else {
                ++i;
            }
            continue;
        }
        if (At(text, i, open)) {
            // The position is not moved: the next round paints the opening marker with the
            // comment. This test has to precede the one for tags, which would take "<!" as the
            // start of a declaration.
            state = InComment;
            continue;
        }
        // A "<" followed by a blank or a digit, as in "a < b", is plain text.
        if (c == QLatin1Char('<') && i + 1 < n &&
            (text.at(i + 1).isLetter() || text.at(i + 1) == QLatin1Char('/') ||
             text.at(i + 1) == QLatin1Char('?') || text.at(i + 1) == QLatin1Char('!'))) {
            qsizetype end = i + 1;
            // In "</div>" the slash joins the bracket, so 2 characters are punctuation and the
            // name runs from 2 to 5. In "<div>" the name begins right behind the bracket.
            if (!text.at(end).isLetter()) ++end;
            Paint(i, end - i, Token::Punctuation);
            const qsizetype name = end;
            while (end < n &&
                   (WordChar(text.at(end)) || text.at(end) == QLatin1Char(':') ||
                    text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('.')))
                ++end;
            Paint(name, end - name, Token::Keyword);
            i = end;
            state = InTag;
            continue;
        }
        if (c == QLatin1Char('&')) {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            // The semicolon must be less than 12 characters away, which keeps a lone "&" from
            // colouring text up to some distant one. For "&amp;" the distance is 4 and 5
            // characters are painted.
            if (end > i && end - i < 12) {
                Paint(i, end + 1 - i, Token::Tag);
                i = end + 1;
                continue;
            }
        }
        ++i;
    }
    setCurrentBlockState(state);
}

// Decides by the start of the line whether it has one colour as a whole (fence, heading, quote);
// otherwise it paints a list marker and then looks for code spans and links.
void CodeColours::Markdown(const QString& text) {
    const qsizetype n = text.size();
    const bool fence = text.trimmed().startsWith(QLatin1String("```"));
    const bool inFence = previousBlockState() == InFence;
    // A fence line flips the state and other lines keep it: outside, "```sh" opens and gives
    // InFence; inside, a plain line stays InFence and the next "```" gives Open.
    setCurrentBlockState(inFence != fence ? InFence : Open);
    // The fence lines are painted like the code between them.
    if (inFence || fence) return Paint(0, n, Token::String);
    qsizetype lead = 0;
    while (lead < n && text.at(lead) == QLatin1Char(' ')) ++lead;
    if (lead < n && text.at(lead) == QLatin1Char('#')) return Paint(0, n, Token::Keyword);
    if (lead < n && text.at(lead) == QLatin1Char('>')) return Paint(0, n, Token::Comment);
    if (lead + 1 < n &&
        (text.at(lead) == QLatin1Char('-') || text.at(lead) == QLatin1Char('*') ||
         text.at(lead) == QLatin1Char('+')) &&
        text.at(lead + 1) == QLatin1Char(' '))
        Paint(lead, 1, Token::Punctuation);
    for (qsizetype i = lead; i < n; ++i) {
        if (text.at(i) == QLatin1Char('`')) {
            qsizetype end = text.indexOf(QLatin1Char('`'), i + 1);
            end = end < 0 ? n : end + 1;
            Paint(i, end - i, Token::String);
            // One short of the end, because the loop's own step moves on to the character behind
            // the closing backquote.
            i = end - 1;
        } else if (text.at(i) == QLatin1Char('[')) {
            // A link: "[text](target)".
            const qsizetype close = text.indexOf(QLatin1String("]("), i + 1);
            const qsizetype end = close < 0 ? -1 : text.indexOf(QLatin1Char(')'), close + 2);
            // A bracket without "](" or without ")" behind it is ordinary text, and scanning goes
            // on with the next character.
            if (end < 0) continue;
            // In "[a](b)" close is 2 and end is 5, so "a" at 1 and "b" at 4 are painted and the
            // brackets keep the default colour.
            Paint(i + 1, close - i - 1, Token::Key);
            Paint(close + 2, end - close - 2, Token::String);
            i = end;
        }
    }
}

// Tells the kind of line from its first character that is not blank: comment, section or "key =
// value". A line without "=" stays uncoloured.
void CodeColours::Ini(const QString& text) {
    const qsizetype n = text.size();
    qsizetype lead = 0;
    while (lead < n && text.at(lead).isSpace()) ++lead;
    // An empty or blank line has to stop here, as the next step reads the character at this
    // offset.
    if (lead == n) return;
    const QChar first = text.at(lead);
    if (first == QLatin1Char('#') || first == QLatin1Char(';'))
        return Paint(lead, n - lead, Token::Comment);
    if (first == QLatin1Char('[')) {
        const qsizetype end = text.indexOf(QLatin1Char(']'), lead);
        // With the closing bracket missing the whole rest of the line counts as the section name.
        return Paint(lead, (end < 0 ? n : end + 1) - lead, Token::Keyword);
    }
    qsizetype equals = text.indexOf(QLatin1Char('='), lead);
    if (equals < 0) return;
    Paint(lead, equals - lead, Token::Key);
    qsizetype value = equals + 1;
    while (value < n && text.at(value).isSpace()) ++value;
    // A key with nothing behind its "=" is complete; there is no character to look at.
    if (value == n) return;
    const QChar v = text.at(value);
    if (v == QLatin1Char('"') || v == QLatin1Char('\'')) {
        Paint(value, StringEnd(text, value) - value, Token::String);
    } else if (v.isDigit() || v == QLatin1Char('-') || v == QLatin1Char('+')) {
        // The first character decides for the rest of the line, so units and dotted versions such
        // as "10s" or "1.2.3" are coloured as numbers too.
        Paint(value, n - value, Token::Number);
    } else {
        const QString rest = text.sliced(value).trimmed();
        // The value must be exactly one of the two words: "true" is coloured, "true north" is not.
        // Trimming lets trailing blanks pass.
        if (rest == QLatin1String("true") || rest == QLatin1String("false"))
            Paint(value, rest.size(), Token::Keyword);
    }
}

}  // namespace brelk::desktop
