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

bool is_name(std::string_view s) noexcept {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool in_list_icase(std::string_view s, std::initializer_list<std::string_view> list) noexcept {
    return std::any_of(list.begin(), list.end(), [s](std::string_view e) { return text::ascii_iequals(s, e); });
}

bool is_word_end(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '&' || c == ';' || c == '<' || c == '>' ||
           c == '|';
}

void finish_simple_command(std::vector<ShellWord> words, std::vector<Redirection> redirs, ShellDialect dialect,
                           std::vector<ShellCommand>& out, int depth, TokenizeNotes* notes);

class Scanner {
public:
    Scanner(std::string_view s, ShellDialect d, std::vector<ShellCommand>& out, int depth, TokenizeNotes* notes)
        : s_(s), d_(d), out_(out), depth_(depth), notes_(notes) {}

    void run() {
        while (i_ < s_.size()) step();
        finish();
        for (const auto& nested : nested_) tokenize(nested, d_, out_, depth_ + 1, notes_);
    }

private:
    char esc() const noexcept { return d_ == ShellDialect::Posix ? '\\' : '`'; }
    bool posix() const noexcept { return d_ == ShellDialect::Posix; }
    char at(std::size_t k) const noexcept { return k < s_.size() ? s_[k] : '\0'; }

    void finish() {
        finish_simple_command(std::move(words_), std::move(redirs_), d_, out_, depth_, notes_);
        words_.clear();
        redirs_.clear();
    }

    void add_nested(std::string_view inner) {
        if (!text::is_blank(inner)) nested_.emplace_back(inner);
    }

    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }

    void skip_here_doc_bodies() {
        while (!pending_.empty()) {
            const std::string delim = std::move(pending_.front());
            pending_.pop_front();
            while (true) {
                if (i_ >= s_.size()) return;
                auto nl = s_.find('\n', i_);
                if (nl == std::string_view::npos) nl = s_.size();
                std::string_view line = s_.substr(i_, nl - i_);
                while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
                i_ = nl < s_.size() ? nl + 1 : nl;
                if (line == delim) break;
            }
        }
    }

    // At the opening character; returns the inner text and moves past the close.
    std::string_view read_balanced(char open, char close) {
        ++i_;
        const std::size_t start = i_;
        int level = 1;
        enum { None, Single, Double } quote = None;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (quote == Double) {
                if (c == esc()) {
                    i_ += 2;
                    continue;
                }
                if (c == '"') quote = None;
            } else if (quote == Single) {
                if (c == '\'') {
                    if (!posix() && at(i_ + 1) == '\'') {
                        i_ += 2;
                        continue;
                    }
                    quote = None;
                }
            } else if (c == '\'') {
                quote = Single;
            } else if (c == '"') {
                quote = Double;
            } else if (c == open) {
                ++level;
            } else if (c == close) {
                if (level == 1) {
                    const auto inner = s_.substr(start, i_ - start);
                    ++i_;
                    return inner;
                }
                --level;
            }
            ++i_;
        }
        i_ = s_.size();
        return s_.substr(start);
    }

    // At the opening backquote.
    std::string_view read_backquoted() {
        ++i_;
        const std::size_t start = i_;
        while (i_ < s_.size()) {
            if (s_[i_] == '\\') {
                i_ += 2;
                continue;
            }
            if (s_[i_] == '`') {
                const auto inner = s_.substr(start, i_ - start);
                ++i_;
                return inner;
            }
            ++i_;
        }
        i_ = s_.size();
        return s_.substr(start);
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

    std::optional<ShellWord> read_word() {
        skip_blanks();
        if (i_ >= s_.size() || is_word_end(s_[i_])) return std::nullopt;
        if (!posix() && s_[i_] == '@' && (at(i_ + 1) == '\'' || at(i_ + 1) == '"')) return read_here_string();

        ShellWord w;
        bool started_single = false;
        bool other_part = false;
        bool first_part = true;
        bool double_colon = false;
        std::size_t unquoted_prefix = std::string::npos;  // text length when the first quote or escape began
        auto mark_quoted = [&] {
            if (unquoted_prefix == std::string::npos) unquoted_prefix = w.text.size();
        };
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (is_word_end(c)) break;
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
                        ++i_;
                        const auto inner = read_balanced('(', ')');
                        w.text += "$(";
                        w.text += inner;
                        w.text += ')';
                        add_nested(inner);
                    } else if (posix() && d == '`') {
                        const auto inner = read_backquoted();
                        w.text += '`';
                        w.text += inner;
                        w.text += '`';
                        add_nested(inner);
                    } else {
                        w.text += s_[i_++];
                    }
                }
                continue;
            }
            other_part = true;
            if (c == '$' && at(i_ + 1) == '(') {
                mark_quoted();
                ++i_;
                const auto inner = read_balanced('(', ')');
                w.text += "$(";
                w.text += inner;
                w.text += ')';
                add_nested(inner);
            } else if (posix() && c == '`') {
                mark_quoted();
                const auto inner = read_backquoted();
                w.text += '`';
                w.text += inner;
                w.text += '`';
                add_nested(inner);
            } else if (c == esc()) {
                mark_quoted();
                ++i_;
                if (i_ < s_.size()) append_char(w.text);
            } else if (!posix() && c == '(' && double_colon) {
                const auto inner = read_balanced('(', ')');
                w.text += '(';
                w.text += inner;
                w.text += ')';
            } else if (c == '}' && posix() && !w.text.empty()) {
                break;
            } else {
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

    void read_redirection() {
        const char op = s_[i_];
        std::size_t j = i_ + 1;
        bool two = false;
        if (at(j) == '>' || (op == '>' && at(j) == '|')) {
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
            ++j;
            while (j < s_.size() && ((s_[j] >= '0' && s_[j] <= '9') || s_[j] == '-')) ++j;
            i_ = j;
            return;
        }
        i_ = j;
        skip_blanks();
        if (auto w = read_word(); w && !w->text.empty()) redirs_.push_back({std::move(w->text), op == '>'});
    }

    void read_here_doc_start() {
        i_ += 2;
        if (at(i_) == '-') ++i_;
        skip_blanks();
        std::string delim;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '&' || c == ';' || c == '|') break;
            if (c != '\'' && c != '"' && c != '\\') delim += c;
            ++i_;
        }
        if (!delim.empty()) pending_.push_back(std::move(delim));
    }

    void step() {
        const char c = s_[i_];
        if (c == '\n' || c == '\r') {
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
        if (c == esc() && (at(i_ + 1) == '\n' || (at(i_ + 1) == '\r' && at(i_ + 2) == '\n'))) {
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
                skip_blanks();
                if (auto w = read_word(); w && !w->text.empty()) redirs_.push_back({std::move(w->text), true});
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
            if (at(i_) == '|') ++i_;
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
        if (c == '{' && opens_block()) {
            add_nested(read_balanced('{', '}'));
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
    std::size_t i_ = 0;
    std::vector<ShellWord> words_;
    std::vector<Redirection> redirs_;
    std::deque<std::string> pending_;
    std::vector<std::string> nested_;
};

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

void unwrap_script(std::string script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
                   TokenizeNotes* notes) {
    tokenize(script, dialect, out, depth, notes);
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

void finish_simple_command(std::vector<ShellWord> words, std::vector<Redirection> redirs, ShellDialect dialect,
                           std::vector<ShellCommand>& out, int depth, TokenizeNotes* notes) {
    if (words.empty() && redirs.empty()) return;
    std::size_t idx = 0;
    if (dialect == ShellDialect::Posix) {
        while (idx < words.size()) {
            const auto& w = words[idx];
            const bool plain_assignment = !w.quoted && w.text.find('=') != std::string::npos &&
                                          w.text.find('=') > 0 &&
                                          is_name(std::string_view(w.text).substr(0, w.text.find('=')));
            if (plain_assignment || w.assignment || is_posix_keyword(w.text)) {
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
        if (!redirs.empty()) out.push_back(ShellCommand{{}, {}, {}, std::move(redirs)});
        return;
    }
    if (dialect == ShellDialect::PowerShell && words[idx].text == "&" && idx + 1 < words.size()) ++idx;

    const std::string& word = words[idx].text;
    if (dialect == ShellDialect::PowerShell) {
        std::size_t paren = 0;
        if (const auto pseudo = dotnet_program(word, paren)) {
            ShellCommand cmd{std::string(*pseudo), word, {}, redirs};
            const auto inner = std::string_view(word).substr(paren + 1, word.size() - paren - 2);
            if (auto arg = first_quoted_argument(inner)) cmd.args.push_back(ShellWord{std::move(*arg), true, false});
            out.push_back(std::move(cmd));
            return;
        }
    }

    ShellCommand cmd{program_name(word), word,
                     std::vector<ShellWord>(words.begin() + static_cast<std::ptrdiff_t>(idx) + 1, words.end()),
                     std::move(redirs)};
    const std::string program = cmd.program;
    const std::vector<ShellWord> args = cmd.args;
    out.push_back(std::move(cmd));

    // Shell wrappers: the inline script of `bash -c`, `pwsh -Command`, `cmd /c`.
    std::optional<ShellDialect> inner;
    if (in_list(program, {"sh", "bash", "zsh", "dash"})) inner = ShellDialect::Posix;
    else if (in_list(program, {"pwsh", "powershell"})) inner = ShellDialect::PowerShell;
    else if (program == "cmd") inner = dialect;
    if (inner && args.size() >= 2) {
        for (std::size_t k = 0; k + 1 < args.size(); ++k) {
            const auto& a = args[k].text;
            bool flag = false;
            if (program == "pwsh" || program == "powershell") flag = in_list_icase(a, {"-c", "-command"});
            else if (program == "cmd") flag = in_list_icase(a, {"/c", "/k"});
            else flag = a == "-c" || (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('c') != std::string::npos);
            if (flag) {
                unwrap_script(args[k + 1].text, *inner, out, depth + 1, notes);
                break;
            }
        }
        return;
    }

    // `eval` and `Invoke-Expression` run their arguments as a script.
    if (!args.empty() && (program == "eval" || program == "iex" || program == "invoke-expression")) {
        unwrap_script(join_words(args, 0, program != "eval"), dialect, out, depth + 1, notes);
        return;
    }

    // Prefix commands run the command that follows their options.
    if (in_list(program, {"env", "sudo", "time", "exec", "nohup", "xargs", "command", "builtin"})) {
        std::size_t k = 0;
        while (k < args.size()) {
            const auto& a = args[k];
            if (a.text == "--") {
                ++k;
                break;
            }
            if (program == "env" && ((!a.quoted && a.text.find('=') != std::string::npos) || a.assignment)) {
                ++k;
                continue;
            }
            if (a.text.empty()) break;
            if (a.text[0] == '-') {
                const bool takes_value =
                    (program == "sudo" && in_list(a.text, {"-u", "-g", "-C", "-h", "-p", "-T", "-D"})) ||
                    (program == "xargs" && in_list(a.text, {"-I", "-n", "-P", "-L", "-d", "-E"}));
                k += takes_value ? 2 : 1;
                continue;
            }
            break;
        }
        if (k < args.size())
            finish_simple_command(std::vector<ShellWord>(args.begin() + static_cast<std::ptrdiff_t>(k), args.end()), {},
                                  dialect, out, depth + 1, notes);
    }
}

}  // namespace

void tokenize(std::string_view script, ShellDialect dialect, std::vector<ShellCommand>& out, int depth,
              TokenizeNotes* notes) {
    if (text::is_blank(script)) return;
    if (depth > kMaxDepth) {
        if (notes) notes->depth_exceeded = true;
        return;
    }
    Scanner(script, dialect, out, depth, notes).run();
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
