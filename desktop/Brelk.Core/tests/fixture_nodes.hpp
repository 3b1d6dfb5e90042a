/*
 * Supplies node classes with fixed ports and parameters, and a registry that holds one factory for
 * each. FixtureNode implements the virtual methods of INode once and forwards them to static
 * functions of the derived struct, so a node declares only the lists that differ from empty.
 * FixtureFactory takes its definition from a default-constructed node, and fixture_registry ties
 * it together. The static functions build their lists on first use and return the same ones
 * afterwards; only ResolveInputs builds a new list on each call.
 */
#pragma once

// Small node classes for the tests, registered the way the catalogue registers its own.
//
//   test.source  outputs text:Text, json:Json, bin:Binary, path:Path
//   test.sink    inputs text:Text, json:Json, bin:Binary, path:Path, loop:Json (back edge),
//                output out:Json; parameters template (none), mode ("a")
//   test.concat  inputs in1 .. inN (Text) from its count parameter ("2"); output out:Text
//   flow.input   the entry: output value:Json
//   flow.result  the result: input value:Json
//   input.manual output value:Json; parameters value, label (none)
//   output.preview input value:Json

#include <memory>
#include <string>

#include "brelk/core/node.hpp"
#include "brelk/core/node_registry.hpp"

namespace brelk::core::testing {

// Node must be default-constructible: one temporary is made to derive the definition, and Create
// makes a new node on each call. Definition returns a reference to a member, so it is valid only
// while the factory lives.
template <class Node>
class FixtureFactory final : public INodeFactory {
  public:
    FixtureFactory() : definition_(NodeDefinition::FromNode(Node{})) {}
    const NodeDefinition& Definition() const override { return definition_; }
    std::unique_ptr<INode> Create() const override { return std::make_unique<Node>(); }

  private:
    NodeDefinition definition_;
};

// The initialiser is positional, so a change in the order of PortDescriptor's fields has to be
// followed here. Callers choose just the name, the kind and whether the port is a back edge.
inline PortDescriptor port(std::string name, PortKind kind, bool back_edge = false) {
    return PortDescriptor{std::move(name), kind, true, 1, back_edge, 1};
}

// A fallback of std::nullopt means the parameter has no default, as with "template" in SinkNode,
// whereas "mode" there falls back to "a". The values are positional here too.
inline ParameterDescriptor parameter(std::string name, std::optional<std::string> fallback,
                                     ParameterEditor editor = ParameterEditor::Auto,
                                     ReadOnlyList<std::string> choices = nullptr) {
    return ParameterDescriptor{std::move(name), PortKind::Text, false,        std::move(fallback),
                               std::nullopt,    std::nullopt,   editor,       std::move(choices),
                               std::nullopt,    std::nullopt,   std::nullopt, std::nullopt,
                               false,           false,          true};
}

// Self is the deriving struct. Self::inputs() finds the struct's own static function if it
// declares one and the empty default below otherwise. Nothing is overridden, so a misspelt name in
// a struct would still compile and leave the default in use.
template <class Self>
class FixtureNode : public INode {
  public:
    NodeDescriptor Descriptor() const override {
        // kType has no default here, so a struct without it does not compile. It fills the first
        // two fields of the descriptor.
        return {Self::kType, Self::kType, "", "Test", ""};
    }
    ReadOnlyList<PortDescriptor> Inputs() const override { return Self::inputs(); }
    ReadOnlyList<PortDescriptor> Outputs() const override { return Self::outputs(); }
    ReadOnlyList<ParameterDescriptor> Parameters() const override { return Self::parameters(); }
    static ReadOnlyList<PortDescriptor> inputs() { return none_ports(); }
    static ReadOnlyList<PortDescriptor> outputs() { return none_ports(); }
    static ReadOnlyList<ParameterDescriptor> parameters() {
        // A function-local static is initialised once, even when threads make the first call
        // together.
        static const auto list = MakeList<ParameterDescriptor>({});
        return list;
    }
    static ReadOnlyList<PortDescriptor> none_ports() {
        static const auto list = MakeList<PortDescriptor>({});
        return list;
    }
};

// Offers one output of each kind the fixtures use; inputs and parameters stay empty through
// FixtureNode.
struct SourceNode final : FixtureNode<SourceNode> {
    static constexpr const char* kType = "test.source";
    static ReadOnlyList<PortDescriptor> outputs() {
        static const auto list =
            MakeList<PortDescriptor>({port("text", PortKind::Text), port("json", PortKind::Json),
                                      port("bin", PortKind::Binary), port("path", PortKind::Path)});
        return list;
    }
};

// The first four inputs repeat SourceNode's output names and kinds, so the two can be wired port
// by port. The fifth, loop, is the one port here marked as a back edge.
struct SinkNode final : FixtureNode<SinkNode> {
    static constexpr const char* kType = "test.sink";
    static ReadOnlyList<PortDescriptor> inputs() {
        static const auto list =
            MakeList<PortDescriptor>({port("text", PortKind::Text), port("json", PortKind::Json),
                                      port("bin", PortKind::Binary), port("path", PortKind::Path),
                                      port("loop", PortKind::Json, true)});
        return list;
    }
    static ReadOnlyList<PortDescriptor> outputs() {
        static const auto list = MakeList<PortDescriptor>({port("out", PortKind::Json)});
        return list;
    }
    static ReadOnlyList<ParameterDescriptor> parameters() {
        static const auto list = MakeList<ParameterDescriptor>(
            {parameter("template", std::nullopt), parameter("mode", "a")});
        return list;
    }
};

// The static inputs() describes the node before any parameters are known. Its two ports match the
// default count of "2", so the two must be changed together.
struct ConcatNode final : FixtureNode<ConcatNode>, IDynamicPorts {
    static constexpr const char* kType = "test.concat";
    static ReadOnlyList<PortDescriptor> outputs() {
        static const auto list = MakeList<PortDescriptor>({port("out", PortKind::Text)});
        return list;
    }
    static ReadOnlyList<ParameterDescriptor> parameters() {
        static const auto list = MakeList<ParameterDescriptor>(
            {parameter("count", "2"), parameter("separator", std::nullopt)});
        return list;
    }
    static ReadOnlyList<PortDescriptor> inputs() {
        static const auto list =
            MakeList<PortDescriptor>({port("in1", PortKind::Text), port("in2", PortKind::Text)});
        return list;
    }
    // Numbering starts at 1: a count of "3" gives in1, in2 and in3, and "0" or a negative number
    // gives an empty list. Text that does not begin with a number makes std::stoi throw.
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override {
        int count = 2;
        // The name can be present without a value, so both are tested; in either case the count
        // stays 2.
        if (const auto it = parameters.find("count"); it != parameters.end() && it->second)
            count = std::stoi(*it->second);
        std::vector<PortDescriptor> ports;
        for (int i = 1; i <= count; ++i)
            ports.push_back(port("in" + std::to_string(i), PortKind::Text));
        return MakeList(std::move(ports));
    }
};

// IFlowEntry is what sets this apart from ManualInputNode, which has the same output port; nothing
// from it is overridden here.
struct EntryNode final : FixtureNode<EntryNode>, IFlowEntry {
    static constexpr const char* kType = "flow.input";
    static ReadOnlyList<PortDescriptor> outputs() {
        static const auto list = MakeList<PortDescriptor>({port("value", PortKind::Json)});
        return list;
    }
};

struct ResultNode final : FixtureNode<ResultNode>, IFlowResult {
    static constexpr const char* kType = "flow.result";
    static ReadOnlyList<PortDescriptor> inputs() {
        static const auto list = MakeList<PortDescriptor>({port("value", PortKind::Json)});
        return list;
    }
};

// Neither parameter has a default, so both stay unset unless a test gives them.
struct ManualInputNode final : FixtureNode<ManualInputNode> {
    static constexpr const char* kType = "input.manual";
    static ReadOnlyList<PortDescriptor> outputs() {
        static const auto list = MakeList<PortDescriptor>({port("value", PortKind::Json)});
        return list;
    }
    static ReadOnlyList<ParameterDescriptor> parameters() {
        static const auto list = MakeList<ParameterDescriptor>(
            {parameter("value", std::nullopt), parameter("label", std::nullopt)});
        return list;
    }
};

// Has the same input as ResultNode but does not derive from IFlowResult, so the port alone doesn't
// make a node the result.
struct PreviewNode final : FixtureNode<PreviewNode> {
    static constexpr const char* kType = "output.preview";
    static ReadOnlyList<PortDescriptor> inputs() {
        static const auto list = MakeList<PortDescriptor>({port("value", PortKind::Json)});
        return list;
    }
};

// Each call builds a new registry with new factories, so a change one test makes to its registry
// does not reach another. A new node struct also needs a line here before it can be found by type.
inline std::shared_ptr<NodeRegistry> fixture_registry() {
    auto registry = std::make_shared<NodeRegistry>();
    (void)registry->Register(std::make_shared<FixtureFactory<SourceNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<SinkNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<ConcatNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<EntryNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<ResultNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<ManualInputNode>>());
    (void)registry->Register(std::make_shared<FixtureFactory<PreviewNode>>());
    return registry;
}

}  // namespace brelk::core::testing
