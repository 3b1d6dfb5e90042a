#pragma once

// What node classes implement. A node type answers with its static definition; one whose
// ports follow its parameters also implements IDynamicPorts and/or IDynamicOutputs; the
// flow's entry and result types carry the markers IFlowEntry and IFlowResult.
//
//     class ConcatNode final : public INode, public IDynamicPorts { ... };
//
// INodeFactory hands the registry one type: its definition (the same object every call)
// and new, independent instances.

#include <memory>

#include "brelk/core/node_definition.hpp"

namespace brelk::core {

class INode {
  public:
    virtual ~INode() = default;
    virtual NodeDescriptor Descriptor() const = 0;
    virtual ReadOnlyList<PortDescriptor> Inputs() const = 0;
    virtual ReadOnlyList<PortDescriptor> Outputs() const = 0;
    virtual ReadOnlyList<ParameterDescriptor> Parameters() const = 0;
};

class IDynamicPorts {
  public:
    virtual ~IDynamicPorts() = default;
    virtual ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const = 0;
};

class IDynamicOutputs {
  public:
    virtual ~IDynamicOutputs() = default;
    virtual ReadOnlyList<PortDescriptor> ResolveOutputs(const ParameterMap& parameters) const = 0;
};

// The flow's single entry node.
class IFlowEntry {
  public:
    virtual ~IFlowEntry() = default;
};

// The flow's single result node.
class IFlowResult {
  public:
    virtual ~IFlowResult() = default;
};

class INodeFactory {
  public:
    virtual ~INodeFactory() = default;
    virtual const NodeDefinition& Definition() const = 0;
    virtual std::unique_ptr<INode> Create() const = 0;
};

}  // namespace brelk::core
