#include <gtest/gtest.h>

#include <vector>

#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test::Inputs;

// Which branch took the value: "true", "false", or the failure text.
std::string branch(const NodeOutcome& outcome) {
    if (outcome.failed_flag) return outcome.error.value_or("");
    const auto& taken = outcome.outputs.at("true").empty() ? outcome.outputs.at("false")
                                                           : outcome.outputs.at("true");
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_TRUE(outcome.outputs.at("true").empty() != outcome.outputs.at("false").empty());
    return outcome.outputs.at("true").empty() ? "false" : "true";
}

TEST(LogicNodes, ControlIfConditions) {
    struct Case {
        std::string op;
        std::optional<std::string> compare_to;
        std::optional<json> in;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"isNotEmpty", std::nullopt, "  ", "false"},
        {"isNotEmpty", std::nullopt, 0, "true"},
        {"isEmpty", std::nullopt, std::nullopt, "true"},
        {"isEmpty", std::nullopt, nullptr, "true"},
        {"isEmpty", std::nullopt, json::array(), "false"},
        {"equals", "", std::nullopt, "false"},
        {"notEquals", "", std::nullopt, "true"},
        {"equals", "1.0", 1.0, "true"},
        {"equals", "abc", "ABC", "false"},
        {"contains", "", "x", "true"},
        {"contains", "", std::nullopt, "false"},
        {"contains", "b\":1", json::parse(R"({"b":1})"), "true"},
        {"Equals", "x", "x", "unknown operator 'Equals'."},
        {"", std::nullopt, "x", "unknown operator ''."},
    };
    for (const auto& c : cases) {
        ParameterMap parameters;
        if (!c.op.empty()) parameters.emplace("operator", c.op);
        if (c.compare_to) parameters.emplace("compareTo", *c.compare_to);
        Inputs inputs;
        if (c.in) inputs.emplace("in", *c.in);
        EXPECT_EQ(branch(test::run("control.if", parameters, inputs)), c.expected) << c.op;
    }
    const auto routed = test::run("control.if", {{"operator", "equals"}, {"compareTo", ""}});
    EXPECT_EQ(routed.outputs.at("false").front().value, nullptr);
}

TEST(LogicNodes, ControlGateNeedsBothInputs) {
    const std::string missing = "control.gate requires both 'in' and 'predicate' to be connected.";
    EXPECT_EQ(test::run("control.gate", {{"operator", "isEmpty"}}, {{"predicate", ""}}).error,
              missing);
    EXPECT_EQ(test::run("control.gate", {{"operator", "bad"}}, {{"in", 1}}).error, missing);
    const auto gated =
        test::run("control.gate", {{"operator", "isEmpty"}}, {{"predicate", ""}, {"in", 7}});
    EXPECT_EQ(branch(gated), "true");
    EXPECT_EQ(gated.outputs.at("true").front().value, 7);
    EXPECT_EQ(branch(test::run("control.gate", {{"operator", "equals"}, {"compareTo", "go"}},
                               {{"predicate", "stop"}, {"in", 7}})),
              "false");
}

TEST(LogicNodes, Assert) {
    struct Case {
        ParameterMap parameters;
        std::optional<json> in;
        std::string error;  // "" passes
    };
    const std::vector<Case> cases = {
        {{{"sense", "requireThat"}, {"operator", "contains"}, {"compareTo", "ok"}}, "not ok", ""},
        {{{"operator", "isEmpty"}}, std::nullopt, "assertion failed: failWhen isEmpty"},
        {{{"operator", "contains"}, {"compareTo", "error"}},
         "an error",
         "assertion failed: failWhen contains 'error'"},
        {{{"operator", "isNotEmpty"}, {"message", "bad value: {value}"}}, 7, "bad value: 7"},
        {{{"operator", "isEmpty"}, {"message", "  "}},
         nullptr,
         "assertion failed: failWhen isEmpty"},
        {{{"operator", "equals"}, {"compareTo", "{value}"}, {"sense", "requireThat"}},
         "x",
         "assertion failed: requireThat equals 'x'"},
        {{{"sense", "FailWhen"}, {"operator", "nosuch"}},
         1,
         "sense must be failWhen or requireThat, got 'FailWhen'."},
        {{{"operator", "nosuch"}}, 1, "unknown operator 'nosuch'."},
        {{{"operator", "isEmpty"}}, 1, ""},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        if (c.in) inputs.emplace("in", *c.in);
        const auto outcome = test::run("logic.assert", c.parameters, inputs);
        EXPECT_EQ(test::error_of(outcome), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(test::value_of(outcome, "out"), c.in.value_or(nullptr));
        }
        if (!c.error.empty()) {
            EXPECT_TRUE(outcome.outputs.empty());
        }
    }
}

TEST(LogicNodes, CoalesceAndJoin) {
    EXPECT_EQ(test::value_of(test::run("logic.coalesce", {{"inputCount", "3"}},
                                       {{"in1", ""}, {"in2", nullptr}, {"in3", 0}}),
                             "out"),
              0);
    EXPECT_EQ(test::value_of(test::run("logic.coalesce", {}, {{"in1", " "}}), "out"), " ");
    EXPECT_EQ(test::value_of(test::run("logic.coalesce", {}, {{"in2", false}}), "out"), false);
    EXPECT_EQ(
        test::value_of(test::run("logic.coalesce", {}, {{"in1", nullptr}, {"in2", "\t"}}), "out"),
        nullptr);
    EXPECT_EQ(test::value_of(test::run("logic.coalesce", {}, {{"in3", "beyond the count"}}), "out"),
              "<none>");
    EXPECT_EQ(test::run("logic.coalesce"), NodeOutcome::empty());

    EXPECT_EQ(test::value_of(test::run("merge.join", {{"inputCount", "3"}}, {{"in2", "v"}}), "out"),
              json::parse(R"([null,"v",null])"));
    EXPECT_EQ(test::value_of(test::run("merge.join"), "out"), json::parse("[null,null]"));
}

TEST(LogicNodes, InputCountIsClamped) {
    struct Case {
        std::string count;
        std::size_t elements;
    };
    for (const Case& c :
         std::vector<Case>{{"0", 2}, {"100", 64}, {"many", 2}, {" +5 ", 5}, {"-3", 2}}) {
        EXPECT_EQ(test::value_of(test::run("merge.join", {{"inputCount", c.count}}), "out").size(),
                  c.elements)
            << c.count;
    }
}

}  // namespace
}  // namespace brelk::flow
