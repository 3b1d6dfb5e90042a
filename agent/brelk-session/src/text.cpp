#include "text.hpp"

namespace brelk::session::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a well-formed sequence at the start of bytes, 0 when ill-formed,
// or the negative count of bytes seen when the sequence is cut short.
int sequence_length(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
        const auto b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return need + 1;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else if (n < 0) {
            // A truncated sequence at the very end counts as one bad sequence.
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        } else {
            out.append(kReplacement);
            ++i;
        }
    }
    return out;
}

std::size_t incomplete_tail(std::string_view bytes) {
    // A UTF-8 sequence is at most four bytes: look at the last three lead positions.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto start = bytes.size() - back;
        const auto b = static_cast<unsigned char>(bytes[start]);
        if (b < 0x80) return 0;
        if (b >= 0xC0) {
            const int n = sequence_length(bytes.substr(start));
            return n < 0 ? back : 0;
        }
    }
    return 0;
}

std::string Utf8Stream::feed(std::string_view block) {
    std::string joined = std::move(carry_);
    joined.append(block);
    const auto tail = incomplete_tail(joined);
    carry_ = joined.substr(joined.size() - tail);
    joined.resize(joined.size() - tail);
    return to_valid_utf8(joined);
}

std::string Utf8Stream::finish() {
    std::string rest = std::move(carry_);
    carry_.clear();
    return to_valid_utf8(rest);
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string utf16_prefix(std::string_view utf8, std::size_t max_units) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        const std::size_t w = b >= 0xF0 ? 2 : 1;
        if (units + w > max_units) break;
        units += w;
        i += len;
    }
    return std::string(utf8.substr(0, i));
}

}  // namespace brelk::session::text
