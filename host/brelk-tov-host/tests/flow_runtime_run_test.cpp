// The node runtime of the host's flow runs through the real host binary: model calls with a
// stored provider key, usage in usage.sqlite, the bundle's tools on a child's PATH, the agent
// environment and HTTP to a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "brelk/test_support/scripted_server.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_text;
using test_support::ScriptedResponse;
using test_support::write_text;

constexpr const char* kKey = "sk-flow-secret-4711";

// The bundle's agent program: answers the version probe, writes one usage record where the
// host asks, and says which of the host's variables it got (never the key itself).
constexpr const char* kFlowRuntimeRunAgent =
    "#!/bin/sh\n"
    "[ \"$1\" = --version ] && { echo 9.9.9; exit 0; }\n"
    "[ -n \"$BRELK_CODE_USAGE_LOG\" ] && printf '%s\\n' "
    "'{\"model\":\"agent-model\",\"provider\":\"openai\",\"inputTokens\":5,\"outputTokens\":3}' "
    ">> \"$BRELK_CODE_USAGE_LOG\"\n"
    "[ \"$OPENAI_API_KEY\" = \"sk-flow-secret-4711\" ] && echo key-given\n"
    "echo \"data=$BRELK_TOV_AGENT_DATA\"\n";

// One node whose `port` feeds the flow's result; `parameters` are YAML lines of the node.
std::string one_node_flow(const std::string& type, const std::string& port,
                          const std::string& parameters) {
    return "schemaVersion: '0.1'\nid: f\nname: Runtime\nnodes:\n"
           "  - id: in\n    typeId: flow.input\n"
           "  - id: n\n    typeId: " +
           type + "\n    parameters:\n" + parameters +
           "  - id: out\n    typeId: flow.result\n"
           "connections: [{id: c, fromNode: n, fromPort: " +
           port + ", toNode: out, toPort: value}]\n";
}

std::string llm_flow(const std::string& base_url, const std::string& credential) {
    return one_node_flow(
        "ai.llm", "text",
        "      provider: openai\n      model: m-flow\n      userPrompt: Say the answer\n"
        "      timeoutSeconds: '20'\n      baseUrl: '" +
            base_url + "'\n      credentialRef: '" + credential + "'\n");
}

// What the flow's result node received.
json result_of(const tov::FlowRunView& run) {
    return json::parse(run.result_json.value_or("{}")).value("value", json());
}

std::string file_bytes(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_text(path) : std::string();
}

class FlowRuntimeRun : public testing::VerbRun {
  protected:
    FlowRuntimeRun() : VerbRun(kFlowRuntimeRunAgent) {
        // The provider key reaches agent children from the store, not from the test's own
        // variables.
        host_environment_ = {"OPENAI_API_KEY=", "BRELK_CREDENTIAL_OPENAI="};
    }

    // Runs the flow text saved as flows/<name>.brelkflow and waits for its end.
    tov::FlowRunView run_flow(const std::string& name, const std::string& text,
                              std::string* raw = nullptr) {
        fs::create_directories(project_ / "flows");
        write_text(project_ / "flows" / (name + ".brelkflow"), text);
        const std::string body =
            raw_command("flow-run", {{"flowPath", "flows/" + name + ".brelkflow"},
                                     {"wait", true},
                                     {"inputs", {{"request", "go"}}}});
        if (raw != nullptr) *raw = body;
        const auto reply = tov::CommandReply::deserialize(body);
        EXPECT_TRUE(reply && reply->flow_run) << body;
        return reply && reply->flow_run ? *reply->flow_run : tov::FlowRunView{};
    }

    void save_key() {
        const auto saved =
            command("provider-save", {{"access", {{"preset", "openai"}}}, {"secret", kKey}});
        ASSERT_FALSE(saved.error) << *saved.error;
    }

    // Every place a secret must never reach: the run's log lines, the stored runs, and any
    // file of the host's data folder (its log, the databases and their journals, the feeds,
    // temporary files; the key store holds the key sealed).
    void expect_key_nowhere(const std::string& run_id) const {
        const auto logs = raw_command("flow-logs", {{"runId", run_id}, {"limit", 1000}});
        EXPECT_EQ(logs.find(kKey), std::string::npos) << logs;
        EXPECT_EQ(raw_command("flow-recent", {{"limit", 50}}).find(kKey), std::string::npos);
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(bundle_.data_dir(), ec)) {
            if (!entry.is_regular_file(ec)) continue;
            EXPECT_EQ(file_bytes(entry.path()).find(kKey), std::string::npos) << entry.path();
        }
    }

    // The stored run `run_id` once it has ended (its last view while it still runs).
    tov::FlowRunView ended_run(const std::function<bool(const tov::FlowRunView&)>& wanted) const {
        tov::FlowRunView last;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto recent = command("flow-recent", {{"limit", 50}});
            for (const auto& run : recent.flow_runs.value_or(std::vector<tov::FlowRunView>{})) {
                if (!wanted(run)) continue;
                last = run;
                if (run.state != "running" && run.state != "paused") return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no ended run";
        return last;
    }

    tov::FlowRunView ended_run(const std::string& run_id) const {
        return ended_run([&run_id](const tov::FlowRunView& run) { return run.run_id == run_id; });
    }

    test_support::ScriptedServer server_;
};

TEST_F(FlowRuntimeRun, AModelNodeUsesTheStoredKeyAndItsUsageIsCounted) {
    save_key();
    server_.push(ScriptedResponse::body(
        200, R"({"choices":[{"message":{"role":"assistant","content":"Forty-two."}}],)"
             R"("usage":{"prompt_tokens":11,"completion_tokens":7}})"));

    std::string raw;
    const auto run = run_flow("ask", llm_flow(server_.url("/v1/"), "OpenAI"), &raw);
    ASSERT_EQ(run.state, "succeeded") << run.error.value_or("");
    EXPECT_EQ(result_of(run), "Forty-two.");
    EXPECT_EQ(raw.find(kKey), std::string::npos);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(json::parse(requests[0].body)["model"], "m-flow");

    const auto usage =
        command("usage-stats", {{"usageQuery", {{"range", "24h"}, {"source", "flow"}}}});
    ASSERT_TRUE(usage.usage);
    EXPECT_EQ(usage.usage->summary.requests, 1);
    EXPECT_EQ(usage.usage->summary.input_tokens, 11);
    EXPECT_EQ(usage.usage->summary.output_tokens, 7);
    ASSERT_EQ(usage.usage->models.size(), 1u);
    EXPECT_EQ(usage.usage->models[0].model, "m-flow");
    expect_key_nowhere(run.run_id);
}

TEST_F(FlowRuntimeRun, ModelNodeFailuresSayWhyWithoutTheKey) {
    save_key();
    // A name no connection and no variable answers.
    const auto unknown = run_flow("unknown", llm_flow(server_.url("/v1"), "nosuch"));
    EXPECT_EQ(unknown.state, "failed");
    EXPECT_NE(unknown.error.value_or("").find("credential 'nosuch' not found"), std::string::npos)
        << unknown.error.value_or("");
    EXPECT_TRUE(server_.requests().empty());

    // Nobody listens on the address: the transport's message.
    const auto unreachable = run_flow("unreachable", llm_flow("http://127.0.0.1:1/v1", "openai"));
    EXPECT_EQ(unreachable.state, "failed");
    EXPECT_NE(unreachable.error.value_or("").find("llm transport failed: "), std::string::npos)
        << unreachable.error.value_or("");

    // A provider that echoes the key in its error body gets it masked.
    server_.push(
        ScriptedResponse::body(401, std::string(R"({"error":"key )") + kKey + R"( rejected"})"));
    const auto rejected = run_flow("rejected", llm_flow(server_.url("/v1"), "openai"));
    EXPECT_EQ(rejected.state, "failed");
    EXPECT_NE(rejected.error.value_or("").find("provider returned status 401"), std::string::npos);
    EXPECT_NE(rejected.error.value_or("").find("key *** rejected"), std::string::npos)
        << rejected.error.value_or("");
    for (const auto& run : {unknown, unreachable, rejected}) {
        EXPECT_EQ(run.error.value_or("").find(kKey), std::string::npos);
        expect_key_nowhere(run.run_id);
    }
}

TEST_F(FlowRuntimeRun, ChildrenFindTheBundlesToolsAndAgentChildrenTheirEnvironment) {
    save_key();
    const fs::path cli = bundle_.root() / "cli";
    fs::create_directories(cli);
    write_text(cli / "brelk", "#!/bin/sh\necho brelk-of-the-bundle\n");
    fs::permissions(cli / "brelk", fs::perms::owner_all);

    const auto tools = run_flow(
        "tools",
        one_node_flow(
            "shell.run", "stdout",
            "      command: sh\n      args: \"-c\\necho \\\"$PATH\\\" | cut -d: -f1; brelk\"\n"));
    ASSERT_EQ(tools.state, "succeeded") << tools.error.value_or("");
    const std::string out = result_of(tools).get<std::string>();
    const auto first_line = out.substr(0, out.find('\n'));
    EXPECT_TRUE(fs::equivalent(first_line, cli)) << out;
    EXPECT_NE(out.find("brelk-of-the-bundle"), std::string::npos) << out;

    // The agent program is found on PATH too; it gets the stored key, its data folder and a
    // usage log whose records are counted.
    const auto agent =
        run_flow("agent", one_node_flow("shell.run", "stdout", "      command: brelk-code\n"));
    ASSERT_EQ(agent.state, "succeeded") << agent.error.value_or("");
    const std::string said = result_of(agent).get<std::string>();
    EXPECT_NE(said.find("key-given"), std::string::npos) << said;
    const std::string data = said.substr(said.find("data=") + 5);
    EXPECT_EQ(fs::weakly_canonical(data.substr(0, data.find('\n'))),
              fs::weakly_canonical(bundle_.data_dir() / "agent-data"))
        << said;
    const auto usage = command("usage-stats", {{"usageQuery", {{"range", "24h"}}}});
    ASSERT_TRUE(usage.usage);
    ASSERT_EQ(usage.usage->models.size(), 1u);
    EXPECT_EQ(usage.usage->models[0].model, "agent-model");
    EXPECT_EQ(usage.usage->summary.input_tokens, 5);
    bool usage_logs_left = false;
    for (const auto& entry : fs::directory_iterator(bundle_.data_dir() / "temp"))
        usage_logs_left |= entry.path().filename().string().starts_with("brelk-flow-usage-");
    EXPECT_FALSE(usage_logs_left);
    expect_key_nowhere(agent.run_id);
}

TEST_F(FlowRuntimeRun, HttpAndScriptNodes) {
    server_.push(ScriptedResponse::body(200, "pong", "text/plain"));
    const auto fetched = run_flow(
        "fetch",
        one_node_flow("http.request", "body", "      url: '" + server_.url("/ping") + "'\n"));
    ASSERT_EQ(fetched.state, "succeeded") << fetched.error.value_or("");
    EXPECT_EQ(result_of(fetched), "pong");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/ping");

    // A script's JSON output is the value itself on the json port.
    const auto parsed = run_flow(
        "script", one_node_flow("script.run", "json",
                                "      language: bash\n      code: 'echo ''{\"k\": 1}'''\n"));
    ASSERT_EQ(parsed.state, "succeeded") << parsed.error.value_or("");
    EXPECT_EQ(result_of(parsed), json({{"k", 1}}));
}

// Single-node runs, their replays and routine runs get the same runtime as whole runs.
TEST_F(FlowRuntimeRun, NodeRunsReplaysAndRoutinesUseTheStoredKey) {
    save_key();
    trust(true);
    constexpr const char* kAnswer =
        R"({"choices":[{"message":{"role":"assistant","content":"Forty-two."}}],"usage":{"prompt_tokens":2,"completion_tokens":1}})";
    fs::create_directories(project_ / "flows");
    write_text(project_ / "flows" / "ask.brelkflow", llm_flow(server_.url("/v1"), "openai"));

    // A node alone, then its replay.
    for (const char* verb : {"flow-run-node", "flow-replay-node"}) {
        server_.push(ScriptedResponse::body(200, kAnswer));
        const auto started = command(verb, {{"flowPath", "flows/ask.brelkflow"}, {"nodeId", "n"}});
        ASSERT_TRUE(started.flow_run) << verb << ": " << started.error.value_or("");
        const auto run = ended_run(started.flow_run->run_id);
        EXPECT_EQ(run.state, "succeeded") << verb << ": " << run.error.value_or("");
        const auto output = command("flow-node-output", {{"runId", run.run_id}, {"nodeId", "n"}});
        ASSERT_TRUE(output.node_output) << verb;
        std::string text;
        for (const auto& port : output.node_output->ports) {
            if (port.port == "text") text = port.value;
        }
        EXPECT_NE(text.find("Forty-two."), std::string::npos) << verb;
        expect_key_nowhere(run.run_id);
    }

    // A routine's run (a timer gives its flow no request).
    std::string routine_flow = llm_flow(server_.url("/v1"), "openai");
    const std::string input_node = "typeId: flow.input\n";
    routine_flow.insert(routine_flow.find(input_node) + input_node.size(),
                        "    parameters: {artifacts: 'request?'}\n");
    write_text(project_ / "flows" / "routine.brelkflow", routine_flow);
    server_.push(ScriptedResponse::body(200, kAnswer));
    const auto saved = command("flow-trigger-save", {{"trigger",
                                                      {{"kind", "timer"},
                                                       {"name", "Ask"},
                                                       {"targetKind", "flow"},
                                                       {"flowPath", "flows/routine.brelkflow"},
                                                       {"spec", "every 5m"},
                                                       {"enabled", false}}}});
    ASSERT_TRUE(saved.trigger) << saved.error.value_or("");
    const auto fired = command("flow-trigger-run-now", {{"triggerId", saved.trigger->id}});
    ASSERT_FALSE(fired.error) << *fired.error;
    const auto routine_run = ended_run(
        [&id = saved.trigger->id](const tov::FlowRunView& run) { return run.trigger_id == id; });
    EXPECT_EQ(routine_run.state, "succeeded") << routine_run.error.value_or("");
    EXPECT_EQ(result_of(routine_run), "Forty-two.");
    expect_key_nowhere(routine_run.run_id);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
    const auto usage =
        command("usage-stats", {{"usageQuery", {{"range", "24h"}, {"source", "flow"}}}});
    ASSERT_TRUE(usage.usage);
    EXPECT_EQ(usage.usage->summary.requests, 3);
    EXPECT_EQ(usage.usage->summary.input_tokens, 6);
}

}  // namespace
}  // namespace brelk::host
