// `brelk flows`: a flow's inputs, result and diagnostics, read from real files.
#include "brelk/cli/flow_contract.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::cli {
namespace {

using test_support::TempDir;
using test_support::write_text;

// Each line of `artifacts` declares one input as name:kind, and a '?' after the name makes it
// optional. So "request:text" is required, and "files?:path" may stay unconnected without a
// diagnostic.
constexpr const char* kTwoNodes = R"(schemaVersion: "0.1"
id: echo
name: Echo
description: Gives back its request.
nodes:
  - id: start
    typeId: flow.input
    parameters:
      artifacts: |-
        request:text
        files?:path
  - id: out
    typeId: flow.result
connections:
  - {id: c1, fromNode: start, fromPort: request, toNode: out, toPort: value}
)";

TEST(FlowContract, InputsResultAndNoDiagnostics) {
    TempDir tmp("brelk-flows");
    write_text(tmp / "echo.brelkflow", kTwoNodes);
    auto contract = flow_contract::describe(tmp / "echo.brelkflow");
    // Stops the test here on a refusal, because the lines below read through `contract`.
    ASSERT_TRUE(contract) << contract.error().message;
    EXPECT_FALSE(contract->has_errors());
    // The whole text is compared, so the order of its sections counts too. The result's field is
    // "value", the port of node `out` that the connection feeds.
    EXPECT_EQ(flow_contract::contract_text(*contract),
              "Flow: Echo (" + (tmp / "echo.brelkflow").string() +
                  ")\n"
                  "Description: Gives back its request.\n"
                  "Inputs:\n"
                  "  request (text, required)\n"
                  "  files (path, optional)\n"
                  "Result: node out, shape object, fields value\n"
                  "Diagnostics: none\n");
}

// Separates two kinds of failure: a flow that can be read but is wrong still gives a contract,
// with has_errors() true, while a file that cannot be read gives only an error message.
TEST(FlowContract, DiagnosticsAndRefusals) {
    TempDir tmp("brelk-flows");
    // A result node whose input nothing feeds.
    write_text(tmp / "open.brelkflow",
               "schemaVersion: \"0.1\"\nid: open\nnodes:\n  - id: out\n    typeId: "
               "flow.result\nconnections: []\n");
    auto contract = flow_contract::describe(tmp / "open.brelkflow");
    ASSERT_TRUE(contract) << contract.error().message;
    EXPECT_TRUE(contract->has_errors());
    const std::string text = flow_contract::contract_text(*contract);
    EXPECT_NE(text.find("Inputs: none\n"), std::string::npos) << text;
    // Matching from "Diagnostics:" to the end proves that these two are the only ones, in this
    // order. The second names its place as node.port, and the first concerns the whole flow and
    // has none.
    EXPECT_TRUE(text.ends_with(
        "Diagnostics:\n"
        "  error BRELK020: A contracted flow requires exactly one flow entry and one flow result "
        "(found 0 entry, 1 "
        "result).\n"
        "  error BRELK023 [out.value]: flow.result policy=all input 'value' is not connected.\n"))
        << text;

    // The list is never closed, so the text is not valid YAML.
    write_text(tmp / "bad.brelkflow", "nodes: [");
    auto bad = flow_contract::describe(tmp / "bad.brelkflow");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Cannot read the flow " +
                                                (tmp / "bad.brelkflow").string() + ": "));
    EXPECT_EQ(flow_contract::describe(tmp / "none.brelkflow").error().message,
              "Flow file not found: " + (tmp / "none.brelkflow").string());
    // A directory is answered like a missing file.
    EXPECT_EQ(flow_contract::describe(tmp.path()).error().message,
              "Flow file not found: " + tmp.path().string());
}

}  // namespace
}  // namespace brelk::cli
