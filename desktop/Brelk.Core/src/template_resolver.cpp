/*
 * Lists the node and port references that the flow engine's template code finds in a text, as
 * TemplateReference pairs.
 */
#include "brelk/core/template_resolver.hpp"

#include "brelk/flow_engine/templates.hpp"

namespace brelk::core::TemplateResolver {

std::vector<TemplateReference> ExtractReferences(std::string_view text) {
    std::vector<TemplateReference> out;
    for (auto& ref : flow::templates::referenced_nodes(text))
        out.push_back({std::move(ref.node), std::move(ref.port)});
    return out;
}

}  // namespace brelk::core::TemplateResolver
