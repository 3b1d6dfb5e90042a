#pragma once

// The one door between flow text and the editor.
//
//     auto doc = GraphSerializer::Deserialize(text, registry);   // YAML or JSON, checked
//     auto text = GraphSerializer::Serialize(*doc);              // back in the form it came in

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brelk/core/flow_document.hpp"

namespace brelk::core {

namespace FlowFormatDetector {

// Json when the first character that is not a byte order mark, tab, line feed, carriage
// return or space is '{'; Yaml otherwise.
FlowFormat Detect(std::string_view text);

}  // namespace FlowFormatDetector

namespace GraphSerializer {

std::expected<FlowDocument, FlowFormatException> Deserialize(
    std::string_view text, std::shared_ptr<const NodeRegistry> registry);
std::expected<std::string, FlowFormatException> Serialize(const FlowDocument& document);

}  // namespace GraphSerializer

}  // namespace brelk::core
