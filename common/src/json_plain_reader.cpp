#include "brelk/common/detail/json_plain_reader.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/text.hpp"

namespace brelk::common::json::detail {

namespace {

using Json = nlohmann::json;

// Deeper documents go to nlohmann, whose parser keeps no call stack.
constexpr int kMaxDepth = 256;
// 18 digits always fit a 64-bit integer.
constexpr int kMaxDigits = 18;

class PlainReader {
  public:
    explicit PlainReader(std::string_view text)
        : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Json> document() {
        Json value;
        skip_space();
        if (!read_value(value, 0)) return std::nullopt;
        skip_space();
        if (at_ != end_) return std::nullopt;
        return value;
    }

  private:
    void skip_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::memcmp(at_, word.data(), word.size()) != 0)
            return false;
        at_ += word.size();
        return true;
    }

    bool read_value(Json& out, int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{':
                return read_object(out, depth + 1);
            case '[':
                return read_array(out, depth + 1);
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                return read_integer(out);
        }
    }

    // Steps over a collection's opening bracket and the blanks after it; true when `close`
    // follows at once (the collection is empty and read).
    bool opened_empty(char close) {
        ++at_;
        skip_space();
        if (at_ == end_ || *at_ != close) return false;
        ++at_;
        return true;
    }

    enum class After { more, closed, malformed };

    // After a collection's entry: a comma (and the blanks after it) means another entry,
    // `close` ends the collection.
    After after_entry(char close) {
        skip_space();
        if (at_ == end_) return After::malformed;
        if (*at_ == close) {
            ++at_;
            return After::closed;
        }
        if (*at_ != ',') return After::malformed;
        ++at_;
        skip_space();
        return After::more;
    }

    bool read_object(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = Json::object();
        if (opened_empty('}')) return true;
        for (;;) {
            if (at_ == end_ || *at_ != '"') return false;
            std::string key;
            if (!read_string(key)) return false;
            skip_space();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            skip_space();
            Json value;
            if (!read_value(value, depth)) return false;
            // A repeated name keeps its last value, as nlohmann's parser does.
            out[std::move(key)] = std::move(value);
            if (const After after = after_entry('}'); after != After::more)
                return after == After::closed;
        }
    }

    bool read_array(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = Json::array();
        if (opened_empty(']')) return true;
        for (;;) {
            Json value;
            if (!read_value(value, depth)) return false;
            out.push_back(std::move(value));
            if (const After after = after_entry(']'); after != After::more)
                return after == After::closed;
        }
    }

    // -?(0|[1-9][0-9]*) of at most kMaxDigits digits, not followed by a fraction or
    // an exponent: a signed integer when negative, an unsigned one otherwise.
    bool read_integer(Json& out) {
        const bool negative = *at_ == '-';
        if (negative) ++at_;
        const char* const first = at_;
        std::uint64_t value = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(*at_ - '0');
            ++at_;
        }
        const auto digits = at_ - first;
        if (digits == 0 || digits > kMaxDigits || (*first == '0' && digits > 1)) return false;
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        if (negative) {
            out = -static_cast<std::int64_t>(value);
        } else {
            out = value;
        }
        return true;
    }

    // After the backslash: one escape, appended decoded.
    bool read_escape(std::string& out) {
        const char* const backslash = at_ - 1;
        const auto next = decode_escape(
            std::string_view(backslash, static_cast<std::size_t>(end_ - backslash)), 0, out);
        if (!next) return false;
        at_ = backslash + *next;
        return true;
    }

    // A string from its opening quote: plain runs are appended whole.
    bool read_string(std::string& out) {
        ++at_;  // '"'
        for (;;) {
            const char* const run = at_;
            while (at_ != end_) {
                const auto c = static_cast<unsigned char>(*at_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c >= 0x80) {
                    const std::size_t size = text::utf8_sequence_length(
                        std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
                    if (size == 0) return false;
                    at_ += size;
                } else {
                    ++at_;
                }
            }
            out.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            const char c = *at_++;
            if (c == '"') return true;
            if (c != '\\' || !read_escape(out))
                return false;  // a control character or a bad escape
        }
    }

    const char* at_;
    const char* const end_;
};

}  // namespace

std::optional<Json> read_plain(std::string_view text) { return PlainReader(text).document(); }

}  // namespace brelk::common::json::detail
