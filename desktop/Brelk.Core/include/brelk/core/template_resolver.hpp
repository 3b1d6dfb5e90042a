#pragma once

// The node outputs a parameter text refers to between double braces.
//
//     TemplateResolver::ExtractReferences("{{ fetch.body }} {{var.x}}");  // {fetch, body}
//
// The first segment names the node, the rest (after the first dot) its value; references
// to "var" and "secret" are the flow's variables and secrets, not nodes.

#include <string>
#include <string_view>
#include <vector>

namespace brelk::core {

struct TemplateReference {
    std::string NodeId;
    std::string PortPath;

    friend bool operator==(const TemplateReference&, const TemplateReference&) = default;
};

namespace TemplateResolver {

// Left to right, repeats kept.
std::vector<TemplateReference> ExtractReferences(std::string_view text);

}  // namespace TemplateResolver

}  // namespace brelk::core
