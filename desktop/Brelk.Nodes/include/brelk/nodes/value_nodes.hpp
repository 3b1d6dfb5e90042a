#pragma once

// The simple value kinds: the two inputs that put a typed-in value into a flow, the two
// text kinds, JSON to text and the preview at the end of a flow. None takes services.
//
//     TextFormatNode().ResolveInputs({{"inputCount", "3"}});   // in1, in2, in3

#include "brelk/nodes/catalogue_node.hpp"

namespace brelk::nodes {

class ManualInputNode final : public CatalogueNode {
  public:
    ManualInputNode();
};

class InputValueNode final : public CatalogueNode {
  public:
    InputValueNode();
};

class TextConcatNode final : public CatalogueNode {
  public:
    TextConcatNode();
};

// Inputs in1 .. inN, N from `inputCount` (2 to 64).
class TextFormatNode final : public CatalogueNode, public core::IDynamicPorts {
  public:
    TextFormatNode();
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override;
    static int InputCount(const ParameterMap& parameters);
};

class JsonTextNode final : public CatalogueNode {
  public:
    JsonTextNode();
};

class OutputPreviewNode final : public CatalogueNode {
  public:
    OutputPreviewNode();
};

}  // namespace brelk::nodes
