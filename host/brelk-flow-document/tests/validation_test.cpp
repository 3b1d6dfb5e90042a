/*
 * Pins the findings that validate_flow reports for a flow: code, message, node, port and their
 * order. Most tests write the nodes and connections as YAML fragments, which the helpers wrap into
 * a document, parse and validate; the input count test builds its graph directly. Expected lists
 * are compared whole, so an extra, missing or reordered finding fails a test.
 */
#include "brelk/flow_engine/validation.hpp"

#include <gtest/gtest.h>

namespace brelk::flow {
namespace {

using D = FlowDiagnostic;
using O = std::optional<std::string>;

// A parse failure is recorded and an empty document returned, so the caller carries on and may
// report a second, misleading mismatch; look at the parse error first. ASSERT can't be used here,
// as it needs a function returning void.
FlowDocument read(std::string_view yaml) {
    auto doc = document::read_flow(yaml);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message) << "\n" << yaml;
    return doc ? std::move(*doc) : FlowDocument{};
}

// The nodes text is placed as it stands, so its lines must be indented list items and the last
// must end in a newline; otherwise the connections key would join that line. Connections are given
// in inline form.
std::string flow(std::string_view nodes, std::string_view connections = "[]") {
    return "schemaVersion: '0.1'\nid: v\nnodes:\n" + std::string(nodes) +
           "connections: " + std::string(connections) + "\n";
}

// Severity is fixed to error, so a finding of any other severity can't match an expectation built
// here.
D diag(std::string code, std::string message, O node = std::nullopt, O port = std::nullopt) {
    return {std::move(code), std::move(message), std::move(node), std::move(port),
            D::Severity::error};
}

std::vector<D> validate(std::string_view nodes, std::string_view connections = "[]") {
    return validation::validate_flow(read(flow(nodes, connections)));
}

TEST(ValidateFlow, AValidFlowHasNoFindings) {
    // Capacity 1 is the smallest value allowed, as the rule is greater than 0.
    EXPECT_TRUE(
        validate("  - {id: a, typeId: input.value}\n  - {id: b, typeId: output.preview}\n",
                 "[{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value, capacity: 1}]")
            .empty());
}

TEST(ValidateFlow, CapacitiesTemplatesAndCycles) {
    // Both 0 and -3 are refused, while e3, with no capacity at all, is fine. The finding for e1
    // comes first although e2 is written first, so the order doesn't follow the document.
    EXPECT_EQ(validate("  - {id: a, typeId: delay}\n  - {id: b, typeId: delay}\n  - {id: c, "
                       "typeId: delay}\n  - {id: d, typeId: delay}\n",
                       "[{id: e2, fromNode: a, fromPort: out, toNode: b, toPort: in, capacity: 0},"
                       " {id: e1, fromNode: b, fromPort: out, toNode: c, toPort: in, capacity: -3},"
                       " {id: e3, fromNode: c, fromPort: out, toNode: d, toPort: in}]"),
              (std::vector<D>{diag("BRELK007", "Edge e1 capacity must be > 0 (was -3)."),
                              diag("BRELK007", "Edge e2 capacity must be > 0 (was 0).")}));

    // Six references give four findings. "{{b.out}}" is accepted although b is declared after a,
    // so declaration order doesn't matter. "{{var.any}}" isn't reported even though the flow
    // defines no variables. The findings carry the node that holds the parameter, not the one
    // referred to, and they are ordered by message: b.nope comes before zz.out.
    EXPECT_EQ(
        validate("  - {id: a, typeId: text.concat, parameters: {separator: "
                 "'{{secret.k}}{{x}}{{zz.out}}{{b.nope}}{{b.out}}{{var.any}}'}}\n  - {id: b, "
                 "typeId: delay}\n"),
        (std::vector<D>{
            diag("BRELK008",
                 "Forbidden template reference '{{secret.k}}': secrets cannot be substituted into "
                 "parameters; use "
                 "a credentialRef.",
                 "a"),
            diag("BRELK008",
                 "Malformed template reference '{{x}}': expected '{{nodeId.portName}}' or "
                 "'{{var.NAME}}'.",
                 "a"),
            diag("BRELK008", "Template reference '{{b.nope}}': node 'b' has no output port 'nope'.",
                 "a"),
            diag("BRELK008", "Template reference '{{zz.out}}' points to unknown node 'zz'.", "a"),
        }));

    // A node referencing its own output is a cycle; a loop feedback is not; a template closing
    // a connection path is.
    EXPECT_EQ(
        validate("  - {id: a, typeId: text.concat, parameters: {separator: '{{a.result}}'}}\n"),
        (std::vector<D>{diag("BRELK001", "Graph contains a cycle.")}));
    EXPECT_TRUE(
        validate("  - {id: loop, typeId: control.loop}\n  - {id: body, typeId: delay}\n",
                 "[{id: c1, fromNode: loop, fromPort: loop, toNode: body, toPort: in},"
                 " {id: c2, fromNode: body, fromPort: out, toNode: loop, toPort: feedback}]")
            .empty());
    // The connection leads from a to b and the template makes a depend on b. Neither is a cycle
    // alone, so both kinds of dependency have to be checked as one graph.
    EXPECT_EQ(validate("  - {id: a, typeId: text.concat, parameters: {separator: '{{b.out}}'}}\n  "
                       "- {id: b, typeId: delay}\n",
                       "[{id: c1, fromNode: a, fromPort: result, toNode: b, toPort: in}]"),
              (std::vector<D>{diag("BRELK001", "Graph contains a cycle.")}));
}

TEST(ValidateFlow, Scopes) {
    // Two nodes open db with no closer, and two close web with no opener. In each pair the node
    // written later, p1 or k1, carries both the duplicate and the unmatched finding, although its
    // id sorts first. So document order decides which one is the duplicate, and sorting comes
    // after. The blank scopeId opens nothing and gives no finding.
    EXPECT_EQ(
        validate("  - {id: p2, typeId: process.start, parameters: {scopeId: db}}\n"
                 "  - {id: p1, typeId: process.start, parameters: {scopeId: db}}\n"
                 "  - {id: blank, typeId: process.start, parameters: {scopeId: ' '}}\n"
                 "  - {id: k2, typeId: container.service.stop, parameters: {closesScope: web}}\n"
                 "  - {id: k1, typeId: process.kill, parameters: {closesScope: web}}\n"),
        (std::vector<D>{diag("BRELK013", "Duplicate scope closer for scopeId 'web'.", "k1"),
                        diag("BRELK014", "Scope closer 'web' has no matching open node.", "k1"),
                        diag("BRELK011", "Duplicate scope opener for scopeId 'db'.", "p1"),
                        diag("BRELK012", "Scope 'db' has no matching close node.", "p1")}));
    // The closing id is trimmed before matching, so ' db ' closes db. The closer may also be of
    // another family than the opener: here process.kill ends a container service.
    EXPECT_TRUE(validate("  - {id: s, typeId: container.service.start, parameters: {scopeId: db}}\n"
                         "  - {id: k, typeId: process.kill, parameters: {closesScope: ' db '}}\n")
                    .empty());
}

TEST(ValidateFlow, ContractedFlow) {
    // One result and no entry: the count is reported and the result checks still run.
    EXPECT_EQ(validate("  - {id: r, typeId: flow.result, parameters: {fields: 'x?'}}\n"),
              (std::vector<D>{
                  diag("BRELK020",
                       "A contracted flow requires exactly one flow entry and one flow result "
                       "(found 0 entry, 1 result)."),
                  diag("BRELK021",
                       "Invalid fields declaration on line 1: 'x?'. Expected name:Type.", "r"),
              }));
    EXPECT_EQ(
        validate(
            "  - {id: in, typeId: flow.input, parameters: {artifacts: "
            "\"a\\r\\n\\nb?:path\\na:text\\n9x\"}}\n"
            "  - {id: r, typeId: flow.result, parameters: {fields: \"v\\nv:text\", policy: all}}\n"
            "  - {id: t, typeId: text.concat}\n"
            "  - {id: u, typeId: text.concat, parameters: {separator: '{{r.result}}'}}\n",
            "[{id: c1, fromNode: in, fromPort: a, toNode: r, toPort: v},"
            " {id: c2, fromNode: r, fromPort: result, toNode: t, toPort: a}]"),
        (std::vector<D>{
            diag("BRELK021", "Invalid artifacts declaration on line 5: '9x'. Expected name:Type.",
                 "in"),
            diag("BRELK021", "Duplicate artifacts declaration on line 4: 'a'.", "in", "a"),
            diag("BRELK023", "No graph connection may consume an official flow result output.", "r",
                 "result"),
            diag("BRELK021", "Duplicate fields declaration on line 2: 'v'.", "r", "v"),
            diag("BRELK023",
                 "Template reference '{{r.result}}' consumes the official result boundary.", "u",
                 "result"),
        }));
    // A bad policy and a bad shape are both reported; the first doesn't hide the second.
    EXPECT_EQ(
        validate("  - {id: in, typeId: flow.input}\n"
                 "  - {id: r, typeId: flow.result, parameters: {policy: some, shape: tree}}\n"),
        (std::vector<D>{diag("BRELK022", "Invalid flow.result policy 'some'.", "r"),
                        diag("BRELK022", "Invalid flow.result shape 'tree'.", "r")}));
    // With policy any, the lack of a connection is one finding for the whole node, without a port,
    // even though two inputs are declared.
    EXPECT_EQ(
        validate("  - {id: in, typeId: flow.input}\n"
                 "  - {id: r, typeId: flow.result, parameters: {policy: any, shape: list, "
                 "inputCount: '2'}}\n"),
        (std::vector<D>{diag(
            "BRELK023", "flow.result policy=any requires at least one connected input.", "r")}));
    // No policy is given and the finding says policy=all, so that is the default. The count of 2
    // declares in1 and in2; in1 is connected, leaving one finding for in2.
    EXPECT_EQ(
        validate("  - {id: in, typeId: flow.input}\n"
                 "  - {id: r, typeId: flow.result, parameters: {shape: list, inputCount: '2'}}\n",
                 "[{id: c, fromNode: in, fromPort: request, toNode: r, toPort: in1}]"),
        (std::vector<D>{
            diag("BRELK023", "flow.result policy=all input 'in2' is not connected.", "r", "in2")}));
    // No entry and no result: not a contracted flow.
    EXPECT_TRUE(
        validate("  - {id: t, typeId: text.concat, parameters: {separator: '{{t2.result}}'}}\n"
                 "  - {id: t2, typeId: text.concat}\n")
            .empty());
}

TEST(ValidateFlow, ListInputCountIsASigned32BitNumberFrom1To64) {
    struct Case {
        std::optional<std::string> count;  // empty: parameter null
        bool valid;
    };
    // Covers both ends of the range and the first value beyond each. A leading plus is accepted,
    // but spaces around the number are not, unlike in a scope id, which is trimmed.
    for (const Case& c :
         {Case{"+5", true}, Case{"64", true}, Case{"1", true}, Case{"65", false}, Case{"0", false},
          Case{" 5", false}, Case{"5 ", false}, Case{std::nullopt, false}, Case{"x", false}}) {
        // The graph is built directly, so each count reaches the validator exactly as listed,
        // including the null one, without passing through YAML.
        FlowDocument doc;
        doc.metadata.id = "v";
        ASSERT_TRUE(doc.graph.add_node("in", "flow.input", std::nullopt, std::nullopt));
        // Policy any is needed here: one connected input then satisfies the node for every valid
        // count. Under policy all, a count of 64 would report in2 to in64 as not connected.
        ASSERT_TRUE(doc.graph.add_node(
            "r", "flow.result",
            ParameterMap{{"shape", "list"}, {"policy", "any"}, {"inputCount", c.count}},
            std::nullopt));
        // Input in1 exists for every valid count. For an invalid count this connection must not
        // add a finding of its own, as the expected list holds just the count error.
        ASSERT_TRUE(doc.graph.add_connection("c", "in", "request", "r", "in1", std::nullopt));
        const auto found = validation::validate_flow(doc);
        if (c.valid) {
            EXPECT_TRUE(found.empty()) << *c.count;
        } else {
            EXPECT_EQ(
                found,
                (std::vector<D>{diag("BRELK022",
                                     "flow.result inputCount must be between 1 and 64 (was '" +
                                         c.count.value_or("") + "').",
                                     "r")}))
                << c.count.value_or("(null)");
        }
    }
}

TEST(ValidateFlow, MixedDocumentSortsTheWholeList) {
    // Mixes rules from the earlier tests to pin one order over the whole list. Findings without a
    // node come first, by code: 001, 007, 020. Then node ids decide, so a precedes b although b is
    // written first; for one node the port comes next, in1 before in3, and for equal codes the
    // message, "Forbidden" before "Malformed". The cycle comes from b referring to its own result.
    // Connection z is refused for its capacity yet still counts as connecting in2.
    EXPECT_EQ(
        validate("  - {id: b, typeId: text.concat, parameters: {separator: "
                 "'{{b.result}}{{secret.s}}{{q}}'}}\n"
                 "  - {id: a, typeId: process.kill, parameters: {closesScope: s}}\n"
                 "  - {id: r, typeId: flow.result, parameters: {shape: list, inputCount: '3'}}\n"
                 "  - {id: x, typeId: delay}\n",
                 "[{id: z, fromNode: x, fromPort: out, toNode: r, toPort: in2, capacity: 0}]"),
        (std::vector<D>{
            diag("BRELK001", "Graph contains a cycle."),
            diag("BRELK007", "Edge z capacity must be > 0 (was 0)."),
            diag("BRELK020",
                 "A contracted flow requires exactly one flow entry and one flow result (found 0 "
                 "entry, 1 result)."),
            diag("BRELK014", "Scope closer 's' has no matching open node.", "a"),
            diag("BRELK008",
                 "Forbidden template reference '{{secret.s}}': secrets cannot be substituted into "
                 "parameters; use "
                 "a credentialRef.",
                 "b"),
            diag("BRELK008",
                 "Malformed template reference '{{q}}': expected '{{nodeId.portName}}' or "
                 "'{{var.NAME}}'.",
                 "b"),
            diag("BRELK023", "flow.result policy=all input 'in1' is not connected.", "r", "in1"),
            diag("BRELK023", "flow.result policy=all input 'in3' is not connected.", "r", "in3"),
        }));
}

}  // namespace
}  // namespace brelk::flow
