#include "lone_surrogates.hpp"

#include <cstdint>

namespace brelk::providers::chat_completions::detail {

namespace {

// A marker is the noncharacter U+FDD0 followed by the private-use character U+E000 plus the
// surrogate's offset from U+D800 (0 to 0x7FF).
constexpr std::string_view kMarkLead = "\xEF\xB7\x90";  // U+FDD0

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_hex4(std::string& out, std::uint32_t v) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
}

// The three bytes of a surrogate's generalized UTF-8 form.
void append_surrogate(std::string& out, std::uint32_t u) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
}

// The surrogate whose three bytes start at i, if any.
std::optional<std::uint32_t> surrogate_at(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return std::nullopt;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

void append_code_point(std::string& out, std::uint32_t cp) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

std::string unmarked(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto at = s.find(kMarkLead, i);
        if (at == std::string_view::npos || at + 6 > s.size()) break;
        const auto b0 = static_cast<unsigned char>(s[at + 3]);
        const auto b1 = static_cast<unsigned char>(s[at + 4]);
        const auto b2 = static_cast<unsigned char>(s[at + 5]);
        // U+E000..U+E7FF: EE 80..9F 80..BF.
        if (b0 != 0xEE || b1 < 0x80 || b1 > 0x9F || (b2 & 0xC0) != 0x80) {
            out.append(s.substr(i, at + 3 - i));
            i = at + 3;
            continue;
        }
        out.append(s.substr(i, at - i));
        const std::uint32_t offset = ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        append_surrogate(out, 0xD800 + offset);
        i = at + 6;
    }
    out.append(s.substr(i));
    return out;
}

}  // namespace

std::optional<std::string> mark_lone_surrogates(std::string_view payload) {
    std::string out;
    bool changed = false;
    bool in_string = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 >= payload.size()) break;
        if (payload[i + 1] != 'u') {
            ++i;  // a two-character escape
            continue;
        }
        const auto unit = hex4(payload, i + 2);
        if (!unit) continue;  // the parser will refuse it
        std::size_t end = i + 6;
        bool lone = false;
        if (is_high(*unit)) {
            const bool paired = end + 6 <= payload.size() && payload[end] == '\\' &&
                                payload[end + 1] == 'u' && hex4(payload, end + 2) &&
                                is_low(*hex4(payload, end + 2));
            if (paired) {
                end += 6;
            } else {
                lone = true;
            }
        } else if (is_low(*unit)) {
            lone = true;
        }
        if (lone) {
            out.append(payload.substr(copied, i - copied));
            out += "\\uFDD0\\u";
            append_hex4(out, 0xE000 + (*unit - 0xD800));
            copied = end;
            changed = true;
        }
        i = end - 1;
    }
    if (!changed) return std::nullopt;
    out.append(payload.substr(copied));
    return out;
}

void unmark_lone_surrogates(nlohmann::json& value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (s.find(kMarkLead) != std::string::npos) s = unmarked(s);
    } else if (value.is_array()) {
        for (auto& element : value) unmark_lone_surrogates(element);
    } else if (value.is_object()) {
        nlohmann::json rebuilt = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            unmark_lone_surrogates(it.value());
            const std::string& key = it.key();
            rebuilt[key.find(kMarkLead) != std::string::npos ? unmarked(key) : key] =
                std::move(it.value());
        }
        value = std::move(rebuilt);
    }
}

bool ends_with_high_surrogate(std::string_view text) {
    if (text.size() < 3) return false;
    const auto u = surrogate_at(text, text.size() - 3);
    return u && is_high(*u);
}

void append_joined(std::string& text, std::string_view delta) {
    if (ends_with_high_surrogate(text)) {
        if (const auto low = surrogate_at(delta, 0); low && is_low(*low)) {
            const auto high = *surrogate_at(text, text.size() - 3);
            text.resize(text.size() - 3);
            append_code_point(text, 0x10000 + ((high - 0xD800) << 10) + (*low - 0xDC00));
            delta.remove_prefix(3);
        }
    }
    text.append(delta);
}

std::string finished_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (surrogate_at(text, i)) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

void finish_strings(nlohmann::json& value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (s.find('\xED') != std::string::npos) s = finished_text(s);
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) finish_strings(element);
    }
}

}  // namespace brelk::providers::chat_completions::detail
