#include "brelk/flow_engine/ui_automate.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::run_coroutine;
using test_support::TempDir;

const char* kScript =
    "vars:\n  who: script\n  keep: 1\nsteps:\n  - attach: app\n  - type: 'hi ${who}'\n";

// A fake automation program: saves its input and environment, then does `body`.
class UiAutomate : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("BRELK_UIAUTOMATION_PLUGIN"); }
    void TearDown() override { ::unsetenv("BRELK_UIAUTOMATION_PLUGIN"); }

    void plugin(const std::string& body) {
        const fs::path path = dir_ / "automation-plugin";
        test_support::write_text(path, "#!/bin/sh\ncat > '" + (dir_ / "request.json").string() +
                                           "'\nenv > '" + (dir_ / "env.txt").string() + "'\n" +
                                           body + "\n");
        ::chmod(path.c_str(), 0755);
        ::setenv("BRELK_UIAUTOMATION_PLUGIN", path.c_str(), 1);
    }

    std::string saved(const char* name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    NodeOutcome run(json in = 4242, std::optional<json> vars = std::nullopt,
                    ParameterMap extra = {}) {
        NodeRun node;
        node.parameters = {{"script", kScript},
                           {"timeoutSeconds", "30"},
                           {"elementTimeoutSeconds", "10"},
                           {"interKeyDelayMs", "0"}};
        for (auto& [k, v] : extra) node.parameters[k] = v;
        node.inputs["in"] = std::move(in);
        if (vars) node.inputs["vars"] = *vars;
        return run_coroutine(ui_automate::run_node(std::move(node), context_));
    }

    TempDir dir_{"ui-automate"};
    FlowRuntimeContext context_;
};

TEST_F(UiAutomate, SendsTheRequestAndReadsASuccessReply) {
    plugin(R"(echo '{"status":0,"schemaVersion":2}')");
    ::setenv("BRELK_CREDENTIAL_UIA_TEST", "hidden-secret", 1);
    const auto outcome = run(json("  77 "), json(R"({"who":"input","n":5,"z":null})"));
    ::unsetenv("BRELK_CREDENTIAL_UIA_TEST");
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(outcome.values().at("out"), "ok");
    EXPECT_TRUE(outcome.values().at("value").is_null());
    EXPECT_EQ(
        saved("request.json"),
        std::string(R"({"script":)") + json(kScript).dump() +
            R"(,"targetPid":77,"timeoutMs":30000,"interKeyDelayMs":0,"elementTimeoutMs":10000,)"
            R"("vars":{"keep":"1","n":"5","who":"input","z":""},"schemaVersion":2})");
    EXPECT_EQ(saved("env.txt").find("BRELK_CREDENTIAL_"), std::string::npos);
}

TEST_F(UiAutomate, ReplyTable) {
    struct Case {
        std::string body;
        std::string error;  // empty: success with out/value below
        std::string out;
        json value;
    };
    const std::string long_err(1000, 'e');
    const std::vector<Case> cases{
        {R"(echo '{"status":0,"summary":"done","values":{"b":1,"a":"x"},"schemaVersion":2,"extra":1}')",
         "", "done", json(R"({"a":"x","b":1})")},
        {R"(echo '{"status":1,"schemaVersion":2}')", "automation failed", "", nullptr},
        {R"(echo '{"status":1,"error":"no window","schemaVersion":2}')", "no window", "", nullptr},
        {R"(echo '{"status":0}')",
         "UI automation plugin returned unsupported schemaVersion 0 (expected 2)", "", nullptr},
        {"printf '%01000d' 0 | tr 0 e >&2; exit 3",
         "UI automation plugin returned no valid response (exit 3): " + long_err.substr(0, 400) +
             "\u2026",
         "", nullptr},
        {R"(echo '{"status":2,"schemaVersion":2}' ; echo bad >&2; exit 1)",
         "UI automation plugin returned no valid response (exit 1): bad", "", nullptr},
        {R"(echo '{"status":0,"status":0,"schemaVersion":2}')",
         "UI automation plugin returned no valid response (exit 0): ", "", nullptr},
        {R"(echo '{"summary":"x","schemaVersion":2}')",
         "UI automation plugin returned no valid response (exit 0): ", "", nullptr},
        {R"(echo '{"status":0,"schemaVersion":2,"steps":[{"line":1,"verb":"attach"}]}')",
         "UI automation plugin returned no valid response (exit 0): ", "", nullptr},
    };
    for (const auto& c : cases) {
        plugin(c.body);
        const auto outcome = run();
        if (c.error.empty()) {
            ASSERT_FALSE(outcome.failed_flag) << c.body << ": " << outcome.error.value_or("");
            EXPECT_EQ(outcome.values().at("out"), c.out);
            EXPECT_EQ(outcome.values().at("value"), c.value);
        } else {
            EXPECT_TRUE(outcome.failed_flag) << c.body;
            EXPECT_EQ(outcome.error.value_or(""), c.error) << c.body;
        }
    }
}

TEST_F(UiAutomate, StderrIsCutAtACharacterBoundary) {
    const std::string text = std::string(399, 'a') + "\u00e9tail";
    EXPECT_EQ(ui_automate::stderr_excerpt("  " + text + "\n"), std::string(399, 'a') + "\u2026");
    EXPECT_EQ(ui_automate::stderr_excerpt(" short \n"), "short");
}

TEST_F(UiAutomate, TimesOutAfterTheGrace) {
    plugin("exec sleep 30");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run(json(1), std::nullopt, {{"timeoutSeconds", "1"}}).error,
              "UI automation plugin timed out after 1000ms");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(6000));
    EXPECT_LT(took, std::chrono::milliseconds(12000));

    ProcessResult timed_out;
    timed_out.timed_out = true;
    EXPECT_EQ(ui_automate::outcome_of(timed_out, "p", 1000).error,
              "UI automation plugin timed out after 1000ms");
    EXPECT_EQ(
        ui_automate::outcome_of(std::unexpected(Error::io("START_FAILED:p")), "/x/p", 1000).error,
        "UI automation plugin failed to start: /x/p");
}

TEST_F(UiAutomate, ChecksBeforeAnyProgramRuns) {
    struct Case {
        ParameterMap parameters;
        std::optional<json> vars;
        std::string error;
    };
    const std::vector<Case> cases{
        {{{"script", "  \n"}},
         std::nullopt,
         "script is required (set the script parameter or wire the script input)"},
        {{{"script", "- attach: a\n  type: b\n- bogus\n"}},
         std::nullopt,
         "invalid automation script: line 1: a step must be a single verb (one key), got a "
         "multi-key mapping; "
         "line 3: unknown command 'bogus'"},
        {{}, json("[1,2]"), "vars input must be a JSON object"},
        {{}, json("{nope"), "vars input is not valid JSON"},
        {{}, json(5), "vars input must be a JSON object"},
        {{{"timeoutSeconds", "0"}},
         std::nullopt,
         "timeoutSeconds must be a positive integer (seconds)"},
        {{{"timeoutSeconds", "-5"}},
         std::nullopt,
         "timeoutSeconds must be a positive integer (seconds)"},
        {{{"elementTimeoutSeconds", "x"}},
         std::nullopt,
         "elementTimeoutSeconds must be a positive integer (seconds)"},
        {{{"interKeyDelayMs", "-1"}},
         std::nullopt,
         "interKeyDelayMs must be a non-negative integer"},
        {{}, json(nullptr), "UI automation plugin not found \u2014 set BRELK_UIAUTOMATION_PLUGIN"},
    };
    for (const auto& c : cases) {
        const auto outcome = run(json("x"), c.vars, c.parameters);
        EXPECT_EQ(outcome.error.value_or(""), c.error);
    }
    ::setenv("BRELK_UIAUTOMATION_PLUGIN", (dir_ / "missing").c_str(), 1);
    EXPECT_EQ(run().error.value_or(""),
              "UI automation plugin not found \u2014 set BRELK_UIAUTOMATION_PLUGIN");
    ::setenv("BRELK_UIAUTOMATION_PLUGIN", dir_.path().c_str(), 1);
    EXPECT_EQ(run().error.value_or(""),
              "UI automation plugin not found \u2014 set BRELK_UIAUTOMATION_PLUGIN");
}

TEST_F(UiAutomate, TargetPidAndSaturation) {
    plugin(R"(echo '{"status":0,"schemaVersion":2}')");
    const std::vector<std::pair<json, std::string>> cases{
        {json(0), ""},
        {json(-3), ""},
        {json(2147483648LL), ""},
        {json(2147483647), R"("targetPid":2147483647,)"},
        {json("4294967295"), R"("targetPid":4294967295,)"},
        {json("-1"), ""},
        {json("0"), ""},
        {json("12x"), ""},
        {json(true), ""},
    };
    for (const auto& [in, expected] : cases) {
        ASSERT_FALSE(run(in, std::nullopt, {{"timeoutSeconds", "2147484"}}).failed_flag);
        const auto request = saved("request.json");
        const auto at = request.find(R"("timeoutMs":2147483647)");
        ASSERT_NE(at, std::string::npos) << request;
        const auto pid_at = request.find("\"targetPid\"");
        EXPECT_EQ(pid_at == std::string::npos ? std::string() : request.substr(pid_at, at - pid_at),
                  expected)
            << in.dump();
    }
}

}  // namespace
}  // namespace brelk::flow
