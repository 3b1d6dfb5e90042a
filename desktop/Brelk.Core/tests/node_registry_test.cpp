/*
 * Checks what the node registry accepts, keeps and answers. The registration tests feed it
 * factories built around handwritten definitions, so a single rule can be tried without writing a
 * node class for it. The last test uses the shared fixture registry, which has both nodes with
 * fixed ports and one whose inputs are computed from its parameters. Registration and lookups
 * return results that hold either a value or an error, so the tests settle which one it is before
 * reading a registration error.
 */
#include "brelk/core/node_registry.hpp"

#include <gtest/gtest.h>

#include "fixture_nodes.hpp"

namespace brelk::core {
namespace {

using testing::FixtureFactory;
using testing::parameter;
using testing::port;

// A factory over a definition given whole; its instances answer that definition.
class DefinitionFactory final : public INodeFactory {
  public:
    explicit DefinitionFactory(NodeDefinition definition) : definition_(std::move(definition)) {}
    const NodeDefinition& Definition() const override { return definition_; }
    std::unique_ptr<INode> Create() const override {
        return std::make_unique<Instance>(definition_);
    }

  private:
    // Keeps its own copy of the definition, so a node stays usable after its factory is gone.
    struct Instance final : INode {
        explicit Instance(const NodeDefinition& d) : d(d) {}
        NodeDescriptor Descriptor() const override { return d.Descriptor; }
        ReadOnlyList<PortDescriptor> Inputs() const override { return d.Inputs; }
        ReadOnlyList<PortDescriptor> Outputs() const override { return d.Outputs; }
        ReadOnlyList<ParameterDescriptor> Parameters() const override { return d.Parameters; }
        NodeDefinition d;
    };
    NodeDefinition definition_;
};

// Only the type id and the lists vary; the descriptor's four other texts are empty, and lists left
// out become empty lists rather than null ones.
std::shared_ptr<const INodeFactory> definition(std::string type, std::vector<PortDescriptor> inputs,
                                               std::vector<PortDescriptor> outputs = {},
                                               std::vector<ParameterDescriptor> parameters = {}) {
    return std::make_shared<DefinitionFactory>(NodeDefinition{{std::move(type), "", "", "", ""},
                                                              MakeList(std::move(inputs)),
                                                              MakeList(std::move(outputs)),
                                                              MakeList(std::move(parameters))});
}

struct RefusalRow {
    std::string name;
    std::shared_ptr<const INodeFactory> factory;
    std::optional<std::string> message;  // none: accepted
};

// Names must be unique within one list, by exact letter case: "a" and "A" may both be inputs, and
// an input, an output and a parameter may share the name "a". A Choice parameter needs at least
// one choice, and its default, when given, must match one exactly, so "Python" is refused against
// "python".
TEST(NodeRegistry, RegisterChecksEachDefinition) {
    const auto choices = MakeList<std::string>({"python", "node"});
    // Takes the list as given, so that a null list and an empty one can both be tried; they must
    // be refused with the same message.
    const auto choice = [](std::optional<std::string> fallback, ReadOnlyList<std::string> list) {
        return parameter("lang", std::move(fallback), ParameterEditor::Choice, std::move(list));
    };
    const std::vector<RefusalRow> rows{
        {"blank", definition("   ", {}), "Node typeId must be non-empty."},
        {"empty", definition("", {}), "Node typeId must be non-empty."},
        {"inputs",
         definition("x.y", {port("a", PortKind::Text), port("b", PortKind::Text),
                            port("a", PortKind::Json)}),
         "Node 'x.y' declares duplicate input port name 'a'."},
        {"outputs", definition("x.y", {}, {port("o", PortKind::Text), port("o", PortKind::Text)}),
         "Node 'x.y' declares duplicate output port name 'o'."},
        {"parameters",
         definition("x.y", {}, {}, {parameter("p", std::nullopt), parameter("p", "1")}),
         "Node 'x.y' declares duplicate parameter name 'p'."},
        {"case", definition("x.y", {port("a", PortKind::Text), port("A", PortKind::Text)}),
         std::nullopt},
        {"shared",
         definition("x.y", {port("a", PortKind::Text)}, {port("a", PortKind::Text)},
                    {parameter("a", std::nullopt)}),
         std::nullopt},
        {"no choices", definition("x.y", {}, {}, {choice(std::nullopt, nullptr)}),
         "Node 'x.y' parameter 'lang' uses Choice editor but declares no Choices."},
        {"empty choices",
         definition("x.y", {}, {}, {choice(std::nullopt, MakeList<std::string>({}))}),
         "Node 'x.y' parameter 'lang' uses Choice editor but declares no Choices."},
        {"default", definition("x.y", {}, {}, {choice("Python", choices)}),
         "Node 'x.y' parameter 'lang' default 'Python' is not one of its Choices."},
        {"good default", definition("x.y", {}, {}, {choice("node", choices)}), std::nullopt},
        {"no default", definition("x.y", {}, {}, {choice(std::nullopt, choices)}), std::nullopt},
    };
    for (const auto& row : rows) {
        // A fresh registry for each row: most rows use the type id x.y, and a second accepted one
        // would be refused as a duplicate instead of being judged by its own rule.
        NodeRegistry registry;
        const auto ok = registry.Register(row.factory);
        if (row.message) {
            // Ends the test if the row was accepted, because the next lines read an error that
            // would not exist.
            ASSERT_FALSE(ok) << row.name;
            EXPECT_EQ(ok.error().Message, *row.message) << row.name;
            EXPECT_EQ(ok.error().ParamName, "factory") << row.name;
            EXPECT_TRUE(registry.AvailableNodes().empty()) << row.name;
        } else {
            // The streamed error is evaluated only when the check fails, so an accepted row never
            // reads it.
            EXPECT_TRUE(ok) << row.name << ": " << ok.error().Message;
            EXPECT_EQ(registry.AvailableNodes().size(), 1u) << row.name;
        }
    }
}

TEST(NodeRegistry, SecondRegistrationOfATypeIsRefused) {
    NodeRegistry registry;
    const auto first = definition("text.concat", {port("a", PortKind::Text)});
    ASSERT_TRUE(registry.Register(first));
    // The second definition differs in its ports, which shows that the type id alone decides.
    const auto again = registry.Register(definition("text.concat", {}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message, "A node with typeId 'text.concat' is already registered.");
    // Comparing the pointers proves that the first factory is still the one held.
    EXPECT_EQ(registry.Factory("text.concat").value(), first);
    // Lookup tells letter case apart.
    EXPECT_FALSE(registry.Factory("Text.Concat"));
}

TEST(NodeRegistry, ListsClassifiesAndResolves) {
    const auto registry = testing::fixture_registry();
    const auto nodes = registry->AvailableNodes();
    std::vector<std::string> types;
    for (const auto& d : nodes) types.push_back(d.TypeId());
    // The comparison fixes the order of the nodes too, and the index 1 used below for test.sink
    // relies on it.
    EXPECT_EQ(types,
              (std::vector<std::string>{"test.source", "test.sink", "test.concat", "flow.input",
                                        "flow.result", "input.manual", "output.preview"}));
    EXPECT_EQ(nodes[1].Inputs,
              registry->AvailableNodes()[1].Inputs);  // shared definitions, new lists

    EXPECT_EQ(registry->FlowEntryTypes(), NodeRegistry::TypeSet{"flow.input"});
    EXPECT_EQ(registry->FlowResultTypes(), NodeRegistry::TypeSet{"flow.result"});

    // A static type answers its definition's own list whatever the parameters.
    const ParameterMap params{{"count", "5"}};
    // Lists compare by identity, so a rebuilt list with equal ports would fail here.
    EXPECT_EQ(registry->ResolveInputs("test.sink", params).value(), testing::SinkNode::inputs());
    EXPECT_EQ(registry->ResolveOutputs("test.concat", params).value(),
              testing::ConcatNode::outputs());
    // A dynamic one computes them, in a new list each call.
    const auto five = registry->ResolveInputs("test.concat", params).value();
    // Must stop the test on a wrong size, since back() is undefined on an empty list.
    ASSERT_EQ(five->size(), 5u);
    EXPECT_EQ(five->back().Name, "in5");
    EXPECT_NE(five, registry->ResolveInputs("test.concat", params).value());

    // The braces form an initializer list, which needs both calls to return the same type and
    // keeps the results alive for the whole loop.
    for (const auto& result :
         {registry->ResolveInputs("nope", {}), registry->ResolveOutputs("nope", {})}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().TypeId(), "nope");
        EXPECT_EQ(result.error().Message(), "No node is registered for typeId 'nope'.");
    }
    EXPECT_EQ(registry->Factory("nope").error().TypeId(), "nope");
}

}  // namespace
}  // namespace brelk::core
