/*
 * Pins down the JSON helpers: the text the dump functions write, member lookup, parsing that
 * returns its errors as values, and a check of nesting depth. Dumps are mostly compared with exact
 * strings, so key order, number format and replacement bytes all count. The appending and
 * size-counting variants are held against the plain dump instead, so they have to follow it on
 * every value in the list.
 */
#include "brelk/common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/common/json_write.hpp"

namespace brelk::common::json {
namespace {

TEST(Json, DumpReplacesInvalidUtf8) {
    // The literal is split after \xff because a hex escape takes in every hex digit that follows,
    // and b is one.
    nlohmann::json v = {{"text", std::string("a\xff"
                                             "b")}};
    EXPECT_EQ(dump(v),
              "{\"text\":\"a\xef\xbf\xbd"
              "b\"}");
    nlohmann::ordered_json o;
    // 0xc3 opens a two-byte sequence that the string never completes; the cut sequence becomes one
    // U+FFFD, the bytes ef bf bd.
    o["z"] = std::string("\xc3");
    EXPECT_EQ(dump(o), "{\"z\":\"\xef\xbf\xbd\"}");
}

TEST(Json, SortedDumpOrdersKeysByByteAtEveryLevel) {
    nlohmann::ordered_json o;
    o["b"] = 1;
    o["B"] = 2.5;
    o["a"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"y", 1u}, {"x", "s"}}});
    o["_"] = nullptr;
    EXPECT_EQ(dump(o), R"({"b":1,"B":2.5,"a":[{"y":1,"x":"s"}],"_":null})");
    // In byte order B (0x42) comes before _ (0x5f) and _ before a (0x61). The object inside the
    // array is sorted too.
    EXPECT_EQ(dump_sorted(o), R"({"B":2.5,"_":null,"a":[{"x":"s","y":1}],"b":1})");
    // Integers stay integers, decimals stay decimals.
    nlohmann::ordered_json n = {{"i", 1}, {"f", 1.0}, {"u", 18446744073709551615ull}, {"neg", -3}};
    // The unsigned value is 2^64 - 1, too large for a signed 64-bit integer and not exact as a
    // double, so a conversion during sorting would show.
    EXPECT_EQ(dump_sorted(n), R"({"f":1.0,"i":1,"neg":-3,"u":18446744073709551615})");
}

TEST(Json, PrettyDump) {
    nlohmann::ordered_json o = {{"k", 1}};
    EXPECT_EQ(dump_pretty(o), "{\n  \"k\": 1\n}");
}

TEST(Json, MemberOfObjectsOnly) {
    const nlohmann::json object = {{"a", 1}, {"b", nullptr}};
    ASSERT_NE(member(object, "a"), nullptr);
    EXPECT_EQ(*member(object, "a"), 1);
    // A key that holds null still gives a pointer, so a null pointer means that the key is absent
    // or the value is no object.
    ASSERT_NE(member(object, "b"), nullptr);
    EXPECT_TRUE(member(object, "b")->is_null());
    EXPECT_EQ(member(object, "c"), nullptr);
    EXPECT_EQ(member(nlohmann::json::array({1, 2}), "a"), nullptr);
    EXPECT_EQ(member(nlohmann::json("a"), "a"), nullptr);
}

TEST(Json, ParseReportsErrorsWithoutThrowing) {
    auto ok = parse(R"({"a":[1,2]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][1], 2);
    auto bad = parse("{\"a\":");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::Parse);
    EXPECT_NE(bad.error().message.find("line 1"), std::string::npos) << bad.error().message;
    auto ordered = parse_ordered(R"({"z":1,"a":2})");
    ASSERT_TRUE(ordered);
    // A plain nlohmann::json object would sort a to the front.
    EXPECT_EQ(ordered->begin().key(), "z");
}

TEST(Json, AppendedAndCountedTextIsTheDump) {
    const std::vector<nlohmann::json> values = {
        nullptr,
        nlohmann::json::object(),
        nlohmann::json::array(),
        {{"b", 1}, {"a", {1.5, "x\"\\\n\t\x01", true}}},
        std::string("bad \xff utf-8 and \xe2\x82 cut"),
        std::string(100000, 'z'),
        {{"nested", {{"deeper", nlohmann::json::array({nlohmann::json::object(), -3})}}}},
    };
    // Replacing a bad byte such as 0xff turns one byte into three, and escapes add characters, so
    // the size cannot be taken from the input's length.
    for (const auto& value : values) {
        const std::string dumped = dump(value);
        std::string out = "prefix:";
        append_dump(out, value);
        EXPECT_EQ(out, "prefix:" + dumped);
        EXPECT_EQ(dumped_size(value), dumped.size());
    }
}

}  // namespace
}  // namespace brelk::common::json

TEST(Json, NestingDepthWithoutRecursion) {
    using brelk::common::json::nests_deeper_than;
    EXPECT_FALSE(nests_deeper_than(nlohmann::json(1), 0));
    EXPECT_TRUE(nests_deeper_than(nlohmann::json::array(), 0));
    const auto doc = nlohmann::json::parse(R"({"a":[{"b":[]}],"c":1})");
    // The nesting is object, array, object, array: four levels, the empty innermost array
    // included. A limit of 4 is met and a limit of 3 is exceeded.
    EXPECT_FALSE(nests_deeper_than(doc, 4));
    EXPECT_TRUE(nests_deeper_than(doc, 3));
    // Far deeper than any recursive walk could go on a thread's stack.
    const std::size_t levels = 200000;
    const auto deep = nlohmann::json::parse(std::string(levels, '[') + std::string(levels, ']'));
    EXPECT_TRUE(nests_deeper_than(deep, 64));
    EXPECT_FALSE(nests_deeper_than(deep, levels));
}
