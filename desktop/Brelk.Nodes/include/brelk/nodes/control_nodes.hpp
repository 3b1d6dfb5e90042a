#pragma once

// The kinds that steer values through a flow: the assertion, the two routers, the bounded
// loop, the delay, the two joins and the splitter. None takes services.
//
//     MergeNode().ResolveInputs({{"gatherBy", "parts"}});          // in1 only
//     SplitNode().ResolveOutputs({{"mappings", "age:Text = $.age"}});   // age (Text)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/nodes/catalogue_node.hpp"

namespace brelk::nodes {

namespace ConditionOperators {

// "isEmpty", "isNotEmpty", "equals", "notEquals", "contains": the choices of every
// condition's operator, one list.
const ReadOnlyList<std::string>& All();

}  // namespace ConditionOperators

class AssertNode final : public CatalogueNode {
  public:
    AssertNode();
};

class IfNode final : public CatalogueNode {
  public:
    IfNode();
};

class GateNode final : public CatalogueNode {
  public:
    GateNode();
};

class LooperNode final : public CatalogueNode {
  public:
    LooperNode();
};

class DelayNode final : public CatalogueNode {
  public:
    DelayNode();
};

// Numbered inputs in1 .. inN, or the single input in1 when gathering parts.
class MergeNode final : public CatalogueNode, public core::IDynamicPorts {
  public:
    MergeNode();
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override;

    // `gatherBy` (missing or null: "ports") is exactly "parts".
    static bool GatherByParts(const ParameterMap& parameters);
    // 2 to 64.
    static int InputCount(const ParameterMap& parameters);
};

// Optional numbered inputs in1 .. inN.
class CoalesceNode final : public CatalogueNode, public core::IDynamicPorts {
  public:
    CoalesceNode();
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override;

    // 2 to 64.
    static int InputCount(const ParameterMap& parameters);
};

// One output per mapping line that reads, the first of a repeated name.
class SplitNode final : public CatalogueNode, public core::IDynamicOutputs {
  public:
    SplitNode();
    ReadOnlyList<PortDescriptor> ResolveOutputs(const ParameterMap& parameters) const override;

    // The mapping lines, cut as flow declarations are.
    static std::vector<std::string> Lines(std::optional<std::string_view> text);
};

}  // namespace brelk::nodes
