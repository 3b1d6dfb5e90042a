#pragma once

// The desktop's node catalogue: a node registry filled with the built-in kinds (their
// outside services are placeholders: the desktop never runs a node), the kinds'
// descriptors in quick-add order, and a kind's definition for the inspector.
//
//     const auto& catalogue = FlowMetadataRegistry::Default();   // one per process
//     catalogue.Descriptors().front().Category;                 // by category, then name
//     catalogue.TryGet("text.concat")->Parameters;

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "brelk/core/node_registry.hpp"

namespace brelk::desktop {

class FlowMetadataRegistry {
  public:
    FlowMetadataRegistry();

    // Made on first use, then shared; never changed.
    static const FlowMetadataRegistry& Default();

    const std::shared_ptr<const core::NodeRegistry>& Registry() const { return registry_; }
    // Every kind's descriptor, by Category, then DisplayName (both ignoring case), ties in
    // registration order.
    const std::vector<core::NodeDescriptor>& Descriptors() const { return descriptors_; }

    std::optional<core::NodeDefinition> TryGet(std::string_view typeId) const;

  private:
    std::shared_ptr<const core::NodeRegistry> registry_;
    std::vector<core::NodeDescriptor> descriptors_;
};

// Ordinal comparison ignoring case (simple upper-case mapping of each UTF-16 unit's
// character), as the catalogue's lists sort and search.
int CompareIgnoringCase(std::string_view a, std::string_view b);

}  // namespace brelk::desktop
