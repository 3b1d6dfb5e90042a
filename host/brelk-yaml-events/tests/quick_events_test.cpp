#include "brelk/yaml_events/quick_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "brelk/yaml_events/events.hpp"

namespace brelk::yaml {
namespace {

// One event as text, with the start mark where the quick events promise Reader's.
std::string shown(const Event& e) {
    static constexpr const char* names[] = {
        "stream_start", "stream_end",     "document_start", "document_end",  "alias",
        "scalar",       "sequence_start", "sequence_end",   "mapping_start", "mapping_end"};
    std::string out = names[static_cast<int>(e.kind)];
    const bool marked = e.kind == EventKind::scalar || e.kind == EventKind::sequence_start ||
                        e.kind == EventKind::mapping_start;
    if (marked) out += "@" + std::to_string(e.start.line) + ":" + std::to_string(e.start.column);
    if (e.kind == EventKind::scalar)
        out += (e.plain ? " plain '" : " quoted '") + std::string(e.value) + "'";
    if (e.anchor) out += " anchor";
    if (e.tag) out += " tag";
    return out;
}

// Reader's events for a text it reads to the end, or nothing when it refuses the text.
std::optional<std::vector<std::string>> reader_events(std::string_view text) {
    Reader reader(text);
    std::vector<std::string> out;
    for (;;) {
        auto e = reader.next();
        if (!e) return std::nullopt;
        out.push_back(shown(*e));
        if (e->kind == EventKind::stream_end) return out;
    }
}

std::vector<std::string> shown_all(const QuickEvents& events) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < events.size(); ++i) out.push_back(shown(events.event(i)));
    return out;
}

// Whenever the quick events are given, they are Reader's.
void expect_same_as_reader(std::string_view text) {
    const auto quick = quick_events(text);
    if (!quick) return;
    const auto reader = reader_events(text);
    ASSERT_TRUE(reader) << "quick events for a text Reader refuses:\n" << text;
    EXPECT_EQ(shown_all(*quick), *reader) << text;
}

const std::vector<std::string>& regular_texts() {
    static const std::vector<std::string> texts = {
        "a: b\n",
        "a: b",
        "\n\n  \nroot: 1\n\n",
        "schemaVersion: '0.1'\nid: chain\nname: Chain flow\nnodes:\n"
        "  - {id: n0, typeId: input.value, parameters: {value: '1'}}\n"
        "  - {id: n1, typeId: json.text}\n"
        "connections:\n"
        "  - {id: c1, fromNode: n0, fromPort: value, toNode: n1, toPort: in}\n",
        "schemaVersion: \"0.1\"\nid: f\ncreatedAt: \"2026-01-02T03:04:05.000Z\"\nvariables:\n  "
        "branch: main\n"
        "nodes:\n  - id: a\n    typeId: text.format\n    parameters: {}\n    ui:\n      x: 40\n    "
        "  y: -12.5\n"
        "  - id: b\n    typeId: text.format\n    parameters:\n      template: \"Step 1: "
        "{{in1}}\"\n      empty: null\n"
        "    ui:\n      x: 0\n      y: 0\nconnections: []\n",
        "nodes:\n- a\n- b\nnext: c\n",
        "nodes:\n-   id: x\n    y: z\n-   k: v\n",
        "a:\n  b:\n    c: d\n  e: f\ng: h\n",
        "a:\nb: ~\nc:\n",
        "a: []\nb: {}\nc: [x, 'y', \"z\", {k: v}, [1, 2]]\nd: { k : v }\n",
        "a: {k:  v ,  l: w}\n",
        "a: it is (a) plain_text/with=signs+more ~$^;<>@%&*!?\n",
        "a: -5\nb: -.5\nc: .x\nd: ~x\n",
        "a: ''\nb: \"\"\nc: 'it''s'\n",
        "a: 'x: y, [z] # no comment'\n",
        "a: \"x\\ty\"\n",
        "a: \"q\\\" \\\\ \\/ \\n \\r \\t\"\nb: 'it''s ''here'''\nc: ''''\n",
        "a: \"\\0 \\a \\b \\e \\f \\v \\N \\_ \\L \\P \\x41 \\u00e9 \\U0001F600 \\  \\q\"\n",
        "# first\na: b # after\n  # indented\nc:\n# between\n  - x # one\n  - {k: v} # two\n  # "
        "three\nd: |\n  # kept\n  x\n# after\ne: f\n",
        "a: |\n  x\n# less\n  y\n",
        "a: b#c\n",
        "a: {b: c # d\n  }\n",
        "a: 'x' # c\nb: \"y\"   # c\n",
        "a: # c\n  b\n",
        "#\n#\n",
        "a:\n  # c\nb: d\n",
        "a: b\n  # c\n  d\n",
        "a:\n  - x\n  # c\n  - y\n# d\n- z\n",
        "a: b\n#",
        "key-with.dots_and-dashes: 1\n",
        "a:\n  - - x\n",
        "a:\n  -\n    b: c\n",
        "a: b\n  c\n",
        "a:\n  b\n",
        "a: b: c\n",
        "a:b\n",
        "a: [x,]\n",
        "a: {x}\n",
        "a: {x: }\n",
        "a: [x,\n  y]\n",
        "a: b # comment\n",
        "a: &anchor b\nc: *anchor\n",
        "a: !tag b\n",
        "? a\n: b\n",
        "a: |\n  text\n",
        "a: |-\n  text\n",
        "a: |\n  one\n\n    two\n  three\n\n\nb: x\n",
        "a: |-\n\n\n  after blank lines\n  : # - [x]\n\n",
        "a: |\n  last line without a feed",
        "a:\n  b: |\n      deep\n     less\n  c: d\n",
        "a:\n  b: |\n      deep\n    less\n  c: d\n",
        "nodes:\n  - id: x\n    t: |\n      \xC3\xA9t\xC3\xA9\n    u: v\n",
        "a: |\nb: c\n",
        "a: |\n",
        "a: |\n\n",
        "a: |+\n  x\n",
        "a: |2\n  x\n",
        "a: | \n  x\n",
        "a: >\n  x\n",
        "- |\n  x\n",
        "a: [|]\n",
        "--- \na: b\n",
        "a: b\n---\nc: d\n",
        "a: b\n...\n",
        "%YAML 1.1\n---\na: b\n",
        "  a: b\n",
        "- a\n- b\n",
        "plain\n",
        "",
        "\n\n",
        "a:\tb\n",
        "a: b\r\n",
        "a: caf\xC3\xA9\n",
        "a: {k: \xC3\xA9t\xC3\xA9, l: '\xE6\x97\xA5\xE6\x9C\xAC', m: \"\xC2\xA0x\"}\nb: "
        "[\xE2\x82\xAC, x]\n",
        "a:\n  - \xC3\xA9: x\n",
        "a: \xC2\x85\n",
        "a: x\xE2\x80\xA8y\n",
        "a: x\xEF\xBB\xBFy\n",
        "a: \xF0\x9F\x98\x80\n",
        "a: \xC3\n",
        "a: \xC0\xAF\n",
        "a: \xED\xA0\x80\n",
        "a: \xC2\x80\n",
        "a: \xEF\xBF\xBE\n",
        "a: b \n",
        "a:\n  - x\n  b: y\n",
        "a:\n    b: 1\n  c: 2\n",
        "a:\n  - x\n - y\n",
        "a: {b: {c: {d: {e: {f: g}}}}}\n",
        "a: - b\n",
        "a: [b]]\n",
        "a: {b: c}}\n",
        "a: 'b\n",
        "a: \"b\nc\"\n",
        "a: b\n- c\n",
        "a: b\n a: c\n",
    };
    return texts;
}

TEST(QuickEvents, GiveReadersEventsOrNothing) {
    for (const std::string& text : regular_texts()) expect_same_as_reader(text);
}

TEST(QuickEvents, TakeTheRegularFormsAndLeaveTheRest) {
    struct Row {
        std::string text;
        bool quick;
    };
    const std::vector<Row> rows = {
        {"a: b\n", true},
        {"a: b", true},
        {"nodes:\n- a\n- b\nnext: c\n", true},
        {"a: {k:  v ,  l: w}\n", true},
        {"a:\nb: ~\nc:\n", true},
        {"a: ''\nb: \"\"\n", true},
        {"a: 'it''s'\n", true},
        {"a: \"x\\ty\\\"\\\\\\/\"\n", true},
        {"a: \"x\\by\"\n", false},
        {"a: \"x\\u00e9\"\n", false},
        {"# first\na: b # after\n  # indented\nc: d\n", true},
        {"a: b#c\n", false},
        {"a: # c\n", false},
        {"a: b # comment\n", true},
        {"a: &anchor b\nc: *anchor\n", false},
        {"a: |\n  text\n", true},
        {"a: |-\n\n\n  after blank lines\n  : # - [x]\n\n", true},
        {"a: |-\n\n\n  after blank lines\n  : - [x]\n\n", true},
        {"a: |\n  last line without a feed", true},
        {"a: |\nb: c\n", false},
        {"a: |+\n  x\n", false},
        {"a: >\n  x\n", false},
        {"a: b\n---\nc: d\n", false},
        {"a: b\n  c\n", false},
        {"a: [x,]\n", false},
        {"a: caf\xC3\xA9\n", true},
        {"a: {k: \xC3\xA9t\xC3\xA9, l: '\xE6\x97\xA5\xE6\x9C\xAC', m: \"\xC2\xA0x\"}\nb: "
         "[\xE2\x82\xAC, x]\n",
         true},
        {"a:\n  - \xC3\xA9: x\n", false},
        {"a: \xC2\x85\n", false},
        {"a: x\xE2\x80\xA8y\n", false},
        {"a: x\xEF\xBB\xBFy\n", false},
        {"a: \xF0\x9F\x98\x80\n", false},
        {"a: \xC3\n", false},
        {"a: \xED\xA0\x80\n", false},
        {"- a\n", false},
        {"", false},
        {"a: {b: {c: {d: {e: {f: g}}}}}\n", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quick_events(row.text).has_value(), row.quick) << row.text;
}

TEST(QuickEvents, NestingStopsWellBeforeTheLimit) {
    std::string flow = "a: ";
    for (int i = 0; i < 40; ++i) flow += "[";
    for (int i = 0; i < 40; ++i) flow += "]";
    EXPECT_FALSE(quick_events(flow + "\n"));
    std::string block;
    for (int i = 0; i < 40; ++i)
        block += std::string(2 * static_cast<std::size_t>(i), ' ') + "k:\n";
    block += std::string(80, ' ') + "k: v\n";
    EXPECT_FALSE(quick_events(block));
    expect_same_as_reader(block);
}

TEST(QuickEvents, LongKeysAreLeftToTheParser) {
    const std::string key(600, 'k');
    EXPECT_FALSE(quick_events(key + ": v\n"));
    EXPECT_FALSE(quick_events("a: {" + key + ": v}\n"));
    const std::string value(3000, 'v');
    const std::string long_value = "a:\n  - {k: " + value + ", l: '" + value + "'}\n";
    EXPECT_TRUE(quick_events(long_value));
    expect_same_as_reader(long_value);
}

// Each sequence's start tells how many entries it holds, block and flow alike.
TEST(QuickEvents, SequenceStartsCountTheirEntries) {
    struct Case {
        std::string text;
        std::vector<std::size_t> counts;  // of the sequence starts, in order
    };
    const std::vector<Case> cases{
        {"a:\n- 1\n- 2\n- 3\n", {3}},
        {"a: [1, 2]\n", {2}},
        {"a: []\n", {0}},
        {"a:\n  - [x]\n  - {k: v, l: [1, 2, 3]}\n  - k: v\n    m:\n    - 1\nb: c\n", {3, 1, 3, 1}},
        {"a:\n- b:\n  - 1\n  - 2\n- c\n", {2, 2}},
    };
    for (const Case& c : cases) {
        const auto quick = quick_events(c.text);
        ASSERT_TRUE(quick) << c.text;
        std::vector<std::size_t> counts;
        for (std::size_t i = 0; i < quick->size(); ++i) {
            if (quick->event(i).kind == EventKind::sequence_start)
                counts.push_back(quick->entries(i));
        }
        EXPECT_EQ(counts, c.counts) << c.text;
        expect_same_as_reader(c.text);
    }
}

// A single line of a megabyte with non-ASCII values all along it: each mark is found from
// the one before it, so the line is read once, and the columns are still Reader's. (Counted
// from the line's start each time, this text takes many minutes.)
TEST(QuickEvents, MarksAlongALongLineAreReaders) {
    std::string line = "a: [\xC3\xA9";
    while (line.size() < 1'000'000) line += ",\xC3\xA9,x";
    line += "]\n";
    const auto quick = quick_events(line);
    ASSERT_TRUE(quick);
    EXPECT_GT(quick->size(), 300'000u);
    expect_same_as_reader(line);
}

// Every text one small edit away from a regular one: deleting, doubling or replacing a
// character, or a line indented by one more or one less space.
TEST(QuickEvents, EditedTextsGiveReadersEventsOrNothing) {
    static constexpr std::string_view alphabet =
        " \n-:,'\"{}[]#&*!|>?%@`~.ab0\xC3\xA9\xE2\x80\n\n  |#\\\\nt/";
    std::mt19937 random(1234);
    std::size_t quick = 0;
    std::size_t total = 0;
    for (const std::string& text : regular_texts()) {
        if (text.empty()) continue;
        for (int round = 0; round < 1000; ++round) {
            std::string edited = text;
            const std::size_t at = random() % edited.size();
            switch (random() % 5) {
                case 0:
                    edited.erase(at, 1);
                    break;
                case 1:
                    edited.insert(at, 1, edited[at]);
                    break;
                case 2:
                    edited[at] = alphabet[random() % alphabet.size()];
                    break;
                case 3:
                    edited.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                default: {
                    const std::size_t line = edited.rfind('\n', at);
                    const std::size_t start = line == std::string::npos ? 0 : line + 1;
                    if (edited[start] == ' ' && random() % 2) {
                        edited.erase(start, 1);
                    } else {
                        edited.insert(start, 1, ' ');
                    }
                }
            }
            ++total;
            if (quick_events(edited)) ++quick;
            expect_same_as_reader(edited);
        }
    }
    // Both kinds of edited text occur.
    EXPECT_GT(quick, total / 20);
    EXPECT_LT(quick, total);
}

}  // namespace
}  // namespace brelk::yaml
