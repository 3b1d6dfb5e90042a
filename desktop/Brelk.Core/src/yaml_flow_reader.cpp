/*
 * Turns the YAML text of a flow into a FlowDto, or into an error that mostly carries the position
 * of the offending value. Read checks the size, loads the text into a YamlNode tree and walks the
 * root mapping, handing nodes to read_node, connections to read_connection and string maps to
 * text_map. The first error ends the walk and is passed up unchanged. Unknown keys are skipped and
 * absent ones leave the DTO's defaults, so checking that a flow is complete is left to the caller.
 */
#include "brelk/core/yaml_flow_reader.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/core/yaml_node.hpp"
#include "brelk/flow_engine/number_text.hpp"

namespace brelk::core {

namespace {

using Node = YamlNode;

using YamlFlowReaderRefusal = std::unexpected<FlowFormatException>;

// A refusal of the text at `at`, whose position it carries.
YamlFlowReaderRefusal yaml_flow_reader_refuse(const Node& at, const std::string& message) {
    return std::unexpected(FlowFormatException(message).At({at.line, at.column}));
}

// A scalar's value: none for a plain null form.
std::expected<std::optional<std::string>, FlowFormatException> scalar_value(const Node& value,
                                                                            std::string_view key) {
    // There are three outcomes: an error for a mapping or sequence, an empty optional for null,
    // and the text otherwise.
    if (value.kind != Node::Kind::Scalar)
        return yaml_flow_reader_refuse(value, "'" + std::string(key) + "' must be a scalar.");
    if (value.is_null()) return std::nullopt;
    return value.text;
}

// The key of an entry, which must be a scalar.
std::expected<std::string_view, FlowFormatException> key_of(const Node& key) {
    if (key.kind != Node::Kind::Scalar)
        return yaml_flow_reader_refuse(key, "mapping keys must be scalars.");
    // The view points into the node's text, so it is valid only while the loaded tree lives.
    // Callers that keep a key copy it, as text_map does.
    return std::string_view(key.text);
}

// White space as number parsing allows it around a number: tab to carriage return, space.
std::string_view trim_number_blanks(std::string_view s) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal floating number: sign, digits with an optional point, optional exponent; the
// names of not-a-number and the infinities read as themselves. Too large reads as infinite.
std::optional<double> parse_float(std::string_view text) {
    std::string_view s = trim_number_blanks(text);
    std::string_view body = s;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading '+'; a minus is applied
    // again at the end.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "NaN" || body == "nan" || body == "NAN") return std::nan("");
    // The infinities are returned as numbers, not refused, so that read_node can report them as
    // non-finite instead of as "not a number".
    if (common::text::iequals_ascii(body, "Infinity") || body == "\u221E") {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    // The grammar first: from_chars alone would take "inf", hexadecimal and partial texts.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "", "-" and "."
    // do not.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (i == start) return std::nullopt;
    }
    // Anything left over, as in "1.5px" or "1 2", makes the whole text invalid.
    if (i != body.size()) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Out of range is too large when the number's first significant digit stands at a
        // positive power of ten, else too small.
        const auto e_at = body.find_first_of("eE");
        const std::string_view mantissa = body.substr(0, e_at);
        long long exponent = 0;
        if (e_at != std::string_view::npos) {
            std::string_view ev = body.substr(e_at + 1);
            // As with the number itself, from_chars would stop at a '+', though it does take a
            // '-'.
            if (!ev.empty() && ev.front() == '+') ev.remove_prefix(1);
            const auto r = std::from_chars(ev.data(), ev.data() + ev.size(), exponent);
            if (r.ec == std::errc::result_out_of_range)
                exponent = ev.starts_with('-') ? -100000 : 100000;
        }
        const auto point = mantissa.find('.');
        const auto first = mantissa.find_first_of("123456789");
        const long long integer_digits =
            static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
        // For "1e400" this is 1 - 0 + 400 = 401, so the value becomes infinite. For "0.001e-400"
        // it is 1 - 4 - 400 = -403, so the value becomes zero.
        const long long position = integer_digits - static_cast<long long>(first) + exponent;
        value = position > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Builds the shared map behind both 'variables' and 'parameters'. The two names serve only the
// error messages: what_map names the mapping and what_value the kind of entry. A null value is
// kept as an entry without text, which differs from an empty string.
std::expected<SharedTextMap, FlowFormatException> text_map(const Node& value,
                                                           std::string_view what_map,
                                                           std::string_view what_value) {
    if (value.kind != Node::Kind::Mapping)
        return yaml_flow_reader_refuse(value, "'" + std::string(what_map) + "' must be a mapping.");
    TextMap map;
    for (const auto& [k, v] : value.pairs) {
        auto key = key_of(k);
        if (!key) return std::unexpected(key.error());
        if (v.kind != Node::Kind::Scalar)
            return yaml_flow_reader_refuse(v, std::string(what_value) + " value must be a scalar.");
        // If a key comes up twice in the pairs, the later value replaces the earlier one.
        map.insert_or_assign(std::string(*key),
                             v.is_null() ? std::nullopt : std::optional<std::string>(v.text));
    }
    return std::make_shared<const TextMap>(std::move(map));
}

// Goes through the mapping once for everything but 'ui', which it only remembers. The errors for
// 'ui' name the node's id, and the id may stand after 'ui' in the text, so the coordinates are
// read once the id is known.
std::expected<NodeDto, FlowFormatException> read_node(const Node& item) {
    if (item.kind != Node::Kind::Mapping)
        return yaml_flow_reader_refuse(item, "each node must be a mapping.");
    NodeDto node;
    const Node* ui = nullptr;
    for (const auto& [k, v] : item.pairs) {
        auto key = key_of(k);
        if (!key) return std::unexpected(key.error());
        if (*key == "id" || *key == "typeId") {
            auto text = scalar_value(v, *key);
            // A null id or typeId becomes an empty string here and is not refused.
            if (!text) return std::unexpected(text.error());
            (*key == "id" ? node.Id : node.TypeId) = text->value_or("");
        } else if (*key == "parameters") {
            auto map = text_map(v, "parameters", "parameter");
            if (!map) return std::unexpected(map.error());
            node.Parameters = *map;
        } else if (*key == "ui") {
            if (v.kind != Node::Kind::Mapping)
                return yaml_flow_reader_refuse(v, "'ui' must be a mapping.");
            ui = &v;
        }
    }
    if (ui) {
        // A 'ui' with only x leaves y at the UiDto default, and a node without 'ui' leaves node.Ui
        // unset.
        UiDto at;
        for (const auto& [k, v] : ui->pairs) {
            auto key = key_of(k);
            if (!key) return std::unexpected(key.error());
            if (*key != "x" && *key != "y") continue;
            // The raw text is parsed without asking is_null, so an x written as null fails as not
            // a number.
            const auto number = v.kind == Node::Kind::Scalar ? parse_float(v.text) : std::nullopt;
            if (!number)
                return yaml_flow_reader_refuse(
                    v, "node '" + node.Id + "': ui." + std::string(*key) + " is not a number.");
            // This catches both a written infinity or NaN and a number too large for a double,
            // such as 1e400.
            if (!std::isfinite(*number))
                return std::unexpected(FlowErrors::NonFiniteUi(node.Id).At({v.line, v.column}));
            (*key == "x" ? at.X : at.Y) = *number;
        }
        node.Ui = at;
    }
    return node;
}

// Works like read_node: the five text fields are filled in the loop, and 'capacity' waits until
// the connection's id is known for its error message.
std::expected<ConnectionDto, FlowFormatException> read_connection(const Node& item) {
    if (item.kind != Node::Kind::Mapping)
        return yaml_flow_reader_refuse(item, "each connection must be a mapping.");
    ConnectionDto c;
    const Node* capacity = nullptr;
    for (const auto& [k, v] : item.pairs) {
        auto key = key_of(k);
        if (!key) return std::unexpected(key.error());
        // Picks the member to fill by key, so the five fields share one reading path; null here
        // means the key is 'capacity' or unknown.
        std::string* field = *key == "id"         ? &c.Id
                             : *key == "fromNode" ? &c.FromNode
                             : *key == "fromPort" ? &c.FromPort
                             : *key == "toNode"   ? &c.ToNode
                             : *key == "toPort"   ? &c.ToPort
                                                  : nullptr;
        if (field) {
            auto text = scalar_value(v, *key);
            if (!text) return std::unexpected(text.error());
            *field = text->value_or("");
        } else if (*key == "capacity") {
            capacity = &v;
        }
    }
    if (capacity) {
        // n stays empty for a mapping, a sequence, a null or a text that is no 32-bit integer, and
        // all of these get the same refusal. Leaving the key out is the way to have no capacity.
        std::optional<std::int32_t> n;
        if (capacity->kind == Node::Kind::Scalar && !capacity->is_null()) {
            n = flow::number_text::parse_int32(trim_number_blanks(capacity->text));
        }
        if (!n)
            return yaml_flow_reader_refuse(
                *capacity, "connection '" + c.Id + "': capacity is not an integer.");
        c.Capacity = n;
    }
    return c;
}

}  // namespace

namespace YamlFlowReader {

std::expected<std::optional<FlowDto>, FlowFormatException> Read(std::string_view text) {
    // The limit counts bytes and is tested before loading, so an oversized text is never parsed.
    if (text.size() > kMaxBytes) return std::unexpected(FlowErrors::DocumentTooLarge());
    auto loaded = LoadYaml(text);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A text without a document is a success with no flow, which callers must tell apart from an
    // error.
    if (!*loaded) return std::nullopt;
    // The nodes, items and key views used below all refer into the loaded tree, which lives until
    // Read returns.
    const Node& root = **loaded;
    if (root.kind != Node::Kind::Mapping)
        return yaml_flow_reader_refuse(root, "root must be a mapping.");
    FlowDto dto;
    for (const auto& [k, v] : root.pairs) {
        auto key = key_of(k);
        if (!key) return std::unexpected(key.error());
        const std::string_view name = *key;
        if (name == "schemaVersion" || name == "id" || name == "name" || name == "description") {
            auto value = scalar_value(v, name);
            if (!value) return std::unexpected(value.error());
            auto& field = name == "schemaVersion" ? dto.SchemaVersion
                          : name == "id"          ? dto.Id
                          : name == "name"        ? dto.Name
                                                  : dto.Description;
            // A null keeps the field unset, whereas a quoted empty string sets it to empty text.
            field = std::move(*value);
        } else if (name == "createdAt" || name == "modifiedAt") {
            auto value = scalar_value(v, name);
            if (!value) return std::unexpected(value.error());
            // A null timestamp is refused like an unreadable one; only a missing key leaves the
            // default.
            const auto at = *value ? DateTimeOffset::Parse(**value) : std::nullopt;
            if (!at)
                return yaml_flow_reader_refuse(
                    v, "'" + std::string(name) + "' is not a valid timestamp.");
            (name == "createdAt" ? dto.CreatedAt : dto.ModifiedAt) = *at;
        } else if (name == "variables") {
            auto map = text_map(v, "variables", "variable");
            if (!map) return std::unexpected(map.error());
            dto.Variables = *map;
        } else if (name == "nodes") {
            // A bare "nodes:" holds a null scalar, not a sequence, so it is refused; an empty list
            // has to be written as "[]".
            if (v.kind != Node::Kind::Sequence)
                return yaml_flow_reader_refuse(v, "'nodes' must be a sequence.");
            std::vector<NodeDto> nodes;
            for (const Node& item : v.items) {
                auto node = read_node(item);
                if (!node) return std::unexpected(node.error());
                nodes.push_back(std::move(*node));
            }
            dto.Nodes = MakeList(std::move(nodes));
        } else if (name == "connections") {
            if (v.kind != Node::Kind::Sequence)
                return yaml_flow_reader_refuse(v, "'connections' must be a sequence.");
            std::vector<ConnectionDto> connections;
            for (const Node& item : v.items) {
                auto c = read_connection(item);
                if (!c) return std::unexpected(c.error());
                connections.push_back(std::move(*c));
            }
            dto.Connections = MakeList(std::move(connections));
        }
    }
    return dto;
}

}  // namespace YamlFlowReader

}  // namespace brelk::core
