#include "brelk/yaml_events/quick_events.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace brelk::yaml {
namespace {

// Far below max_depth, and deeper than any regular document needs.
constexpr std::size_t quick_depth = 32;
// The parser gives up on a key that does not end within 1024 characters of its start.
constexpr std::size_t longest_key = 512;

constexpr bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_key_start(char c) { return is_alnum(c) || c == '_'; }

bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// Whether each byte is alphanumeric, non-ASCII or in `signs`.
constexpr std::array<bool, 256> byte_set(std::string_view signs) {
    std::array<bool, 256> set{};
    for (int c = 0; c < 256; ++c) set[c] = is_alnum(static_cast<char>(c)) || c >= 0x80;
    for (char c : signs) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// Characters that stand for themselves anywhere after a plain scalar's first one, in block
// and flow context alike.
constexpr auto plain_chars = byte_set("_.-/+()=~$^;<>@%&*!?");
// First characters that no YAML indicator claims ('-' is one when a blank follows).
constexpr auto plain_starts = byte_set("_./(~$+=");

bool is_plain_char(char c) { return plain_chars[static_cast<unsigned char>(c)]; }

bool is_plain_start(char c, char next) {
    if (c == '-') return is_alnum(next) || next == '.';
    return plain_starts[static_cast<unsigned char>(c)];
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 character at text[i] when it is one the parser reads as an
// ordinary printable character: U+00A0 to U+FFFD, less surrogates, U+2028, U+2029 and
// U+FEFF (line breaks and the byte order mark to the parser); 0 otherwise.
std::size_t printable_length(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    const unsigned char lead = b(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!is_continuation(b(1))) return 0;
        const char32_t c = (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
        return c >= 0xA0 ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!is_continuation(b(1)) || !is_continuation(b(2))) return 0;
        const char32_t c =
            (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        const bool ordinary = c >= 0x800 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0x2028 &&
                              c != 0x2029 && c != 0xFEFF && c <= 0xFFFD;
        return ordinary ? 3 : 0;
    }
    return 0;
}

// Line feeds and printable characters, no tab, no blank before a line end. `ascii` tells whether
// every character is a single byte.
bool regular_text(std::string_view text, bool& ascii) {
    ascii = true;
    if (text.empty() || text.back() == ' ') return false;
    char previous = '\n';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            if (previous == ' ') return false;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = printable_length(text, i);
            if (length == 0) return false;
            ascii = false;
            i += length;
            previous = 'x';
            continue;
        } else if (c < 0x20 || c == 0x7F) {
            return false;
        }
        previous = c;
        ++i;
    }
    return true;
}

class QuickScan {
  public:
    explicit QuickScan(std::string_view text) : t_(text) {}

    std::optional<QuickEvents> run() {
        if (t_.size() >= UINT32_MAX || !regular_text(t_, ascii_)) return std::nullopt;
        out_.text = t_;
        out_.records.reserve(t_.size() / 6 + 8);
        emit(EventKind::stream_start, Mark{});
        const auto first = next_line_indent();
        if (!first || *first != 0 || !key_here()) return std::nullopt;
        emit(EventKind::document_start, mark());
        if (!block_mapping(0) || next_line_indent()) return std::nullopt;
        emit(EventKind::document_end, Mark{});
        emit(EventKind::stream_end, Mark{});
        return std::move(out_);
    }

  private:
    std::string_view t_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t depth_ = 0;
    bool ascii_ = true;
    QuickEvents out_;
    // The continuation bytes of the current line before counted_, so that a mark counts only
    // the bytes since the one before it, and a long line costs no more than a short one.
    std::size_t counted_ = 0;
    std::size_t continuations_ = 0;

    char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }
    // The parser counts columns in characters.
    Mark mark() {
        if (!ascii_) {
            if (counted_ < line_start_ || counted_ > i_) {
                counted_ = line_start_;
                continuations_ = 0;
            }
            for (; counted_ < i_; ++counted_)
                continuations_ += is_continuation(static_cast<unsigned char>(t_[counted_]));
        }
        return Mark{line_, i_ - line_start_ + 1 - continuations_};
    }

    void emit(EventKind kind, Mark start) { emit(kind, start, 0, 0, false, false); }

    void emit(EventKind kind, Mark start, std::size_t begin, std::size_t length, bool plain,
              bool owned) {
        out_.records.push_back(QuickEvent{static_cast<std::uint32_t>(start.line),
                                          static_cast<std::uint32_t>(start.column),
                                          static_cast<std::uint32_t>(begin),
                                          static_cast<std::uint32_t>(length), kind, plain, owned});
    }

    // A scalar that is the piece of the text from `begin` to `end`.
    void emit_scalar(std::size_t begin, std::size_t end, bool plain, Mark start) {
        emit(EventKind::scalar, start, begin, end - begin, plain, false);
    }

    // A quoted scalar whose value is the last of the result's own texts.
    void emit_owned_scalar(Mark start) {
        emit(EventKind::scalar, start, out_.texts.size() - 1, 0, false, true);
    }

    bool enter() { return ++depth_ <= quick_depth; }

    void skip_spaces() {
        while (at(i_) == ' ') ++i_;
    }

    // Steps over the line feed ending a line (or stands at the end of the text).
    bool end_of_line() {
        if (i_ == t_.size()) return true;
        if (t_[i_] != '\n') return false;
        ++i_;
        ++line_;
        line_start_ = i_;
        return true;
    }

    // Skips blank and comment lines from the start of a line: the indentation of the next line with
    // content, its start left at i_; nothing at the end of the text.
    std::optional<std::size_t> next_line_indent() {
        for (;;) {
            std::size_t j = i_;
            while (j < t_.size() && t_[j] == ' ') ++j;
            if (j == t_.size()) {
                i_ = j;
                return std::nullopt;
            }
            if (t_[j] == '#') {
                while (j < t_.size() && t_[j] != '\n') ++j;
            } else if (t_[j] != '\n') {
                return j - i_;
            }
            i_ = j;
            end_of_line();
        }
    }

    // Steps over the end of a line after a value: blanks and a comment may come first.
    bool value_line_end() {
        const std::size_t blanks = i_;
        skip_spaces();
        if (at(i_) == '#') {
            if (i_ == blanks) return false;
            while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        }
        return end_of_line();
    }

    bool entry_at(std::size_t k) const { return at(k) == '-' && at(k + 1) == ' '; }

    // The end of a key at i_ followed by ':' and a blank or the line's end, if there is one.
    std::optional<std::size_t> key_end() const {
        if (!is_key_start(at(i_))) return std::nullopt;
        std::size_t j = i_ + 1;
        while (is_key_char(at(j))) ++j;
        if (j - i_ > longest_key || at(j) != ':') return std::nullopt;
        const char after = at(j + 1);
        if (after != ' ' && after != '\n' && after != '\0') return std::nullopt;
        return j;
    }

    bool key_here() const { return key_end().has_value(); }

    // A key and its ':'; i_ is left after the ':'.
    bool key() {
        const auto end = key_end();
        if (!end) return false;
        emit_scalar(i_, *end, true, mark());
        i_ = *end + 1;
        return true;
    }

    // Keys in column `indent`; i_ at the first key, which may follow "- " on its line.
    bool block_mapping(std::size_t indent) {
        if (!enter()) return false;
        emit(EventKind::mapping_start, mark());
        for (;;) {
            if (!key()) return false;
            if (at(i_) == ' ') {
                skip_spaces();
                if (at(i_) == '|') {
                    if (!literal(indent)) return false;
                } else if (!value() || !value_line_end()) {
                    return false;
                }
            } else {
                const Mark empty = mark();
                end_of_line();
                const auto next = next_line_indent();
                if (next && *next > indent) {
                    i_ += *next;
                    if (!nested_block(*next)) return false;
                } else if (next && *next == indent && entry_at(i_ + indent)) {
                    i_ += indent;
                    if (!block_sequence(indent, true)) return false;
                } else {
                    emit_scalar(i_, i_, true, empty);
                }
            }
            const auto next = next_line_indent();
            if (!next || *next < indent) break;
            if (*next > indent) return false;
            i_ += indent;
        }
        emit(EventKind::mapping_end, Mark{});
        --depth_;
        return true;
    }

    // A block collection on the lines below a key, i_ at its first character.
    bool nested_block(std::size_t indent) {
        if (entry_at(i_)) return block_sequence(indent, false);
        if (key_here()) return block_mapping(indent);
        return false;
    }

    // Entries "- " in column `indent`; i_ at the first '-'. An indentless sequence (one in
    // its mapping's own column) ends at the first line in that column that is not an entry.
    bool block_sequence(std::size_t indent, bool indentless) {
        if (!enter()) return false;
        const std::size_t start = out_.records.size();
        emit(EventKind::sequence_start, mark());
        for (;;) {
            ++out_.records[start].length;
            ++i_;
            skip_spaces();
            if (key_here()) {
                if (!block_mapping(i_ - line_start_)) return false;
            } else if (!value() || !value_line_end()) {
                return false;
            }
            const auto next = next_line_indent();
            if (!next || *next < indent) break;
            if (*next > indent) return false;
            if (!entry_at(i_ + indent)) {
                if (indentless) break;
                return false;
            }
            i_ += indent;
        }
        emit(EventKind::sequence_end, Mark{});
        --depth_;
        return true;
    }

    // "|" or "|-" ending its line, then at least one line indented deeper than the
    // mapping's keys in column `indent`; the first of them sets the indentation of the
    // rest. Blank lines are empty; the scalar ends before the first line with content
    // indented less, or at the end of the text. i_ is left at the start of that line.
    bool literal(std::size_t indent) {
        const Mark start = mark();
        ++i_;
        const bool strip = at(i_) == '-';
        if (strip) ++i_;
        if (at(i_) != '\n') return false;
        end_of_line();
        std::size_t leading_breaks = 0;
        while (at(i_) == '\n') {
            ++leading_breaks;
            end_of_line();
        }
        std::size_t column = 0;
        while (at(i_ + column) == ' ') ++column;
        if (i_ + column >= t_.size() || column <= indent) return false;
        std::string& value = out_.texts.emplace_back(leading_breaks, '\n');
        bool broken = false;  // the last content line ended with a line feed
        std::size_t breaks = 0;
        for (;;) {
            // i_ at the start of a line with content, indented at least `column`.
            value.append(breaks, '\n');
            const std::size_t begin = i_ + column;
            std::size_t end = begin;
            while (end < t_.size() && t_[end] != '\n') ++end;
            value.append(t_.substr(begin, end - begin));
            i_ = end;
            broken = end_of_line() && end < t_.size();
            breaks = 1;
            while (at(i_) == '\n') {
                ++breaks;
                end_of_line();
            }
            std::size_t spaces = 0;
            while (spaces < column && at(i_ + spaces) == ' ') ++spaces;
            if (i_ == t_.size() || spaces < column) break;
        }
        if (broken && !strip) value += '\n';
        emit_owned_scalar(start);
        return true;
    }

    // A scalar or a flow collection at i_; what may follow it is the caller's to check.
    bool value() {
        switch (at(i_)) {
            case '{':
                return flow_collection('}');
            case '[':
                return flow_collection(']');
            case '\'':
                return quoted('\'');
            case '"':
                return quoted('"');
            default:
                return plain();
        }
    }

    bool plain() {
        if (!is_plain_start(at(i_), at(i_ + 1))) return false;
        const Mark start = mark();
        const std::size_t begin = i_;
        std::size_t end = i_;
        while (is_plain_char(at(i_)) || at(i_) == ' ') {
            if (at(i_) != ' ') end = i_ + 1;
            ++i_;
        }
        i_ = end;
        emit_scalar(begin, end, true, start);
        return true;
    }

    // A quoted scalar closed on its line. Of the escapes, '' in single quotes and \" \\ \/
    // \t \n \r in double quotes are taken.
    bool quoted(char quote) {
        const Mark start = mark();
        std::string* decoded = nullptr;
        std::size_t piece = i_ + 1;  // the start of the text not yet copied to `decoded`
        const auto take = [&](std::size_t end, char c) {
            if (!decoded) decoded = &out_.texts.emplace_back();
            decoded->append(t_.substr(piece, end - piece));
            decoded->push_back(c);
        };
        std::size_t j = i_ + 1;
        for (;;) {
            if (j >= t_.size() || t_[j] == '\n') return false;
            const char c = t_[j];
            if (c == quote && !(quote == '\'' && at(j + 1) == '\'')) break;
            if (c == '\'' && quote == '\'') {
                take(j, '\'');
                piece = j += 2;
            } else if (c == '\\' && quote == '"') {
                const char escaped = at(j + 1);
                switch (escaped) {
                    case '"':
                    case '\\':
                    case '/':
                        take(j, escaped);
                        break;
                    case 't':
                        take(j, '\t');
                        break;
                    case 'n':
                        take(j, '\n');
                        break;
                    case 'r':
                        take(j, '\r');
                        break;
                    default:
                        return false;
                }
                piece = j += 2;
            } else {
                ++j;
            }
        }
        if (decoded) {
            decoded->append(t_.substr(piece, j - piece));
            emit_owned_scalar(start);
        } else {
            emit_scalar(i_ + 1, j, false, start);
        }
        i_ = j + 1;
        return true;
    }

    // "{k: v, …}" or "[v, …]" on one line; i_ at the opening bracket.
    bool flow_collection(char close) {
        if (!enter()) return false;
        const bool mapping = close == '}';
        const std::size_t start = out_.records.size();
        emit(mapping ? EventKind::mapping_start : EventKind::sequence_start, mark());
        ++i_;
        skip_spaces();
        if (at(i_) != close) {
            for (;;) {
                if (!mapping) ++out_.records[start].length;
                if (mapping) {
                    if (!key() || at(i_) != ' ') return false;
                    skip_spaces();
                }
                if (!value()) return false;
                skip_spaces();
                if (at(i_) == close) break;
                if (at(i_) != ',') return false;
                ++i_;
                skip_spaces();
                if (at(i_) == close) return false;
            }
        }
        ++i_;
        emit(mapping ? EventKind::mapping_end : EventKind::sequence_end, Mark{});
        --depth_;
        return true;
    }
};

}  // namespace

std::optional<QuickEvents> quick_events(std::string_view text) { return QuickScan(text).run(); }

}  // namespace brelk::yaml
