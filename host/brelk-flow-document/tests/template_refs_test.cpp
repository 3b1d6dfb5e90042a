/*
 * Pins how template references in double braces are found, classified and replaced by values.
 * Scanning is tested first, by itself; the later tests run whole parameter maps and single texts
 * through replacement, with variables from a map and node outputs from a lookup callback. Error
 * texts are compared in full, so changing the wording of a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow {
namespace {

using Kind = TemplateRef::Kind;
using nlohmann::json;

TEST(ScanReferences, ClassifiesAtTheFirstDot) {
    struct Case {
        std::string text;
        std::vector<TemplateRef> refs;
    };
    // The text is trimmed and split at its first dot, so "a.b.c" means node a and port b.c. A
    // missing part on either side of the dot makes the reference malformed. The prefixes are
    // case-sensitive: "Secret.x" names a node, "secret.k" a secret. A variable's name goes where a
    // port would, with the node left empty, and a secret fills neither. An unclosed reference
    // yields no entry, and repeated ones are all kept.
    const std::vector<Case> cases{
        {"no braces {here}", {}},
        {"{{ unclosed", {}},
        {"{{   a.b   }}", {{"a.b", "a", "b", Kind::node_output}}},
        {"{{a.b.c}}", {{"a.b.c", "a", "b.c", Kind::node_output}}},
        {"{{x}} {{.x}} {{x.}}",
         {{"x", {}, {}, Kind::malformed},
          {".x", {}, {}, Kind::malformed},
          {"x.", {}, {}, Kind::malformed}}},
        {"{{Secret.x}}", {{"Secret.x", "Secret", "x", Kind::node_output}}},
        {"{{secret.k}}", {{"secret.k", {}, {}, Kind::secret}}},
        {"{{var.NAME}}{{var.NAME}}",
         {{"var.NAME", {}, "NAME", Kind::variable}, {"var.NAME", {}, "NAME", Kind::variable}}},
        {"{{{a.b}}}", {{"a.b", "a", "b", Kind::node_output}}},
        {"{{\ta.b\n}}", {{"a.b", "a", "b", Kind::node_output}}},
    };
    for (const auto& c : cases) EXPECT_EQ(templates::scan_references(c.text), c.refs) << c.text;
    // Only node outputs remain, in text order and with duplicates; variables, secrets and
    // malformed references are passed over without an error.
    EXPECT_EQ(templates::referenced_nodes("{{var.x}} {{n.p}} {{secret.s}} {{bad}} {{n.p}}"),
              (std::vector<templates::NodePort>{{"n", "p"}, {"n", "p"}}));
}

TEST(ResolveParameters, ReplacesReferencesOnce) {
    // The value of x looks like a reference itself. It must come out as it is; if replaced text
    // were scanned again, "{{y}}" would fail as malformed.
    const std::map<std::string, std::string, std::less<>> vars{
        {"x", "{{y}}"}, {"empty", ""}, {"name", "Ann"}};
    // One value per kind of rendering: a string goes in without quotes, an object as compact JSON,
    // null as nothing and a number as its digits. The key "b.c" is found only if the split is at
    // the first dot.
    const std::map<std::pair<std::string, std::string>, json> outputs{{{"a", "s"}, json("abc")},
                                                                      {{"a", "o"}, json{{"k", 1}}},
                                                                      {{"a", "n"}, json(nullptr)},
                                                                      {{"a", "b.c"}, json(2.5)}};
    // A null pointer means that no value was produced, while a pointer to a JSON null is a value
    // and resolves to empty text. The pointer leads into outputs, so that map must outlive its
    // use.
    const templates::OutputLookup lookup = [&](std::string_view node,
                                               std::string_view port) -> const json* {
        const auto it = outputs.find({std::string(node), std::string(port)});
        return it == outputs.end() ? nullptr : &it->second;
    };
    // Covers what must pass through untouched: text with a single brace, a null parameter, and a
    // reference that is never closed even though a.s has a value.
    const ParameterMap params{{"plain", "no refs { here"},
                              {"null", std::nullopt},
                              {"vars", "{{var.x}}|{{ var.empty }}|{{var.name}}"},
                              {"nodes", "s={{a.s}} o={{a.o}} n={{a.n}} f={{a.b.c}}"},
                              {"unclosed", "{{a.s"}};
    const auto resolved = templates::resolve_parameters(params, vars, lookup);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, (ParameterMap{{"nodes", "s=abc o={\"k\":1} n= f=2.5"},
                                       {"null", std::nullopt},
                                       {"plain", "no refs { here"},
                                       {"unclosed", "{{a.s"},
                                       {"vars", "{{y}}||Ann"}}));

    struct Case {
        std::string text;
        std::string message;
    };
    // References are handled from left to right and the first bad one decides the error. In the
    // last case a.s resolves, var.none fails and the malformed "{{x}}" is never reported. Likewise
    // "{{Secret.x}}" fails as unresolved before the forbidden secret after it is reached. Messages
    // show the trimmed reference, so "{{ secret.k }}" appears without its spaces.
    const std::vector<Case> failures{
        {"{{x}}",
         "Malformed template reference '{{x}}': expected '{{nodeId.portName}}' or '{{var.NAME}}'."},
        {"{{ secret.k }}",
         "Forbidden template reference '{{secret.k}}': secrets cannot be substituted into "
         "parameters. Reference a "
         "secret from inside a node via its credentialRef, never via {{secret.\u2026}}."},
        {"{{var.none}}",
         "Unresolved template reference '{{var.none}}': no variable named 'none' is defined."},
        {"{{b.out}}",
         "Unresolved template reference '{{b.out}}': no value produced for node 'b' port 'out'."},
        {"{{Secret.x}} {{secret.k}}",
         "Unresolved template reference '{{Secret.x}}': no value produced for node 'Secret' port "
         "'x'."},
        {"{{a.s}} {{var.none}} {{x}}",
         "Unresolved template reference '{{var.none}}': no variable named 'none' is defined."},
    };
    for (const auto& c : failures) {
        const auto r = templates::resolve_parameters({{"p", c.text}}, vars, lookup);
        // This must be an ASSERT, because the next line reads the error, which exists only when
        // the call failed.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(ResolveText, ReplayAndRunNodeModes) {
    const std::map<std::string, std::string, std::less<>> vars{{"NAME", "Ann"}};
    // The braces around 1 and "x" build a JSON array, since its elements are not key and value
    // pairs; hence the expected "[1,\"x\"]".
    const std::map<std::pair<std::string, std::string>, json> captured{
        {{"a", "value"}, json(7)}, {{"a", "b.c"}, json{1, "x"}}};
    const templates::OutputLookup replay = [&](std::string_view node,
                                               std::string_view port) -> const json* {
        const auto it = captured.find({std::string(node), std::string(port)});
        return it == captured.end() ? nullptr : &it->second;
    };
    // The lookup is left default-constructed on purpose: resolve_text must accept it and report
    // node references as unresolved, while variables still resolve.
    const templates::OutputLookup run_node;  // a run of one node has no other node's values
    const std::string malformed_x =
        "Malformed template reference '{{x}}': expected '{{nodeId.portName}}' or '{{var.NAME}}'.";
    const std::string forbidden =
        "Forbidden template reference '{{secret.k}}': secrets cannot be substituted into "
        "parameters. Reference a "
        "secret from inside a node via its credentialRef, never via {{secret.\u2026}}.";
    const std::string unresolved_a =
        "Unresolved template reference '{{a.value}}': no value produced for node 'a' port 'value'.";
    struct Case {
        std::string text;
        std::string replayed;  // result or error text in a replay
        std::string alone;     // result or error text in a run-node run
    };
    // The two expected columns differ only where the replay has a captured value, as for a.value
    // and a.b.c. Malformed, forbidden and unknown-variable errors don't depend on the lookup. The
    // first row shows that text without references keeps its outer spaces and stray braces.
    const std::vector<Case> cases{
        {"  as written {x} }} ", "  as written {x} }} ", "  as written {x} }} "},
        {"hi {{ var.NAME }}!", "hi Ann!", "hi Ann!"},
        {"{{var.NOPE}}",
         "Unresolved template reference '{{var.NOPE}}': no variable named 'NOPE' is defined.",
         "Unresolved template reference '{{var.NOPE}}': no variable named 'NOPE' is defined."},
        {"{{secret.k}}", forbidden, forbidden},
        {"{{x}}", malformed_x, malformed_x},
        {"{{.x}}",
         "Malformed template reference '{{.x}}': expected '{{nodeId.portName}}' or '{{var.NAME}}'.",
         "Malformed template reference '{{.x}}': expected '{{nodeId.portName}}' or "
         "'{{var.NAME}}'."},
        {"{{x.}}",
         "Malformed template reference '{{x.}}': expected '{{nodeId.portName}}' or '{{var.NAME}}'.",
         "Malformed template reference '{{x.}}': expected '{{nodeId.portName}}' or "
         "'{{var.NAME}}'."},
        {"n={{a.value}}", "n=7", unresolved_a},
        {"{{a.b.c}}", "[1,\"x\"]",
         "Unresolved template reference '{{a.b.c}}': no value produced for node 'a' port 'b.c'."},
        {"{{a.other}}",
         "Unresolved template reference '{{a.other}}': no value produced for node 'a' port "
         "'other'.",
         "Unresolved template reference '{{a.other}}': no value produced for node 'a' port "
         "'other'."},
    };
    // Folds success and failure into one string, so a single column of the table can hold either a
    // result or an error message.
    const auto outcome = [](const Result<std::string>& r) { return r ? *r : r.error().message; };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(templates::resolve_text(c.text, vars, replay)), c.replayed) << c.text;
        EXPECT_EQ(outcome(templates::resolve_text(c.text, vars, run_node)), c.alone) << c.text;
    }
}

}  // namespace
}  // namespace brelk::flow
