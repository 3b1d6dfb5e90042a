#include <gtest/gtest.h>

#include <vector>

#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test::Inputs;

TEST(NodeRunner, UnknownAndExecutorOwnedKinds) {
    EXPECT_EQ(test::run("Text.Concat").error, "unknown node type 'Text.Concat'.");
    EXPECT_EQ(test::run("git.nosuch").error, "unknown node type 'git.nosuch'.");
    EXPECT_EQ(test::run("flow.input").error, "flow.input is invocation-seeded and never executes.");
    for (const char* type : {"output.preview", "control.loop", "delay"}) {
        const auto outcome = test::run(type, {}, {{"in", 1}});
        EXPECT_FALSE(outcome.failed_flag) << type;
        EXPECT_TRUE(outcome.outputs.empty()) << type;
        EXPECT_EQ(outcome, NodeOutcome::empty()) << type;
    }
}

TEST(NodeRunner, InputOrParamPrefersAPresentPortEvenWhenNull) {
    NodeInvocation invocation{.parameters = {{"path", "from-param"}}};
    EXPECT_EQ(nodes::input_or_param(invocation, "path"), "from-param");
    invocation.inputs.emplace("path", PortValue{.value = nullptr});
    EXPECT_EQ(nodes::input_or_param(invocation, "path"), "");
    EXPECT_EQ(nodes::input_text(invocation, "path"), "");
    EXPECT_EQ(nodes::input_text(invocation, "missing"), "");
    EXPECT_EQ(nodes::take_param(invocation, "path"), "from-param");
    EXPECT_EQ(nodes::param(invocation, "path"), std::nullopt);
}

TEST(ValueNodes, InputValueIsAlwaysAString) {
    EXPECT_EQ(test::value_of(test::run("input.value"), "value"), "");
    EXPECT_EQ(test::value_of(test::run("input.manual", {{"value", "42"}}), "value"), "42");
    EXPECT_EQ(test::value_of(test::run("input.value", {{"value", " {\"a\":1} "}}), "value"),
              " {\"a\":1} ");
}

TEST(ValueNodes, FlowResult) {
    struct Case {
        ParameterMap parameters;
        Inputs inputs;
        json result;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"shape", "list"}, {"inputCount", "3"}},
         {{"in2", "v"}},
         json::parse(R"([null,"v",null])"),
         ""},
        {{{"shape", "list"}, {"inputCount", "3"}, {"policy", "any"}},
         {{"in2", "v"}, {"in3", 3}},
         json::parse(R"(["v"])"),
         ""},
        {{{"shape", "list"}, {"policy", "any"}}, {}, nullptr, "no result branch produced a value"},
        {{{"fields", "zeta\nalpha:text\nopt?\nzeta\n1bad"}},
         {{"zeta", 1}, {"alpha", "a"}, {"opt", 9}},
         json::parse(R"({"alpha":"a","zeta":1})"),
         ""},
        {{{"shape", "object"}, {"fields", "b\na"}},
         {{"a", 1.0}},
         json::parse(R"({"a":1.0,"b":null})"),
         ""},
        {{{"shape", "tuple"}, {"fields", "b\na"}}, {{"a", 1}}, json::parse(R"([null,1])"), ""},
    };
    for (const auto& c : cases) {
        const auto outcome = test::run("flow.result", c.parameters, c.inputs);
        EXPECT_EQ(test::error_of(outcome), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(test::value_of(outcome, "result"), c.result) << c.result.dump();
        }
    }
    const auto sorted =
        test::run("flow.result", {{"fields", "zeta\nalpha"}}, {{"zeta", 1}, {"alpha", 2}});
    EXPECT_EQ(test::value_of(sorted, "result").dump(), R"({"alpha":2,"zeta":1})");
}

TEST(ValueNodes, TextConcat) {
    EXPECT_EQ(test::value_of(test::run("text.concat", {{"separator", "-"}}), "result"), "-");
    EXPECT_EQ(test::value_of(test::run("text.concat", {}, {{"a", 1.5}, {"b", true}}), "result"),
              "1.5true");
    EXPECT_EQ(test::value_of(test::run("text.concat", {{"separator", " + "}},
                                       {{"a", json::array({1})}, {"b", nullptr}}),
                             "result"),
              "[1] + ");
}

TEST(ValueNodes, TextFormat) {
    struct Case {
        ParameterMap parameters;
        Inputs inputs;
        std::string result;
    };
    const json object = json::parse(R"({"b":1,"a":2})");
    const std::vector<Case> cases = {
        {{{"template", "{in1}+{in2}={in3}"}, {"inputCount", "2"}},
         {{"in1", 1}, {"in2", 2}},
         "1+2={in3}"},
        {{{"template", "{in1}"}}, {{"in1", 5}}, "5"},
        {{{"template", "{in1}"}}, {{"in1", 1.0}}, "1.0"},
        {{{"template", "{in1}"}}, {{"in1", object}}, R"({"a":2,"b":1})"},
        {{{"template", "[{in0}{in01}{in9}{in}{in2]"}}, {{"in1", "x"}}, "[{in0}x{in9}{in}{in2]"},
        {{{"template", "{in99999999999999999999999}{{in1}}"}},
         {{"in1", "x"}},
         "{in99999999999999999999999}{x}"},
        {{{"template", "<{in1}|{in2}>"}, {"optionalInputs", "TRUE"}, {"placeholder", "?"}},
         {{"in1", nullptr}},
         "<?|?>"},
        {{{"template", "<{in1}>"}, {"optionalInputs", " true"}, {"placeholder", "?"}},
         {{"in1", nullptr}},
         "<>"},
        {{{"template", "{in3}"}, {"inputCount", "3"}}, {{"in3", "three"}}, "three"},
        {{}, {{"in1", "x"}}, ""},
    };
    for (const auto& c : cases) {
        const auto outcome = test::run("text.format", c.parameters, c.inputs);
        EXPECT_EQ(test::value_of(outcome, "result"), c.result)
            << c.parameters.at("template").value_or("");
    }
}

TEST(ValueNodes, JsonText) {
    struct Case {
        ParameterMap parameters;
        std::optional<json> in;
        std::string result;
        std::string error;
    };
    const json doc = json::parse(R"({"a":{"b":[10,20]}})");
    const std::vector<Case> cases = {
        {{}, "abc", "abc", ""},
        {{{"render", "compact"}}, "abc", "", "input is not valid JSON"},
        {{}, " \"quoted\" ", "quoted", ""},
        {{}, std::nullopt, "", ""},
        {{{"render", "compact"}}, std::nullopt, "null", ""},
        {{{"render", "compact"}, {"extractPointer", "/a/b/1"}}, doc, "20", ""},
        {{{"render", "compact"}, {"extractPointer", "/a/b/1"}}, doc.dump(), "20", ""},
        {{{"render", "compact"}, {"extractPointer", "/a/c"}},
         doc,
         "",
         "extractPointer '/a/c' did not match the input (failed at '/a/c')"},
        {{{"render", "compact"}, {"extractPointer", "/a/b/01"}},
         doc,
         "",
         "extractPointer '/a/b/01' did not match the input (failed at '/a/b/01')"},
        {{{"extractPointer", "/a/b/5/x"}},
         doc,
         "",
         "extractPointer '/a/b/5/x' did not match the input (failed at '/a/b/5')"},
        {{{"extractPointer", " /a"}},
         doc,
         "",
         "extractPointer ' /a' is not a valid RFC 6901 pointer (must start with '/')"},
        {{{"extractPointer", "/a~2"}},
         doc,
         "",
         "extractPointer '/a~2' is not a valid RFC 6901 pointer ('~' is legal only as '~0' or "
         "'~1')"},
        {{{"render", "Pretty "}, {"extractPointer", "/a"}},
         doc,
         "{\n  \"b\": [\n    10,\n    20\n  ]\n}",
         ""},
        {{{"render", "compact"}}, R"({"b":1,"a":1.0})", R"({"a":1.0,"b":1})", ""},
        {{{"render", "yaml "}},
         doc,
         "",
         "render must be one of unwrap, compact, pretty, got 'yaml'"},
        {{{"extractPointer", "/a/b"}}, doc, "[10,20]", ""},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        if (c.in) inputs.emplace("in", *c.in);
        const auto outcome = test::run("json.text", c.parameters, inputs);
        EXPECT_EQ(test::error_of(outcome), c.error) << (c.in ? c.in->dump() : "none");
        if (c.error.empty()) {
            EXPECT_EQ(test::value_of(outcome, "result"), c.result)
                << (c.in ? c.in->dump() : "none");
        } else {
            EXPECT_TRUE(outcome.outputs.empty());
            EXPECT_TRUE(outcome.notes.empty());
        }
    }
}

}  // namespace
}  // namespace brelk::flow
