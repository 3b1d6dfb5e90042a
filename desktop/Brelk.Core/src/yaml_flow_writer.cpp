/*
 * Writes a FlowDto as YAML text with a fixed key order and layout. Write goes through the flow
 * from top to bottom and appends lines through Inline, Raw and Blockable, which differ in how
 * freely the value may be laid out. The YamlScalar functions choose the form of a string: plain if
 * no reader could take it for something else, a block for suitable text of several lines, and
 * double quotes for the rest. A non-finite coordinate or an oversized result gives an error in
 * place of the text.
 */
#include "brelk/core/yaml_flow_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brelk/common/text.hpp"
#include "brelk/core/shortest_number.hpp"

namespace brelk::core {
namespace {

constexpr std::size_t kMaxBytes = 8'388'608;

// Words that YAML readers may take for a boolean, a null or a number. IsPlainSafe compares without
// regard to ASCII case, so "Yes" and "NULL" are quoted too.
constexpr std::array<std::string_view, 12> kReserved{"y",  "yes", "n",    "no",   "true", "false",
                                                     "on", "off", "null", "none", "nan",  "inf"};

// Calls f(scalar, bytes) for each character; an ill-formed sequence reads as U+FFFD.
template <class F>
void for_each_char(std::string_view text, F f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = common::text::utf8_sequence_length(text, pos);
        if (n == 0) {
            f(char32_t{0xFFFD}, std::string_view("\uFFFD"));
            // Only one byte is skipped, so a valid character right after a broken byte is still
            // read.
            ++pos;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(text[pos]);
        // The masks keep the payload bits of the lead byte, and each following byte adds six. C3
        // A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t i = 1; i < n; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
        f(c, text.substr(pos, n));
        pos += n;
    }
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

}  // namespace

namespace YamlScalar {

// Covers control characters, the Unicode line and paragraph separators, the byte order mark and
// two noncharacters. All of them fit in 16 bits, which lets Quote write them with four hex digits.
bool RequiresEscape(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
           c == 0xFFFE || c == 0xFFFF;
}

bool IsPlainSafe(std::string_view text) {
    if (text.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    // Demanding a letter or underscore first keeps texts like "12", "-1" and "~" out of the plain
    // form, where they would read as a number or null.
    if (!letter(text.front())) return false;
    for (const char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    }
    for (const auto word : kReserved) {
        if (common::text::iequals_ascii(text, word)) return false;
    }
    return true;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for_each_char(text, [&](char32_t c, std::string_view bytes) {
        switch (c) {
            case '\t':
                out += "\\t";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            default:
                break;
        }
        if (RequiresEscape(c)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
            return;
        }
        out.append(bytes);
    });
    return out + "\"";
}

// "|" keeps a single final line end and "|-" keeps none, so the header records whether the text
// ended with one.
std::string_view BlockHeader(std::string_view text) { return text.ends_with('\n') ? "|" : "|-"; }

std::vector<std::string_view> BlockLines(std::string_view text) {
    // The final line end is already expressed by the header, so "a\nb\n" and "a\nb" both give the
    // lines "a" and "b".
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const auto lf = text.find('\n', start);
        lines.push_back(
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
        if (lf == std::string_view::npos) return lines;
        start = lf + 1;
    }
}

bool IsBlockEligible(std::string_view text) {
    // With "|" a reader keeps just one final line end, so a text ending in two would lose one. A
    // text of line ends alone has no line to show the indentation.
    if (text.ends_with("\n\n") || text.find_first_not_of('\n') == std::string_view::npos)
        return false;
    bool clean = true;
    for_each_char(text, [&](char32_t c, std::string_view) {
        // Block text has no escapes, so one such character rules the form out. A carriage return
        // is among them, which sends text with CRLF line ends to double quotes.
        if (c != '\t' && c != '\n' && RequiresEscape(c)) clean = false;
    });
    if (!clean) return false;
    bool first = true;
    for (const auto line : BlockLines(text)) {
        if (line.empty()) continue;
        // A block whose first line starts with a blank cannot tell its indentation.
        if (first && is_blank_char(line.front())) return false;
        // Later lines may start with blanks, since the first non-empty line has already fixed the
        // indentation: "a\n  b" is eligible.
        first = false;
        if (is_blank_char(line.back())) return false;
    }
    return true;
}

// A text without a line feed never becomes a block, and one with a line feed is never plain.
ScalarForm Classify(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) {
        return IsBlockEligible(text) ? ScalarForm::Block : ScalarForm::DoubleQuoted;
    }
    return IsPlainSafe(text) ? ScalarForm::Plain : ScalarForm::DoubleQuoted;
}

}  // namespace YamlScalar

namespace YamlFlowWriter {
namespace {

std::string key_text(std::string_view key) {
    return YamlScalar::IsPlainSafe(key) ? std::string(key) : YamlScalar::Quote(key);
}

// YAML takes a key written on the value's line only up to this many characters.
constexpr std::size_t kImplicitKeyLimit = 1024;

std::size_t char_count(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character
    // counts once.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// "key:", or for a key too long to stand before the colon, "? key", a line end and ":" at
// the same indent; the value follows either the same way.
void append_key(std::string& out, std::string_view indent, std::string_view key) {
    const std::string text = key_text(key);
    out.append(indent);
    // The length is that of the written key, quotes and escapes included. A key of 1023 characters
    // that only needs quotes is written with 1025 and takes the "? " form.
    if (char_count(text) > kImplicitKeyLimit) {
        out.append("? ").append(text).append("\n").append(indent);
    } else {
        out.append(text);
    }
    out += ':';
}

}  // namespace

// Keeps the value on the key's line whatever it holds; line feeds end up as \n inside quotes. The
// indent may carry a list dash, as in "  - ", and the keys after it then align at four spaces.
void Inline(std::string& out, std::string_view indent, std::string_view key,
            const std::optional<std::string>& value) {
    out.append(indent).append(key_text(key)).append(":");
    if (!value) {
        // A missing value is the bare word null, while the string "null" is reserved and comes out
        // quoted, so the two stay distinct.
        out += " null\n";
        return;
    }
    out += ' ';
    out += YamlScalar::IsPlainSafe(*value) ? *value : YamlScalar::Quote(*value);
    out += '\n';
}

// Neither key nor text is quoted or escaped, so the caller must pass both in valid YAML form.
void Raw(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
    out.append(indent).append(key).append(": ").append(text).append("\n");
}

void Blockable(std::string& out, int level, std::string_view key,
               const std::optional<std::string>& value) {
    const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
    append_key(out, indent, key);
    if (!value) {
        out += " null\n";
        return;
    }
    switch (YamlScalar::Classify(*value)) {
        case ScalarForm::Plain:
            out.append(" ").append(*value).append("\n");
            return;
        case ScalarForm::DoubleQuoted:
            out.append(" ").append(YamlScalar::Quote(*value)).append("\n");
            return;
        case ScalarForm::Block:
            break;
    }
    out.append(" ").append(YamlScalar::BlockHeader(*value)).append("\n");
    // Block lines stand two spaces deeper than their key: at level 3 the key has six spaces and
    // the lines have eight.
    const std::string inner = indent + "  ";
    for (const auto line : YamlScalar::BlockLines(*value)) {
        // Empty lines get no indentation, which leaves no trailing blanks in the output.
        if (!line.empty()) out.append(inner).append(line);
        out += '\n';
    }
}

std::expected<std::string, FlowFormatException> Number(std::string_view nodeId, double value) {
    if (!std::isfinite(value)) return std::unexpected(FlowErrors::NonFiniteUi(nodeId));
    return ShortestNumber(value);
}

std::expected<std::string, FlowFormatException> Write(const FlowDto& dto) {
    std::string out;
    Inline(out, "", "schemaVersion", dto.SchemaVersion);
    Inline(out, "", "id", dto.Id);
    // An unset name or description is left out entirely, unlike schemaVersion and id, which are
    // written as null when unset.
    if (dto.Name) Blockable(out, 0, "name", dto.Name);
    if (dto.Description) Blockable(out, 0, "description", dto.Description);
    Raw(out, "", "createdAt", YamlScalar::Quote(TimestampText::Format(dto.CreatedAt)));
    Raw(out, "", "modifiedAt", YamlScalar::Quote(TimestampText::Format(dto.ModifiedAt)));
    if (dto.Variables && !dto.Variables->empty()) {
        out += "variables:\n";
        for (const auto& [name, value] : *dto.Variables) Blockable(out, 1, name, value);
    }
    if (dto.Nodes && !dto.Nodes->empty()) {
        out += "nodes:\n";
        for (const NodeDto& node : *dto.Nodes) {
            Inline(out, "  - ", "id", node.Id);
            Inline(out, "    ", "typeId", node.TypeId);
            if (node.Parameters && !node.Parameters->empty()) {
                out += "    parameters:\n";
                for (const auto& [name, value] : *node.Parameters) Blockable(out, 3, name, value);
            } else {
                out += "    parameters: {}\n";
            }
            out += "    ui:\n";
            // A node without a position still gets a ui mapping, filled with the UiDto defaults.
            const UiDto at = node.Ui.value_or(UiDto{});
            for (const auto& [axis, v] : {std::pair{"x", at.X}, std::pair{"y", at.Y}}) {
                auto number = Number(node.Id, v);
                if (!number) return std::unexpected(number.error());
                Raw(out, "      ", axis, *number);
            }
        }
    } else {
        // An absent list and an empty one are written alike, so reading the text back gives an
        // empty list for both.
        out += "nodes: []\n";
    }
    if (dto.Connections && !dto.Connections->empty()) {
        out += "connections:\n";
        for (const ConnectionDto& c : *dto.Connections) {
            Inline(out, "  - ", "id", c.Id);
            Inline(out, "    ", "fromNode", c.FromNode);
            Inline(out, "    ", "fromPort", c.FromPort);
            Inline(out, "    ", "toNode", c.ToNode);
            Inline(out, "    ", "toPort", c.ToPort);
            if (c.Capacity) Raw(out, "    ", "capacity", std::to_string(*c.Capacity));
        }
    } else {
        out += "connections: []\n";
    }
    // The size is known only once everything is written, so the limit is applied to the finished
    // text in bytes.
    if (out.size() > kMaxBytes) return std::unexpected(FlowErrors::DocumentTooLarge());
    return out;
}

}  // namespace YamlFlowWriter

}  // namespace brelk::core
