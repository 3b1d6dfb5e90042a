/*
 * Checks which node references the resolver extracts from a template text, in order of appearance
 * and with repeats kept.
 */
#include "brelk/core/template_resolver.hpp"

#include <gtest/gtest.h>

namespace brelk::core {
namespace {

struct Row {
    std::string text;
    std::vector<TemplateReference> expected;
};

// The first dot splits node from path, so "fetch.body.items" gives "body.items". The lowercase
// prefixes var and secret yield no reference, but "Var" does; in nested braces the inner pair
// counts.
TEST(TemplateResolver, ExtractsNodeReferences) {
    const std::vector<Row> rows{
        {"{{ fetch.body }}", {{"fetch", "body"}}},
        {"{{fetch.body.items}}", {{"fetch", "body.items"}}},
        {"{{ var.name }}", {}},
        {"{{secret.name}}", {}},
        {"{{ fetch }}", {}},
        {"{{ .body }}", {}},
        {"{{ fetch. }}", {}},
        {"{{}}", {}},
        {"{{ Var.name }}", {{"Var", "name"}}},
        {"{{ {{a.b}} }}", {{"a", "b"}}},
        {"{{a.out}} and {{ a.out }}", {{"a", "out"}, {"a", "out"}}},
        {"{{ my node.out }}", {{"my node", "out"}}},
        {"{{\n\ta.b c\n}}", {{"a", "b c"}}},
        {"{{b.x}}{{a.y}}", {{"b", "x"}, {"a", "y"}}},
        {"no braces", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TemplateResolver::ExtractReferences(row.text), row.expected) << row.text;
    }
}

}  // namespace
}  // namespace brelk::core
