#pragma once

// Text helpers for UTF-8 strings.
//
// Lengths that a user or a file format counts as "characters" of a Windows or
// .NET string are UTF-16 code units: use utf16_length / truncate_utf16*. Where a
// count is of Unicode scalar values, use scalar_count / truncate_scalars.
// Invalid UTF-8 counts and cuts as if each maximal ill-formed part were U+FFFD.
//
// Text from outside (process output, file names, replies) goes through
// sanitize_utf8 once, or through a Utf8Sanitizer when it arrives in pieces:
//
//     text::Utf8Sanitizer dec;
//     for (auto chunk : chunks) out += dec.feed(chunk);
//     out += dec.finish();
//
// "Trimmed" means Unicode White_Space trimming (trim); trim_ascii when only the
// ASCII blanks count.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::common::text {

inline constexpr std::string_view kEllipsis = "\u2026";
inline constexpr std::string_view kReplacement = "\uFFFD";

// --- Counting and cutting -------------------------------------------------

// UTF-16 code units of the text (a scalar above U+FFFF counts 2).
std::size_t utf16_length(std::string_view utf8);
// Unicode scalar values of the text.
std::size_t scalar_count(std::string_view utf8);

// The longest prefix of whole characters that fits in `max_units` UTF-16 units
// (a surrogate pair is never split). Invalid bytes in the kept part become U+FFFD.
std::string truncate_utf16(std::string_view utf8, std::size_t max_units);
// Text of at most `max_units` units unchanged; a longer one is cut to
// `max_units` units and "…" is appended (the result can have max_units + 1 units).
std::string truncate_utf16_ellipsis(std::string_view utf8, std::size_t max_units);
// Like truncate_utf16_ellipsis, but the "…" counts inside the limit: a longer text
// is cut to max_units - 1 units before "…" is appended (max_units 0 gives "").
std::string fit_utf16_ellipsis(std::string_view utf8, std::size_t max_units);
// The longest suffix of whole characters that fits in `max_units` UTF-16 units (a surrogate
// pair is never split). Invalid bytes become U+FFFD first.
std::string tail_utf16(std::string_view utf8, std::size_t max_units);
// The first `max_scalars` scalar values.
std::string truncate_scalars(std::string_view utf8, std::size_t max_scalars);

// --- Trimming -------------------------------------------------------------

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view utf8);
// The words of the text: its runs of characters between Unicode White_Space.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// ASCII blanks only: space, tab, line feed, vertical tab, form feed, carriage return.
std::string_view trim_ascii(std::string_view text);
std::string_view trim_ascii_start(std::string_view text);
std::string_view trim_ascii_end(std::string_view text);

// Every CR LF pair made LF, then every remaining CR made LF.
std::string lf_line_ends(std::string_view text);

// --- Controls -------------------------------------------------------------

// True when the text holds a control character (Unicode Cc: U+0000..U+001F and
// U+007F..U+009F).
bool has_control(std::string_view utf8);

// The text made safe to write to a terminal: every control character but line feed,
// tab and the carriage return of a CR LF pair is shown as an escape ("\r" for a lone
// carriage return, "\x1b" for ESC and "\xHH" for the other C0 controls and DEL,
// "\u0085" for C1 controls), so that no text can move the cursor, erase or rewrite
// what is shown. Invalid UTF-8 becomes U+FFFD.
std::string show_controls(std::string_view utf8);

// --- Secrets --------------------------------------------------------------

inline constexpr std::string_view kRedacted = "[redacted]";

// The text with every occurrence of each secret replaced by "[redacted]". Secrets shorter
// than four bytes are left alone: they would blank ordinary words.
std::string redact_secrets(std::string_view text, std::span<const std::string> secrets);

// --- Case -----------------------------------------------------------------

// 'A'..'Z' lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);
bool iequals_ascii(std::string_view a, std::string_view b);

// --- UTF-8 validity -------------------------------------------------------

bool is_valid_utf8(std::string_view bytes);
// Length of the leading run of ASCII bytes (below 0x80), eight bytes at a time.
std::size_t ascii_prefix(std::string_view bytes) noexcept;
// The bytes with every maximal ill-formed subsequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// The same, appended to `out`.
void append_sanitized_utf8(std::string& out, std::string_view bytes);
// Length of the well-formed UTF-8 sequence that starts at `pos`; 0 when the bytes
// there are ill-formed or cut short by the end.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);
// Appends `scalar` as UTF-8 (a surrogate or a value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// Standard Base64 (RFC 4648) with padding.
std::string base64_encode(std::string_view bytes);
// Decodes standard Base64 with the `=` padding required. The error names what is
// wrong: "Invalid symbol 33, offset 4." (the byte's value and its offset),
// "Invalid last symbol 66, offset 3." (bits left over), "Invalid padding" or
// "Invalid input length.".
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Decodes UTF-8 arriving in pieces: a sequence cut at a piece boundary is held
// back and completed by the next piece; finish() turns a held incomplete
// sequence into U+FFFD.
class Utf8Sanitizer {
  public:
    std::string feed(std::string_view bytes);
    std::string finish();
    // Whether the start of a character waits for the next piece (while none does, ASCII
    // comes out as it went in).
    bool holds_part() const noexcept { return !pending_.empty(); }

  private:
    std::string pending_;
};

}  // namespace brelk::common::text
