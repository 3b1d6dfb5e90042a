#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "fake_programs.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;
using test_support::TempDir;

// A fake `brelk` that tells whether its standard input was a pipe, then prints $OUT.
class SubflowNode : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_depth();
        test_support::write_text(tmp / "inner.brelkflow", "{}");
        fakes.install("brelk",
                      "if [ -p /dev/stdin ]; then echo pipe; else echo null; fi > '" +
                          (fakes.log_dir() / "stdin-kind").string() +
                          "'\nprintf '%s' \"$OUT\"; echo \"$ERR\" >&2; exit ${FAKE_EXIT:-0}");
    }
    void TearDown() override {
        clear_depth();
        for (const char* name : {"OUT", "ERR", "FAKE_EXIT"}) ::unsetenv(name);
    }
    static void clear_depth() {
        ::unsetenv("BRELK_FLOW_DEPTH");
        ::unsetenv("BRELK_CONTAINER_DEPTH");
    }

    NodeOutcome run(ParameterMap more = {}, const test::Inputs& inputs = {}) {
        ParameterMap parameters = {{"flow", "inner.brelkflow"}};
        for (auto& [name, value] : more) parameters.insert_or_assign(name, value);
        return test::run("flow.run", std::move(parameters), inputs, tmp.path().string(),
                         fakes.context());
    }

    test::FakeCall last_call() const { return fakes.calls("brelk").back(); }
    std::string stdin_kind() const {
        return test_support::read_text(fakes.log_dir() / "stdin-kind");
    }

    TempDir tmp{"subflow"};
    test::FakePrograms fakes;
};

TEST_F(SubflowNode, RunsTheFlowRunnerOneLevelDeeper) {
    ::setenv("OUT", " [1, 2] ", 1);
    ::setenv("BRELK_CREDENTIAL_SUBFLOW_TEST", "passed-on", 1);
    const auto outcome = run({{"brelkPath", "   "}});
    ::unsetenv("BRELK_CREDENTIAL_SUBFLOW_TEST");
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(
        outcome.values(),
        (PortValues{
            {"result", json{1, 2}}, {"stdout", " [1, 2] "}, {"stderr", "\n"}, {"exitCode", "0"}}));
    const auto call = last_call();
    EXPECT_EQ(call.args,
              (Args{"run", (tmp / "inner.brelkflow").string(), "--output-format", "json"}));
    EXPECT_EQ(call.working_folder, tmp.path().string());
    EXPECT_EQ(call.environment.at("BRELK_FLOW_DEPTH"), "1");
    EXPECT_EQ(call.environment.at("BRELK_CREDENTIAL_SUBFLOW_TEST"), "passed-on");
    EXPECT_EQ(stdin_kind(), "null\n");
}

TEST_F(SubflowNode, InputWorkingFolderAndResults) {
    fs::create_directories(tmp / "sub");
    const auto empty_input = run({{"workingDirectory", " sub "}}, {{"in", ""}});
    EXPECT_EQ(test::value_of(empty_input, "result"), json(nullptr));
    EXPECT_EQ(stdin_kind(), "pipe\n");
    EXPECT_EQ(last_call().input, "");
    EXPECT_EQ(last_call().working_folder, (tmp / "sub").string());

    ASSERT_FALSE(run({}, {{"in", json{{"a", 1}}}}).failed_flag);
    EXPECT_EQ(last_call().input, R"({"a":1})");

    ::setenv("FAKE_EXIT", "2", 1);
    ::setenv("ERR", "inner failed", 1);
    EXPECT_EQ(test::error_of(run()), "subflow exited with code 2: inner failed\n");
    const auto lenient = run({{"failOnNonZeroExit", "false"}});
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(test::value_of(lenient, "exitCode"), "2");
}

TEST_F(SubflowNode, DepthLimits) {
    ::setenv("BRELK_FLOW_DEPTH", "3", 1);
    EXPECT_EQ(test::error_of(run()), "subflow maxDepth (3) exceeded (current depth 3)");
    ::setenv("BRELK_FLOW_DEPTH", "1", 1);
    ::setenv("BRELK_CONTAINER_DEPTH", "5", 1);
    EXPECT_EQ(nodes_ext::current_flow_depth(), 5u);
    EXPECT_EQ(test::error_of(run()), "subflow maxDepth (3) exceeded (current depth 5)");
    ASSERT_FALSE(run({{"maxDepth", "6"}}).failed_flag);
    EXPECT_EQ(last_call().environment.at("BRELK_FLOW_DEPTH"), "6");
    ::setenv("BRELK_CONTAINER_DEPTH", "lots", 1);
    EXPECT_EQ(nodes_ext::current_flow_depth(), 1u);
    ASSERT_FALSE(run({{"maxDepth", " 2 "}}).failed_flag);
    EXPECT_EQ(last_call().environment.at("BRELK_FLOW_DEPTH"), "2");
    EXPECT_EQ(fakes.calls("brelk").size(), 2u);
}

TEST_F(SubflowNode, ChecksInOrder) {
    fs::create_directories(tmp / "folder");
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"flow", "  "}}, "flow is required"},
        {{{"flow", "folder"}}, "flow not found: " + (tmp / "folder").string()},
        {{{"flow", "missing.brelkflow"}},
         "flow not found: " + (tmp / "missing.brelkflow").string()},
        {{{"workingDirectory", "nosuch"}},
         "working directory not found: " + (tmp / "nosuch").string()},
        {{{"timeoutSeconds", "2147484"}}, "timeoutSeconds too large (max 2147483)"},
        {{{"maxDepth", "0"}}, "maxDepth must be a positive integer, got '0'"},
        {{{"maxDepth", " abc"}}, "maxDepth must be a positive integer, got ' abc'"},
        {{{"brelkPath", "brelk-nosuch-runner"}}, "brelk not found (tried 'brelk-nosuch-runner')"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(run(c.parameters)), c.error);
    EXPECT_TRUE(fakes.calls("brelk").empty());
}

}  // namespace
}  // namespace brelk::flow
