#pragma once

// A layered left-to-right drawing of a flow: sources in the first column, each node right
// of what it depends on, columns centred, few crossings, separate parts stacked.
//
//     std::map<std::string, layout::Size, std::less<>> sizes;   // every node: 160 x 80
//     auto positions = layout::auto_layout(doc, sizes, std::nullopt);

#include <map>
#include <optional>
#include <string>

#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/layered.hpp"

namespace brelk::flow::layout {

using SizeMap = std::map<std::string, Size, std::less<>>;
using PositionMap = std::map<std::string, Position, std::less<>>;

// The top-left corner of every node. `sizes` must hold every node of the document.
PositionMap auto_layout(const FlowDocument& document, const SizeMap& sizes,
                        const std::optional<LayoutOptions>& options);

}  // namespace brelk::flow::layout
