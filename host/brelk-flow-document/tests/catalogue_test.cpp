/*
 * Pins down the node types of a flow: their ids, their parameters with defaults, the ports that
 * those parameters give, and the plans, join modes and delay ports derived from them. Expectations
 * are mostly literal tables, so a changed name, order or default fails here. The helpers start
 * from a type's own defaults, lay a test's overrides on top, ask the catalogue for ports and
 * flatten these into rows that compare and print. Some tests walk the full id list instead, so a
 * newly added type is checked without being named.
 */
#include "brelk/flow_engine/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "brelk/flow_engine/plans.hpp"
#include "brelk/flow_engine/ports.hpp"

namespace brelk::flow {
namespace {

std::vector<std::string> names(const std::vector<ParameterSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.Name);
    return out;
}

// The type must be known, because value() is taken without looking for an error. Parameters
// without a default are kept in the map with a null value, not left out.
ParameterMap defaults_of(std::string_view type) {
    ParameterMap map;
    // Kept in a named local so that the list outlives the loop over value().
    const auto specs = nodes::default_parameters(type);
    for (const auto& spec : specs.value()) map.emplace(spec.Name, spec.Default);
    return map;
}

TEST(Catalogue, KnowsExactlyThe34Types) {
    const auto ids = nodes::node_type_ids();
    // Stops the test on a wrong count, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(ids.size(), 34u);
    // A set drops repeats, so an equal size proves that no id is listed twice.
    EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()).size(), 34u);
    EXPECT_EQ(ids.front(), "input.manual");
    EXPECT_EQ(ids.back(), "ui.automate");
    for (auto id : ids) {
        EXPECT_TRUE(nodes::is_known_node_type(id)) << id;
        EXPECT_TRUE(nodes::default_parameters(id)) << id;
        EXPECT_TRUE(nodes::default_input_ports(id, defaults_of(id))) << id;
        EXPECT_TRUE(nodes::default_output_ports(id, defaults_of(id))) << id;
    }
    // Near misses: ids match by exact text, with no trimming and no case folding, and a familiar
    // prefix is not enough.
    for (std::string_view id :
         {"", "Text.format", "text.format ", " delay", "trigger.timer", "trigger.other"}) {
        EXPECT_FALSE(nodes::is_known_node_type(id)) << id;
    }
}

TEST(Catalogue, ListsParametersInOrderWithTheirDefaults) {
    // A known type without parameters gives an empty list, whereas an unknown type gives an error
    // that quotes the id.
    EXPECT_TRUE(nodes::default_parameters("output.preview").value().empty());
    const auto unknown = nodes::default_parameters("nope.x");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown node type 'nope.x'.");

    // A null default and an empty default are different things: both parameters here have no
    // default at all, while the separator of text.concat defaults to the empty text.
    EXPECT_EQ(nodes::default_parameters("input.value").value(),
              (std::vector<ParameterSpec>{{"value", std::nullopt}, {"label", std::nullopt}}));
    EXPECT_EQ(nodes::default_parameters("text.concat").value(),
              (std::vector<ParameterSpec>{{"separator", ""}}));
    EXPECT_EQ(nodes::default_parameters("control.loop").value(),
              (std::vector<ParameterSpec>{{"n", "10"}}));
    EXPECT_EQ(
        nodes::default_parameters("flow.split").value(),
        (std::vector<ParameterSpec>{{"rule", "by-json-array"}, {"mappings", "value:Json = $"}}));

    const auto agent = nodes::default_parameters("agent.cli").value();
    EXPECT_EQ(names(agent),
              (std::vector<std::string>{"tool", "task", "model", "workingDirectory", "extraArgs",
                                        "executablePath", "env", "secretEnv", "timeoutSeconds",
                                        "failOnNonZeroExit", "failOnError", "errorOutput",
                                        "errorTailChars", "errorOutputMode", "errorMarker",
                                        "customCommand", "customPromptMode"}));
    // Positions follow the name list above: 1 is task, 2 is model and 14 is errorMarker. Inserting
    // a parameter before one of them shifts these checks too.
    EXPECT_EQ(agent[1].Default, std::nullopt);
    EXPECT_EQ(agent[2].Default, "");
    EXPECT_EQ(agent[14].Default, "__AGENT_ERROR__");
    EXPECT_EQ(nodes::default_parameters("container.service.start").value().size(), 19u);
    const auto remote = nodes::default_parameters("git.remote").value();
    // Must hold before the list is indexed at 0 and 7 below.
    ASSERT_EQ(remote.size(), 13u);
    EXPECT_EQ(remote[0], (ParameterSpec{"operation", "clone"}));
    EXPECT_EQ(remote[7], (ParameterSpec{"username", "x-access-token"}));
    EXPECT_EQ(nodes::default_parameters("ai.llm").value().back(),
              (ParameterSpec{"timeoutSeconds", "120"}));
    EXPECT_EQ(nodes::default_parameters("ui.automate").value()[1],
              (ParameterSpec{"timeoutSeconds", "30"}));
}

// The parts of a port descriptor that differ between ports, as an aggregate, so that an expected
// port fits in one braced row. The burst maximum is left out because rows() checks it.
struct PortRow {
    std::string name;
    PortKind kind;
    bool required;
    bool loop_back;
    std::uint32_t min_burst;
};

// Flattens descriptors in their order and checks on the way that every port has a burst maximum of
// 1, so each test that goes through inputs() or outputs() checks that as well. EXPECT is needed
// here, as a fatal ASSERT cannot be used in a function that returns a value.
std::vector<PortRow> rows(const std::vector<PortDescriptor>& ports) {
    std::vector<PortRow> out;
    for (const auto& p : ports) {
        EXPECT_EQ(p.MaxBurst, 1u);
        out.push_back({p.Name, p.Kind, p.Required, p.AcceptsBackEdge, p.MinBurst});
    }
    return out;
}

// Compares all five fields. A field added to PortRow has to be added to both ties, or differences
// in it go unnoticed.
bool operator==(const PortRow& a, const PortRow& b) {
    return std::tie(a.name, a.kind, a.required, a.loop_back, a.min_burst) ==
           std::tie(b.name, b.kind, b.required, b.loop_back, b.min_burst);
}

// Lets GoogleTest print a row readably in a failure: '?' marks an optional port and " loop" one
// that accepts a back edge, so the break input of control.loop ends in "? loop min0".
std::ostream& operator<<(std::ostream& os, const PortRow& r) {
    return os << r.name << ':' << to_string(r.kind) << (r.required ? "" : "?")
              << (r.loop_back ? " loop" : "") << " min" << r.min_burst;
}

// Overrides replace defaults one by one and the other parameters keep theirs. A null override
// stays in the map as null, which is not the same as leaving the parameter out. Only for known
// types; tests of unknown ids call the catalogue directly.
std::vector<PortRow> inputs(std::string_view type, ParameterMap overrides = {}) {
    ParameterMap params = defaults_of(type);
    for (auto& [k, v] : overrides) params.insert_or_assign(k, v);
    return rows(nodes::default_input_ports(type, params).value());
}

std::vector<PortRow> outputs(std::string_view type, ParameterMap overrides = {}) {
    ParameterMap params = defaults_of(type);
    for (auto& [k, v] : overrides) params.insert_or_assign(k, v);
    return rows(nodes::default_output_ports(type, params).value());
}

std::vector<std::string> port_names(const std::vector<PortRow>& ports) {
    std::vector<std::string> out;
    for (const auto& p : ports) out.push_back(p.name);
    return out;
}

using K = PortKind;

TEST(Ports, FixedSetsCarryTheirAttributes) {
    // Row order is part of the expectation. Only feedback and break accept a back edge, and of the
    // three inputs only break may stay unconnected.
    EXPECT_EQ(inputs("control.loop"), (std::vector<PortRow>{{"in", K::json, true, false, 0},
                                                            {"feedback", K::json, true, true, 0},
                                                            {"break", K::json, false, true, 0}}));
    EXPECT_EQ(outputs("control.loop"), (std::vector<PortRow>{{"loop", K::json, true, false, 0},
                                                             {"done", K::json, true, false, 0}}));
    EXPECT_EQ(outputs("input.value"), (std::vector<PortRow>{{"value", K::text, true, false, 1}}));
    EXPECT_TRUE(inputs("input.manual").empty());
    EXPECT_TRUE(outputs("output.preview").empty());
    EXPECT_EQ(outputs("http.request"), (std::vector<PortRow>{{"status", K::text, true, false, 0},
                                                             {"body", K::text, true, false, 1},
                                                             {"headers", K::text, true, false, 0},
                                                             {"json", K::json, true, false, 0}}));
    EXPECT_EQ(outputs("script.run"), (std::vector<PortRow>{{"stdout", K::text, true, false, 1},
                                                           {"stderr", K::text, true, false, 0},
                                                           {"exitCode", K::text, true, false, 0},
                                                           {"json", K::json, true, false, 0}}));
    EXPECT_EQ(inputs("ui.automate"), (std::vector<PortRow>{{"in", K::text, true, false, 0},
                                                           {"script", K::text, false, false, 0},
                                                           {"vars", K::json, false, false, 0}}));
    for (std::string_view t : {"process.start", "process.kill", "container.service.stop"}) {
        EXPECT_EQ(inputs(t), (std::vector<PortRow>{{"in", K::text, true, false, 0}})) << t;
    }
    for (std::string_view t : {"container.service.start", "flow.run", "container.run"}) {
        EXPECT_EQ(inputs(t), (std::vector<PortRow>{{"in", K::text, false, false, 0}})) << t;
    }
    for (std::string_view t : {"git.op", "git.remote"}) {
        EXPECT_EQ(inputs(t), (std::vector<PortRow>{{"in", K::json, false, false, 0}})) << t;
    }
    EXPECT_EQ(inputs("file.write"), (std::vector<PortRow>{{"content", K::text, true, false, 0},
                                                          {"path", K::text, false, false, 0}}));
    EXPECT_EQ(outputs("flow.split"), (std::vector<PortRow>{{"value", K::json, true, false, 1}}));
    EXPECT_EQ(outputs("flow.input"), (std::vector<PortRow>{{"request", K::json, true, false, 1}}));
    EXPECT_EQ(inputs("flow.result"), (std::vector<PortRow>{{"value", K::json, true, false, 0}}));
    // Goes round inputs(), which would first ask for the defaults of a type that does not exist.
    const auto unknown = nodes::default_input_ports("Delay", {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown node type 'Delay'.");
}

// Covers how inputCount is read: surrounding spaces are ignored, numbers out of range are pulled
// to the nearest bound, and text that is no number gives the smallest count. For text.format the
// bounds are 2 and 64, so "1" gives two inputs and "100" gives 64.
TEST(Ports, NumberedInputsFollowTheBoundedCount) {
    using V = std::vector<std::string>;
    EXPECT_EQ(port_names(inputs("text.format", {{"inputCount", "5"}})),
              (V{"in1", "in2", "in3", "in4", "in5"}));
    EXPECT_EQ(port_names(inputs("text.format", {{"inputCount", "1"}})), (V{"in1", "in2"}));
    EXPECT_EQ(inputs("text.format", {{"inputCount", "100"}}).size(), 64u);
    EXPECT_EQ(inputs("text.format", {{"inputCount", "x"}}).size(), 2u);
    EXPECT_EQ(inputs("text.format", {{"inputCount", " "}}).size(), 2u);
    EXPECT_EQ(inputs("text.format", {{"inputCount", " 3 "}}).size(), 3u);
    EXPECT_EQ(inputs("text.format")[0], (PortRow{"in1", K::text, true, false, 0}));
    // The list shape of flow.result has a lower bound of 1, so both "0" and null leave one input.
    EXPECT_EQ(port_names(inputs("flow.result", {{"shape", "list"}, {"inputCount", "0"}})),
              (V{"in1"}));
    EXPECT_EQ(port_names(inputs("flow.result", {{"shape", "list"}, {"inputCount", std::nullopt}})),
              (V{"in1"}));
    // Gathering by parts needs a single input and ignores the count of 9. The value is
    // case-sensitive: "Parts" below is not recognised, so the count applies again.
    EXPECT_EQ(port_names(inputs("merge.join", {{"gatherBy", "parts"}, {"inputCount", "9"}})),
              (V{"in1"}));
    EXPECT_EQ(inputs("merge.join", {{"gatherBy", "Parts"}, {"inputCount", "9"}}).size(), 9u);
    EXPECT_EQ(inputs("logic.coalesce", {{"inputCount", "3"}})[2],
              (PortRow{"in3", K::json, false, false, 0}));
}

// A type said to have fixed ports has the same ports whatever its parameters hold: each
// parameter set in turn to texts that counts, shapes and declaration lists read.
TEST(Ports, OnlyTheTypesThatSayFollowTheirParameters) {
    const std::vector<std::optional<std::string>> values{
        std::nullopt,     "",           "0",   "1", "5", "100", "list", "parts",
        "a:text\nb:json", "x:Json = $", "true"};
    std::set<std::string_view> following;
    for (const std::string_view type : nodes::node_type_ids()) {
        const bool follows = nodes::ports_follow_parameters(type);
        if (follows) following.insert(type);
        const auto base_in = inputs(type);
        const auto base_out = outputs(type);
        bool changed = false;
        for (const auto& [name, value] : defaults_of(type)) {
            for (const auto& other : values) {
                // One parameter is changed at a time, with the rest at their defaults, and both
                // sides of the node are compared with the unchanged ports.
                const bool same = inputs(type, {{name, other}}) == base_in &&
                                  outputs(type, {{name, other}}) == base_out;
                EXPECT_TRUE(follows || same)
                    << type << " " << name << "=" << other.value_or("null");
                changed = changed || !same;
            }
        }
        // The claim is checked the other way too: a type that says it follows its parameters must
        // show at least one change. For text.format, inputCount "5" gives five inputs where the
        // default gives two.
        EXPECT_TRUE(!follows || changed) << type;
    }
    EXPECT_EQ(following,
              (std::set<std::string_view>{"flow.result", "text.format", "merge.join",
                                          "logic.coalesce", "flow.input", "flow.split"}));
    EXPECT_FALSE(nodes::ports_follow_parameters("Text.format"));
}

TEST(Ports, DeclarationListsKeepTheFirstOfEachValidName) {
    // Both line endings and blank lines are accepted, '?' makes a port optional, and kinds ignore
    // case. The second a is dropped, so a stays text and does not become json.
    EXPECT_EQ(outputs("flow.input", {{"artifacts", "a:text\r\nb?:path\n\nc:Json\r\na:json"}}),
              (std::vector<PortRow>{{"a", K::text, true, false, 1},
                                    {"b", K::path, false, false, 1},
                                    {"c", K::json, true, false, 1}}));
    // A field without a kind is json. Fields take no '?', so the y line is skipped while x and z
    // remain.
    EXPECT_EQ(
        inputs("flow.result", {{"fields", "x\ny?:text\nz:binary"}}),
        (std::vector<PortRow>{{"x", K::json, true, false, 0}, {"z", K::binary, true, false, 0}}));
    // Only q survives: the other lines lack a name, lack an expression, have a space in the name
    // or carry a '?'.
    EXPECT_EQ(outputs("flow.split", {{"mappings", "=x\nn =\nq:text = $.a\nbad name = $\nr? = $"}}),
              (std::vector<PortRow>{{"q", K::text, true, false, 1}}));
    EXPECT_TRUE(outputs("flow.input", {{"artifacts", std::nullopt}}).empty());
}

TEST(Plans, FollowTheTypeRules) {
    // Ports and plan are computed from the same parameter map, so the names in the plan reflect
    // the overrides, such as the single in1 when gathering by parts.
    const auto plan = [](std::string_view type, ParameterMap overrides = {}) {
        ParameterMap params = defaults_of(type);
        for (auto& [k, v] : overrides) params.insert_or_assign(k, v);
        const auto ports = nodes::default_input_ports(type, params).value();
        return nodes::port_plan(type, ports, params);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(plan("merge.join", {{"gatherBy", "parts"}, {"policy", "nonBlocking"}}),
              (PortPlan{V{"in1"}, true, false}));
    EXPECT_EQ(plan("merge.join", {{"policy", "nonBlocking"}}),
              (PortPlan{V{"in1", "in2"}, true, false}));
    // The policy is matched by exact case, unlike optionalInputs below, where "True" and "TRUE"
    // both count as true.
    EXPECT_EQ(plan("merge.join", {{"policy", "NonBlocking"}}),
              (PortPlan{V{"in1", "in2"}, false, false}));
    EXPECT_EQ(plan("logic.coalesce"), (PortPlan{V{"in1", "in2"}, true, false}));
    EXPECT_EQ(plan("text.format", {{"optionalInputs", "True"}}),
              (PortPlan{V{"in1", "in2"}, false, true}));
    EXPECT_EQ(plan("text.format", {{"optionalInputs", "TRUE"}}).optional_inputs, true);
    for (std::optional<std::string> v :
         {std::optional<std::string>{"false"}, std::optional<std::string>{"yes"},
          std::optional<std::string>{}}) {
        EXPECT_FALSE(plan("text.format", {{"optionalInputs", v}}).optional_inputs);
    }
    EXPECT_EQ(plan("flow.result", {{"policy", "any"}}), (PortPlan{V{"value"}, false, true}));
    EXPECT_EQ(plan("flow.result", {{"policy", "ANY"}}), (PortPlan{V{"value"}, false, false}));
    EXPECT_EQ(plan("delay"), (PortPlan{V{"in"}, false, false}));
    // The loop's plan names its three inputs whatever list it is given.
    EXPECT_EQ(nodes::port_plan("control.loop", {}, {}),
              (PortPlan{V{"in", "feedback", "break"}, true, false}));

    // Gathering by parts wins over the policy; the policy decides only when gatherBy says
    // otherwise.
    EXPECT_EQ(nodes::join_mode("merge.join", {{"gatherBy", "parts"}, {"policy", "nonBlocking"}}),
              JoinMode::parts);
    EXPECT_EQ(nodes::join_mode("merge.join", {{"gatherBy", "ports"}, {"policy", "nonBlocking"}}),
              JoinMode::nonBlocking);
    // Missing, null and empty parameters all fall back to blocking.
    EXPECT_EQ(nodes::join_mode("merge.join", {}), JoinMode::blocking);
    EXPECT_EQ(nodes::join_mode("merge.join", {{"gatherBy", std::nullopt}, {"policy", ""}}),
              JoinMode::blocking);
    // Types other than a join have no join mode, even though the plan of logic.coalesce sets the
    // same flag as a nonblocking join.
    EXPECT_EQ(nodes::join_mode("logic.coalesce", {}), JoinMode::none);

    EXPECT_EQ(nodes::delay_ports("delay"), (DelayPorts{"duration", "out"}));
    EXPECT_EQ(nodes::delay_ports("Delay"), std::nullopt);

    for (auto id : nodes::node_type_ids()) {
        // Compared for every id, so a type wrongly marked stateful fails just as a missing one
        // does.
        const bool stateful = id == "process.start" || id == "process.kill" ||
                              id == "container.service.start" || id == "container.service.stop" ||
                              id == "ui.automate";
        EXPECT_EQ(nodes::is_stateful_node(id), stateful) << id;
    }
}

}  // namespace
}  // namespace brelk::flow
