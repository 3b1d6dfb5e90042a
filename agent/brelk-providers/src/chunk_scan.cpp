/*
 * Reads one streamed chat chunk in a single forward pass and stores the text members and flags it
 * finds in the caller's FastChunk. scan_chunk hands the first element of choices to scan_choice,
 * which hands its delta to scan_delta, and all three move the same Scanner along the payload.
 * Members of no interest are still checked as JSON on the way past. A false from a nested call
 * goes straight up, and the output may then be partly filled. Stored views can point into the
 * payload, so the payload must outlive them.
 */
#include "chunk_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/text.hpp"

namespace brelk::providers::chat_completions::detail {

namespace {

// The first index from `i` of a byte that ends a plain run inside a JSON string: a quote,
// a backslash, a control character or a non-ASCII byte. Eight bytes at a time.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
    // Multiplying kOnes by a byte copies that byte into all eight lanes of a word; kHigh picks out
    // the top bit of each lane.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto plain = [](unsigned char c) {
        return c != '"' && c != '\\' && c >= 0x20 && c < 0x80;
    };
    // Keys and short values end within a few bytes: look at those one by one.
    for (const std::size_t first = std::min(s.size(), i + 8); i < first; ++i) {
        if (!plain(static_cast<unsigned char>(s[i]))) return i;
    }
    // Nonzero exactly when some byte of v is zero. A borrow can also mark a lane above the zero
    // one, so the result tells that there is a match but not where.
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w = 0;
        // memcpy because the address need not be aligned. Byte order does not matter, since the
        // tests below only ask whether a stopping byte is present.
        std::memcpy(&w, s.data() + i, 8);
        // XOR with a repeated quote turns a quote into 0x22 ^ 0x22 = 0, which has_zero then finds;
        // a backslash works the same way. Taking 0x20 from each lane finds the control characters.
        const bool stop = (w & kHigh) != 0 || ((w - kOnes * 0x20) & ~w & kHigh) != 0 ||
                          has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
        // The loop below walks this word again to find the exact byte. It also covers a tail
        // shorter than eight bytes.
        if (stop) break;
    }
    while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// A cursor over the payload. i_ must never pass the end, because substr throws on a start beyond
// it. A failed peek or eat skips only whitespace, but other failures can stop midway through a
// value, so callers give up instead of trying another reading.
class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) {}

    void ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool peek(char c) {
        ws();
        return i_ < s_.size() && s_[i_] == c;
    }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i_;
        return true;
    }
    bool at_end() {
        ws();
        return i_ == s_.size();
    }

    // Reads a string into out (decoded); false on any fault.
    bool string(std::string* out) {
        if (!eat('"')) return false;
        while (true) {
            // Each round appends a plain run in one piece, then deals with the one byte that ended
            // it: closing quote, control character, UTF-8 sequence or escape.
            const std::size_t start = i_;
            i_ = plain_run_end(s_, i_);
            if (out != nullptr) out->append(s_.data() + start, i_ - start);
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n = common::text::utf8_sequence_length(s_, i_);
                if (n == 0) return false;
                if (out != nullptr) out->append(s_.data() + i_, n);
                i_ += n;
                continue;
            }
            // Escape.
            std::string skipped;
            // A string that is only skipped still has its escapes checked; the decoded text goes
            // to a throwaway buffer.
            const auto next = common::json::decode_escape(s_, i_, out != nullptr ? *out : skipped);
            if (!next) return false;
            i_ = *next;
        }
    }

    bool number() {
        ws();
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return false;
        // No digit may follow a leading 0. For 01 the scan stops at the 1, and the caller then
        // fails to find a comma or a closing bracket.
        if (s_[i_] == '0') {
            ++i_;
        } else if (s_[i_] >= '1' && s_[i_] <= '9') {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        } else {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        return i_ > start;
    }

    bool literal(std::string_view word) {
        ws();
        // Only the word itself is matched: in truex the x is left over, and the caller's next
        // expected token fails on it.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Validates and skips any value.
    bool skip(int depth = 0) {
        // Bounds the recursion, so deeply nested input is refused before it can use up the stack.
        if (depth > 64) return false;
        ws();
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '"':
                return string(nullptr);
            case '{': {
                ++i_;
                if (eat('}')) return true;
                do {
                    // A comma must be followed by another member, so the trailing comma in
                    // {"a":1,} fails here when string finds no quote.
                    if (!string(nullptr) || !eat(':') || !skip(depth + 1)) return false;
                } while (eat(','));
                return eat('}');
            }
            case '[': {
                ++i_;
                if (eat(']')) return true;
                do {
                    if (!skip(depth + 1)) return false;
                } while (eat(','));
                return eat(']');
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    // A string as a view into the payload when it has no escapes, else decoded into storage.
    bool text(std::string_view& out, std::string& storage) {
        if (!peek('"')) return false;
        const std::size_t open = i_;
        // For "stop" with its opening quote at 0, the run ends at k = 5 and the view is the 4
        // bytes from index 1.
        const std::size_t k = plain_run_end(s_, i_ + 1);
        if (k < s_.size() && s_[k] == '"') {
            out = s_.substr(open + 1, k - open - 1);
            i_ = k + 1;
            return true;
        }
        // i_ still stands at the opening quote, so string reads the value again from its start.
        // Text with non-ASCII bytes comes this way too, even without escapes.
        storage.clear();
        if (!string(&storage)) return false;
        out = storage;
        return true;
    }

    // Reads a string value, or skips a value of another type (out left alone).
    bool text_or_skip(FastText& out) {
        if (peek('"')) {
            std::string_view v;
            if (!text(v, out.decoded)) return false;
            out.view = v;
            return true;
        }
        return skip(1);
    }

    bool is_null() {
        ws();
        // Only a look ahead. Callers still skip the value, which moves past it.
        return s_.substr(i_, 4) == "null";
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view s_;
    std::size_t i_ = 0;
};

using namespace std::string_view_literals;
// Keys that may not repeat. A stored key belongs in its table: with "content":"a","content":null
// the second value would leave the "a" in place, where the full parser keeps the null.
constexpr std::array kDeltaKeys = {"role"sv, "content"sv, "refusal"sv, "reasoning"sv,
                                   "reasoning_content"sv};
constexpr std::array kChoiceKeys = {"finish_reason"sv, "delta"sv, "error"sv};
constexpr std::array kChunkKeys = {"model"sv, "choices"sv, "error"sv, "usage"sv};

// Keys that repeat inside one object go to the full parser, which keeps the last of them.
struct SeenKeys {
    // Eight slots are more than the longest key table needs. The names are views, so callers pass
    // the table's constant and not the key just read, whose storage is reused for the next key.
    std::string_view names[8];
    std::size_t count = 0;
    bool first(std::string_view key) {
        for (std::size_t k = 0; k < count; ++k) {
            if (names[k] == key) return false;
        }
        if (count < 8) names[count++] = key;
        return true;
    }
};

bool scan_delta(Scanner& sc, FastChunk& out) {
    std::string key_storage;
    if (!sc.eat('{')) return false;
    // Set before the members are read, so an empty delta still differs from an absent one.
    out.has_delta = true;
    if (sc.eat('}')) return true;
    SeenKeys seen;
    do {
        std::string_view key;
        if (!sc.text(key, key_storage) || !sc.eat(':')) return false;
        for (std::string_view k : kDeltaKeys) {
            if (key == k && !seen.first(k)) return false;
        }
        if (key == "role") {
            if (!sc.text_or_skip(out.role)) return false;
        } else if (key == "content") {
            if (!sc.text_or_skip(out.content)) return false;
        } else if (key == "refusal") {
            if (!sc.text_or_skip(out.refusal)) return false;
        } else if (key == "reasoning") {
            if (!sc.text_or_skip(out.reasoning)) return false;
        } else if (key == "reasoning_content") {
            if (!sc.text_or_skip(out.reasoning_content)) return false;
        } else if (key == "tool_calls" || key == "reasoning_details") {
            return false;  // assembled by the full reader
        } else if (!sc.skip(2)) {
            return false;
        }
    } while (sc.eat(','));
    return sc.eat('}');
}

bool scan_choice(Scanner& sc, FastChunk& out) {
    std::string key_storage;
    if (!sc.eat('{')) return false;
    out.has_choice = true;
    if (sc.eat('}')) return true;
    SeenKeys seen;
    do {
        std::string_view key;
        if (!sc.text(key, key_storage) || !sc.eat(':')) return false;
        for (std::string_view k : kChoiceKeys) {
            if (key == k && !seen.first(k)) return false;
        }
        if (key == "finish_reason") {
            if (!sc.text_or_skip(out.finish_reason)) return false;
        } else if (key == "delta") {
            if (!sc.peek('{')) return false;  // an unusual delta goes to the full reader
            if (out.has_delta || !scan_delta(sc, out)) return false;
        } else if (key == "message" || key == "error") {
            // A null error counts as no error. In a do-while, continue goes to the comma test, so
            // the scan carries on with the next member.
            if (key == "error" && sc.is_null()) {
                if (!sc.skip(1)) return false;
                continue;
            }
            return false;
        } else if (!sc.skip(1)) {
            return false;
        }
    } while (sc.eat(','));
    return sc.eat('}');
}

}  // namespace

// out must be fresh: a has_choice left over from an earlier chunk makes choices fail, and old
// views would stay for members this chunk lacks.
bool scan_chunk(std::string_view payload, FastChunk& out) {
    Scanner sc(payload);
    std::string key_storage;
    if (!sc.eat('{')) return false;
    if (!sc.eat('}')) {
        SeenKeys seen;
        do {
            std::string_view key;
            if (!sc.text(key, key_storage) || !sc.eat(':')) return false;
            for (std::string_view k : kChunkKeys) {
                if (key == k && !seen.first(k)) return false;
            }
            if (key == "model") {
                if (!sc.text_or_skip(out.model)) return false;
            } else if (key == "choices") {
                if (out.has_choice) return false;
                if (sc.peek('[')) {
                    sc.eat('[');
                    if (!sc.eat(']')) {
                        if (sc.peek('{')) {
                            if (!scan_choice(sc, out)) return false;
                        } else if (!sc.skip(1)) {
                            return false;
                        }
                        // Choices after the first are checked as JSON and dropped.
                        while (sc.eat(',')) {
                            if (!sc.skip(1)) return false;
                        }
                        if (!sc.eat(']')) return false;
                    }
                } else if (!sc.skip(1)) {
                    return false;
                }
            } else if (key == "error" || key == "usage") {
                if (!sc.is_null()) return false;
                if (!sc.skip(1)) return false;
            } else if (!sc.skip(1)) {
                return false;
            }
        } while (sc.eat(','));
        if (!sc.eat('}')) return false;
    }
    // Anything but whitespace after the closing brace refuses the chunk.
    if (!sc.at_end()) return false;
    return true;
}

}  // namespace brelk::providers::chat_completions::detail
