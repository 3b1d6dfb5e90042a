/*
 * Holds plain records that stand between a flow's text and its checked graph, with to_dto filling
 * them from a FlowDocument. Connections refer to nodes by id text alone, and nothing here checks
 * that such a node exists; GraphModel does that when nodes and connections are added.
 */
#pragma once

// The records both text forms of a flow map onto. Field names are the keys of the text
// forms.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/flow_engine/port.hpp"
#include "brelk/flow_engine/timestamp.hpp"

namespace brelk::flow {

struct UiDto {
    double x = 0;
    double y = 0;

    friend bool operator==(const UiDto&, const UiDto&) = default;
};

struct NodeDto {
    std::string id;
    std::string typeId;
    std::optional<ParameterMap> parameters;
    // Absent means that no position was given, which differs from a position of 0, 0.
    std::optional<UiDto> ui;

    friend bool operator==(const NodeDto&, const NodeDto&) = default;
};

struct ConnectionDto {
    std::string id;
    std::string fromNode;
    std::string fromPort;
    std::string toNode;
    std::string toPort;
    std::optional<std::int32_t> capacity;

    friend bool operator==(const ConnectionDto&, const ConnectionDto&) = default;
};

// Every field is optional, so a missing key can be told from an empty value: no `nodes` is not the
// same as an empty list.
struct FlowDto {
    std::optional<std::string> schemaVersion;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> modifiedAt;
    std::optional<ParameterMap> variables;
    std::optional<std::vector<NodeDto>> nodes;
    std::optional<std::vector<ConnectionDto>> connections;

    friend bool operator==(const FlowDto&, const FlowDto&) = default;
};

}  // namespace brelk::flow
