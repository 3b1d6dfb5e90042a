#include "brelk/policy/shell_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>

#include "brelk/contracts/text.hpp"

namespace brelk::policy::shell_tokenizer {
namespace text = contracts::text;

namespace {

constexpr std::size_t utf8_len(unsigned char c) noexcept {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

constexpr bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_name(std::string_view s) noexcept {
    if (s.empty() || is_digit(s[0])) return false;
    return std::all_of(s.begin(), s.end(), is_name_char);
}

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool in_list_icase(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::any_of(list.begin(), list.end(), [s](std::string_view e) { return text::ascii_iequals(s, e); });
}

// Bash ends words at blanks, newlines and its operators; a carriage return is an
// ordinary character to it. PowerShell also ends lines at a carriage return.
bool is_word_end(char c, bool posix) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || (c == '\r' && !posix) || c == '&' || c == ';' || c == '<' ||
           c == '>' || c == '|';
}

// Index of the `close` that balances the `open` at `at`, quote-aware; npos
// when the text ends first.
std::size_t balanced_end(std::string_view s, std::size_t at, char open, char close, bool posix) {
    const char esc = posix ? '\\' : '`';
    int level = 1;
    enum { None, Single, Double } quote = None;
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == Double) {
            if (c == esc) ++i;
            else if (c == '"') quote = None;
        } else if (quote == Single) {
            if (c == '\'') {
                if (!posix && i + 1 < s.size() && s[i + 1] == '\'') ++i;
                else quote = None;
            }
        } else if (c == '\'') {
            quote = Single;
        } else if (c == '"') {
            quote = Double;
        } else if (posix && c == '\\') {
            ++i;
        } else if (c == open) {
            ++level;
        } else if (c == close && --level == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t backquote_end(std::string_view s, std::size_t at) {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '`') return i;
    }
    return std::string_view::npos;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bash's `$'...'` quoting: decodes from just after the opening quote up to and
// past the closing one.
void decode_ansi_c(std::string_view s, std::size_t& i, std::string& out) {
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            ++i;
            return;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            ++i;
            continue;
        }
        const char d = s[i + 1];
        i += 2;
        switch (d) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e':
            case 'E': out += '\x1b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'c':
                if (i < s.size()) out += static_cast<char>(s[i++] & 0x1F);
                break;
            case 'x':
            case 'u':
            case 'U': {
                const int max = d == 'x' ? 2 : d == 'u' ? 4 : 8;
                char32_t v = 0;
                int n = 0;
                while (n < max && i < s.size() && hex_value(s[i]) >= 0) v = v * 16 + static_cast<char32_t>(hex_value(s[i++])), ++n;
                if (n == 0) {
                    out += '\\';
                    out += d;
                } else if (d == 'x') {
                    out += static_cast<char>(v);
                } else {
                    text::append_utf8(out, v);
                }
                break;
            }
            default:
                if (d >= '0' && d <= '7') {
                    int v = d - '0';
                    for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) v = v * 8 + (s[i++] - '0');
                    out += static_cast<char>(v);
                } else if (d == '\\' || d == '\'' || d == '"' || d == '?') {
                    out += d;
                } else {
                    out += '\\';
                    out += d;
                }
        }
    }
}

struct PendingRedirection {
    ShellWord word;
    bool write = false;
};

struct Emitter {
    ShellDialect dialect;
    std::vector<ShellCommand>& out;
    TokenizeNotes* notes;
};

void finish_simple_command(std::vector<ShellWord> words, std::vector<PendingRedirection> redirs, ShellScope& scope,
                           const Emitter& em, int depth);
void scan(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
          TokenizeNotes* notes, ShellScope& scope);

class Scanner {
public:
    Scanner(std::string_view s, ShellDialect d, std::vector<ShellCommand>& out, int depth, TokenizeNotes* notes,
            ShellScope& scope)
        : s_(s), d_(d), out_(out), depth_(depth), notes_(notes), scope_(scope) {}

    void run() {
        while (i_ < s_.size()) step();
        finish();
        for (auto& [nested, scope] : nested_) scan(nested, d_, out_, depth_ + 1, notes_, scope);
    }

private:
    struct HereDoc {
        std::string delimiter;
        bool strip_tabs = false;
        bool expands = true;  // an unquoted delimiter: the body's substitutions run
    };

    char esc() const noexcept { return d_ == ShellDialect::Posix ? '\\' : '`'; }
    bool posix() const noexcept { return d_ == ShellDialect::Posix; }
    char at(std::size_t k) const noexcept { return k < s_.size() ? s_[k] : '\0'; }
    bool word_end(char c) const noexcept { return is_word_end(c, posix()); }

    void finish() {
        finish_simple_command(std::move(words_), std::move(redirs_), scope_, Emitter{d_, out_, notes_}, depth_);
        words_.clear();
        redirs_.clear();
    }

    // A nested script that runs in a subshell: it sees the variables and folder
    // of this point of the script, and its own changes stay inside.
    void add_nested(std::string_view inner) {
        if (!text::is_blank(inner)) nested_.emplace_back(std::string(inner), scope_);
    }

    // The command substitutions inside a text that the shell expands (a
    // `${...}` operand, an unquoted here-document body).
    void add_substitutions(std::string_view t) {
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] == '\\') {
                ++k;
            } else if (t[k] == '$' && k + 1 < t.size() && (t[k + 1] == '(' || t[k + 1] == '{')) {
                const char open = t[k + 1];
                const auto end = balanced_end(t, k + 1, open, open == '(' ? ')' : '}', true);
                const auto inner = t.substr(k + 2, end == std::string_view::npos ? std::string_view::npos : end - k - 2);
                if (open == '(') add_nested(inner);
                else add_substitutions(inner);
                if (end == std::string_view::npos) return;
                k = end;
            } else if (t[k] == '`') {
                const auto end = backquote_end(t, k);
                add_nested(t.substr(k + 1, end == std::string_view::npos ? std::string_view::npos : end - k - 1));
                if (end == std::string_view::npos) return;
                k = end;
            }
        }
    }

    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }

    // Bash reads here-document bodies line by line up to a line that is exactly
    // the delimiter (after leading tabs for `<<-`); only `\n` ends a line.
    void skip_here_doc_bodies() {
        while (!pending_.empty()) {
            const HereDoc doc = std::move(pending_.front());
            pending_.pop_front();
            while (true) {
                if (i_ >= s_.size()) return;
                auto nl = s_.find('\n', i_);
                if (nl == std::string_view::npos) nl = s_.size();
                std::string_view line = s_.substr(i_, nl - i_);
                if (!posix())
                    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (doc.strip_tabs || !posix())
                    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                i_ = nl < s_.size() ? nl + 1 : nl;
                if (line == doc.delimiter) break;
                if (doc.expands && posix()) add_substitutions(line);
            }
        }
    }

    // At the opening character; returns the inner text and moves past the close.
    std::string_view read_balanced(char open, char close) {
        const auto end = balanced_end(s_, i_, open, close, posix());
        const std::size_t start = i_ + 1;
        if (end == std::string_view::npos) {
            i_ = s_.size();
            return s_.substr(start);
        }
        i_ = end + 1;
        return s_.substr(start, end - start);
    }

    // At the opening backquote.
    std::string_view read_backquoted() {
        const auto end = backquote_end(s_, i_);
        const std::size_t start = i_ + 1;
        if (end == std::string_view::npos) {
            i_ = s_.size();
            return s_.substr(start);
        }
        i_ = end + 1;
        return s_.substr(start, end - start);
    }

    // At `@` followed by a quote.
    ShellWord read_here_string() {
        const char q = s_[i_ + 1];
        ShellWord w{.quoted = true, .literal = q == '\''};
        const auto nl = s_.find('\n', i_ + 2);
        if (nl == std::string_view::npos) {
            i_ = s_.size();
            return w;
        }
        const std::size_t body = nl + 1;
        std::size_t pos = body;
        while (pos < s_.size()) {
            auto end = s_.find('\n', pos);
            if (end == std::string_view::npos) end = s_.size();
            std::string_view line = s_.substr(pos, end - pos);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() == 2 && line[0] == q && line[1] == '@') {
                w.text = std::string(s_.substr(body, pos - body));
                i_ = end;
                return w;
            }
            pos = end + 1;
        }
        w.text = std::string(s_.substr(body));
        i_ = s_.size();
        return w;
    }

    void append_char(std::string& out) {
        const auto n = std::min(utf8_len(static_cast<unsigned char>(s_[i_])), s_.size() - i_);
        out.append(s_.substr(i_, n));
        i_ += n;
    }

    // A POSIX `$` expansion at i_ (outside single quotes): appends it to the
    // word and records where it stands. False when the `$` is an ordinary character.
    bool read_dollar(ShellWord& w) {
        const char n = at(i_ + 1);
        const auto start = static_cast<std::uint32_t>(w.text.size());
        if (n == '(' || n == '{') {
            ++i_;
            const auto inner = read_balanced(n, n == '(' ? ')' : '}');
            w.text += '$';
            w.text += n;
            w.text += inner;
            w.text += n == '(' ? ')' : '}';
            if (n == '(') add_nested(inner);
            else add_substitutions(inner);
        } else if (is_name_char(n) && !is_digit(n)) {
            w.text += '$';
            ++i_;
            while (i_ < s_.size() && is_name_char(s_[i_])) w.text += s_[i_++];
        } else if (is_digit(n) || in_list(std::string_view(&n, 1), {"@", "*", "#", "?", "$", "!", "-"})) {
            w.text += '$';
            w.text += n;
            i_ += 2;
        } else {
            return false;
        }
        w.expansions.push_back({start, static_cast<std::uint32_t>(w.text.size()) - start});
        return true;
    }

    void read_backquote(ShellWord& w) {
        const auto start = static_cast<std::uint32_t>(w.text.size());
        const auto inner = read_backquoted();
        w.text += '`';
        w.text += inner;
        w.text += '`';
        add_nested(inner);
        w.expansions.push_back({start, static_cast<std::uint32_t>(w.text.size()) - start});
    }

    std::optional<ShellWord> read_word() {
        skip_blanks();
        if (i_ >= s_.size() || word_end(s_[i_])) return std::nullopt;
        if (!posix() && s_[i_] == '@' && (at(i_ + 1) == '\'' || at(i_ + 1) == '"')) return read_here_string();

        ShellWord w;
        bool started_single = false;
        bool other_part = false;
        bool first_part = true;
        bool double_colon = false;
        int brace_depth = 0;     // unquoted `{` still open
        bool brace_list = false;  // a `,` or `..` inside them
        std::size_t unquoted_prefix = std::string::npos;  // text length when the first quote or escape began
        auto mark_quoted = [&] {
            if (unquoted_prefix == std::string::npos) unquoted_prefix = w.text.size();
        };
        // `~user`, `~+` and `~-` name folders only the shell knows.
        if (posix() && s_[i_] == '~' && i_ + 1 < s_.size() && s_[i_ + 1] != '/' && !word_end(s_[i_ + 1]))
            w.dynamic = true;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (word_end(c)) break;
            if (c == '\'') {
                mark_quoted();
                if (first_part) started_single = true;
                first_part = false;
                w.quoted = true;
                ++i_;
                while (i_ < s_.size()) {
                    if (s_[i_] == '\'') {
                        if (!posix() && at(i_ + 1) == '\'') {
                            w.text += '\'';
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    w.text += s_[i_++];
                }
                continue;
            }
            first_part = false;
            if (c == '"') {
                mark_quoted();
                w.quoted = true;
                other_part = true;
                ++i_;
                while (i_ < s_.size()) {
                    const char d = s_[i_];
                    if (d == '"') {
                        ++i_;
                        break;
                    }
                    if (d == esc() && i_ + 1 < s_.size()) {
                        ++i_;
                        append_char(w.text);
                    } else if (d == '$' && at(i_ + 1) == '(') {
                        if (posix()) {
                            read_dollar(w);
                            continue;
                        }
                        ++i_;
                        const auto inner = read_balanced('(', ')');
                        w.text += "$(";
                        w.text += inner;
                        w.text += ')';
                        add_nested(inner);
                    } else if (posix() && d == '$' && read_dollar(w)) {
                    } else if (posix() && d == '`') {
                        read_backquote(w);
                    } else {
                        w.text += s_[i_++];
                    }
                }
                continue;
            }
            other_part = true;
            if (posix() && c == '$' && at(i_ + 1) == '\'') {
                mark_quoted();
                w.quoted = true;
                i_ += 2;
                decode_ansi_c(s_, i_, w.text);
            } else if (posix() && c == '$' && at(i_ + 1) == '"') {
                ++i_;  // a locale string reads as a double-quoted one
            } else if (posix() && c == '$' && read_dollar(w)) {
                mark_quoted();
            } else if (c == '$' && at(i_ + 1) == '(') {
                mark_quoted();
                ++i_;
                const auto inner = read_balanced('(', ')');
                w.text += "$(";
                w.text += inner;
                w.text += ')';
                add_nested(inner);
            } else if (posix() && c == '`') {
                mark_quoted();
                read_backquote(w);
            } else if (c == esc()) {
                mark_quoted();
                ++i_;
                if (i_ < s_.size()) append_char(w.text);
            } else if (!posix() && c == '(' && double_colon) {
                const auto inner = read_balanced('(', ')');
                w.text += '(';
                w.text += inner;
                w.text += ')';
            } else if (posix() && c == '{') {
                ++brace_depth;
                append_char(w.text);
            } else if (posix() && c == '}' && brace_depth > 0) {
                --brace_depth;
                if (brace_list) w.dynamic = true;  // brace expansion: `{rm,-rf,~}`
                append_char(w.text);
            } else if (c == '}' && posix() && !w.text.empty()) {
                break;
            } else {
                if (brace_depth > 0 && (c == ',' || (c == '.' && at(i_ + 1) == '.'))) brace_list = true;
                if (c == ':' && !w.text.empty() && w.text.back() == ':') double_colon = true;
                append_char(w.text);
            }
        }
        if (w.text.empty() && !w.quoted) return std::nullopt;
        w.literal = w.quoted && started_single && !other_part;
        const auto eq = w.text.find('=');
        w.assignment = eq != std::string::npos && eq > 0 &&
                       (unquoted_prefix == std::string::npos || eq < unquoted_prefix) &&
                       is_name(std::string_view(w.text).substr(0, eq));
        return w;
    }

    // Only keywords so far, so a `(` starts a subshell (`if (rm x); then`).
    bool only_keywords() const {
        return std::all_of(words_.begin(), words_.end(), [](const ShellWord& w) {
            return in_list(w.text, {"!", "if", "while", "until", "then", "do", "else", "elif"});
        });
    }

    bool opens_block() const {
        if (words_.empty()) return true;
        const auto& first = words_.front().text;
        if (posix())
            return in_list(first, {"{", "if", "fi", "do", "in", "for", "then", "else", "elif", "done", "case", "esac",
                                   "while", "until", "function"}) ||
                   words_.back().text.ends_with("()");  // a function body: `f() { ...; }`
        return in_list_icase(first, {"%", "?", "if", "do", "for", "try", "end", "icm", "else", "where", "while",
                                     "catch", "begin", "elseif", "switch", "foreach", "finally", "process",
                                     "where-object", "foreach-object", "invoke-command"});
    }

    void add_redirection(bool write) {
        skip_blanks();
        if (auto w = read_word(); w && !w->text.empty()) redirs_.push_back({std::move(*w), write});
    }

    void read_redirection() {
        const char op = s_[i_];
        std::size_t j = i_ + 1;
        bool write = op == '>';
        bool two = false;
        if (op == '<' && at(j) == '>') {  // `<>` opens the file for reading and writing
            ++j;
            two = true;
            write = true;
        } else if (op == '>' && (at(j) == '>' || at(j) == '|')) {
            ++j;
            two = true;
        }
        // Process substitution `<(...)` / `>(...)` runs a nested script.
        if (posix() && !two && at(j) == '(') {
            i_ = j;
            add_nested(read_balanced('(', ')'));
            return;
        }
        if (at(j) == '&') {
            std::size_t k = j + 1;
            while (k < s_.size() && is_digit(s_[k])) ++k;
            if (k < s_.size() && s_[k] == '-') ++k;
            // `>&2`, `<&0`, `>&-` duplicate or close a descriptor; `>&file`
            // sends both output streams to a file.
            if (k > j + 1 && (k >= s_.size() || word_end(s_[k]))) {
                i_ = k;
                return;
            }
            if (!posix() || op != '>') {
                i_ = k;
                return;
            }
            i_ = j + 1;
            add_redirection(true);
            return;
        }
        i_ = j;
        add_redirection(write);
    }

    void read_here_doc_start() {
        i_ += 2;
        HereDoc doc;
        if (at(i_) == '-') {
            ++i_;
            doc.strip_tabs = true;
        }
        skip_blanks();
        // The delimiter is one shell word: quotes are removed (and stop
        // expansion in the body); it ends at a blank or an operator.
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (word_end(c) || c == '(' || c == ')') break;
            if (c == '\'' || c == '"') {
                doc.expands = false;
                const auto close = s_.find(c, i_ + 1);
                const auto end = close == std::string_view::npos ? s_.size() : close;
                doc.delimiter += s_.substr(i_ + 1, end - i_ - 1);
                i_ = end == s_.size() ? end : end + 1;
                continue;
            }
            if (c == '\\' && i_ + 1 < s_.size()) {
                doc.expands = false;
                doc.delimiter += s_[i_ + 1];
                i_ += 2;
                continue;
            }
            doc.delimiter += c;
            ++i_;
        }
        if (!doc.delimiter.empty()) pending_.push_back(std::move(doc));
    }

    bool at_line_end(char c) const noexcept { return c == '\n' || (c == '\r' && !posix()); }

    void step() {
        const char c = s_[i_];
        if (at_line_end(c)) {
            finish();
            ++i_;
            if (c == '\r' && at(i_) == '\n') ++i_;
            skip_here_doc_bodies();
            return;
        }
        if (c == '#') {
            const auto nl = s_.find('\n', i_);
            i_ = nl == std::string_view::npos ? s_.size() : nl;
            return;
        }
        if (c == ' ' || c == '\t') {
            ++i_;
            return;
        }
        if (!posix() && c == '<' && at(i_ + 1) == '#') {
            const auto end = s_.find("#>", i_ + 2);
            i_ = end == std::string_view::npos ? s_.size() : end + 2;
            return;
        }
        if (c == esc() && (at(i_ + 1) == '\n' || (!posix() && at(i_ + 1) == '\r' && at(i_ + 2) == '\n'))) {
            i_ += at(i_ + 1) == '\n' ? 2 : 3;
            return;
        }
        if (c == '&') {
            if (at(i_ + 1) == '&') {
                finish();
                i_ += 2;
                return;
            }
            if (posix() && at(i_ + 1) == '>') {
                i_ += at(i_ + 2) == '>' ? 3 : 2;
                add_redirection(true);
                return;
            }
            if (!posix() && words_.empty()) {
                ++i_;
                return;
            }
            finish();
            ++i_;
            return;
        }
        if (c == ';') {
            finish();
            ++i_;
            return;
        }
        if (c == '|') {
            finish();
            ++i_;
            if (at(i_) == '|' || at(i_) == '&') ++i_;
            return;
        }
        if (posix() && c == '<' && at(i_ + 1) == '<' && at(i_ + 2) != '<' && (i_ == 0 || s_[i_ - 1] != '<')) {
            read_here_doc_start();
            return;
        }
        if (((c >= '0' && c <= '6') || c == '*') && (at(i_ + 1) == '<' || at(i_ + 1) == '>')) {
            ++i_;
            read_redirection();
            return;
        }
        if (c == '<' || c == '>') {
            read_redirection();
            return;
        }
        if (c == '(' && (words_.empty() || (posix() && only_keywords()))) {
            add_nested(read_balanced('(', ')'));
            return;
        }
        // Bash opens a group only at a `{` that stands alone (`{rm,-rf,~}` is a word).
        if (c == '{' && opens_block() && (!posix() || i_ + 1 >= s_.size() || at(i_ + 1) == ' ' ||
                                          at(i_ + 1) == '\t' || at(i_ + 1) == '\n')) {
            const auto inner = read_balanced('{', '}');
            // A group runs in this shell: its `cd` and variables carry on after it.
            if (posix()) scan(inner, d_, out_, depth_ + 1, notes_, scope_);
            else add_nested(inner);
            return;
        }
        const auto before = i_;
        if (auto w = read_word()) words_.push_back(std::move(*w));
        if (i_ == before) ++i_;  // never stall on a character no rule takes
    }

    std::string_view s_;
    ShellDialect d_;
    std::vector<ShellCommand>& out_;
    int depth_;
    TokenizeNotes* notes_;
    ShellScope& scope_;
    std::size_t i_ = 0;
    std::vector<ShellWord> words_;
    std::vector<PendingRedirection> redirs_;
    std::deque<HereDoc> pending_;
    std::vector<std::pair<std::string, ShellScope>> nested_;
};

// --- expansions ---

bool is_static_variable(std::string_view name) { return in_list(name, {"HOME", "BRELK_SCRATCH", "TMPDIR"}); }

// The value of one recorded expansion, or none when only the running shell knows it.
std::optional<ShellScope::Value> expansion_value(std::string_view ex, const ShellScope& scope) {
    if (ex.size() < 2 || ex[0] != '$') return std::nullopt;  // `...` substitution
    const bool braced = ex[1] == '{';
    if (ex[1] == '(') return std::nullopt;
    std::string_view inner = braced ? ex.substr(2, ex.size() >= 3 && ex.back() == '}' ? ex.size() - 3 : ex.size() - 2)
                                    : ex.substr(1);
    std::size_t n = 0;
    if (!inner.empty() && (is_digit(inner[0]) || inner[0] == '@' || inner[0] == '*')) {
        n = 1;
        if (braced && is_digit(inner[0]))
            while (n < inner.size() && is_digit(inner[n])) ++n;
    } else {
        while (n < inner.size() && is_name_char(inner[n])) ++n;
    }
    const std::string_view name = inner.substr(0, n);
    const std::string_view op = inner.substr(n);
    if (name.empty()) return std::nullopt;  // `${#x}`, `${!x}`, `$?` ...

    std::optional<ShellScope::Value> value;
    if (is_digit(name[0])) {
        if (scope.params) {
            std::size_t k = 0;
            for (const char c : name) k = std::min<std::size_t>(k * 10 + static_cast<std::size_t>(c - '0'), 1000);
            value = k < scope.params->size() ? (*scope.params)[k] : ShellScope::Value{};
        }
    } else if (name == "@" || name == "*") {
        if (scope.params) {
            ShellScope::Value joined;
            for (std::size_t k = 1; k < scope.params->size(); ++k) {
                joined.text += (k > 1 ? " " : "") + (*scope.params)[k].text;
                joined.dynamic = joined.dynamic || (*scope.params)[k].dynamic;
            }
            value = std::move(joined);
        }
    } else if (const auto it = scope.vars.find(name); it != scope.vars.end()) {
        value = it->second;
    } else if (is_static_variable(name)) {
        // Left for the path resolution, which knows these folders.
        value = ShellScope::Value{braced ? "${" + std::string(name) + "}" : "$" + std::string(name), false};
    } else if (name == "PWD" && !scope.cwd_dynamic) {
        value = ShellScope::Value{scope.cwd.empty() ? "." : scope.cwd, false};
    }
    if (!value) return std::nullopt;
    if (op.empty()) return value;
    // `${NAME:-word}` and its kin give the value when it is set (and not
    // empty for the `:` forms); an empty value gives the word.
    for (const std::string_view form : {":-", ":=", ":?", "-", "=", "?"}) {
        if (!op.starts_with(form)) continue;
        if (!value->text.empty() || form.size() == 1) return value;
        const auto word = op.substr(form.size());
        if (form == ":?") return ShellScope::Value{};  // the command does not run
        return ShellScope::Value{std::string(word), value->dynamic || word.find_first_of("$`") != std::string_view::npos};
    }
    return std::nullopt;
}

// Replaces the recorded expansions of a word by what the script makes of them.
void resolve_word(ShellWord w, const ShellScope& scope, std::vector<ShellWord>& out) {
    if (w.expansions.empty()) {
        out.push_back(std::move(w));
        return;
    }
    if (w.expansions.size() == 1 && w.expansions[0].start == 0 && w.expansions[0].length == w.text.size() &&
        in_list(w.text, {"$@", "${@}", "$*", "${*}"}) && scope.params) {
        for (std::size_t k = 1; k < scope.params->size(); ++k)
            out.push_back(ShellWord{.text = (*scope.params)[k].text, .quoted = true, .dynamic = (*scope.params)[k].dynamic});
        return;
    }
    std::string t;
    std::size_t pos = 0;
    for (const auto& e : w.expansions) {
        t.append(w.text, pos, e.start - pos);
        const auto ex = std::string_view(w.text).substr(e.start, e.length);
        if (const auto v = expansion_value(ex, scope); v && !(v->dynamic && v->text.empty())) {
            t += v->text;
            w.dynamic = w.dynamic || v->dynamic;
        } else {
            t += ex;
            w.dynamic = true;
        }
        pos = e.start + e.length;
    }
    t.append(w.text, pos);
    w.text = std::move(t);
    w.expansions.clear();
    out.push_back(std::move(w));
}

std::string_view assignment_name(const ShellWord& w) {
    const auto eq = w.text.find('=');
    auto name = std::string_view(w.text).substr(0, eq == std::string::npos ? w.text.size() : eq);
    if (name.ends_with('+')) name.remove_suffix(1);
    return name;
}

void set_variable(ShellScope& scope, const ShellWord& w) {
    const auto eq = w.text.find('=');
    if (eq == std::string::npos) return;
    const auto name = assignment_name(w);
    if (!is_name(name)) return;
    const auto value = std::string_view(w.text).substr(eq + 1);
    // Appends and arrays are not followed.
    const bool dynamic = w.dynamic || w.text[eq - 1] == '+' || value.starts_with('(');
    scope.vars.insert_or_assign(std::string(name), ShellScope::Value{std::string(value), dynamic});
}

void mark_unknown(ShellScope& scope, std::string_view name) {
    if (is_name(name)) scope.vars.insert_or_assign(std::string(name), ShellScope::Value{{}, true});
}

// --- commands that change the script's state ---

bool starts_like_absolute(std::string_view t) { return t.starts_with('/') || t.starts_with('~') || t.starts_with('$'); }

void apply_cd(const std::vector<ShellWord>& args, ShellScope& scope) {
    std::size_t k = 0;
    while (k < args.size() && args[k].text.size() > 1 && args[k].text[0] == '-') {
        if (args[k++].text == "--") break;
    }
    if (k >= args.size()) {
        scope.cwd = "~";
        scope.cwd_dynamic = false;
        return;
    }
    const auto& a = args[k];
    if (a.dynamic || a.text == "-" || a.text.empty()) {
        scope.cwd_dynamic = true;
    } else if (starts_like_absolute(a.text)) {
        scope.cwd = a.text;
        scope.cwd_dynamic = false;
    } else if (!scope.cwd_dynamic) {
        scope.cwd = scope.cwd.empty() ? a.text : scope.cwd + "/" + a.text;
    }
}

// --- wrappers ---

// How a program that runs another command reads its own options: getopt style,
// stopping at the first operand.
struct WrapperSpec {
    std::string_view name;
    std::string_view short_values;  // option letters that take a value
    std::string_view long_values;   // long options that take a value, space separated
    int operands;                   // operands before the command (timeout's duration ...)
};

constexpr std::array kWrappers{
    WrapperSpec{"env", "uCS", "unset chdir split-string", 0},
    WrapperSpec{"sudo", "ugCDhprtTU", "user group close-from chdir host prompt role type command-timeout other-user", 0},
    WrapperSpec{"time", "fo", "format output", 0},
    WrapperSpec{"exec", "a", "", 0},
    WrapperSpec{"nohup", "", "", 0},
    WrapperSpec{"xargs", "IdEnLPsa", "arg-file delimiter eof max-lines max-args max-procs max-chars process-slot-var", 0},
    WrapperSpec{"command", "", "", 0},
    WrapperSpec{"builtin", "", "", 0},
    WrapperSpec{"timeout", "sk", "signal kill-after", 1},
    WrapperSpec{"nice", "n", "adjustment", 0},
    WrapperSpec{"ionice", "cnpPu", "class classdata pid pgid uid", 0},
    WrapperSpec{"stdbuf", "ioe", "input output error", 0},
    WrapperSpec{"setsid", "", "", 0},
    WrapperSpec{"chrt", "TPD", "sched-runtime sched-period sched-deadline", 1},
    WrapperSpec{"taskset", "", "", 1},
    WrapperSpec{"flock", "wEc", "timeout wait conflict-exit-code command", 1},
};

const WrapperSpec* wrapper_of(std::string_view program) {
    for (const auto& w : kWrappers)
        if (w.name == program) return &w;
    return nullptr;
}

// `name` is a long option of the list, or an unambiguous start of one.
bool long_option_in(std::string_view name, std::string_view list) {
    if (name.empty()) return false;
    std::size_t pos = 0;
    while (pos < list.size()) {
        auto end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos).starts_with(name)) return true;
        pos = end + 1;
    }
    return false;
}

struct WrapperOption {
    std::string_view name;  // one letter, or a long name without `--`
    const ShellWord* value = nullptr;
    std::string_view attached;  // a value written in the same word
    bool has_value = false;
};

struct WrapperParse {
    std::size_t command = 0;  // index of the command word; >= args.size() for none
    std::vector<WrapperOption> options;
    std::vector<const ShellWord*> operands;
};

WrapperParse parse_wrapper(const WrapperSpec& spec, const std::vector<ShellWord>& args) {
    WrapperParse p;
    std::size_t k = 0;
    while (k < args.size()) {
        const auto& a = args[k].text;
        if (a == "--") {
            ++k;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        if (a[1] == '-') {
            const auto eq = a.find('=');
            const auto name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            WrapperOption o{name};
            if (eq != std::string::npos) {
                o.attached = std::string_view(a).substr(eq + 1);
                o.has_value = true;
            } else if (long_option_in(name, spec.long_values) && k + 1 < args.size()) {
                o.value = &args[++k];
                o.has_value = true;
            }
            p.options.push_back(o);
            ++k;
            continue;
        }
        for (std::size_t j = 1; j < a.size(); ++j) {
            WrapperOption o{std::string_view(a).substr(j, 1)};
            if (spec.short_values.find(a[j]) != std::string_view::npos) {
                if (j + 1 < a.size()) o.attached = std::string_view(a).substr(j + 1);
                else if (k + 1 < args.size()) o.value = &args[++k];
                o.has_value = true;
                p.options.push_back(o);
                break;
            }
            p.options.push_back(o);
        }
        ++k;
    }
    // env takes `-` alone as -i and `NAME=value` operands before the command.
    if (spec.name == "env") {
        while (k < args.size() && (args[k].text == "-" || args[k].assignment)) {
            if (args[k].text == "-") p.options.push_back(WrapperOption{"i"});
            else p.operands.push_back(&args[k]);
            ++k;
        }
    }
    for (int n = 0; n < spec.operands && k < args.size(); ++n) {
        // chrt's priority is optional; a word that is not a number is the command.
        if (spec.name == "chrt" && !std::all_of(args[k].text.begin(), args[k].text.end(), is_digit)) break;
        p.operands.push_back(&args[k++]);
    }
    p.command = k;
    return p;
}

std::string option_value(const WrapperOption& o) {
    if (o.value) return o.value->text;
    return std::string(o.attached);
}

// The script an inline shell runs and its positional parameters, or none.
struct InlineScript {
    const ShellWord* script = nullptr;
    std::vector<ShellScope::Value> params;
};

std::optional<InlineScript> posix_inline_script(const std::vector<ShellWord>& args) {
    bool command_mode = false;
    std::size_t k = 0;
    while (k < args.size()) {
        const auto& a = args[k].text;
        if (a == "--" || a == "-") {
            ++k;
            break;
        }
        if (a.starts_with("--")) {
            k += in_list(a, {"--rcfile", "--init-file"}) ? 2 : 1;
            continue;
        }
        if (a.size() >= 2 && (a[0] == '-' || a[0] == '+')) {
            bool value = false;
            for (std::size_t j = 1; j < a.size(); ++j) {
                if (a[j] == 'c' && a[0] == '-') command_mode = true;
                if (a[j] == 'o' || a[j] == 'O') value = true;
            }
            k += value ? 2 : 1;
            continue;
        }
        break;
    }
    if (!command_mode || k >= args.size()) return std::nullopt;
    InlineScript s{&args[k], {}};
    for (std::size_t j = k + 1; j < args.size(); ++j) s.params.push_back({args[j].text, args[j].dynamic});
    return s;
}

// A child shell sees the exported variables only; which ones are is not followed.
ShellScope child_shell_scope(const ShellScope& scope, std::vector<ShellScope::Value> params) {
    ShellScope child;
    child.vars = scope.vars;
    for (auto& [name, value] : child.vars) value = ShellScope::Value{{}, true};
    child.params = std::move(params);
    child.cwd = scope.cwd;
    child.cwd_dynamic = scope.cwd_dynamic;
    return child;
}

void run_inline_script(const ShellWord& script, std::vector<ShellScope::Value> params, const ShellScope& scope,
                       const Emitter& em, int depth) {
    if (script.dynamic) {
        // The script itself is only known when it runs.
        ShellCommand c{.program = program_name(script.text), .command_word = script.text, .program_dynamic = true};
        c.cwd = scope.cwd;
        c.cwd_dynamic = scope.cwd_dynamic;
        em.out.push_back(std::move(c));
    }
    ShellScope child = child_shell_scope(scope, std::move(params));
    scan(script.text, ShellDialect::Posix, em.out, depth, em.notes, child);
}

std::vector<ShellWord> words_from(const std::vector<ShellWord>& args, std::size_t from) {
    return std::vector<ShellWord>(args.begin() + static_cast<std::ptrdiff_t>(std::min(from, args.size())), args.end());
}

void emit(ShellCommand c, const ShellScope& scope, const Emitter& em) {
    c.cwd = scope.cwd;
    c.cwd_dynamic = scope.cwd_dynamic;
    em.out.push_back(std::move(c));
}

// `find` runs the commands of its `-exec` actions on what it finds below its
// roots, and `-delete` removes it: both count as acting on the roots.
void unwrap_find(const std::vector<ShellWord>& args, ShellScope& scope, const Emitter& em, int depth) {
    std::size_t k = 0;
    while (k < args.size() && in_list(args[k].text, {"-H", "-L", "-P"})) ++k;
    std::vector<ShellWord> roots;
    while (k < args.size()) {
        const auto& t = args[k].text;
        if ((t.size() > 1 && t[0] == '-') || t == "(" || t == "!" || t == ")" || t == ",") break;
        roots.push_back(args[k++]);
    }
    if (roots.empty()) roots.push_back(ShellWord{.text = "."});
    // With `-name` tests only, what it acts on is below its roots and carries
    // one of those names; any other test leaves the whole roots.
    std::vector<std::string> names;
    bool narrowed = true;
    for (std::size_t j = k; j < args.size(); ++j) {
        const auto& t = args[j].text;
        if (in_list(t, {"!", "-not", "-path", "-ipath", "-wholename", "-iwholename", "-regex", "-iregex"}) ||
            args[j].dynamic)
            narrowed = false;
        else if ((t == "-name" || t == "-iname") && j + 1 < args.size())
            names.push_back(args[++j].text);
        else if (in_list(t, {"-exec", "-execdir", "-ok", "-okdir"}))
            break;
    }
    if (narrowed && !names.empty()) {
        std::vector<ShellWord> found;
        for (const auto& r : roots)
            for (const auto& n : names)
                found.push_back(ShellWord{.text = r.text + (r.text.ends_with('/') ? "" : "/") + "**/" + n,
                                          .dynamic = r.dynamic});
        roots = std::move(found);
    }
    bool deletes = false;
    for (; k < args.size(); ++k) {
        const auto& t = args[k].text;
        if (t == "-delete") {
            deletes = true;
            continue;
        }
        if (!in_list(t, {"-exec", "-execdir", "-ok", "-okdir"})) continue;
        std::vector<ShellWord> words;
        for (++k; k < args.size() && args[k].text != ";" && args[k].text != "+"; ++k) {
            if (args[k].text == "{}") {
                words.insert(words.end(), roots.begin(), roots.end());
            } else if (const auto at = args[k].text.find("{}"); at != std::string::npos) {
                ShellWord w = args[k];
                w.text.replace(at, 2, roots.front().text);
                w.dynamic = w.dynamic || roots.front().dynamic;
                words.push_back(std::move(w));
            } else {
                words.push_back(args[k]);
            }
        }
        finish_simple_command(std::move(words), {}, scope, em, depth + 1);
    }
    if (deletes) {
        ShellCommand rm{.program = "rm", .command_word = "find"};
        rm.args = {ShellWord{.text = "-r"}, ShellWord{.text = "-f"}};
        rm.args.insert(rm.args.end(), roots.begin(), roots.end());
        emit(std::move(rm), scope, em);
    }
}

// `env`, `sudo`, `timeout`, `nice` ... run the command that follows their options.
void unwrap_wrapper(const WrapperSpec& spec, ShellCommand& self, ShellScope& scope, const Emitter& em, int depth) {
    const auto p = parse_wrapper(spec, self.args);
    std::optional<ShellScope> inner_scope;
    auto inner = [&]() -> ShellScope& {
        if (!inner_scope) inner_scope = scope;
        return *inner_scope;
    };
    std::optional<std::string> script;     // env -S, flock -c
    for (const auto& o : p.options) {
        if (spec.name == "env") {
            if (o.name == "i" || long_option_in(o.name, "ignore-environment")) {
                self.env_cleared = true;
            } else if (o.name == "u" || (o.name.size() > 1 && long_option_in(o.name, "unset"))) {
                ShellWord w = o.value ? *o.value : ShellWord{.text = std::string(o.attached)};
                mark_unknown(inner(), w.text);
                self.env_removed.push_back(std::move(w));
            } else if (o.name == "C" || (o.name.size() > 1 && long_option_in(o.name, "chdir"))) {
                ShellWord dir = o.value ? *o.value : ShellWord{.text = std::string(o.attached)};
                apply_cd({dir}, inner());
            } else if (o.name == "S" || (o.name.size() > 1 && long_option_in(o.name, "split-string"))) {
                script = option_value(o);
            }
        } else if (spec.name == "exec" && o.name == "c") {
            self.env_cleared = true;
        } else if (spec.name == "flock" && o.has_value && (o.name == "c" || long_option_in(o.name, "command"))) {
            script = option_value(o);
        } else if (spec.name == "sudo" && o.has_value && (o.name == "D" || o.name == "chdir")) {
            ShellWord dir = o.value ? *o.value : ShellWord{.text = std::string(o.attached)};
            apply_cd({dir}, inner());
        }
    }
    for (const auto* a : p.operands)
        if (spec.name == "env") self.assignments.push_back(*a);

    std::size_t k = p.command;
    // flock FILE -c SCRIPT
    if (spec.name == "flock" && k + 1 < self.args.size() && in_list(self.args[k].text, {"-c", "--command"})) {
        script = self.args[k + 1].text;
        k = self.args.size();
    }
    if (script) {
        if (spec.name == "env") {
            // -S splits its text into words that go before the remaining operands.
            for (std::size_t j = k; j < self.args.size(); ++j) *script += " " + self.args[j].text;
            scan(*script, ShellDialect::Posix, em.out, depth + 1, em.notes, inner());
        } else {
            run_inline_script(ShellWord{.text = *script}, {{"flock"}}, scope, em, depth + 1);
        }
        return;
    }
    if (k >= self.args.size()) return;
    auto words = words_from(self.args, k);
    // xargs adds the words it reads from its input.
    if (spec.name == "xargs") words.push_back(ShellWord{.dynamic = true});
    // `command`, `builtin`, `exec` and `time` run the command in this shell.
    const bool same_shell = in_list(spec.name, {"command", "builtin", "exec", "time"});
    ShellScope& target = inner_scope ? *inner_scope : same_shell ? scope : inner();
    finish_simple_command(std::move(words), {}, target, em, depth + 1);
}

// --- PowerShell pieces ---

std::optional<std::string> first_quoted_argument(std::string_view inner) {
    std::size_t k = 0;
    while (k < inner.size() && (inner[k] == ' ' || inner[k] == '\t' || inner[k] == '\n' || inner[k] == '\r')) ++k;
    inner.remove_prefix(k);
    if (inner.size() < 2 || (inner[0] != '\'' && inner[0] != '"')) return std::nullopt;
    const auto close = inner.find(inner[0], 1);
    const auto arg = inner.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (arg.empty()) return std::nullopt;
    return std::string(arg);
}

bool is_dotnet_read_method(std::string_view m) {
    return in_list_icase(m, {"OpenRead", "ReadLines", "ReadAllText", "ReadAllLines", "ReadAllBytes"});
}

bool is_dotnet_write_method(std::string_view m) {
    return in_list_icase(m, {"Copy", "Move", "Create", "CreateText", "WriteAllText", "WriteAllLines", "WriteAllBytes",
                             "AppendAllText", "AppendAllLines"});
}

// The pseudo program of a static file call, or none.
std::optional<std::string_view> dotnet_program(std::string_view word, std::size_t& paren) {
    if (word.size() <= 13 || word[0] != '[') return std::nullopt;
    const auto close = word.find("]::", 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto type = word.substr(1, close - 1);
    if (!in_list_icase(type, {"IO.File", "IO.Directory", "System.IO.File", "System.IO.Directory"})) return std::nullopt;
    paren = word.find('(', close + 3);
    if (paren == std::string_view::npos || paren == close + 3 || word.back() != ')') return std::nullopt;
    const auto method = word.substr(close + 3, paren - close - 3);
    if (is_dotnet_read_method(method)) return "__dotnet_read";
    if (text::ascii_iequals(method, "Delete")) return "__dotnet_delete";
    if (is_dotnet_write_method(method)) return "__dotnet_write";
    return std::nullopt;
}

bool is_posix_keyword(std::string_view w) {
    // `if`, `while` and `until` lead into the command they test, like `then` and `do`.
    return in_list(w, {"!", "do", "then", "else", "elif", "if", "while", "until"});
}

std::string join_words(const std::vector<ShellWord>& words, std::size_t from, bool skip_command_flag) {
    std::string joined;
    for (std::size_t k = from; k < words.size(); ++k) {
        if (skip_command_flag && text::ascii_iequals(words[k].text, "-command")) continue;
        if (!joined.empty()) joined += ' ';
        joined += words[k].text;
    }
    return joined;
}

bool is_policy_variable(std::string_view name) { return name.starts_with("BRELK_CODE_"); }

// What builtins that set, export or drop variables do to the script's state.
void apply_variable_builtin(ShellCommand& c, ShellScope& scope) {
    const auto& p = c.program;
    if (p == "unset") {
        bool functions = false;
        for (const auto& a : c.args) {
            if (a.text == "-f") functions = true;
            if (a.text.starts_with('-')) continue;
            if (!functions) scope.vars.insert_or_assign(a.text, ShellScope::Value{});
            c.env_removed.push_back(a);
        }
        return;
    }
    if (in_list(p, {"export", "declare", "typeset", "local", "readonly"})) {
        bool drops_export = false;  // `export -n`, `declare +x`
        for (const auto& a : c.args) {
            if (a.text.starts_with('-') || a.text.starts_with('+')) {
                if ((p == "export" && a.text.starts_with('-') && a.text.find('n') != std::string::npos) ||
                    (a.text.starts_with('+') && a.text.find('x') != std::string::npos))
                    drops_export = true;
                continue;
            }
            if (a.text.find('=') != std::string::npos) {
                set_variable(scope, a);
                c.assignments.push_back(a);
            }
            if (drops_export) {
                ShellWord name = a;
                name.text = std::string(assignment_name(a));
                c.env_removed.push_back(std::move(name));
            } else if (a.dynamic && !is_name(assignment_name(a))) {
                c.env_removed.push_back(a);  // a name only known when it runs
            }
        }
        return;
    }
    if (p == "for" || p == "select") {
        if (!c.args.empty()) mark_unknown(scope, c.args[0].text);
        return;
    }
    if (in_list(p, {"read", "mapfile", "readarray", "getopts"})) {
        for (std::size_t k = 0; k < c.args.size(); ++k) {
            const auto& a = c.args[k].text;
            if (a.starts_with('-')) {
                if (a.size() == 2 && std::string_view("adinNptuCc").find(a[1]) != std::string_view::npos) ++k;
                continue;
            }
            mark_unknown(scope, a);
        }
    }
}

void finish_simple_command(std::vector<ShellWord> raw_words, std::vector<PendingRedirection> raw_redirs,
                           ShellScope& scope, const Emitter& em, int depth) {
    if (raw_words.empty() && raw_redirs.empty()) return;
    const ShellDialect dialect = em.dialect;
    const bool posix = dialect == ShellDialect::Posix;
    std::vector<ShellWord> words;
    std::vector<Redirection> redirs;
    words.reserve(raw_words.size());
    for (auto& w : raw_words) {
        if (posix) resolve_word(std::move(w), scope, words);
        else words.push_back(std::move(w));
    }
    for (auto& r : raw_redirs) {
        std::vector<ShellWord> one;
        resolve_word(std::move(r.word), scope, one);
        for (auto& w : one) redirs.push_back({std::move(w.text), r.write, w.dynamic});
    }

    std::size_t idx = 0;
    std::vector<ShellWord> assignments;
    if (posix) {
        while (idx < words.size()) {
            const auto& w = words[idx];
            const bool plain_assignment = !w.quoted && w.text.find('=') != std::string::npos &&
                                          w.text.find('=') > 0 &&
                                          is_name(std::string_view(w.text).substr(0, w.text.find('=')));
            if (plain_assignment || w.assignment) {
                assignments.push_back(w);
                ++idx;
                continue;
            }
            if (is_posix_keyword(w.text)) {
                ++idx;
                continue;
            }
            break;
        }
    } else {
        if (words.size() >= 3 && words[0].text.starts_with('$') && (words[1].text == "=" || words[1].text == "+=")) {
            if (words[2].quoted) return;
            idx = 2;
        } else {
            while (idx < words.size() && in_list(words[idx].text, {"if", "try", "else", "catch", "elseif", "finally"}))
                ++idx;
        }
    }
    if (idx >= words.size()) {
        // Assignments alone set shell variables for the rest of the script.
        const bool touches_policy = std::any_of(assignments.begin(), assignments.end(), [](const ShellWord& a) {
            return is_policy_variable(assignment_name(a));
        });
        for (const auto& a : assignments) set_variable(scope, a);
        if (!redirs.empty() || touches_policy) {
            ShellCommand c{.redirections = std::move(redirs)};
            if (touches_policy) c.assignments = std::move(assignments);
            emit(std::move(c), scope, em);
        }
        return;
    }
    if (dialect == ShellDialect::PowerShell && words[idx].text == "&" && idx + 1 < words.size()) ++idx;

    const ShellWord& word = words[idx];
    if (dialect == ShellDialect::PowerShell) {
        std::size_t paren = 0;
        if (const auto pseudo = dotnet_program(word.text, paren)) {
            ShellCommand cmd{std::string(*pseudo), word.text, {}, redirs};
            const auto inner = std::string_view(word.text).substr(paren + 1, word.text.size() - paren - 2);
            if (auto arg = first_quoted_argument(inner)) cmd.args.push_back(ShellWord{std::move(*arg), true, false});
            em.out.push_back(std::move(cmd));
            return;
        }
    }

    ShellCommand cmd{program_name(word.text), word.text, words_from(words, idx + 1), std::move(redirs)};
    cmd.program_dynamic = word.dynamic;
    cmd.assignments = std::move(assignments);
    cmd.cwd = scope.cwd;
    cmd.cwd_dynamic = scope.cwd_dynamic;
    const std::string program = cmd.program;
    if (posix) apply_variable_builtin(cmd, scope);
    const std::size_t self = em.out.size();
    em.out.push_back(std::move(cmd));
    auto args = [&]() -> const std::vector<ShellWord>& { return em.out[self].args; };

    if (posix && (program == "cd" || program == "pushd")) {
        apply_cd(args(), scope);
        return;
    }
    if (posix && program == "popd") {
        scope.cwd_dynamic = true;
        return;
    }

    // Shell wrappers: the inline script of `bash -c`, `pwsh -Command`, `cmd /c`.
    std::optional<ShellDialect> inner;
    if (in_list(program, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "busybox"})) inner = ShellDialect::Posix;
    else if (in_list(program, {"pwsh", "powershell"})) inner = ShellDialect::PowerShell;
    else if (program == "cmd") inner = dialect;
    if (inner && *inner == ShellDialect::Posix && program != "cmd") {
        if (program == "busybox") return;
        const auto a = em.out[self].args;
        if (auto s = posix_inline_script(a)) run_inline_script(*s->script, std::move(s->params), scope, em, depth + 1);
        return;
    }
    if (inner && args().size() >= 2) {
        const auto a = em.out[self].args;
        for (std::size_t k = 0; k + 1 < a.size(); ++k) {
            const auto& t = a[k].text;
            bool flag = false;
            if (program == "pwsh" || program == "powershell") flag = in_list_icase(t, {"-c", "-command"});
            else flag = in_list_icase(t, {"/c", "/k"});
            if (flag) {
                ShellScope child = child_shell_scope(scope, {});
                scan(a[k + 1].text, *inner, em.out, depth + 1, em.notes, child);
                break;
            }
        }
        return;
    }

    // `eval` and `Invoke-Expression` run their arguments as a script.
    if (!args().empty() && (program == "eval" || program == "iex" || program == "invoke-expression")) {
        const auto script = join_words(args(), 0, program != "eval");
        scan(script, dialect, em.out, depth + 1, em.notes, scope);
        return;
    }

    if (posix && program == "find") {
        const auto a = em.out[self].args;
        unwrap_find(a, scope, em, depth);
        return;
    }

    // Prefix commands run the command that follows their options.
    if (const auto* spec = wrapper_of(program)) {
        ShellCommand copy = em.out[self];
        unwrap_wrapper(*spec, copy, scope, em, depth);
        em.out[self].env_removed = std::move(copy.env_removed);
        em.out[self].env_cleared = copy.env_cleared;
        em.out[self].assignments = std::move(copy.assignments);
    }
}

void scan(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
          TokenizeNotes* notes, ShellScope& scope) {
    if (text::is_blank(script)) return;
    if (depth > kMaxDepth) {
        if (notes) notes->depth_exceeded = true;
        return;
    }
    Scanner(script, dialect, out, depth, notes, scope).run();
}

}  // namespace

void tokenize(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
              TokenizeNotes* notes) {
    ShellScope scope;
    scan(script, dialect, out, depth, notes, scope);
}

std::string program_name(std::string_view word) {
    auto t = text::trim(word);
    while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
    const auto slash = t.find_last_of("/\\");
    if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
    if (t.size() >= 4) {
        const auto ext = t.substr(t.size() - 4);
        if (text::ascii_iequals(ext, ".exe") || text::ascii_iequals(ext, ".cmd") || text::ascii_iequals(ext, ".bat"))
            t.remove_suffix(4);
    }
    return text::to_lower(t);
}

}  // namespace brelk::policy::shell_tokenizer
