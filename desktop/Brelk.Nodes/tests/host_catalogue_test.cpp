/*
 * Compares the registry that the desktop fills with the answers of the host's flow::nodes
 * functions, one kind at a time. Each test registers the built-in kinds afresh with null services,
 * then asks both sides about the same type id and the same parameter map. Ports from both sides
 * become short strings before they are compared, so the enum values themselves never meet. The
 * tests go from the defaults, through odd and malformed values, to the single declaration form on
 * which the two sides are meant to differ.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/ports.hpp"
#include "brelk/nodes/node_registration.hpp"
#include "catalogue_fixture.hpp"

// The desktop and the host read one catalogue: the same kinds, parameters, defaults and
// ports. The host numbers port kinds text 0, json 1, path 2, binary 3 and the desktop Text 0,
// Json 1, Binary 2, Path 3, so kinds are compared by name.

namespace brelk::nodes {
namespace {

using namespace testing;
using core::NodeRegistry;

// Maps by enumerator, never by number. The final return is reached only by a value outside the
// four cases, so a new host kind needs a case here before its ports can be compared by name.
std::string host_kind(flow::PortKind kind) {
    switch (kind) {
        case flow::PortKind::text:
            return "Text";
        case flow::PortKind::json:
            return "Json";
        case flow::PortKind::path:
            return "Path";
        case flow::PortKind::binary:
            return "Binary";
    }
    return "?";
}

// The host's ports written as port_text writes the desktop's.
std::vector<std::string> host_ports(std::string_view type, const ParameterMap& parameters,
                                    bool inputs) {
    // The host functions take their own map type, so the entries are copied across one by one.
    const flow::ParameterMap host(parameters.begin(), parameters.end());
    const auto list = inputs ? flow::nodes::default_input_ports(type, host)
                             : flow::nodes::default_output_ports(type, host);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failure is recorded with
    // the type name, and the loop then runs over an empty list, so the caller still gets a result
    // to compare.
    EXPECT_TRUE(list) << type;
    std::vector<std::string> out;
    for (const auto& p : list.value_or(std::vector<flow::PortDescriptor>{})) {
        // A required Text port with both burst bounds at 1 becomes "name:Text!", and an optional
        // Json port that accepts a back edge becomes "name?:Json^" when its MinBurst is not 1. A
        // MaxBurst of 4 would add "#4" and rule out the "!". The suffix order must match the
        // desktop helper, as the strings are compared whole.
        std::string text = p.Name + (p.Required ? "" : "?") + ":" + host_kind(p.Kind);
        if (p.MaxBurst != 1) text += "#" + std::to_string(p.MaxBurst);
        if (p.MinBurst == 1 && p.MaxBurst == 1) text += "!";
        if (p.AcceptsBackEdge) text += "^";
        out.push_back(std::move(text));
    }
    return out;
}

// A failed registration is reported but the registry is still returned, so the calling test goes
// on with whatever was registered.
std::shared_ptr<NodeRegistry> catalogue() {
    auto registry = std::make_shared<NodeRegistry>();
    EXPECT_TRUE(NodeRegistration::RegisterBuiltIns(*registry, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr));
    return registry;
}

// A parameter without a default is entered with a null value. It is then present but null, which
// is a different case from a key that is missing.
ParameterMap defaults_of(const core::NodeDefinition& definition) {
    ParameterMap map;
    for (const auto& p : *definition.Parameters) map.emplace(p.Name, p.Default);
    return map;
}

TEST(HostCatalogue, SameKindsParametersAndDefaults) {
    const auto registry = catalogue();
    std::vector<std::string> desktop_ids;
    for (const auto& d : registry->AvailableNodes()) desktop_ids.push_back(d.TypeId());
    std::vector<std::string> host_ids(flow::nodes::node_type_ids().begin(),
                                      flow::nodes::node_type_ids().end());
    // The count is fatal on mismatch and written out by hand, so adding a kind means changing it
    // along with the host's table.
    ASSERT_EQ(desktop_ids.size(), 34u);
    // Both lists are sorted because only membership matters here; registration order is checked in
    // the registration test. A duplicate id on one side would still show up as a difference.
    std::sort(desktop_ids.begin(), desktop_ids.end());
    std::sort(host_ids.begin(), host_ids.end());
    EXPECT_EQ(desktop_ids, host_ids);

    for (const auto& definition : registry->AvailableNodes()) {
        SCOPED_TRACE(definition.TypeId());
        std::vector<flow::ParameterSpec> desktop;
        // Parameters are not sorted, so the host must list the same names and defaults in the same
        // order as the desktop.
        for (const auto& p : *definition.Parameters) desktop.push_back({p.Name, p.Default});
        EXPECT_EQ(desktop, flow::nodes::default_parameters(definition.TypeId()).value());
        // The host names nodes in run logs as the editor shows them.
        EXPECT_EQ(flow::nodes::node_type_title(definition.TypeId()),
                  definition.Descriptor.DisplayName);
    }
    // Type ids are case-sensitive: the registered id is output.preview, and the capital P must
    // find no title.
    EXPECT_EQ(flow::nodes::node_type_title("output.Preview"), std::nullopt);
}

TEST(HostCatalogue, SamePortsAtTheDefaults) {
    const auto registry = catalogue();
    for (const auto& definition : registry->AvailableNodes()) {
        SCOPED_TRACE(definition.TypeId());
        const auto defaults = defaults_of(definition);
        EXPECT_EQ(ports(definition.Inputs), host_ports(definition.TypeId(), defaults, true));
        EXPECT_EQ(ports(definition.Outputs), host_ports(definition.TypeId(), defaults, false));
        // Resolving with every default spelled out must give the same ports as the definition's
        // own lists. Otherwise an untouched node would change its ports the first time it was
        // resolved.
        EXPECT_EQ(ports(registry->ResolveInputs(definition.TypeId(), defaults).value()),
                  ports(definition.Inputs));
        EXPECT_EQ(ports(registry->ResolveOutputs(definition.TypeId(), defaults).value()),
                  ports(definition.Outputs));
    }
}

// Counts, shapes, gathering and declarations written with kind names, each laid over every
// kind's defaults, and each given alone (other parameters missing).
const std::vector<ParameterMap> kVariations{
    {{"inputCount", "0"}},
    {{"inputCount", "1"}},
    {{"inputCount", "3"}},
    {{"inputCount", " 7 "}},
    {{"inputCount", "+9"}},
    {{"inputCount", "-5"}},
    {{"inputCount", "64"}},
    {{"inputCount", "65"}},
    {{"inputCount", "5000000000"}},
    {{"inputCount", "abc"}},
    {{"inputCount", ""}},
    {{"inputCount", std::nullopt}},
    {{"shape", "list"}, {"inputCount", "4"}},
    {{"shape", "list"}},
    {{"shape", "List"}, {"inputCount", "4"}},
    {{"shape", std::nullopt}},
    {{"gatherBy", "parts"}, {"inputCount", "5"}},
    {{"gatherBy", "Parts"}, {"inputCount", "5"}},
    {{"gatherBy", std::nullopt}},
    {{"artifacts", "a:Text\nb?\na:Json\n   "}},
    {{"artifacts", "x:path\r\ny:BINARY\rz: text \r\n"}},
    {{"artifacts", "9a:Text\nc:Number\nd:\n:Text\nna me\nok"}},
    {{"artifacts", std::nullopt}},
    {{"fields", "a\nb?\nc:Text\na:Path"}},
    {{"fields", "x:json\r\ny:Path"}, {"shape", "object"}},
    {{"fields", ""}},
    {{"mappings", "name = $.user.name\nage:Text = $.user.age\nname = $.other"}},
    {{"mappings", "opt? = $.a\nempty =\n= $.b\nok:path = $.c"}},
    {{"mappings", std::nullopt}},
};

// Only agreement is checked: the test does not say how many ports a count of "65" or "abc" gives,
// just that both sides give the same. A change to how one side reads a count or a declaration must
// therefore be made on the other side too.
TEST(HostCatalogue, SamePortsOverCountsShapesAndDeclarations) {
    const auto registry = catalogue();
    for (const auto& definition : registry->AvailableNodes()) {
        const auto& type = definition.TypeId();
        for (std::size_t i = 0; i < kVariations.size(); ++i) {
            SCOPED_TRACE(type + " variation " + std::to_string(i));
            // Works on a copy, because the table is shared by every kind in the outer loop.
            ParameterMap laid_over = kVariations[i];
            // emplace leaves an existing key alone, so the variation wins and the defaults only
            // fill the gaps. With {"shape", "list"} the shape stays "list" even where the kind has
            // another default. A key that the kind does not have stays in the map as well, and
            // both sides must treat it alike.
            for (const auto& [name, value] : defaults_of(definition))
                laid_over.emplace(name, value);
            // The const alias gives both addresses in the list below the type const ParameterMap*.
            // With &laid_over the two pointer types would differ and the loop would not compile.
            const ParameterMap& laid = laid_over;
            for (const ParameterMap* parameters : {&laid, &kVariations[i]}) {
                // value() throws when there is no result, so even malformed input such as "abc" or
                // "5000000000" has to resolve to a list of ports and not to an error.
                EXPECT_EQ(ports(registry->ResolveInputs(type, *parameters).value()),
                          host_ports(type, *parameters, true));
                EXPECT_EQ(ports(registry->ResolveOutputs(type, *parameters).value()),
                          host_ports(type, *parameters, false));
            }
        }
    }
}

// The one specified difference: a declaration may name its kind by the desktop's number,
// which the host does not read, so the desktop shows a port the host skips.
TEST(HostCatalogue, KindNumbersAreTheDesktopsOwn) {
    const auto registry = catalogue();
    struct Row {
        std::string type;
        bool inputs;
        ParameterMap parameters;
        std::vector<std::string> desktop;
        std::vector<std::string> host;
    };
    // In the first row the desktop reads 3 as Path and 2 as Binary, while the host drops both
    // lines. The bare r has no kind and becomes Json on both sides, which shows that the host
    // skips a single declaration and not the whole text. The second row does the same for inputs,
    // the third for mappings.
    const std::vector<Row> rows{
        {"flow.input",
         false,
         {{"artifacts", "p:3\nq:2\nr"}},
         {"p:Path!", "q:Binary!", "r:Json!"},
         {"r:Json!"}},
        {"flow.result", true, {{"fields", "p:0\nr"}}, {"p:Text", "r:Json"}, {"r:Json"}},
        {"flow.split",
         false,
         {{"mappings", "p:1 = $.a\nr = $.b"}},
         {"p:Json!", "r:Json!"},
         {"r:Json!"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        const auto desktop = row.inputs ? registry->ResolveInputs(row.type, row.parameters)
                                        : registry->ResolveOutputs(row.type, row.parameters);
        EXPECT_EQ(ports(desktop.value()), row.desktop);
        EXPECT_EQ(host_ports(row.type, row.parameters, row.inputs), row.host);
    }
}

}  // namespace
}  // namespace brelk::nodes
