// Verdicts of hook reviews: the text reader, the flow-result reader and the clipping.
#include "brelk/tov_contracts/hook_verdicts.hpp"

#include <gtest/gtest.h>

#include "brelk/common/text.hpp"

namespace brelk::tov {

void PrintTo(const HookVerdict& v, std::ostream* out) {
    *out << (v.passed ? "pass: " : "feedback: ") << v.text;
}

namespace {

struct Case {
    std::string input;
    HookVerdict expected;
};

TEST(HookVerdict, TextReplies) {
    const std::vector<Case> cases = {
        {"HOOK_PASS", {"", true}},
        {"  \n\t ", {"", true}},
        {"", {"", true}},
        {"hook_pass\n  All good.  \nNothing else.", {"All good.  \nNothing else.", true}},
        {"**HOOK_PASS**", {"", true}},
        {"`HOOK_PASS`\r\nnote", {"note", true}},
        {"_`* HOOK_PASS *`_", {"_`* HOOK_PASS *`_", false}},  // the space between the marks stays
        {"HOOK_PASS but fix the tests\nmore", {"HOOK_PASS but fix the tests\nmore", false}},
        {"  Please add a test.\nAnd docs.  ", {"Please add a test.\nAnd docs.", false}},
        {"\u00a0HOOK_PASS\u2003\nok", {"ok", true}},  // Unicode white space trimmed
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hook_verdict(c.input), c.expected) << c.input;
}

TEST(HookVerdict, FlowResults) {
    const std::vector<Case> cases = {
        {"", {"", true}},
        {"   ", {"", true}},
        {R"({"pass": true, "summary": "checked"})", {"checked", true}},
        {R"({"pass": true, "summary": 3})", {"", true}},
        {R"({"status": " PaSs "})", {"", true}},
        {R"({"action": "retry", "verdict": "hook_pass"})", {"", true}},
        {R"({"pass": "true", "feedback": "no"})", {"no", false}},
        {R"({"verdict": "fail", "feedback": "Add tests."})", {"Add tests.", false}},
        {R"({"verdict": "fail", "message": 1, "output": "out", "result": "res"})", {"out", false}},
        {R"({"note": "Rename it."})", {"Rename it.", false}},
        {R"({"a": 1, "b": 2})", {R"({"a": 1, "b": 2})", false, true}},
        {R"({"a": "x", "b": "y"})", {R"({"a": "x", "b": "y"})", false, true}},
        // A verdict member of any value makes the object a verdict: failing, with the
        // whole text as the feedback.
        {R"({"verdict": "fail", "score": 3})", {R"({"verdict": "fail", "score": 3})", false}},
        {R"({"pass": false, "issues": ["no tests"]})",
         {R"({"pass": false, "issues": ["no tests"]})", false}},
        {R"({"status": 2, "n": 1})", {R"({"status": 2, "n": 1})", false}},
        {R"({"action": null, "n": 1})", {R"({"action": null, "n": 1})", false}},
        {R"("HOOK_PASS")", {"", true}},
        {R"("HOOK_PASS\nnote")", {"note", true}},
        {R"("fix it")", {"fix it", false}},
        {"HOOK_PASS\nok", {"ok", true}},
        {"not json {", {"not json {", false}},
        {"42", {"42", false}},
        {"[\"HOOK_PASS\"]", {"[\"HOOK_PASS\"]", false}},
        {"null", {"null", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(verdict_from_flow_result(c.input), c.expected) << c.input;
    EXPECT_EQ(verdict_from_flow_result(std::nullopt), (HookVerdict{"", true}));
}

TEST(HookVerdict, ClipsAtEightThousandCodePoints) {
    const std::string euro = "\u20ac";       // three bytes
    const std::string emoji = "\U0001F600";  // four bytes, two UTF-16 units
    std::string exact;
    for (std::size_t i = 0; i < kClipLimit; ++i) exact += (i % 2 == 0) ? euro : emoji;
    EXPECT_EQ(clip_text(exact), exact);

    const std::string longer = exact + "x";
    const std::string clipped = clip_text(longer);
    EXPECT_EQ(clipped, exact + "\n\u2026");
    EXPECT_EQ(common::text::scalar_count(clipped), kClipLimit + 2);

    EXPECT_EQ(clip_text(std::string(kClipLimit + 1, 'a')),
              std::string(kClipLimit, 'a') + "\n\u2026");
    EXPECT_EQ(clip_text(""), "");
}

}  // namespace
}  // namespace brelk::tov
