/*
 * Runs the flow.split node on mapping text and checks the outputs or the exact error. Each
 * nonblank line has the form name = JSONPath, with an optional type after the name and a colon;
 * the path picks a value from the input, and the type decides its form. One bad line fails the
 * whole node.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brelk/flow_engine/templates.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;

NodeOutcome split(std::string mappings, json in) {
    return test::run("flow.split", {{"mappings", std::move(mappings)}}, {{"in", std::move(in)}});
}

TEST(SplitNode, SelectsOntoNamedOutputs) {
    const json doc = json::parse(R"({"a":[1,2],"odd.key":"o","q\"k":"quote","n":null})");
    struct Case {
        std::string mappings;
        PortValues outputs;
    };
    // Type names ignore case, and blank lines and outer spaces do not matter. Without a type the
    // selected value is kept, so $.a[1] gives the number 2; as text, the array becomes "[1,2]" and
    // null becomes empty text.
    const std::vector<Case> cases = {
        {"value:Json = $", {{"value", doc}}},
        {"total = $.a[1]", {{"total", 2}}},
        {"label:text = $.a\n\n  other:TEXT=$.n  ", {{"label", "[1,2]"}, {"other", ""}}},
        {"p:path = $.a[0]", {{"p", "1"}}},
        {"name = $['odd.key']", {{"name", "o"}}},
        {R"(name = $["q\"k"])", {{"name", "quote"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The input may be a JSON value or a string that holds JSON text; both must give the same
        // outputs.
        for (const json& in : {doc, json(doc.dump())}) {
            const auto outcome = split(c.mappings, in);
            EXPECT_EQ(test::error_of(outcome), "") << c.mappings;
            EXPECT_EQ(outcome.values(), c.outputs) << c.mappings;
        }
    }
}

TEST(SplitNode, Failures) {
    const json doc = json::parse(R"({"a":[1,2],"s":"aGk=","t":"aGk"})");
    struct Case {
        std::string mappings;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"x = $a", "Split: JSONPath '$a' for output 'x' is invalid at character 1."},
        {"x = $.", "Split: JSONPath '$.' for output 'x' is invalid at character 2."},
        {"x = $..a", "Split: JSONPath '$..a' for output 'x' is invalid at character 2."},
        {"x = a", "Split: JSONPath 'a' for output 'x' is invalid (it must start with '$')."},
        {"x = $[", "Split: JSONPath '$[' for output 'x' has an unterminated bracket selector."},
        {"x = $[-1]",
         "Split: JSONPath '$[-1]' for output 'x' has an invalid array index selector."},
        {"x = $.a[1",
         "Split: JSONPath '$.a[1' for output 'x' has an invalid array index selector."},
        {"x = $.a[99999999999999999999]",
         "Split: JSONPath '$.a[99999999999999999999]' for output 'x' has an invalid array index "
         "selector."},
        {"x = $['a]",
         "Split: JSONPath '$['a]' for output 'x' has an invalid quoted property selector."},
        {"x = $['a'x]",
         "Split: JSONPath '$['a'x]' for output 'x' has an invalid quoted property selector."},
        {"total = $.a[2]",
         "Split: JSONPath '$.a[2]' for output 'total' did not match array index 2."},
        {"x = $.b", "Split: JSONPath '$.b' for output 'x' did not match property 'b'."},
        {"x = $.a.b", "Split: JSONPath '$.a.b' for output 'x' did not match property 'b'."},
        {"x = $[0]", "Split: JSONPath '$[0]' for output 'x' did not match array index 0."},
        {"ok = $\n\n no equals sign", "Split: invalid output mapping on line 2: 'no equals sign'."},
        {"x? = $", "Split: invalid output mapping on line 1: 'x? = $'."},
        {"1x = $", "Split: invalid output mapping on line 1: '1x = $'."},
        {"x:int = $", "Split: invalid output mapping on line 1: 'x:int = $'."},
        {"x =", "Split: invalid output mapping on line 1: 'x ='."},
        {"total = $\ntotal = $.a", "Split: duplicate output name 'total'."},
        {"b:binary = $.t", "Split: output 'b' must contain a base64 JSON string for Binary."},
        {"b:binary = $.a", "Split: output 'b' must contain a base64 JSON string for Binary."},
    };
    for (const auto& c : cases) {
        const auto outcome = split(c.mappings, doc);
        EXPECT_EQ(test::error_of(outcome), c.error) << c.mappings;
        // A valid mapping ahead of the bad one, such as total = $, delivers nothing either.
        EXPECT_TRUE(outcome.outputs.empty()) << c.mappings;
    }
    // Binary output keeps the base64 string as it is instead of decoding it.
    EXPECT_EQ(split("b:Binary = $.s", doc).values(), (PortValues{{"b", "aGk="}}));
    // Only the prefix and the reported line are checked, not the full wording of the parse error.
    const auto bad = split("x = $", "{\"a\":");
    EXPECT_TRUE(bad.error->starts_with("Split: input is not valid JSON: ")) << *bad.error;
    EXPECT_NE(bad.error->find("line 1"), std::string::npos) << *bad.error;
    // With no input at all, $ selects null instead of failing.
    EXPECT_EQ(test::run("flow.split", {{"mappings", "x = $"}}).values(),
              (PortValues{{"x", nullptr}}));
}

}  // namespace
}  // namespace brelk::flow
