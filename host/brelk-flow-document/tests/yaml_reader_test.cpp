// The YAML reader against the tree reader it replaced: for every text, the same records or
// the same refusal (kind and message).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelk/flow_engine/document.hpp"
#include "brelk/test_support/fuzz_replay.hpp"
#include "brelk/yaml_events/quick_events.hpp"
#include "dto_readers.hpp"
#include "yaml_oracle.hpp"

namespace brelk::flow {
namespace {

// Reads the text with both readers and compares the outcomes. Being a helper, it is left alone by
// a failed ASSERT inside it: the calling test goes on with its next text, so one run can report
// several differing texts.
void expect_same_reading(const std::string& text) {
    const auto read = dto_readers::from_yaml(text);
    const auto expected = yaml_oracle::read(text);
    // Both sides must agree on accepting before anything is unpacked. Past this point a single
    // check of `expected` tells which half of both results may be read; without it, `*read` or
    // `read.error()` could touch the half that is not there.
    ASSERT_EQ(read.has_value(), expected.has_value())
        << text << "\n-> " << (read ? "records" : read.error().message) << "\nexpected "
        << (expected ? "records" : expected.error().message);
    if (expected) {
        // Compared as a bool, so a failure prints the YAML text and not the two record trees.
        EXPECT_TRUE(*read == *expected) << text;
    } else {
        EXPECT_EQ(read.error().kind, expected.error().kind) << text;
        EXPECT_EQ(read.error().message, expected.error().message) << text;
    }
}

// Each text as it is and with a comment after it, which takes it off the quick path.
void expect_same_both_ways(const std::string& text) {
    expect_same_reading(text);
    // The leading line break ends a last line that has none of its own, so the comment starts at
    // column 0 on a line by itself and does not run into the text's last value.
    expect_same_reading(text + "\n# the end\n");
}

// Puts a root mapping with two keys in front of a text. A text that adds its own `id:` line
// therefore repeats a key: head + "id: g" holds f, then g, and the last one counts.
const std::string head = "schemaVersion: '0.1'\nid: f\n";

// Built at the first call and shared by reference, so a test that edits a text must copy it first.
// The order matters to the edited-texts test, which draws from one random sequence across the
// whole list: a text added in the middle changes the edits made to those after it.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {
        // Accepted, in the block and flow forms.
        head +
            "name: Flow\ndescription: null\nvariables:\n  branch: main\n  empty: ~\n"
            "createdAt: \"2026-01-02T03:04:05.000Z\"\nmodifiedAt: '2026-01-02T03:04:06Z'\n"
            "nodes:\n  - id: a\n    typeId: text.format\n    parameters:\n      template: \"x "
            "{{in1}}\"\n"
            "      none: null\n    ui:\n      x: 40\n      y: -12.5\n"
            "  - {id: b, typeId: json.text, parameters: {}, ui: {x: 1, y: 2}}\n"
            "connections:\n  - id: c\n    fromNode: a\n    fromPort: result\n    toNode: b\n    "
            "toPort: in\n"
            "    capacity: 8\n  - {id: d, fromNode: b, fromPort: result, toNode: a, toPort: in1, "
            "capacity: '3'}\n",
        head + "nodes: []\nconnections: []\n",
        head + "nodes:\n- {id: n0}\n- {id: n1}\nconnections:\n- {id: c1}\n",
        // Repeated keys: the last wins, and an earlier bad value it replaces is never looked at.
        head +
            "id: g\nnodes: 5\nnodes: []\nconnections: []\nvariables: {a: b}\nvariables: {c: d, c: "
            "e}\n",
        head +
            "nodes:\n  - {id: a, ui: 5, ui: {x: 1}, id: b, typeId: t, typeId: ~}\nconnections: "
            "[]\n",
        head + "nodes: []\nconnections:\n  - {id: c, capacity: x, capacity: 7, id: d}\n",
        head + "nodes:\n  - {ui: {x: 1, x: bad}, id: late}\nconnections: []\n",
        head + "nodes:\n  - {ui: {x: .inf}, id: late}\nconnections: []\n",
        head + "nodes:\n  - {ui: {z: [1], x: 3, y: nan}, id: n}\nconnections: []\n",
        head + "nodes:\n  - {ui: {x: [1]}, id: n}\nconnections: []\n",
        head + "nodes:\n  - {ui: [x], id: n}\nconnections: []\n",
        head + "nodes:\n  - {ui: {~: 1}, id: n}\nconnections: []\n",
        head + "nodes:\n  - {ui: {[k]: 1, x: bad}, id: n}\nconnections: []\n",
        head + "nodes:\n  - {ui: {x: ~}, id: n}\nconnections: []\n",
        head + "nodes: []\nconnections:\n  - {id: c, capacity: [1]}\n",
        head + "nodes: []\nconnections:\n  - {id: c, capacity: ~}\n",
        head + "nodes: []\nconnections:\n  - {id: c, capacity: 99999999999}\n",
        head + "nodes: []\nconnections:\n  - {id: c, fromNode: [a]}\n",
        head +
            "description: |-\n  Asks for a name.\n\n  Shows: the greeting.\nnodes:\n  - id: a\n"
            "    parameters:\n      template: |\n        Hello {{name}}\n          indented\n\n\n"
            "    typeId: text.format\nconnections: []\n",
        // Shape refusals.
        "- a\n",
        "plain\n",
        "---\n",
        "",
        "\n\n",
        head + "nodes: {}\nconnections: []\n",
        head + "nodes: []\nconnections: {}\n",
        head + "nodes: [5]\nconnections: []\n",
        head + "nodes: []\nconnections: [x]\n",
        head + "variables: [a]\nnodes: []\nconnections: []\n",
        head + "variables: {a: [b]}\nnodes: []\nconnections: []\n",
        head + "variables: {~: b}\nnodes: []\nconnections: []\n",
        head + "nodes:\n  - {id: a, parameters: x}\nconnections: []\n",
        head + "nodes:\n  - {id: a, parameters: {k: {v: 1}}}\nconnections: []\n",
        head + "nodes:\n  - {id: [a]}\nconnections: []\n",
        head + "nodes:\n  - {typeId: {a: 1}}\nconnections: []\n",
        head + "name: [x]\nnodes: []\nconnections: []\n",
        head + "createdAt: [x]\nnodes: []\nconnections: []\n",
        head + "createdAt: ~\nnodes: []\nconnections: []\n",
        head + "modifiedAt: yesterday\nnodes: []\nconnections: []\n",
        head + "? [complex]\n: key\nnodes: []\n",
        head + "null: x\nnodes: []\n",
        head + "'null': x\nnodes: []\nconnections: []\n",
        // Unknown keys: their values are never looked at.
        head +
            "extra: {[a]: b, ~: c}\nnodes:\n  - {id: a, more: {[x]: y}}\nconnections:\n  - {id: c, "
            "more: [[]]}\n",
        // The text's own failures win over the shape, wherever they are.
        head + "nodes: 5\nconnections: []\n---\na: [\n",
        head + "nodes: 5\n---\nb: *x\n",
        head + "nodes: []\nconnections: []\n---\nb: &x 1\nc: *x\n",
        head + "nodes: []\nconnections: []\n---\n- later\n",
        head + "nodes: 5\nconnections: []\nbad: [\n",
        head + "nodes: &n []\nconnections: *n\n",
        head + "nodes: !!seq []\nconnections: []\n",
        head + "nodes: []\nconnections: []\n...\n",
        "a: b\n  c: d\n",
        "a: 'unclosed\n",
        "a: \"bad \\q escape\"\n",
        "nodes:\n\t- a\n",
        "a: b\xff\n",
    };
    return all;
}

TEST(YamlReader, GivesTheTreeReadersRecordsAndRefusals) {
    for (const std::string& text : texts()) expect_same_both_ways(text);
}

// Three ways to nest, each 131 collections deep with the root mapping counted: flow sequences,
// block mappings under an unknown key, and block mappings in a second document.
TEST(YamlReader, DeepTextsStopWithTheSameMessage) {
    std::string flow = head + "nodes: ";
    // The brackets stay open, so the text is refused whatever the depth limit; comparing messages
    // shows whether both readers stop for the same reason.
    for (int i = 0; i < 130; ++i) flow += "[";
    expect_same_both_ways(flow + "\n");
    std::string block = head + "extra:\n";
    // Starts at 1 because `extra:` already holds column 0. The second document below has no such
    // line, so its loop starts at 0, and both end with a key at column 130.
    for (std::size_t i = 1; i < 130; ++i) block += std::string(i, ' ') + "k:\n";
    expect_same_both_ways(block + std::string(130, ' ') + "k: v\n");
    std::string later = head + "nodes: []\nconnections: []\n---\n";
    for (std::size_t i = 0; i < 130; ++i) later += std::string(i, ' ') + "k:\n";
    expect_same_both_ways(later + std::string(130, ' ') + "k: v\n");
}

// Small edits of the texts above: deleting, doubling or replacing a character.
TEST(YamlReader, EditedTextsGiveTheTreeReadersResults) {
    static constexpr std::string_view alphabet = " \n-:,'\"{}[]#&*!~.ax0";
    // A fixed seed gives the same edits on each run, so a failing text comes back until the list
    // or the drawing order changes.
    std::mt19937 random(4321);
    std::size_t quick = 0;
    std::size_t accepted = 0;
    std::size_t total = 0;
    for (const std::string& text : texts()) {
        // An empty text has no position to edit, and the remainder by its size below would divide
        // by zero.
        if (text.empty()) continue;
        for (int round = 0; round < 150; ++round) {
            // A fresh copy each round keeps every edited text at most one character away from its
            // source.
            std::string edited = text;
            const std::size_t at = random() % edited.size();
            // For "- a\n" at position 0, deleting gives " a\n", doubling gives "-- a\n", and
            // replacing may give "[ a\n".
            switch (random() % 3) {
                case 0:
                    edited.erase(at, 1);
                    break;
                case 1:
                    edited.insert(at, 1, edited[at]);
                    break;
                default:
                    // The draw can pick the character already there, which leaves the text
                    // unchanged. This case takes one more random number than the other two.
                    edited[at] = alphabet[random() % alphabet.size()];
                    break;
            }
            ++total;
            if (yaml::quick_events(edited)) ++quick;
            if (yaml_oracle::read(edited)) ++accepted;
            expect_same_reading(edited);
        }
    }
    // Guards against a hollow pass: the readers could agree on every text while the quick path
    // took none or all were refused. More than one edit in twenty must be quick, and as many
    // accepted, about 7 or 8 of each text's 150 on average.
    EXPECT_GT(quick, total / 20);
    EXPECT_GT(accepted, total / 20);
}

// The fuzz corpus, fuzzer-like mutations of it, and the written form of what it reads to.
TEST(YamlReader, CorpusMutationsAndWrittenFlowsGiveTheTreeReadersResults) {
    const auto pool = test_support::read_corpus(BRELK_FLOW_FUZZ_CORPUS);
    // Must stop the test here, since the pool's size is the divisor that picks a text below.
    ASSERT_FALSE(pool.empty());
    const std::vector<std::string> pieces{
        "[", "]", "{",    "}",   ",",  ": ",    "- ",  "\n",       "  ",         "'",    "\"",
        "#", "~", "null", "&a ", "*a", "---\n", "|\n", "\xC3\xA9", "ui: {x: 1}", "id: x"};
    std::mt19937 rng(99);
    std::size_t quick = 0;
    for (int i = 0; i < 6000; ++i) {
        // The index goes round the pool in turn: with 40 corpus texts, rounds 0 and 40 both start
        // from the first.
        const std::string text = test_support::mutate(
            pool[static_cast<std::size_t>(i) % pool.size()], pool, pieces, rng);
        if (yaml::quick_events(text)) ++quick;
        expect_same_reading(text);
    }
    EXPECT_GT(quick, 0u);
    for (const std::string& text : pool) {
        expect_same_both_ways(text);
        auto doc = document::read_flow(text);
        // A text that is no flow has nothing to write back; its refusal was compared just above.
        if (!doc) continue;
        // Set before writing so that the output is YAML whatever form the corpus text had.
        doc->format = FlowFormat::yaml;
        auto written = document::write_flow(*doc);
        // Here, in the test body, a failure ends the whole test and leaves the rest of the pool
        // unread.
        ASSERT_TRUE(written) << written.error().message;
        expect_same_both_ways(*written);
    }
}

// What the writer gives for a flow of plain names, numbers, one-line texts and texts of
// several lines takes the quick way.
TEST(YamlReader, WrittenFlowsTakeTheQuickWay) {
    FlowDocument doc;
    doc.metadata.id = "flow-1";
    // A colon with a space, brackets, quotes and two-byte UTF-8 letters, on one line.
    doc.metadata.name = "A flow: with signs, [brackets] and 'quotes', \xC3\xA9t\xC3\xA9";
    // Ends in one line break, while the template below ends in none. That difference decides the
    // block headers checked further down: `|` keeps a single final break, `|-` drops it.
    doc.metadata.description = "Two lines.\n  Second: [x] - y\n";
    doc.metadata.createdAt = Timestamp::now();
    doc.metadata.modifiedAt = doc.metadata.createdAt;
    doc.variables = {{"branch", "main"}, {"greeting", "hello world"}};
    doc.format = FlowFormat::yaml;
    ASSERT_TRUE(doc.graph.add_node("a", "text.format",
                                   ParameterMap{{"template", "Say {{in1}}\n\nthen stop"}},
                                   Position{40, -12.5}));
    // A node with neither parameters nor a position, beside one that has both.
    ASSERT_TRUE(doc.graph.add_node("b", "text.format", std::nullopt, std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("c", "a", "result", "b", "in1", 8));
    const auto written = document::write_flow(doc);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_NE(written->find("description: |\n"), std::string::npos) << *written;
    EXPECT_NE(written->find("template: |-\n"), std::string::npos) << *written;
    // Needed besides the comparison, which would also pass if the quick path declined the text and
    // the general one read it.
    EXPECT_TRUE(yaml::quick_events(*written)) << *written;
    expect_same_both_ways(*written);
}

}  // namespace
}  // namespace brelk::flow
