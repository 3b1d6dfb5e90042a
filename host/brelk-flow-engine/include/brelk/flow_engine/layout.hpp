#pragma once

// A layered left-to-right drawing of a flow: sources in the first column, each node right
// of what it depends on, columns centred, few crossings, separate parts stacked.
//
//     std::map<std::string, layout::Size, std::less<>> sizes;   // every node: 160 x 80
//     auto positions = layout::auto_layout(doc, sizes, std::nullopt);

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "brelk/flow_engine/document.hpp"

namespace brelk::flow {

struct LayoutOptions {
    double OriginX = 40;
    double OriginY = 40;
    double ColumnGap = 100;
    double RowGap = 40;
    double ComponentGap = 80;
    std::size_t CrossingSweeps = 4;
};

}  // namespace brelk::flow

namespace brelk::flow::layout {

struct Size {
    double width = 160;
    double height = 80;
};

using SizeMap = std::map<std::string, Size, std::less<>>;
using PositionMap = std::map<std::string, Position, std::less<>>;

// The top-left corner of every node. `sizes` must hold every node of the document.
PositionMap auto_layout(const FlowDocument& document, const SizeMap& sizes, const std::optional<LayoutOptions>& options);

}  // namespace brelk::flow::layout
