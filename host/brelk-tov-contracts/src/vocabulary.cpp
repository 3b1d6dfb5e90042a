/*
 * Turns loose text into canonical forms: vocabulary lookups, a hash key, layered variables,
 * trigger patterns and trimmed output lines. The functions keep no state and do not call each
 * other, so they can be used in any order.
 */
#include "brelk/tov_contracts/vocabulary.hpp"

#include <algorithm>

#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/platform/hash.hpp"

namespace brelk::tov::local {
namespace text = common::text;

std::vector<std::string> effort_levels(std::string_view provider) {
    // Case is ignored, and a name outside this list, even an empty one, gets the full preset list.
    for (const auto none : {"gigachat", "anthropic", "codex", "ollama-cloud"})
        if (text::iequals_ascii(provider, none)) return {};
    const auto& levels = contracts::presets::effort_levels;
    return {std::begin(levels), std::end(levels)};
}

std::optional<std::string_view> parse_board_kind(std::string_view kind) {
    std::string key(text::trim(kind));
    for (auto& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '-') c = '_';
    }
    const auto it = std::find(board_kinds.begin(), board_kinds.end(), key);
    if (it == board_kinds.end()) return std::nullopt;
    // The view comes from the board_kinds entry, never from key, which dies on return.
    return *it;
}

std::string sha256_key(std::string_view a, std::string_view b) {
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a).append(":").append(b);
    return platform::sha256_hex(joined);
}

Variables merge_variables(const Variables& base, const std::optional<Variables>& first,
                          const std::optional<Variables>& second) {
    Variables merged = base;
    // Later layers win: second overrides first, which overrides base.
    for (const auto* layer : {&first, &second}) {
        if (!*layer) continue;
        for (const auto& [name, value] : **layer) merged.insert_or_assign(name, value);
    }
    return merged;
}

std::string normalize_trigger_pattern(std::string_view pattern) {
    std::string out;
    for (const char c : text::trim(pattern)) {
        const char d = c == '\\' ? '/' : text::ascii_lower(c);
        // Drops leading slashes only: "\Src\A/" becomes "src/a/".
        if (d == '/' && out.empty()) continue;
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> output_lines(std::string_view output) {
    std::vector<std::string> lines;
    while (!output.empty()) {
        // "\r\n" yields an empty piece between its two characters, dropped below as blank.
        const auto end = output.find_first_of("\r\n");
        const auto line = text::trim(output.substr(0, end));
        if (!line.empty()) lines.emplace_back(line);
        // Without this break, npos + 1 would wrap to 0 and the loop would never end.
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace brelk::tov::local
