#pragma once

// The vocabulary shared by node ports and typed declarations.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::flow {

// The kind of a port or typed declaration. A json input takes every kind.
enum class PortKind : std::uint8_t { text = 0, json = 1, path = 2, binary = 3 };

std::string_view to_string(PortKind kind);

// A node's parameters: name to text, absent meaning null. Ordered by name (byte order).
using ParameterMap = std::map<std::string, std::optional<std::string>, std::less<>>;

// One input or output port of a node, computed from its type and parameters.
struct PortDescriptor {
    std::string Name;
    PortKind Kind = PortKind::json;
    bool Required = true;
    bool AcceptsBackEdge = false;  // a loop-back input: may close a cycle
    std::uint32_t MinBurst = 0;
    std::uint32_t MaxBurst = 1;

    friend bool operator==(const PortDescriptor&, const PortDescriptor&) = default;
};

}  // namespace brelk::flow
