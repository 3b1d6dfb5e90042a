// Where the quoted and nested pieces of shell text end, and Bash's `$'...'` escapes.
#include <string>
#include <string_view>

#include "brelk/contracts/text.hpp"
#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {
namespace text = contracts::text;

// Index of the `close` that balances the `open` at `at`, quote-aware; npos
// when the text ends first.
std::size_t balanced_end(std::string_view s, std::size_t at, char open, char close, bool posix) {
    const char esc = posix ? '\\' : '`';
    int level = 1;
    enum { None, Single, Double } quote = None;
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == Double) {
            if (c == esc)
                ++i;
            else if (c == '"')
                quote = None;
        } else if (quote == Single) {
            if (c == '\'') {
                if (!posix && i + 1 < s.size() && s[i + 1] == '\'')
                    ++i;
                else
                    quote = None;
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
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '`')
            return i;
    }
    return std::string_view::npos;
}

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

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
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'e':
            case 'E':
                out += '\x1b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case 'c':
                if (i < s.size()) out += static_cast<char>(s[i++] & 0x1F);
                break;
            case 'x':
            case 'u':
            case 'U': {
                const int max = d == 'x' ? 2 : d == 'u' ? 4 : 8;
                char32_t v = 0;
                int n = 0;
                while (n < max && i < s.size() && hex_value(s[i]) >= 0)
                    v = v * 16 + static_cast<char32_t>(hex_value(s[i++])), ++n;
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
                    for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
                        v = v * 8 + (s[i++] - '0');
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

}  // namespace brelk::policy::shell_tokenizer::detail
