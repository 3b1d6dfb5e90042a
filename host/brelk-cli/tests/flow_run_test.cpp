// `brelk run` through the built program: the flow runs in the tool's own process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::cli {
namespace {

using test_support::TempDir;
using test_support::write_text;

// The smallest flow with a result: the request passes straight to the output, so whatever goes in
// must come back under "value".
constexpr const char* kEcho = R"(schemaVersion: "0.1"
id: echo
nodes:
  - id: start
    typeId: flow.input
    parameters:
      artifacts: request:text
  - id: out
    typeId: flow.result
connections:
  - {id: c1, fromNode: start, fromPort: request, toNode: out, toPort: value}
)";

// What one run of the program left behind. The code of -1 stays when the run itself could not be
// completed, and it matches none of the exit codes expected below, so such a run fails its test.
struct FlowRunOutcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program; `input` absent gives it /dev/null as standard input.
FlowRunOutcome brelk(std::vector<std::string> args,
                     std::optional<std::string> input = std::nullopt) {
    platform::SpawnOptions options;
    options.program = BRELK_CLI_PROGRAM;
    options.arguments = std::move(args);
    options.environment = {"PATH=/usr/bin:/bin"};
    if (!input) {
        // The shell takes the program as $0 and the real arguments as "$@", so none of them is
        // split or expanded again. With exec the program replaces the shell, and its exit code
        // arrives unchanged. The program path must be inserted before options.program is
        // overwritten below.
        options.arguments.insert(options.arguments.begin(),
                                 {"-c", "exec \"$0\" \"$@\" < /dev/null", options.program});
        options.program = "/bin/sh";
    }
    auto done =
        platform::run_process(std::move(options), input.value_or(""), std::chrono::seconds(30));
    if (!done) return {};
    return {done->exit_code, done->out, done->err};
}

TEST(FlowRun, TwoNodeFlowPrintsItsResult) {
    TempDir tmp("brelk-run");
    const std::string flow = (tmp / "echo.brelkflow").string();
    write_text(flow, kEcho);

    // The request comes from --input here, with /dev/null as standard input.
    const FlowRunOutcome json =
        brelk({"run", flow, "--input", "request=hello", "--output-format", "json"});
    EXPECT_EQ(json.code, 0) << json.err;
    // With exceptions turned off, bad output gives a discarded value, and the assertion below can
    // then show the text that was printed.
    const auto result = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << json.out;
    EXPECT_EQ(result, nlohmann::json({{"value", "hello"}}));
    // The first newline must be the last character. Empty output would also satisfy this, since
    // npos equals 0 - 1, but the assertion above has already ruled that out.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);  // one compact line

    // Piped standard input is the request.
    const FlowRunOutcome piped = brelk({"run", flow, "--output-format", "json"}, "from a pipe");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(nlohmann::json::parse(piped.out), nlohmann::json({{"value", "from a pipe"}}));
    // The default text format prints this result as JSON too, though its layout is not checked
    // here.
    const FlowRunOutcome text = brelk({"run", flow}, "as text");
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(nlohmann::json::parse(text.out), nlohmann::json({{"value", "as text"}}));
}

TEST(FlowRun, FailuresExitWithOne) {
    TempDir tmp("brelk-run");
    const std::string flow = (tmp / "echo.brelkflow").string();
    write_text(flow, kEcho);
    // Neither --input nor piped text supplies the request, so the run must stop with a message and
    // leave standard output empty.
    const FlowRunOutcome missing = brelk({"run", flow});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Missing required flow input 'request'.\n");
    EXPECT_EQ(missing.out, "");

    write_text(tmp / "open.brelkflow",
               "schemaVersion: \"0.1\"\nid: open\nnodes:\n  - id: out\n    typeId: "
               "flow.result\nconnections: []\n");
    const FlowRunOutcome defect = brelk({"run", (tmp / "open.brelkflow").string()});
    EXPECT_EQ(defect.code, 1);
    // This flow has no entry and an unconnected result, which are two defects. The prefix accepts
    // either code, so their order is left open.
    EXPECT_TRUE(defect.err.starts_with("Contract/graph defect (BRELK0")) << defect.err;

    const FlowRunOutcome none = brelk({"run", (tmp / "none.brelkflow").string()});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "Flow file not found: " + (tmp / "none.brelkflow").string() + "\n");
    // A usage error exits with 2, which lets a caller tell a wrong command line from a flow that
    // failed.
    EXPECT_EQ(brelk({"run"}).code, 2);
}

// A flow.run node whose flow is `target`, run by this program: the flow's request goes to the
// sub-flow's standard input and the sub-flow's result is the flow's result.
std::string nesting_flow(const std::string& target) {
    // The target is placed between double quotes in YAML without escaping, so the path must not
    // contain a quote or a backslash. BRELK_CLI_PROGRAM is a string literal that joins the text
    // around it.
    return "schemaVersion: \"0.1\"\nid: nest\nnodes:\n  - id: start\n    typeId: flow.input\n    "
           "parameters:\n      artifacts: request:text\n"
           "  - id: deeper\n    typeId: flow.run\n    parameters:\n      flow: \"" +
           target +
           "\"\n      brelkPath: \"" BRELK_CLI_PROGRAM
           "\"\n"
           "  - id: out\n    typeId: flow.result\n"
           "connections:\n  - {id: c0, fromNode: start, fromPort: request, toNode: deeper, toPort: "
           "in}\n"
           "  - {id: c1, fromNode: deeper, fromPort: result, toNode: out, toPort: value}\n";
}

TEST(FlowRun, SubFlowsRunOneLevelDeeperUpToTheLimit) {
    TempDir tmp("brelk-run");
    // This flow prints the depth it runs at. Its args value holds a line break that separates "-c"
    // from the script, so "echo depth=..." reaches sh as one argument, spaces included.
    write_text(tmp / "depth.brelkflow",
               "schemaVersion: \"0.1\"\nid: depth\nnodes:\n  - id: start\n    typeId: flow.input\n "
               "   parameters:\n      artifacts: request:text\n"
               "  - id: show\n    typeId: shell.run\n    parameters:\n      command: sh\n"
               "      args: \"-c\\necho depth=$BRELK_FLOW_DEPTH\"\n"
               "  - id: out\n    typeId: flow.result\n"
               "connections:\n  - {id: c1, fromNode: show, fromPort: stdout, toNode: out, toPort: "
               "value}\n");
    write_text(tmp / "outer.brelkflow", nesting_flow((tmp / "depth.brelkflow").string()));
    const FlowRunOutcome nested = brelk({"run", (tmp / "outer.brelkflow").string(), "--input",
                                         "request=go", "--output-format", "json"});
    // The outer run is at depth 0 and its sub-flow at depth 1. The sub-flow prints
    // {"value":"depth=1\n"}, which is taken in as an object and not as text, hence the "value"
    // inside "value".
    EXPECT_EQ(nested.code, 0) << nested.err;
    EXPECT_EQ(nlohmann::json::parse(nested.out, nullptr, false),
              nlohmann::json({{"value", {{"value", "depth=1\n"}}}}))
        << nested.out;

    // A flow that runs itself stops where the third level would start a fourth.
    write_text(tmp / "self.brelkflow", nesting_flow((tmp / "self.brelkflow").string()));
    const FlowRunOutcome endless = brelk({"run", (tmp / "self.brelkflow").string(), "--input",
                                          "request=go", "--output-format", "json"});
    EXPECT_EQ(endless.code, 1);
    // The refusal arises in the innermost process, so finding it here also shows that each level
    // passes its sub-flow's error text up to the first one. It is searched for because other text
    // may surround it.
    EXPECT_NE(endless.err.find("subflow maxDepth (3) exceeded (current depth 3)"),
              std::string::npos)
        << endless.err;
}

}  // namespace
}  // namespace brelk::cli
