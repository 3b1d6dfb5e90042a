#pragma once

// Servers that cut their text in UTF-16 units can end a chunk inside a character: the chunk
// carries the escape of a lone surrogate ("\ud83d") and the next one the other half
// ("\ude00"). JSON parsers refuse such text, so a chunk that holds one is read in three steps:
// `mark_lone_surrogates` rewrites each lone surrogate escape into a marker the parser takes,
// `unmark_lone_surrogates` turns the markers of the parsed value into the surrogate's own
// three bytes (its generalized UTF-8 form, never valid UTF-8 on its own), and the stream
// joins the halves of a pair with `append_joined`. `finished_text` replaces what stays alone
// with U+FFFD.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::providers::chat_completions::detail {

// The payload with every lone surrogate escape inside a string replaced by a marker; none
// when it holds none.
std::optional<std::string> mark_lone_surrogates(std::string_view payload);

// Every marker in the strings of the value (its keys included) back to the surrogate's bytes.
void unmark_lone_surrogates(nlohmann::json& value);

// True when the text ends with a lone high surrogate (the first half of a pair).
bool ends_with_high_surrogate(std::string_view text);

// Appends the delta; a high surrogate at the end of the text and a low one at the start of
// the delta become the one character they encode.
void append_joined(std::string& text, std::string_view delta);

// The text with every lone surrogate replaced by U+FFFD.
std::string finished_text(std::string_view text);

// Applies finished_text to every string of the value.
void finish_strings(nlohmann::json& value);

}  // namespace brelk::providers::chat_completions::detail
