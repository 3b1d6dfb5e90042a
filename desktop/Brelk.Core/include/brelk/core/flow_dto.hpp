#pragma once

// The record tree of a .brelkflow file, the same in its YAML and JSON forms; it carries no
// rules (FlowDocumentAssembler checks it). Field names are the keys of the text forms.
//
//     FlowDto dto;
//     dto.SchemaVersion = "0.1";
//     dto.Nodes = MakeList<NodeDto>({{"n1", "text.concat", nullptr, UiDto{40, 40}}});
//
// Records compare by value; their maps and lists by identity, coordinates with NaN equal
// to NaN, timestamps by instant.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/core/date_time_offset.hpp"
#include "brelk/core/node_definition.hpp"

namespace brelk::core {

// Text keys in ordinal order to text or none.
using TextMap = std::map<std::string, std::optional<std::string>, OrdinalLess>;
using SharedTextMap = std::shared_ptr<const TextMap>;

struct UiDto {
    double X = 0;
    double Y = 0;

    friend bool operator==(const UiDto&, const UiDto&);
};

struct NodeDto {
    std::string Id;
    std::string TypeId;
    SharedTextMap Parameters;
    std::optional<UiDto> Ui;

    friend bool operator==(const NodeDto&, const NodeDto&) = default;
};

struct ConnectionDto {
    std::string Id;
    std::string FromNode;
    std::string FromPort;
    std::string ToNode;
    std::string ToPort;
    std::optional<std::int32_t> Capacity;

    friend bool operator==(const ConnectionDto&, const ConnectionDto&) = default;
};

struct FlowDto {
    std::optional<std::string> SchemaVersion;
    std::optional<std::string> Id;
    std::optional<std::string> Name;
    std::optional<std::string> Description;
    DateTimeOffset CreatedAt;  // the zero value when absent
    DateTimeOffset ModifiedAt;
    SharedTextMap Variables;
    ReadOnlyList<NodeDto> Nodes;
    ReadOnlyList<ConnectionDto> Connections;

    friend bool operator==(const FlowDto&, const FlowDto&) = default;
};

std::string ToString(const UiDto& value);
std::string ToString(const NodeDto& value);
std::string ToString(const ConnectionDto& value);
std::string ToString(const FlowDto& value);

}  // namespace brelk::core
