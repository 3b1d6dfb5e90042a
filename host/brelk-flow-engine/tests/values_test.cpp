/*
 * Pins the small conversions between JSON values, text and ports that flow nodes rely on, calling
 * each function directly without a fixture. Most tests walk a local table and add the input to the
 * failure message, because a failed EXPECT lets the loop go on to the next row. Absent, blank and
 * refused inputs get rows of their own, since the functions tell them apart. State matters only
 * for the input and parameter maps, which lose entries as they are read, so those calls depend on
 * their order.
 */
#include <gtest/gtest.h>

#include "brelk/flow_engine/executor.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;

// A top-level string comes out raw, while containers come out as compact JSON, so "x" keeps its
// quotes inside the array. Null alone gives empty text, but inside the array it stays the word
// null.
TEST(ValueToText, RendersEachKindOfValue) {
    struct Case {
        json value;
        std::string text;
    };
    // The largest unsigned 64-bit number is built as std::uint64_t on purpose: printed through a
    // signed type it would become -1.
    const std::vector<Case> cases{
        {nullptr, ""},
        {true, "true"},
        {false, "false"},
        {1.5, "1.5"},
        {-7, "-7"},
        {json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {"a\"b", "a\"b"},
        {json{{"a", 1}}, "{\"a\":1}"},
        {json::array({1, "x", nullptr}), "[1,\"x\",null]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(templates::value_to_text(c.value), c.text) << c.value.dump();
}

TEST(TypedName, ReadsValidDeclarationsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<FlowPortVariable> expected;
    };
    // Outer blanks and blanks after the colon are dropped, but a blank before the colon refuses
    // the text. One question mark after the name clears `required`, a missing kind means json, and
    // kinds ignore case, as TEXT and Binary show.
    const std::vector<Case> cases{
        {"x", FlowPortVariable{"x", true, PortKind::json}},
        {"x?", FlowPortVariable{"x", false, PortKind::json}},
        {"x: TEXT", FlowPortVariable{"x", true, PortKind::text}},
        {"_a1?:path", FlowPortVariable{"_a1", false, PortKind::path}},
        {"  b:Binary  ", FlowPortVariable{"b", true, PortKind::binary}},
        {"x :text", std::nullopt},
        {"9x", std::nullopt},
        {"x:y:z", std::nullopt},
        {"x:int", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"?", std::nullopt},
        {"a b", std::nullopt},
        {"x??", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(templates::parse_typed_name(c.text), c.expected) << c.text;
}

TEST(TypedAssignment, SplitsAtTheFirstEquals) {
    const auto port = templates::parse_typed_assignment("  out:text = $.a  ");
    ASSERT_TRUE(port);
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(port->variable, (FlowPortVariable{"out", true, PortKind::text}));
    EXPECT_EQ(port->expression, "$.a");
    // Only the first equals sign splits, so the comparison in the expression survives whole.
    const auto optional = templates::parse_typed_assignment("v? = a == b");
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->variable.required);
    EXPECT_EQ(optional->expression, "a == b");
    for (std::string_view bad : {"out:text =", "= $.a", "out", "bad name = $", "  =x"}) {
        EXPECT_FALSE(templates::parse_typed_assignment(bad)) << bad;
    }
}

TEST(DeclarationLines, SplitsAtEveryLineEndAndDropsBlankPieces) {
    // A lone carriage return ends a line here, so "b\rc" gives two pieces; web::split_lines keeps
    // such a text together.
    EXPECT_EQ(templates::declaration_lines(" a \r\n\r\n b\rc\n\n  \n"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(templates::declaration_lines("").empty());
}

TEST(Condition, FollowsTheOperatorTable) {
    using O = std::optional<std::string_view>;
    struct Case {
        std::string_view op;
        O value, operand;
        std::optional<bool> result;
    };
    // An absent value is not the same as an empty one: it contains nothing, not even "", and
    // equals only an absent operand here. The emptiness operators ignore blanks, but equals does
    // not, so "a" differs from "a ". Operator names are case-sensitive, and an unknown one gives
    // no result instead of false.
    const std::vector<Case> cases{
        {"isEmpty", std::nullopt, std::nullopt, true},
        {"isEmpty", "   ", std::nullopt, true},
        {"isEmpty", " a ", std::nullopt, false},
        {"isNotEmpty", std::nullopt, std::nullopt, false},
        {"isNotEmpty", "\t", std::nullopt, false},
        {"isNotEmpty", "x", std::nullopt, true},
        {"equals", std::nullopt, "a", false},
        {"notEquals", std::nullopt, "a", true},
        {"equals", std::nullopt, std::nullopt, true},
        {"equals", "a", "a", true},
        {"equals", "a", "a ", false},
        {"notEquals", "a", "b", true},
        {"contains", std::nullopt, "", false},
        {"contains", "abc", "b", true},
        {"contains", "abc", std::nullopt, true},
        {"contains", "abc", "x", false},
        {"Equals", "a", "a", std::nullopt},
        {"", "a", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nodes::evaluate_condition(c.op, c.value, c.operand), c.result) << c.op;
    }
}

TEST(InputCount, ReadsTheBoundedCount) {
    struct Case {
        std::optional<std::optional<std::string>> parameter;  // outer empty: key missing
        std::size_t expected;
    };
    // With fallback 5 and minimum 2, "0" is raised to 2 and "1000" is cut to 64. Text that does
    // not read as a count takes the fallback instead of a bound: "-3" gives 5, not 2, and the
    // twenty-digit number gives 5, not 64.
    const std::vector<Case> cases{
        {std::optional<std::string>{"0"}, 2},
        {std::optional<std::string>{"1000"}, 64},
        {std::optional<std::string>{" 7 "}, 7},
        {std::optional<std::string>{"seven"}, 5},
        {std::optional<std::string>{"+9"}, 9},
        {std::optional<std::string>{"-3"}, 5},
        {std::optional<std::string>{""}, 5},
        {std::optional<std::optional<std::string>>{std::nullopt}, 5},
        {std::nullopt, 5},
        {std::optional<std::string>{"99999999999999999999"}, 5},
        {std::optional<std::string>{"64"}, 64},
        {std::optional<std::string>{"65"}, 64},
    };
    for (const auto& c : cases) {
        ParameterMap params;
        // Only the outer optional decides whether the key exists; an empty inner one is stored as
        // a key without a value.
        if (c.parameter) params.emplace("inputCount", *c.parameter);
        EXPECT_EQ(nodes::input_count(params, 5, 2), c.expected)
            << (c.parameter && *c.parameter ? **c.parameter : "-");
    }
}

TEST(TakeTextInput, TakesTheInputBeforeTheParameterAndRemovesWhatItReads) {
    nodes::InputMap inputs{{"a", json("text")}, {"b", json{{"k", 1}}}, {"n", json(nullptr)}};
    ParameterMap params{{"a", "param"}, {"c", "from param"}, {"d", std::nullopt}};
    EXPECT_EQ(nodes::take_text_input(inputs, params, "a"), "text");
    EXPECT_FALSE(inputs.contains("a"));
    EXPECT_TRUE(params.contains("a"));  // the input answered; the parameter stays
    EXPECT_EQ(nodes::take_text_input(inputs, params, "b"), "{\"k\":1}");
    // A null input still answers, with empty text, so it must not be confused with the nullopt of
    // a missing name.
    EXPECT_EQ(nodes::take_text_input(inputs, params, "n"), "");
    EXPECT_EQ(nodes::take_text_input(inputs, params, "c"), "from param");
    EXPECT_FALSE(params.contains("c"));
    // A parameter without a value yields nothing, yet its key is removed all the same.
    EXPECT_EQ(nodes::take_text_input(inputs, params, "d"), std::nullopt);
    EXPECT_FALSE(params.contains("d"));
    EXPECT_EQ(nodes::take_text_input(inputs, params, "zzz"), std::nullopt);
}

TEST(SmallConversions, BuildTheirValues) {
    nodes::InputMap outputs{{"out", json(1)}};
    nodes::set_text_output(outputs, "hello");
    EXPECT_EQ(outputs.at("out"), json("hello"));
    // The role must come first in the dump; a plain nlohmann::json object would sort its keys and
    // put content before it.
    EXPECT_EQ(nodes::chat_message("user", "hi").dump(), R"({"role":"user","content":"hi"})");
    // The lines come out in key order although B is given first, and an equals sign in a value is
    // not escaped.
    EXPECT_EQ(nodes::key_value_lines({{"B", "2"}, {"A", "x=y"}}),
              (std::vector<std::string>{"A=x=y", "B=2"}));
    // An empty value must stay as an empty JSON string and not be dropped.
    const auto converted = executor::text_map_to_json({{"a", "1"}, {"b", ""}});
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(converted.at("a"), json("1"));
    EXPECT_EQ(converted.at("b"), json(""));
}

}  // namespace
}  // namespace brelk::flow
