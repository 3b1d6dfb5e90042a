// Bash's brace expansion of a word, as the scanner reads it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "brelk/policy/shell_tokenizer.hpp"
#include "shell_scan.hpp"

namespace brelk::policy::shell_tokenizer::detail {

// Bash's brace expansion of one word: `{rm,-rf,~}` gives `rm`, `-rf` and `~`,
// `a{b,c}d` gives `abd` and `acd`, `{1..3}` gives `1`, `2` and `3`. Only the
// unquoted `{`, `,` and `}` of the word (their offsets in `marks`) take part.
class BraceExpander {
  public:
    // More words than this are not followed one by one.
    static constexpr std::size_t kMaxWords = 256;
    // A numeric sequence of more values than this stands for the class of whole numbers.
    static constexpr std::size_t kMaxCounted = 64;

    BraceExpander(const ShellWord& word, const std::vector<std::uint32_t>& marks)
        : w_(word), marks_(marks) {}

    // None when the word holds no brace expression, or when it gives too many words.
    std::optional<std::vector<ShellWord>> run() {
        std::vector<Parts> parts;
        if (!expand(0, w_.text.size(), parts)) {
            overflow_ = true;
            return std::nullopt;
        }
        if (parts.size() == 1 && parts[0].size() == 1 && !parts[0][0].literal &&
            parts[0][0].from == 0 && parts[0][0].to == w_.text.size())
            return std::nullopt;
        std::vector<ShellWord> out;
        for (const auto& p : parts) {
            ShellWord w{.quoted = w_.quoted, .literal = w_.literal, .dynamic = w_.dynamic};
            for (const auto& piece : p) {
                if (piece.literal) {
                    w.text += piece.text;
                    w.pattern = w.pattern || piece.digits;
                    continue;
                }
                for (const auto& e : w_.expansions)
                    if (e.start >= piece.from && e.start + e.length <= piece.to)
                        w.expansions.push_back(
                            {static_cast<std::uint32_t>(w.text.size() + e.start - piece.from),
                             e.length, e.quoted});
                w.text.append(w_.text, piece.from, piece.to - piece.from);
            }
            // An empty word that nothing quoted is dropped, as Bash drops it.
            if (!w.text.empty() || w.quoted) out.push_back(std::move(w));
        }
        return out;
    }

  private:
    struct Piece {
        std::size_t from = 0;
        std::size_t to = 0;
        bool literal = false;  // made by a sequence: `text` instead of a slice of the word
        std::string text;
        bool digits = false;  // `text` is the class of whole numbers a long sequence gives
    };
    using Parts = std::vector<Piece>;

    bool is_mark(std::size_t k) const {
        return std::binary_search(marks_.begin(), marks_.end(), k);
    }
    char at(std::size_t k) const { return w_.text[k]; }

    bool expand(std::size_t b, std::size_t e, std::vector<Parts>& out) {
        for (std::size_t i = b; i < e; ++i) {
            if (!is_mark(i) || at(i) != '{') continue;
            int depth = 0;
            std::vector<std::size_t> commas;
            std::size_t close = std::string::npos;
            for (std::size_t j = i + 1; j < e && close == std::string::npos; ++j) {
                if (!is_mark(j)) continue;
                if (at(j) == '{')
                    ++depth;
                else if (at(j) == '}' && depth == 0)
                    close = j;
                else if (at(j) == '}')
                    --depth;
                else if (at(j) == ',' && depth == 0)
                    commas.push_back(j);
            }
            if (close == std::string::npos) continue;
            std::vector<Parts> alternatives;
            if (!commas.empty()) {
                commas.push_back(close);
                std::size_t from = i + 1;
                for (const auto c : commas) {
                    if (!expand(from, c, alternatives)) return false;
                    from = c + 1;
                }
            } else if (!sequence(i + 1, close, alternatives)) {
                if (overflow_) return false;
                continue;  // `{a}` stays as written; a later brace may still expand
            }
            if (alternatives.empty()) continue;
            std::vector<Parts> rest;
            if (!expand(close + 1, e, rest)) return false;
            for (const auto& a : alternatives) {
                for (const auto& r : rest) {
                    Parts p;
                    if (i > b) p.push_back(Piece{b, i});
                    p.insert(p.end(), a.begin(), a.end());
                    p.insert(p.end(), r.begin(), r.end());
                    out.push_back(std::move(p));
                    if (out.size() > kMaxWords) return false;
                }
            }
            return true;
        }
        out.push_back(Parts{Piece{b, e}});
        return out.size() <= kMaxWords;
    }

    static std::optional<long> number(std::string_view t) {
        if (t.starts_with('+')) t.remove_prefix(1);
        long v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc{} || end != t.data() + t.size() || t.empty()) return std::nullopt;
        return v;
    }

    // `{1..5}`, `{05..10..5}`, `{a..e}`.
    bool sequence(std::size_t b, std::size_t e, std::vector<Parts>& out) {
        const auto inner = std::string_view(w_.text).substr(b, e - b);
        const auto dots = inner.find("..");
        if (dots == std::string_view::npos) return false;
        const auto first = inner.substr(0, dots);
        auto last = inner.substr(dots + 2);
        long step = 1;
        if (const auto more = last.find(".."); more != std::string_view::npos) {
            const auto s = number(last.substr(more + 2));
            if (!s) return false;
            step = *s == 0 ? 1 : (*s < 0 ? -*s : *s);
            last = last.substr(0, more);
        }
        auto emit = [&](std::string t) {
            out.push_back(Parts{Piece{0, 0, true, std::move(t)}});
            if (out.size() > kMaxWords) overflow_ = true;
            return !overflow_;
        };
        const auto x = number(first), y = number(last);
        if (x && y && std::min(*x, *y) >= 0 &&
            (std::max(*x, *y) - std::min(*x, *y)) / step >= static_cast<long>(kMaxCounted)) {
            // Too many to follow one by one: whole numbers, which name no other folder.
            out.push_back(Parts{Piece{0, 0, true, std::string(kDigitsPattern), true}});
            return true;
        }
        if (x && y) {
            auto padded = [](std::string_view t) {
                if (t.starts_with('-') || t.starts_with('+')) t.remove_prefix(1);
                return t.size() > 1 && t[0] == '0';
            };
            const std::size_t width =
                padded(first) || padded(last) ? std::max(first.size(), last.size()) : 0;
            for (long v = *x;; v += *x <= *y ? step : -step) {
                if ((*x <= *y && v > *y) || (*x > *y && v < *y)) break;
                std::string t = std::to_string(v < 0 ? -v : v);
                while (t.size() + (v < 0 ? 1 : 0) < width) t.insert(t.begin(), '0');
                if (v < 0) t.insert(t.begin(), '-');
                if (!emit(std::move(t))) return false;
            }
            return true;
        }
        auto letter = [](std::string_view t) {
            return t.size() == 1 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
        };
        if (!letter(first) || !letter(last)) return false;
        const int a = first[0], z = last[0];
        for (int c = a;; c += a <= z ? static_cast<int>(step) : -static_cast<int>(step)) {
            if ((a <= z && c > z) || (a > z && c < z)) break;
            if (!emit(std::string(1, static_cast<char>(c)))) return false;
        }
        return true;
    }

    const ShellWord& w_;
    const std::vector<std::uint32_t>& marks_;
    bool overflow_ = false;

  public:
    bool overflowed() const { return overflow_; }
};

}  // namespace brelk::policy::shell_tokenizer::detail
