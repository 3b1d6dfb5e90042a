/*
 * Turns a flow document into YAML or JSON text. write_flow flattens the document into a FlowDto
 * with to_dto and hands it to write_yaml or write_json, depending on the document's format. Both
 * writers refuse positions that are not finite before producing text, then append to one growing
 * string. The YAML side picks a plain scalar, a double-quoted scalar or a literal block for each
 * free text, while the JSON side leaves commas and indentation to a small stack-based helper.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/timestamp_text.hpp"

namespace brelk::flow::document {
namespace {

std::string finite_message(std::string_view id) {
    return "node '" + std::string(id) + "': ui coordinates must be finite.";
}

// The first node, in id order, whose position is infinite or not a number.
const NodeDto* first_non_finite(const FlowDto& dto) {
    for (const NodeDto& node : *dto.nodes) {
        if (node.ui && !(std::isfinite(node.ui->x) && std::isfinite(node.ui->y))) return &node;
    }
    return nullptr;
}

// Text that cannot be read back as UTF-8 is written with U+FFFD in place of bad bytes.
std::string_view valid_utf8(std::string_view text, std::string& scratch) {
    if (common::text::is_valid_utf8(text)) return text;
    // The result is a view of either the input or scratch, so the caller's scratch must stay alive
    // and unchanged while the view is used.
    scratch = common::text::sanitize_utf8(text);
    return scratch;
}

// --- YAML ----------------------------------------------------------------------------

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a text can stand in YAML without quotes. "node-1.a" stays plain; "1.5", "a: b" and the
// empty text are quoted, so nothing plain looks like a number or YAML punctuation.
bool plain_safe(std::string_view text) {
    if (text.empty() || !(is_ascii_letter(text.front()) || text.front() == '_')) return false;
    for (char c : text) {
        const bool ok =
            is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    // These pass the character test, but a YAML reader may take them for a boolean, a null or a
    // number. Case is ignored, so "No" is quoted too, and the text "null" stays distinct from the
    // bare null of a missing value.
    static constexpr std::array<std::string_view, 12> words{
        "y", "yes", "n", "no", "true", "false", "on", "off", "null", "none", "nan", "inf"};
    return std::none_of(words.begin(), words.end(),
                        [&](std::string_view w) { return common::text::iequals_ascii(text, w); });
}

// Scalars written as \uXXXX in a double-quoted text. U+FFFE and U+FFFF are included: the
// reader refuses them as raw characters.
bool escaped_scalar(char32_t c) {
    // Tab, line feed and carriage return are left out because the callers handle them separately.
    // Whatever is accepted here fits in 16 bits, which append_hex4 relies on.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
           c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Decodes the scalar at `i` of valid UTF-8 and advances past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The first byte alone gives the length and no bounds are checked, so the text must already be
    // valid UTF-8. For the bytes C3 A9, len is 2 and c starts as 3; the second byte contributes
    // 0x29, giving (3 << 6) | 0x29 = 0xE9.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// Writes exactly four digits, highest first, so the scalar must not exceed 0xFFFF. For U+0085 the
// shifts 12, 8, 4 and 0 pick 0, 0, 8 and 5.
void append_hex4(std::string& out, char32_t c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
}

void append_double_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = next_scalar(text, i);
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (escaped_scalar(c)) {
                    append_hex4(out, c);
                } else {
                    // Copies the source bytes of this one scalar, so a multi-byte character needs
                    // no re-encoding.
                    out.append(text.substr(start, i - start));
                }
        }
    }
    out += '"';
}

void append_scalar(std::string& out, std::string_view raw) {
    std::string scratch;
    const std::string_view text = valid_utf8(raw, scratch);
    if (plain_safe(text)) {
        out += text;
    } else {
        append_double_quoted(out, text);
    }
}

// Whether a text can be written as a literal block and read back exactly. A block has no escapes
// and takes its indentation from its content, so texts that conflict with either are quoted
// instead.
bool block_form(std::string_view text) {
    if (text.find('\n') == std::string_view::npos) return false;
    if (text.find_first_not_of('\n') == std::string_view::npos) return false;
    // The block headers used by append_entry keep one final line feed or none, so "a\n\n" would
    // lose one.
    if (text.ends_with("\n\n")) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_scalar(text, i);
        if (c != '\t' && c != '\n' && (c == '\r' || escaped_scalar(c))) return false;
    }
    std::string_view body = text;
    if (body.ends_with('\n')) body.remove_suffix(1);
    bool first_non_empty = true;
    std::size_t start = 0;
    // Goes line by line. For "a\nb" the size is 3: the lines span 0 to 1 and 2 to 3, then start
    // becomes 4 and the loop ends.
    while (start <= body.size()) {
        const auto end = std::min(body.find('\n', start), body.size());
        const std::string_view line = body.substr(start, end - start);
        if (!line.empty()) {
            // A leading tab on the first line would be taken for indentation when read back.
            if (first_non_empty && (line.front() == ' ' || line.front() == '\t')) return false;
            first_non_empty = false;
            // Lines ending in blanks, including lines of nothing but blanks, go to the quoted
            // form, where their end is marked.
            if (line.back() == ' ' || line.back() == '\t') return false;
        }
        start = end + 1;
    }
    return true;
}

// A keyed value at `level`: null, a literal block, or one scalar.
void append_entry(std::string& out, std::size_t level, std::string_view key,
                  const std::optional<std::string>& value) {
    out.append(2 * level, ' ');
    append_scalar(out, key);
    out += ':';
    if (!value) {
        out += " null\n";
        return;
    }
    std::string scratch;
    const std::string_view text = valid_utf8(*value, scratch);
    if (!block_form(text)) {
        out += ' ';
        append_scalar(out, text);
        out += '\n';
        return;
    }
    const bool final_newline = text.ends_with('\n');
    // The header records how the text ended: "a\nb\n" gets "|", which keeps one final line feed,
    // and "a\nb" gets "|-", which keeps none.
    out += final_newline ? " |\n" : " |-\n";
    std::string_view body = text;
    if (final_newline) body.remove_suffix(1);
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = std::min(body.find('\n', start), body.size());
        const std::string_view line = body.substr(start, end - start);
        // Content sits one level deeper than its key. Empty lines get no indentation and are still
        // read back as empty lines.
        if (!line.empty()) {
            out.append(2 * level + 2, ' ');
            out += line;
        }
        out += '\n';
        start = end + 1;
    }
}

void append_field(std::string& out, std::string_view prefix, std::string_view value) {
    out += prefix;
    append_scalar(out, value);
    out += '\n';
}

// The id, both timestamps, nodes and connections are mandatory here; name, description and
// variables are left out when absent.
Result<std::string> write_yaml(const FlowDto& dto) {
    if (const NodeDto* bad = first_non_finite(dto))
        return fail(ErrorKind::Input, finite_message(bad->id));
    std::string out;
    out.reserve(256 + 256 * (dto.nodes->size() + dto.connections->size()));
    out += "schemaVersion: \"0.1\"\n";
    append_field(out, "id: ", *dto.id);
    if (dto.name) append_entry(out, 0, "name", dto.name);
    if (dto.description) append_entry(out, 0, "description", dto.description);
    out += "createdAt: \"" + timestamp_text::format_millis(*dto.createdAt) + "\"\n";
    out += "modifiedAt: \"" + timestamp_text::format_millis(*dto.modifiedAt) + "\"\n";
    if (dto.variables) {
        out += "variables:\n";
        for (const auto& [name, value] : *dto.variables) append_entry(out, 1, name, value);
    }
    // An empty list needs an explicit [], since a bare "nodes:" would be read as null. Connections
    // and parameters follow the same rule.
    if (dto.nodes->empty()) {
        out += "nodes: []\n";
    } else {
        out += "nodes:\n";
        for (const NodeDto& node : *dto.nodes) {
            append_field(out, "  - id: ", node.id);
            append_field(out, "    typeId: ", node.typeId);
            if (!node.parameters || node.parameters->empty()) {
                out += "    parameters: {}\n";
            } else {
                out += "    parameters:\n";
                for (const auto& [name, value] : *node.parameters)
                    append_entry(out, 3, name, value);
            }
            // A node without a position gets default-constructed coordinates, so ui appears for
            // each node here, whereas write_json omits it.
            const UiDto ui = node.ui.value_or(UiDto{});
            out += "    ui:\n      x: " + number_text::fixed_shortest(ui.x) +
                   "\n      y: " + number_text::fixed_shortest(ui.y) + "\n";
        }
    }
    if (dto.connections->empty()) {
        out += "connections: []\n";
    } else {
        out += "connections:\n";
        for (const ConnectionDto& c : *dto.connections) {
            append_field(out, "  - id: ", c.id);
            append_field(out, "    fromNode: ", c.fromNode);
            append_field(out, "    fromPort: ", c.fromPort);
            append_field(out, "    toNode: ", c.toNode);
            append_field(out, "    toPort: ", c.toPort);
            if (c.capacity) out += "    capacity: " + std::to_string(*c.capacity) + "\n";
        }
    }
    // The limit applies to the finished text in bytes; a text of exactly max_yaml_bytes passes.
    if (out.size() > max_yaml_bytes) {
        return fail(ErrorKind::Input, "flow document exceeds maximum size (" +
                                          std::to_string(max_yaml_bytes) + " bytes).");
    }
    return out;
}

// --- JSON ----------------------------------------------------------------------------

// Indented JSON with members in record order; each member or element on its own line.
class JsonOut {
  public:
    std::string text;

    void open(char bracket) {
        text += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        // The level is popped before the line break, so the closing bracket lines up with the line
        // that opened it. An empty container stays on one line as {} or [].
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        text += bracket;
    }
    void key(std::string_view k) {
        element();
        common::json::append_quoted(text, k);
        text += ": ";
    }
    // Called directly before an array element, and through key() before an object member. The
    // comma separates it from the previous entry, so the first gets none. A bracket must be open,
    // since first_.back() is read.
    void element() {
        if (!first_.back()) text += ',';
        first_.back() = false;
        newline();
    }
    void string(std::string_view s) { common::json::append_quoted(text, s); }

  private:
    void newline() {
        text += '\n';
        text.append(2 * first_.size(), ' ');
    }
    // One flag for each open bracket, innermost last, true until its first entry is written. The
    // size gives the indentation depth.
    std::vector<bool> first_;
};

void write_text_map(JsonOut& j, const ParameterMap& map) {
    j.open('{');
    for (const auto& [name, value] : map) {
        j.key(name);
        if (value) {
            j.string(*value);
        } else {
            j.text += "null";
        }
    }
    j.close('}');
}

Result<std::string> write_json(const FlowDto& dto) {
    if (const NodeDto* bad = first_non_finite(dto))
        return fail(ErrorKind::Input, finite_message(bad->id));
    JsonOut j;
    j.text.reserve(256 + 300 * (dto.nodes->size() + dto.connections->size()));
    j.open('{');
    const auto text_member = [&](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        j.key(key);
        j.string(*value);
    };
    text_member("schemaVersion", dto.schemaVersion);
    text_member("id", dto.id);
    text_member("name", dto.name);
    text_member("description", dto.description);
    if (dto.createdAt) {
        j.key("createdAt");
        j.string(timestamp_text::format_exact(*dto.createdAt));
    }
    if (dto.modifiedAt) {
        j.key("modifiedAt");
        j.string(timestamp_text::format_exact(*dto.modifiedAt));
    }
    if (dto.variables) {
        j.key("variables");
        write_text_map(j, *dto.variables);
    }
    j.key("nodes");
    j.open('[');
    for (const NodeDto& node : *dto.nodes) {
        j.element();
        j.open('{');
        j.key("id");
        j.string(node.id);
        j.key("typeId");
        j.string(node.typeId);
        if (node.parameters) {
            j.key("parameters");
            write_text_map(j, *node.parameters);
        }
        if (node.ui) {
            j.key("ui");
            j.open('{');
            j.key("x");
            // Written as a bare number. JSON has no notation for infinity or NaN, hence the check
            // at the top.
            j.text += number_text::json_shortest(node.ui->x);
            j.key("y");
            j.text += number_text::json_shortest(node.ui->y);
            j.close('}');
        }
        j.close('}');
    }
    j.close(']');
    j.key("connections");
    j.open('[');
    for (const ConnectionDto& c : *dto.connections) {
        j.element();
        j.open('{');
        j.key("id");
        j.string(c.id);
        j.key("fromNode");
        j.string(c.fromNode);
        j.key("fromPort");
        j.string(c.fromPort);
        j.key("toNode");
        j.string(c.toNode);
        j.key("toPort");
        j.string(c.toPort);
        if (c.capacity) {
            j.key("capacity");
            j.text += std::to_string(*c.capacity);
        }
        j.close('}');
    }
    j.close(']');
    j.close('}');
    j.text += '\n';
    // A member of a local object is not moved implicitly on return, so the move is spelled out to
    // avoid a copy.
    return std::move(j.text);
}

}  // namespace

FlowDto to_dto(const FlowDocument& document) {
    FlowDto dto;
    dto.schemaVersion = "0.1";
    dto.id = document.metadata.id;
    dto.name = document.metadata.name;
    dto.description = document.metadata.description;
    dto.createdAt = document.metadata.createdAt;
    dto.modifiedAt = document.metadata.modifiedAt;
    // Without variables the optional stays unset, and both writers then omit the section.
    if (!document.variables.empty()) {
        dto.variables.emplace();
        for (const auto& [name, value] : document.variables)
            dto.variables->emplace_hint(dto.variables->end(), name, value);
    }
    dto.nodes.emplace();
    dto.nodes->reserve(document.graph.nodes().size());
    for (const auto& [id, node] : document.graph.nodes()) {
        dto.nodes->push_back(NodeDto{node.id, node.typeId, node.parameters,
                                     UiDto{node.position.x, node.position.y}});
    }
    std::vector<const ConnectionModel*> ordered;
    ordered.reserve(document.graph.connections().size());
    for (const auto& [id, c] : document.graph.connections()) ordered.push_back(&c);
    // Orders by endpoints, not by id: a connection from node "a" precedes one from node "b"
    // whatever their ids. Equal endpoints would keep the order of the graph's map.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ConnectionModel* a, const ConnectionModel* b) {
                         return std::tie(a->fromNode, a->fromPort, a->toNode, a->toPort) <
                                std::tie(b->fromNode, b->fromPort, b->toNode, b->toPort);
                     });
    dto.connections.emplace();
    dto.connections->reserve(ordered.size());
    for (const ConnectionModel* c : ordered) {
        dto.connections->push_back(
            ConnectionDto{c->id, c->fromNode, c->fromPort, c->toNode, c->toPort, c->capacity});
    }
    return dto;
}

// The json format selects JSON; any other value is written as YAML. A refusal from the writer is
// passed on unchanged.
Result<std::string> write_flow(const FlowDocument& document) {
    const FlowDto dto = to_dto(document);
    return document.format == FlowFormat::json ? write_json(dto) : write_yaml(dto);
}

}  // namespace brelk::flow::document
