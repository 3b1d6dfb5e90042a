#pragma once

// Small vocabularies and text rules that several host services share: effort
// levels, board entry kinds and their age spans, stable keys, flow variables, and
// the normalizing of file-trigger patterns and of command output lines.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov::local {

// The reasoning-effort levels a provider offers: none for "gigachat", "anthropic",
// "codex" and "ollama-cloud" (ASCII case ignored), else all seven levels in rank order.
std::vector<std::string> effort_levels(std::string_view provider);

// Board entry kinds, in the order that messages list them.
inline constexpr std::array<std::string_view, 5> board_kinds = {
    board_kind::fact, board_kind::observed, board_kind::fail, board_kind::claim,
    board_kind::patch_summary};

// The board kind a text names: trimmed, ASCII letters upper-cased, "-" read as "_";
// none for a blank or unknown text.
std::optional<std::string_view> parse_board_kind(std::string_view text);

// Age spans of the board: entries older than thirty days are archived, claims
// older than four hours expire.
constexpr std::chrono::seconds thirty_days() { return std::chrono::days{30}; }
constexpr std::chrono::seconds four_hours() { return std::chrono::hours{4}; }

// A stable key of two identifiers: SHA-256 of a + ":" + b as 64 lower-case hex digits.
std::string sha256_key(std::string_view a, std::string_view b);

// Flow variables by name.
using Variables = std::map<std::string, std::string>;

// base, then first, then second (either may be absent); a later map wins for a
// name in several.
Variables merge_variables(const Variables& base, const std::optional<Variables>& first,
                          const std::optional<Variables>& second);

// A file-trigger path pattern made comparable: trimmed, "\" turned into "/",
// ASCII letters lower-cased, leading "/" characters dropped.
std::string normalize_trigger_pattern(std::string_view pattern);

// The trimmed, non-empty lines of a command's output, in order.
std::vector<std::string> output_lines(std::string_view output);

}  // namespace brelk::tov::local
