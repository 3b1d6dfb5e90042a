#pragma once

// The YAML text of a flow as a YamlNode tree, built from parser events on an explicit
// stack. Only the first document is kept; later ones are still parsed so that their
// syntax errors and aliases refuse the text.

#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/dto.hpp"

namespace brelk::flow::yaml_tree {

// The root of the first document, or "malformed YAML: …" / "document is empty.".
Result<YamlNode> build(std::string_view text);

}  // namespace brelk::flow::yaml_tree
