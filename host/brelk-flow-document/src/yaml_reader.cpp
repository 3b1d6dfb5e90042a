#include <cmath>

#include "dto_readers.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/timestamp_text.hpp"

namespace brelk::flow::dto_readers {
namespace {

using Pair = YamlNode::Pair;

std::unexpected<Error> refuse(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

// Every key of a read mapping must be a non-null scalar.
Status check_key(const Pair& pair) {
    if (!pair.key.is_scalar() || pair.key.is_null()) return refuse("mapping keys must be scalars.");
    return {};
}

std::string_view key_of(const Pair& pair) { return *pair.key.text(); }

// A scalar value: its text, or absent for null.
Result<std::optional<std::string>> scalar(const YamlNode& value, std::string_view label) {
    if (!value.is_scalar()) return refuse("'" + std::string(label) + "' must be a scalar.");
    return value.text();
}

// A scalar whose null gives the empty text.
Status text_field(const YamlNode& value, std::string_view label, std::string& out) {
    auto text = scalar(value, label);
    if (!text) return std::unexpected(text.error());
    out = text->value_or("");
    return {};
}

Result<ParameterMap> scalar_map(const YamlNode& value, std::string_view not_mapping,
                                std::string_view value_label) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse(std::string(not_mapping));
    ParameterMap map;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        auto text = scalar(pair.value, value_label);
        if (!text) return std::unexpected(text.error());
        map.insert_or_assign(std::string(key_of(pair)), std::move(*text));
    }
    return map;
}

Result<Timestamp> timestamp(const YamlNode& value, std::string_view key) {
    auto text = scalar(value, key);
    if (!text) return std::unexpected(text.error());
    std::optional<Timestamp> t;
    if (*text) t = timestamp_text::parse(**text);
    if (!t) return refuse("'" + std::string(key) + "' is not a valid timestamp.");
    return *t;
}

Result<UiDto> ui(const YamlNode& value, const std::string& node_id) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse("'ui' must be a mapping.");
    UiDto ui;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        if (key != "x" && key != "y") continue;
        auto text = scalar(pair.value, key);
        if (!text) return std::unexpected(text.error());
        const auto number = *text ? number_text::parse_double(**text) : std::nullopt;
        if (!number)
            return refuse("node '" + node_id + "': ui." + std::string(key) + " is not a number.");
        if (!std::isfinite(*number))
            return refuse("node '" + node_id + "': ui coordinates must be finite.");
        (key == "x" ? ui.x : ui.y) = *number;
    }
    return ui;
}

Result<NodeDto> node(const YamlNode& value) {
    if (value.kind() != YamlNode::Kind::mapping) return refuse("each node must be a mapping.");
    NodeDto node;
    const YamlNode* ui_value = nullptr;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        Status ok;
        if (key == "id") {
            ok = text_field(pair.value, key, node.id);
        } else if (key == "typeId") {
            ok = text_field(pair.value, key, node.typeId);
        } else if (key == "parameters") {
            auto map = scalar_map(pair.value, "'parameters' must be a mapping.", "parameter value");
            if (!map) return std::unexpected(map.error());
            node.parameters = std::move(*map);
        } else if (key == "ui") {
            ui_value = &pair.value;
        }
        if (!ok) return std::unexpected(ok.error());
    }
    if (ui_value) {
        auto position = ui(*ui_value, node.id);
        if (!position) return std::unexpected(position.error());
        node.ui = *position;
    }
    return node;
}

Result<ConnectionDto> connection(const YamlNode& value) {
    if (value.kind() != YamlNode::Kind::mapping)
        return refuse("each connection must be a mapping.");
    ConnectionDto c;
    const YamlNode* capacity = nullptr;
    for (const Pair& pair : value.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        std::string* field = key == "id"         ? &c.id
                             : key == "fromNode" ? &c.fromNode
                             : key == "fromPort" ? &c.fromPort
                             : key == "toNode"   ? &c.toNode
                             : key == "toPort"   ? &c.toPort
                                                 : nullptr;
        if (field) {
            if (auto ok = text_field(pair.value, key, *field); !ok)
                return std::unexpected(ok.error());
        } else if (key == "capacity") {
            capacity = &pair.value;
        }
    }
    if (capacity) {
        auto text = scalar(*capacity, "capacity");
        if (!text) return std::unexpected(text.error());
        const auto number = *text ? number_text::parse_int32(**text) : std::nullopt;
        if (!number) return refuse("connection '" + c.id + "': capacity is not an integer.");
        c.capacity = *number;
    }
    return c;
}

template <class Item, class ReadItem>
Result<std::vector<Item>> sequence(const YamlNode& value, std::string_view not_sequence,
                                   ReadItem read_item) {
    if (value.kind() != YamlNode::Kind::sequence) return refuse(std::string(not_sequence));
    std::vector<Item> items;
    items.reserve(value.items().size());
    for (const YamlNode& item : value.items()) {
        auto read = read_item(item);
        if (!read) return std::unexpected(read.error());
        items.push_back(std::move(*read));
    }
    return items;
}

}  // namespace

Result<FlowDto> from_yaml(const YamlNode& root) {
    if (root.kind() != YamlNode::Kind::mapping) return refuse("root must be a mapping.");
    FlowDto dto;
    for (const Pair& pair : root.pairs()) {
        if (auto ok = check_key(pair); !ok) return std::unexpected(ok.error());
        const std::string_view key = key_of(pair);
        std::optional<std::string>* text = key == "schemaVersion" ? &dto.schemaVersion
                                           : key == "id"          ? &dto.id
                                           : key == "name"        ? &dto.name
                                           : key == "description" ? &dto.description
                                                                  : nullptr;
        if (text) {
            auto value = scalar(pair.value, key);
            if (!value) return std::unexpected(value.error());
            *text = std::move(*value);
        } else if (key == "createdAt" || key == "modifiedAt") {
            auto t = timestamp(pair.value, key);
            if (!t) return std::unexpected(t.error());
            (key == "createdAt" ? dto.createdAt : dto.modifiedAt) = *t;
        } else if (key == "variables") {
            auto map = scalar_map(pair.value, "'variables' must be a mapping.", "variable value");
            if (!map) return std::unexpected(map.error());
            dto.variables = std::move(*map);
        } else if (key == "nodes") {
            auto nodes = sequence<NodeDto>(pair.value, "'nodes' must be a sequence.", node);
            if (!nodes) return std::unexpected(nodes.error());
            dto.nodes = std::move(*nodes);
        } else if (key == "connections") {
            auto connections = sequence<ConnectionDto>(
                pair.value, "'connections' must be a sequence.", connection);
            if (!connections) return std::unexpected(connections.error());
            dto.connections = std::move(*connections);
        }
    }
    return dto;
}

}  // namespace brelk::flow::dto_readers
