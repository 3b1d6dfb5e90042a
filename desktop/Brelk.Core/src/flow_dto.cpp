#include "brelk/core/flow_dto.hpp"

#include <cmath>

#include "brelk/core/shortest_number.hpp"

namespace brelk::core {
namespace {

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string number(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    return ShortestNumber(d);
}

std::string text(const std::optional<std::string>& s) { return s.value_or(""); }

std::string map_text(const SharedTextMap& map) {
    if (!map) return "";
    std::string out = "[";
    bool first = true;
    for (const auto& [k, v] : *map) {
        if (!first) out += ", ";
        first = false;
        out += "[" + k + ", " + text(v) + "]";
    }
    return out + "]";
}

template <class T>
std::string list_text(const ReadOnlyList<T>& list) {
    if (!list) return "";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + ToString((*list)[i]);
    return out + "]";
}

}  // namespace

bool operator==(const UiDto& a, const UiDto& b) { return same(a.X, b.X) && same(a.Y, b.Y); }

std::string ToString(const UiDto& v) {
    return "UiDto { X = " + number(v.X) + ", Y = " + number(v.Y) + " }";
}

std::string ToString(const NodeDto& v) {
    return "NodeDto { Id = " + v.Id + ", TypeId = " + v.TypeId +
           ", Parameters = " + map_text(v.Parameters) + ", Ui = " + (v.Ui ? ToString(*v.Ui) : "") +
           " }";
}

std::string ToString(const ConnectionDto& v) {
    return "ConnectionDto { Id = " + v.Id + ", FromNode = " + v.FromNode +
           ", FromPort = " + v.FromPort + ", ToNode = " + v.ToNode + ", ToPort = " + v.ToPort +
           ", Capacity = " + (v.Capacity ? std::to_string(*v.Capacity) : "") + " }";
}

std::string ToString(const FlowDto& v) {
    return "FlowDto { SchemaVersion = " + text(v.SchemaVersion) + ", Id = " + text(v.Id) +
           ", Name = " + text(v.Name) + ", Description = " + text(v.Description) +
           ", CreatedAt = " + TimestampText::Format(v.CreatedAt) +
           ", ModifiedAt = " + TimestampText::Format(v.ModifiedAt) +
           ", Variables = " + map_text(v.Variables) + ", Nodes = " + list_text(v.Nodes) +
           ", Connections = " + list_text(v.Connections) + " }";
}

}  // namespace brelk::core
