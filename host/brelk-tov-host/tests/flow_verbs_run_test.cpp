// The flow verbs through the real host binary and its socket, on a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOutside = "File outside the project.";

// Two value nodes feeding a preview.
constexpr const char* kFlow =
    "schemaVersion: '0.1'\nid: f1\nname: Sample\nnodes:\n"
    "  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}\n"
    "  - {id: b, typeId: output.preview, ui: {x: 5, y: 5}}\n"
    "connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]\n";

// One value feeding two previews.
constexpr const char* kFork =
    "schemaVersion: '0.1'\nid: f2\nname: Fork\nnodes:\n"
    "  - {id: a, typeId: input.value}\n  - {id: b, typeId: output.preview}\n  - {id: c, typeId: "
    "output.preview}\n"
    "connections: [{id: e1, fromNode: a, fromPort: value, toNode: b, toPort: value},"
    " {id: e2, fromNode: a, fromPort: value, toNode: c, toPort: value}]\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FlowVerbsRun : public testing::VerbRun {
  protected:
    void SetUp() override {
        fs::create_directories(project_ / "flows");
        std::ofstream(project_ / "flows" / "a.brelkflow") << kFlow;
        VerbRun::SetUp();
    }

    // Asks for the flow's log until a line matches, within ten seconds.
    bool wait_logged(const json& flow,
                     const std::function<bool(const std::string&)>& matches) const {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < until;) {
            const auto logs = command("flow-logs", flow);
            if (logs.flow_logs &&
                std::ranges::any_of(*logs.flow_logs, [&](const tov::FlowLogRow& line) {
                    return matches(line.message);
                })) {
                return true;
            }
        }
        return false;
    }

    // A pause at the node's breakpoint is logged (at any node's for "").
    bool wait_paused(const json& flow, const std::string& node) const {
        const std::string expected = "paused on breakpoint at " + node;
        return wait_logged(flow,
                           [&](const std::string& line) { return line.starts_with(expected); });
    }

    bool wait_line(const json& flow, const std::string& message) const {
        return wait_logged(flow, [&](const std::string& line) { return line == message; });
    }
};

TEST_F(FlowVerbsRun, RefusalsAndTheirTexts) {
    fs::create_directories(tmp_.path() / "outside");
    std::ofstream(tmp_.path() / "outside" / "x.brelkflow") << kFlow;
    fs::create_symlink(tmp_.path() / "outside" / "x.brelkflow", project_ / "link.brelkflow");
    fs::create_directories(tmp_.path() / "proj");
    std::ofstream(tmp_.path() / "proj" / "s.brelkflow") << kFlow;

    EXPECT_EQ(command("flow-bogus").error, "Unknown flow command.");
    EXPECT_EQ(command("flow-bogus", json::object(), "Accept-Language: de\r\n").error,
              "Unbekannter Flow-Befehl.");
    EXPECT_EQ(command("flow-breakpoints").error, "Flow path is required.");
    EXPECT_EQ(command("flow-validate").error, "Flow path is required.");
    EXPECT_EQ(command("flow-validate", {{"text", kFlow}}).error, "Flow path is required.");
    const std::string sibling = (tmp_.path() / "proj" / "s.brelkflow").string();
    for (const std::string path :
         {"../x.brelkflow", "flows/a.json", "link.brelkflow", sibling.c_str()}) {
        EXPECT_EQ(command("flow-breakpoints", {{"flowPath", path}}).error, kOutside) << path;
        EXPECT_EQ(command("flow-recent", {{"flowPath", path}}).error, kOutside) << path;
        EXPECT_EQ(command("flow-validate", {{"flowPath", path}}).error, kOutside) << path;
    }
    EXPECT_EQ(
        command("flow-recent", {{"flowPath", "../x.brelkflow"}}, "Accept-Language: de\r\n").error,
        "Datei außerhalb des Projekts.");
    EXPECT_EQ(command("flow-node-output", {{"flowPath", "flows/a.brelkflow"}}).error,
              "Missing nodeId.");
    EXPECT_EQ(command("flow-node-output", {{"nodeId", ""}}).error, "Missing nodeId.");
    const auto seen = command("flow-seen", {{"flowPath", ""}});
    EXPECT_TRUE(seen.accepted);
    EXPECT_FALSE(seen.error);
    EXPECT_EQ(command("flow-seen", {{"flowPath", "  "}}).error, "Flow path is required.");
}

TEST_F(FlowVerbsRun, CreateValidateAndOrganize) {
    const auto created = command("flow-create", {{"text", "My Flow!.BRELKFLOW"}});
    ASSERT_TRUE(created.flow_path) << created.error.value_or("");
    EXPECT_EQ(*created.flow_path, (project_ / "flows" / "MyFlow.brelkflow").string());
    EXPECT_EQ(command("flow-create", {{"text", "My Flow!.BRELKFLOW"}}).flow_path,
              (project_ / "flows" / "MyFlow-2.brelkflow").string());
    EXPECT_EQ(command("flow-create", {{"text", "!!!"}}).flow_path,
              (project_ / "flows" / "new-flow.brelkflow").string());

    const auto valid = command("flow-validate", {{"flowPath", *created.flow_path}});
    ASSERT_TRUE(valid.validation) << valid.error.value_or("");
    EXPECT_TRUE(valid.validation->empty());
    // Inline text wins over the file.
    const auto inline_text =
        command("flow-validate", {{"flowPath", "flows/a.brelkflow"}, {"text", "nodes: 3"}});
    EXPECT_TRUE(inline_text.error);

    const std::string before = read_file(project_ / "flows" / "a.brelkflow");
    const auto organized = command("flow-organize", {{"flowPath", "flows/a.brelkflow"}});
    ASSERT_TRUE(organized.flow_text) << organized.error.value_or("");
    EXPECT_NE(*organized.flow_text, before);
    EXPECT_NE(organized.flow_text->find("ui:"), std::string::npos);
    EXPECT_EQ(read_file(project_ / "flows" / "a.brelkflow"), before);
}

TEST_F(FlowVerbsRun, HistoryWithoutRunsIsEmpty) {
    const auto recent = command("flow-recent", {{"limit", 500}, {"offset", -3}});
    ASSERT_TRUE(recent.flow_runs);
    EXPECT_TRUE(recent.flow_runs->empty());
    const auto logs = command("flow-logs", {{"runId", "nope"}});
    ASSERT_TRUE(logs.flow_logs);
    EXPECT_TRUE(logs.flow_logs->empty());
    EXPECT_TRUE(command("flow-cancel").accepted);
    EXPECT_TRUE(command("flow-debug-step").accepted);
    EXPECT_TRUE(command("flow-debug-abort").accepted);
    const auto output =
        command("flow-node-output", {{"nodeId", "a"}, {"flowPath", "flows/a.brelkflow"}});
    ASSERT_TRUE(output.node_output);
    EXPECT_EQ(output.node_output->node_id, "a");
    EXPECT_TRUE(output.node_output->ports.empty());
}

TEST_F(FlowVerbsRun, AWaitingRunAnswersOnlyAfterContinue) {
    const json flow = {{"flowPath", "flows/a.brelkflow"}};
    json set = flow;
    set["breakpoints"] = {"b"};
    ASSERT_TRUE(command("flow-breakpoints", set).accepted);
    json run = flow;
    run["wait"] = true;
    auto waiting = std::async(std::launch::async, [this, run] { return command("flow-run", run); });
    ASSERT_TRUE(wait_paused(flow, "Preview"));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(command("flow-debug-continue", flow).accepted);
    const auto done = waiting.get();
    ASSERT_TRUE(done.flow_run) << done.error.value_or("");
    EXPECT_EQ(done.flow_run->state, "succeeded");
    EXPECT_EQ(done.flow_run->breakpoints, (std::vector<std::string>{"b"}));

    // The saved log pages from the store: limit 0 gives one line, an offset past the end none.
    json one = {{"runId", done.flow_run->run_id}, {"limit", 0}};
    EXPECT_EQ(command("flow-logs", one).flow_logs->size(), 1u);
    one["offset"] = 100000;
    EXPECT_TRUE(command("flow-logs", one).flow_logs->empty());

    // Newest first, at most 200 whatever the limit asks.
    run["wait"] = true;
    run["breakpoints"] = json::array();
    const auto second = command("flow-run", run);
    ASSERT_TRUE(second.flow_run) << second.error.value_or("");
    // A run is saved after its end is signalled: ask until both are stored.
    tov::CommandReply recent;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        recent = command("flow-recent", {{"limit", 500}});
        if (recent.flow_runs && recent.flow_runs->size() >= 2) break;
    }
    ASSERT_TRUE(recent.flow_runs);
    ASSERT_EQ(recent.flow_runs->size(), 2u);
    EXPECT_EQ(recent.flow_runs->front().run_id, second.flow_run->run_id);
}

// A waiting flow-run answers once its run is stored: the recent runs list it at once, in
// its final state, and its log pages come from the store.
TEST_F(FlowVerbsRun, AWaitingRunAnswersOnceItsRunIsStored) {
    const json run = {{"flowPath", "flows/a.brelkflow"}, {"wait", true}};
    for (int round = 0; round < 5; ++round) {
        const auto done = command("flow-run", run);
        ASSERT_TRUE(done.flow_run) << done.error.value_or("");
        EXPECT_EQ(done.flow_run->state, "succeeded");
        const auto recent = command("flow-recent", {{"limit", 500}});
        ASSERT_TRUE(recent.flow_runs);
        ASSERT_EQ(recent.flow_runs->size(), static_cast<std::size_t>(round + 1)) << round;
        EXPECT_EQ(recent.flow_runs->front().run_id, done.flow_run->run_id);
        EXPECT_EQ(recent.flow_runs->front().state, "succeeded");
    }
}

TEST_F(FlowVerbsRun, ClearedBreakpointsNoLongerStopARunningFlow) {
    std::ofstream(project_ / "flows" / "fork.brelkflow") << kFork;
    const json flow = {{"flowPath", "flows/fork.brelkflow"}};
    json set = flow;
    set["breakpoints"] = {"b", "c"};
    ASSERT_TRUE(command("flow-breakpoints", set).accepted);
    json run = flow;
    run["wait"] = true;
    auto waiting = std::async(std::launch::async, [this, run] { return command("flow-run", run); });
    ASSERT_TRUE(wait_paused(flow, ""));
    ASSERT_TRUE(command("flow-breakpoints", flow).accepted);
    ASSERT_TRUE(command("flow-debug-continue", flow).accepted);
    const auto done = waiting.get();
    ASSERT_TRUE(done.flow_run) << done.error.value_or("");
    EXPECT_EQ(done.flow_run->state, "succeeded");
    EXPECT_TRUE(done.flow_run->breakpoints.empty());
}

// The log names a node as the editor does: by its label or its kind's title, numbered where
// the flow holds more than one node of that name.
TEST_F(FlowVerbsRun, TheLogTellsTwoNodesOfOneKindApart) {
    std::ofstream(project_ / "flows" / "two.brelkflow")
        << "schemaVersion: '0.1'\nid: f3\nname: Two\nnodes:\n"
           "  - {id: a, typeId: input.value, parameters: {value: '1'}}\n"
           "  - {id: first, typeId: json.text}\n  - {id: second, typeId: json.text}\n"
           "connections: [{id: e1, fromNode: a, fromPort: value, toNode: first, toPort: in},"
           " {id: e2, fromNode: first, fromPort: result, toNode: second, toPort: in}]\n";
    const auto done = command("flow-run", {{"flowPath", "flows/two.brelkflow"}, {"wait", true}});
    ASSERT_TRUE(done.flow_run) << done.error.value_or("");
    EXPECT_EQ(done.flow_run->state, "succeeded");
    const auto logs = command(
        "flow-logs", {{"flowPath", "flows/two.brelkflow"}, {"runId", done.flow_run->run_id}});
    ASSERT_TRUE(logs.flow_logs) << logs.error.value_or("");
    std::vector<std::string> started;
    for (const tov::FlowLogRow& line : *logs.flow_logs)
        if (line.message.ends_with(" started"))
            started.push_back(line.node_id.value_or("-") + "|" + line.message);
    EXPECT_EQ(started,
              (std::vector<std::string>{"a|node Value started", "first|node JSON to Text 1 started",
                                        "second|node JSON to Text 2 started"}));
}

// A step pauses at the next node, and the log says so: not as a breakpoint of that node.
TEST_F(FlowVerbsRun, AStepsPauseSaysWhereAndWhy) {
    std::ofstream(project_ / "flows" / "steps.brelkflow")
        << "schemaVersion: '0.1'\nid: f4\nname: Steps\nnodes:\n"
           "  - {id: a, typeId: input.value, parameters: {value: '1', label: Question}}\n"
           "  - {id: b, typeId: output.preview}\n"
           "connections: [{id: e1, fromNode: a, fromPort: value, toNode: b, toPort: value}]\n";
    const json flow = {{"flowPath", "flows/steps.brelkflow"}};
    json set = flow;
    set["breakpoints"] = {"a"};
    ASSERT_TRUE(command("flow-breakpoints", set).accepted);
    json run = flow;
    run["wait"] = true;
    auto waiting = std::async(std::launch::async, [this, run] { return command("flow-run", run); });
    ASSERT_TRUE(wait_line(flow, "paused on breakpoint at Question"));
    ASSERT_TRUE(command("flow-debug-step", flow).accepted);
    EXPECT_TRUE(wait_line(flow, "stepped over Question"));
    EXPECT_TRUE(wait_line(flow, "paused after a step, at Preview"));
    ASSERT_TRUE(command("flow-debug-continue", flow).accepted);
    const auto done = waiting.get();
    ASSERT_TRUE(done.flow_run) << done.error.value_or("");
    EXPECT_EQ(done.flow_run->state, "succeeded");
}

// A hook reads a result gathered from several open ends keyed by the nodes' names; the run's
// own record keeps the ids.
TEST_F(FlowVerbsRun, AHookReadsSeveralEndsByTheirNames) {
    std::ofstream(project_ / "flows" / "ends.brelkflow")
        << "schemaVersion: '0.1'\nid: f5\nname: Ends\nnodes:\n"
           "  - {id: n_b, typeId: input.value, parameters: {value: two}}\n"
           "  - {id: n_a, typeId: input.value, parameters: {value: one}}\n"
           "  - {id: n_c, typeId: input.value, parameters: {value: three, label: Third}}\n"
           "connections: []\n";
    json run = {{"flowPath", "flows/ends.brelkflow"}, {"wait", true}, {"triggerSource", "hook"}};
    const auto done = command("flow-run", run);
    ASSERT_TRUE(done.flow_run) << done.error.value_or("");
    EXPECT_EQ(done.flow_run->result_json,
              R"({"Third.value":"three","Value 1.value":"one","Value 2.value":"two"})");
    run["triggerSource"] = "manual";
    const auto manual = command("flow-run", run);
    ASSERT_TRUE(manual.flow_run) << manual.error.value_or("");
    EXPECT_EQ(manual.flow_run->result_json,
              R"({"n_a.value":"one","n_b.value":"two","n_c.value":"three"})");
}

}  // namespace
}  // namespace brelk::host
