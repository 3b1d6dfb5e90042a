/*
 * Pins the exact text that document::write_flow produces for YAML and JSON, and the order that
 * document::to_dto gives connections. The tests start from new_document, which fixes the id and
 * both timestamps so that whole outputs can be compared as strings. They then fill in metadata,
 * variables and graph, and pass the document to write_ok, or call write_flow directly where a
 * refusal is expected. Nodes, variables and connections are added out of order on purpose, so a
 * writer that kept insertion order would fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brelk/flow_engine/document.hpp"

namespace brelk::flow {
namespace {

using namespace std::chrono;

// The 123'987'000 ns tell the two forms apart: YAML cuts to milliseconds and writes .123Z, not a
// rounded .124Z, while JSON writes .123987Z.
const Timestamp kCreated{sys_seconds{sys_days{2026y / January / 2}} + 3h + 4min + 5s, 123'987'000};
// With zero nanoseconds YAML still writes .000Z, whereas JSON leaves the fraction out.
const Timestamp kModified{sys_seconds{sys_days{2026y / December / 31}} + 23h + 59min + 59s, 0};

// Name, description, variables and graph stay untouched, and so does the format, which the tests
// rely on being YAML unless they set it.
FlowDocument new_document(std::string id = "f") {
    FlowDocument doc;
    doc.metadata.id = std::move(id);
    doc.metadata.createdAt = kCreated;
    doc.metadata.modifiedAt = kModified;
    return doc;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so need
// a void function. On failure the error message is logged and the empty result makes the caller's
// comparison fail as well.
std::string write_ok(const FlowDocument& doc) {
    auto text = document::write_flow(doc);
    EXPECT_TRUE(text) << (text ? "" : text.error().message);
    return text ? *text : std::string();
}

// Unset name, description and variables leave no line at all, but empty nodes and connections are
// still written, as [].
TEST(WriteFlow, MinimalYamlHasSixLines) {
    EXPECT_EQ(write_ok(new_document()),
              "schemaVersion: \"0.1\"\n"
              "id: f\n"
              "createdAt: \"2026-01-02T03:04:05.123Z\"\n"
              "modifiedAt: \"2026-12-31T23:59:59.000Z\"\n"
              "nodes: []\n"
              "connections: []\n");
}

TEST(WriteFlow, EmptyNameIsQuoted) {
    auto doc = new_document();
    // An empty name is set, not absent, so its line must appear. The newline at the start of the
    // searched text ties the key to the start of a line.
    doc.metadata.name = "";
    EXPECT_NE(write_ok(doc).find("\nname: \"\"\n"), std::string::npos);
}

TEST(WriteFlow, YamlLayoutQuotingAndBlocks) {
    auto doc = new_document("flow one");
    doc.metadata.name = "on";
    doc.metadata.description = "first line\nsecond line\n";
    // Given out of key order and expected sorted: 1st, empty, plain, tail, word. The key 1st is
    // quoted because quoting applies to keys as well as values.
    doc.variables = {
        {"1st", "x"}, {"empty", ""}, {"plain", "in.value"}, {"word", "NULL"}, {"tail", "a\nb"}};
    // Covers how multi-line text picks its form. The template has no final newline, so it becomes
    // a |- block, where the description above, which ends in one, gets |. The inputCount text
    // starts with spaces, which a reader would take for block indentation, so it is quoted
    // instead. An absent value is a bare null and the text "null" is quoted, which keeps the two
    // apart on reading.
    ASSERT_TRUE(doc.graph.add_node("b", "text.format",
                                   ParameterMap{{"template", "line one\n  indented\n\nlast"},
                                                {"placeholder", "null"},
                                                {"optionalInputs", std::nullopt},
                                                {"inputCount", "  lead\nx"}},
                                   Position{12.5, -3}));
    ASSERT_TRUE(doc.graph.add_node("a-1", "output.preview", std::nullopt, Position{40, 0.5}));
    // Text made of newlines alone is quoted, not written as a block. The coordinates check that
    // YAML keeps the sign of -0.0 and writes 1e21 in full digits without an exponent.
    ASSERT_TRUE(doc.graph.add_node("z", "delay", ParameterMap{{"duration", "\n\n\n"}},
                                   Position{-0.0, 1e21}));
    // No capacity means no capacity line, while the -4 on the next connection is written as it
    // stands, so the writer does no range check there. k1 comes out first because its source node
    // b sorts before z.
    ASSERT_TRUE(doc.graph.add_connection("k2", "z", "out", "a-1", "value", std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("k1", "b", "result", "z", "in", -4));
    EXPECT_EQ(write_ok(doc),
              "schemaVersion: \"0.1\"\n"
              "id: \"flow one\"\n"
              "name: \"on\"\n"
              "description: |\n"
              "  first line\n"
              "  second line\n"
              "createdAt: \"2026-01-02T03:04:05.123Z\"\n"
              "modifiedAt: \"2026-12-31T23:59:59.000Z\"\n"
              "variables:\n"
              "  \"1st\": x\n"
              "  empty: \"\"\n"
              "  plain: in.value\n"
              "  tail: |-\n"
              "    a\n"
              "    b\n"
              "  word: \"NULL\"\n"
              "nodes:\n"
              "  - id: a-1\n"
              "    typeId: output.preview\n"
              "    parameters: {}\n"
              "    ui:\n"
              "      x: 40\n"
              "      y: 0.5\n"
              "  - id: b\n"
              "    typeId: text.format\n"
              "    parameters:\n"
              "      inputCount: \"  lead\\nx\"\n"
              "      optionalInputs: null\n"
              "      placeholder: \"null\"\n"
              "      template: |-\n"
              "        line one\n"
              "          indented\n"
              "\n"
              "        last\n"
              "    ui:\n"
              "      x: 12.5\n"
              "      y: -3\n"
              "  - id: z\n"
              "    typeId: delay\n"
              "    parameters:\n"
              "      duration: \"\\n\\n\\n\"\n"
              "    ui:\n"
              "      x: -0\n"
              "      y: 1000000000000000000000\n"
              "connections:\n"
              "  - id: k1\n"
              "    fromNode: b\n"
              "    fromPort: result\n"
              "    toNode: z\n"
              "    toPort: in\n"
              "    capacity: -4\n"
              "  - id: k2\n"
              "    fromNode: z\n"
              "    fromPort: out\n"
              "    toNode: a-1\n"
              "    toPort: value\n");
}

TEST(WriteFlow, PlainSafeAndEscapes) {
    struct Case {
        std::string value;
        std::string written;
    };
    // The first four values stay plain: they start with a letter or underscore and are not
    // reserved words, and Yes_please shows that a reserved word counts only as the whole value.
    // The words are matched whatever their case, as with Off and NULL. Printable non-ASCII text is
    // kept inside quotes, but the invalid byte 0xFF turns into U+FFFD, bytes EF BF BD. The last
    // three contain newlines yet are quoted: a line ending in a space, two final newlines and a
    // control character each rule out a block.
    const std::vector<Case> cases{
        {"in.value", "in.value"},
        {"n_1", "n_1"},
        {"Yes_please", "Yes_please"},
        {"_", "_"},
        {"0.1", "\"0.1\""},
        {"a b", "\"a b\""},
        {"-x", "\"-x\""},
        {"yes", "\"yes\""},
        {"Off", "\"Off\""},
        {"NULL", "\"NULL\""},
        {"nan", "\"nan\""},
        {"Inf", "\"Inf\""},
        {"", "\"\""},
        {"tab\there", "\"tab\\there\""},
        {"cr\r\nlf", "\"cr\\r\\nlf\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x07", "\"\\u0007\""},
        {"\x7f", "\"\\u007F\""},
        {"\xC2\x85", "\"\\u0085\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"\xEF\xBB\xBF", "\"\\uFEFF\""},
        {"\xEF\xBF\xBE", "\"\\uFFFE\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
        {"ends in space \nx", "\"ends in space \\nx\""},
        {"two\n\n", "\"two\\n\\n\""},
        {"a\x01\nb", "\"a\\u0001\\nb\""},
    };
    for (const auto& c : cases) {
        auto doc = new_document();
        doc.variables = {{"v", c.value}};
        const std::string text = write_ok(doc);
        // The closing newline is part of the search, so a value with anything extra after it would
        // not match.
        const std::string line = "  v: " + c.written + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << c.value << "\n" << text;
    }
}

TEST(WriteFlow, JsonForm) {
    auto doc = new_document();
    doc.format = FlowFormat::json;
    // JSON escapes the tab and the 0x01 here but passes 0x7F and U+2028 through raw, unlike the
    // YAML cases above.
    doc.metadata.name = "tab\t\x01 \x7f \xE2\x80\xA8";
    doc.variables = {{"v", "1"}};
    // Node b gets no parameters and node c only one, yet the expected text holds duration "1s" and
    // render "unwrap", so values filled in for a node type reach the output too.
    ASSERT_TRUE(doc.graph.add_node("b", "delay", std::nullopt, Position{12.5, -3}));
    ASSERT_TRUE(doc.graph.add_node("a", "output.preview", std::nullopt, Position{0, 1e300}));
    ASSERT_TRUE(
        doc.graph.add_node("c", "json.text", ParameterMap{{"extractPointer", "/x"}}, Position{}));
    ASSERT_TRUE(doc.graph.add_connection("k", "b", "out", "c", "in", 7));
    // The raw literal is interrupted around the name because \x7f and the U+2028 bytes must be
    // real bytes, and escapes are not processed inside R"(...)". Whole coordinates keep a
    // fraction, such as -3.0, so they stay recognisable as floating-point numbers.
    EXPECT_EQ(write_ok(doc), R"({
  "schemaVersion": "0.1",
  "id": "f",
  "name": "tab\t\u0001 )"
                             "\x7f \xE2\x80\xA8"
                             R"(",
  "createdAt": "2026-01-02T03:04:05.123987Z",
  "modifiedAt": "2026-12-31T23:59:59Z",
  "variables": {
    "v": "1"
  },
  "nodes": [
    {
      "id": "a",
      "typeId": "output.preview",
      "parameters": {},
      "ui": {
        "x": 0.0,
        "y": 1e+300
      }
    },
    {
      "id": "b",
      "typeId": "delay",
      "parameters": {
        "duration": "1s"
      },
      "ui": {
        "x": 12.5,
        "y": -3.0
      }
    },
    {
      "id": "c",
      "typeId": "json.text",
      "parameters": {
        "extractPointer": "/x",
        "render": "unwrap"
      },
      "ui": {
        "x": 0.0,
        "y": 0.0
      }
    }
  ],
  "connections": [
    {
      "id": "k",
      "fromNode": "b",
      "fromPort": "out",
      "toNode": "c",
      "toPort": "in",
      "capacity": 7
    }
  ]
}
)");
    auto empty = new_document();
    empty.format = FlowFormat::json;
    // The JSON fraction grows with the precision needed: 5 ns takes nine digits, and 5000 ns
    // further down takes six, .000005.
    empty.metadata.modifiedAt.nanos = 5;
    const std::string text = write_ok(empty);
    EXPECT_NE(text.find("\"modifiedAt\": \"2026-12-31T23:59:59.000000005Z\",\n  \"nodes\": [],\n  "
                        "\"connections\": []\n}\n"),
              std::string::npos)
        << text;
    empty.metadata.modifiedAt.nanos = 5000;
    EXPECT_NE(write_ok(empty).find("23:59:59.000005Z"), std::string::npos);
}

TEST(WriteFlow, RefusesWhatCannotBeReadBack) {
    for (FlowFormat format : {FlowFormat::yaml, FlowFormat::json}) {
        auto doc = new_document();
        doc.format = format;
        // Node b is added first and is also invalid, but the error must name a. That fixes the
        // check to id order, so the message does not depend on insertion order.
        ASSERT_TRUE(doc.graph.add_node("b", "delay", std::nullopt,
                                       Position{std::numeric_limits<double>::infinity(), 0}));
        ASSERT_TRUE(doc.graph.add_node("a", "delay", std::nullopt, Position{0, std::nan("")}));
        const auto text = document::write_flow(doc);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "node 'a': ui coordinates must be finite.");
    }
    auto big = new_document();
    // The description alone fills the 1048576 bytes named in the message, so the other lines push
    // the YAML over it. The same document is accepted as JSON, which shows that the limit applies
    // to the YAML form.
    big.metadata.description = std::string(1'048'576, 'x');
    const auto refused = document::write_flow(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "flow document exceeds maximum size (1048576 bytes).");
    big.format = FlowFormat::json;
    EXPECT_TRUE(document::write_flow(big));
}

// The expected order compares source node, source port, target node, then target port. Sorting by
// id would give 0, 1, 2, 3 and insertion order 3, 1, 2, 0, so neither can pass by chance. The
// nodes a and ab also check that fields are compared one by one: joined without a separator,
// "abresult" would sort before "aresult" and put 3 first.
TEST(WriteFlow, ConnectionsAreSortedByTheirEndpoints) {
    auto doc = new_document();
    for (auto id : {"a", "ab", "b"})
        ASSERT_TRUE(doc.graph.add_node(id, "text.concat", std::nullopt, std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("3", "ab", "result", "b", "a", std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("1", "a", "result", "b", "b", std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("2", "a", "result", "ab", "b", std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("0", "a", "result", "ab", "a", std::nullopt));
    const auto dto = document::to_dto(doc);
    std::vector<std::string> ids;
    for (const auto& c : *dto.connections) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "2", "1", "3"}));
}

}  // namespace
}  // namespace brelk::flow
