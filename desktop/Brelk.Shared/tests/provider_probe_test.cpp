// The test probe brelk-tov-json: `computed ProviderModel`, `model-filter` and
// `prompt-identity`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_process.hpp"

namespace brelk::desktop::provider_probe_test {
namespace {

// Starts a new process for each call, so nothing carries over from one expectation to the next.
platform::CompletedProcess probe(std::vector<std::string> arguments, std::string_view input = {}) {
    return testing::run_tov_json_probe(std::move(arguments), input);
}

TEST(DesktopProviderProbe, ComputedLabelOfAModel) {
    const auto named =
        probe({"computed", "ProviderModel"}, R"({"id":"gpt-5","displayName":"GPT \"5\""})");
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, "{\"label\":\"GPT \\u00225\\u0022\"}\n");
    // Without a display name the label falls back to the id, and the key is found although it is
    // spelled "Id".
    EXPECT_EQ(probe({"computed", "ProviderModel"}, R"({"Id":"m"})").out, "{\"label\":\"m\"}\n");
    // An empty display name still counts as given, so the label is empty and not "m".
    EXPECT_EQ(probe({"computed", "ProviderModel"}, R"({"id":"m","displayName":""})").out,
              "{\"label\":\"\"}\n");
    EXPECT_EQ(probe({"computed", "ProviderModel"}, "null").out, "null\n");

    // Exit code 1 means the input did not read as the record, with the JSON path in the message; 2
    // means the arguments were wrong, such as an unknown or absent record name.
    const auto bad = probe({"computed", "ProviderModel"}, R"({"marked":null})");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("$.marked"), std::string::npos) << bad.err;
    EXPECT_EQ(probe({"computed", "NoSuchRecord"}, "{}").exit_code, 2);
    EXPECT_EQ(probe({"computed"}, "{}").exit_code, 2);
}

TEST(DesktopProviderProbe, ModelFilter) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // With "gpt*" the match is tied to the start, so gpt-5 passes and my-gpt-5 does not. In
    // "claude; wor" one matching term is enough: "wor" is found in the provider "Work" whatever
    // the case.
    const std::vector<Case> cases = {
        {{"model-filter", ""}, "true\n"},
        {{"model-filter", "gpt"}, "false\n"},
        {{"model-filter", "gpt*", "Work", "gpt-5"}, "true\n"},
        {{"model-filter", "gpt*", "Work", "my-gpt-5"}, "false\n"},
        {{"model-filter", "work/gpt", "", "gpt-5"}, "false\n"},
        {{"model-filter", "claude; wor", "Work", "x"}, "true\n"},
    };
    for (const auto& c : cases) {
        const auto run = probe(c.arguments);
        // The exit code is 0 for a "false" answer too; the verdict is in the output alone.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments[1];
    }
    EXPECT_EQ(probe({"model-filter"}).exit_code, 2);
    // Provider and model go together, so giving just one of them is a usage error.
    EXPECT_EQ(probe({"model-filter", "gpt", "Work"}).exit_code, 2);
}

TEST(DesktopProviderProbe, PromptIdentity) {
    EXPECT_EQ(probe({"prompt-identity", "agent-1", "k1"}).out,
              "1568cac3063f012789c7ded850d454918cb2e4df63bff2113c9e903326dac0d7\n");
    // Empty arguments are accepted and have an identity of their own, while a left-out argument
    // ends with exit code 2.
    EXPECT_EQ(probe({"prompt-identity", "", ""}).out,
              "e7ac0786668e0ff0f02b62bd04f45ff636fd82db63b1104601c975dc005f3a67\n");
    EXPECT_EQ(probe({"prompt-identity", "a"}).exit_code, 2);
    const auto usage = probe({});
    EXPECT_EQ(usage.exit_code, 2);
    for (const char* verb : {"model-filter FILTER [PROVIDER MODEL]", "prompt-identity AGENT KEY"})
        EXPECT_NE(usage.err.find(verb), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace brelk::desktop::provider_probe_test
