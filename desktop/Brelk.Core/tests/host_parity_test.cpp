/*
 * Checks that the desktop's GraphSerializer and the host's read_flow and write_flow understand
 * each other's files. Each test parses a text with one side, writes it out again, reads the result
 * with the other side, and compares the two documents. As the sides have unrelated document types,
 * host_view and core_view turn them into plain text of one layout, and equality of those strings
 * is the test. Both tests draw on kCorpus, and the second adds the files of a corpus directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brelk/core/graph_serializer.hpp"
#include "brelk/flow_engine/document.hpp"
#include "host_catalogue.hpp"

namespace brelk::core {
namespace {

// The graph as both programs see it: ids, types, parameters, positions, connections and
// variables, in one text.
std::string host_view(const flow::FlowDocument& doc) {
    // Positions print with the stream's default six significant digits, so 123456789012345 appears
    // as 1.23457e+14 on both sides and the comparison works at that precision.
    std::ostringstream out;
    for (const auto& [name, value] : doc.variables) out << "var " << name << "=" << value << "\n";
    for (const auto& [id, node] : doc.graph.nodes()) {
        out << "node " << id << " " << node.typeId << " (" << node.position.x << ", "
            << node.position.y << ")\n";
        // A null parameter prints a marker of its own, so it stays distinct from an empty string.
        for (const auto& [name, value] : node.parameters)
            out << "  " << name << "=" << value.value_or("<none>") << "\n";
    }
    for (const auto& [id, c] : doc.graph.connections()) {
        // A missing capacity prints a lone dash, which differs from every number, including the -5
        // in the corpus.
        out << "conn " << id << " " << c.fromNode << "." << c.fromPort << " -> " << c.toNode << "."
            << c.toPort << " " << (c.capacity ? std::to_string(*c.capacity) : "-") << "\n";
    }
    return out.str();
}

std::string core_view(const FlowDocument& doc) {
    // The layout has to match host_view character for character. A field added or reworded in one
    // function must change in the other too, or every comparison fails.
    std::ostringstream out;
    for (const auto& [name, value] : doc.Variables) out << "var " << name << "=" << value << "\n";
    // The host orders by bytes: the corpus ids are ASCII, where both orders agree.
    for (const auto& [id, node] : doc.Graph.Nodes()) {
        out << "node " << id << " " << node->TypeId() << " (" << node->X() << ", " << node->Y()
            << ")\n";
        for (const auto& [name, value] : node->Parameters())
            out << "  " << name << "=" << value.value_or("<none>") << "\n";
    }
    for (const auto& [id, c] : doc.Graph.Connections()) {
        out << "conn " << id << " " << c.FromNode << "." << c.FromPort << " -> " << c.ToNode << "."
            << c.ToPort << " " << (c.Capacity ? std::to_string(*c.Capacity) : "-") << "\n";
    }
    return out.str();
}

// Adjacent literals join into one text, and only the comma after a complete text starts the next
// entry; a stray comma would cut a document in two. The desktop reader must accept each entry,
// since the first test asserts on it, so node types have to exist in the catalogue registry.
const char* const kCorpus[] = {
    // The worked example of the file format.
    "schemaVersion: \"0.1\"\nid: demo_flow\nname: \"Greeting demo\"\ndescription: |-\n  Asks for a "
    "name.\n"
    "  Shows the greeting.\ncreatedAt: \"2024-05-01T10:00:00+02:00\"\nmodifiedAt: "
    "\"2024-05-01T10:00:05.25+02:00\"\n"
    "variables:\n  greeting: Hello\nnodes:\n  - id: a\n    typeId: input.manual\n    parameters:\n "
    "     label: Name\n"
    "      value: \"\"\n    ui:\n      x: 40\n      y: 40\n  - id: b\n    typeId: output.preview\n "
    "   parameters: {}\n"
    "    ui:\n      x: 320.5\n      y: 40\nconnections:\n  - id: c\n    fromNode: a\n    fromPort: "
    "value\n"
    "    toNode: b\n    toPort: value\n    capacity: 4\n",
    // Multi-line and quoted texts, variables, nulls, capacities, numbers.
    "schemaVersion: 0.1\nid: texts\ncreatedAt: 2026-03-04T05:06:07.25-03:30\nmodifiedAt: "
    "2026-03-04T05:06:07Z\n"
    "variables:\n  branch: main\n  empty: \"\"\n  \"1st\": \"yes\"\n  tabbed: \"a\\tb \\\"q\\\" "
    "\\u2028 caf\\u00e9\"\n"
    "nodes:\n  - id: cat\n    typeId: text.concat\n    parameters:\n      separator: |\n        "
    "line one\n\n          indented\n"
    "    ui: {x: -12.25, y: 1e-7}\n  - id: fmt\n    typeId: text.format\n"
    "    parameters: {inputCount: \"3\", template: \"{{cat.result}}\\r\\n{{var.branch}}\", "
    "optionalInputs: \"true\"}\n"
    "    ui: {x: 123456789012345, y: 1e16}\n  - id: sh\n    typeId: shell.run\n    parameters: "
    "{command: make, env: ~, workingDirectory: \"null\"}\n"
    "connections:\n  - {id: c1, fromNode: cat, fromPort: result, toNode: fmt, toPort: in1, "
    "capacity: -5}\n"
    "  - {id: c2, fromNode: cat, fromPort: result, toNode: fmt, toPort: in3}\n",
};

TEST(HostParity, TheHostReadsWhatTheDesktopWrites) {
    const auto registry = testing::host_catalogue_registry();
    // A copy, so that a generated entry can join the fixed ones. Its name of 1100 characters
    // exceeds the 1024 that YAML allows for a key written on one line, hence the explicit "?"
    // form.
    std::vector<std::string> corpus(std::begin(kCorpus), std::end(kCorpus));
    // A variable name too long to stand before its colon.
    corpus.push_back("schemaVersion: 0.1\nid: long\nvariables:\n  ? " + std::string(1100, 'v') +
                     "\n  : |-\n    two\n    lines\nnodes: []\nconnections: []\n");
    for (const auto& source : corpus) {
        auto doc = GraphSerializer::Deserialize(source, registry);
        ASSERT_TRUE(doc) << doc.error().Message() << "\n" << source;
        for (const FlowFormat format : {FlowFormat::Yaml, FlowFormat::Json}) {
            // Format selects what Serialize writes, so each source is tested as YAML and as JSON
            // whatever it was written in. read_flow gets only the text and no hint of the format.
            doc->Format = format;
            const auto text = GraphSerializer::Serialize(*doc);
            ASSERT_TRUE(text) << text.error().Message();
            const auto host = flow::document::read_flow(*text);
            ASSERT_TRUE(host) << host.error().message << "\n" << *text;
            EXPECT_EQ(host_view(*host), core_view(*doc)) << *text;
        }
    }
}

TEST(HostParity, TheDesktopReadsWhatTheHostWrites) {
    const auto registry = testing::host_catalogue_registry();
    std::vector<std::string> texts(std::begin(kCorpus), std::end(kCorpus));
    // The directory comes from a macro that the build must define, and the iterator throws if the
    // path does not exist. Subdirectories are not descended into.
    for (const auto& entry : std::filesystem::directory_iterator(BRELK_FLOW_FUZZ_CORPUS)) {
        // Binary mode keeps line endings and odd bytes as they are on disk, so the reader sees the
        // exact file.
        std::ifstream in(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int compared = 0;
    for (const auto& source : texts) {
        const auto host = flow::document::read_flow(source);
        if (!host) continue;  // a text the host refuses has nothing to write
        const auto written = flow::document::write_flow(*host);
        // From here on nothing may be skipped: a text the host has accepted must also be writable,
        // and the desktop must read what was written.
        ASSERT_TRUE(written) << written.error().message;
        const auto doc = GraphSerializer::Deserialize(*written, registry);
        ASSERT_TRUE(doc) << doc.error().Message() << "\n" << *written;
        EXPECT_EQ(core_view(*doc), host_view(*host)) << *written;
        ++compared;
    }
    // Guards against passing with nothing compared. kCorpus supplies at most two, so at least two
    // files of the directory must be readable by the host as well.
    EXPECT_GE(compared, 4);
}

}  // namespace
}  // namespace brelk::core
