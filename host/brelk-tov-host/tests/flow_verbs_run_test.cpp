// The flow verbs through the real host binary and its socket, on a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HostBundle;
using test_support::HostRun;

constexpr const char* kOutside = "File outside the project.";

// Two value nodes feeding a preview.
constexpr const char* kFlow =
    "schemaVersion: '0.1'\nid: f1\nname: Sample\nnodes:\n"
    "  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}\n"
    "  - {id: b, typeId: output.preview, ui: {x: 5, y: 5}}\n"
    "connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]\n";

class FlowVerbsRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(project_ / "flows");
        std::ofstream(project_ / "flows" / "a.brelkflow") << kFlow;
        host_ = HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving();
        ASSERT_TRUE(info) << host_->err();
        token_ = (*info)["token"].get<std::string>();
    }

    // One command on the project; `fields` are added to the request body.
    tov::CommandReply command(const std::string& action, json fields = json::object(),
                              const std::string& headers = {}) const {
        fields["project"] = project_.string();
        fields["action"] = action;
        const std::string body = fields.dump();
        const std::string request = "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                                    "\r\nConnection: close\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body;
        const auto raw = host_->http(request);
        EXPECT_TRUE(raw);
        if (!raw) return {};
        const auto head_end = raw->find("\r\n\r\n");
        EXPECT_NE(head_end, std::string::npos) << *raw;
        auto reply = tov::CommandReply::deserialize(raw->substr(head_end + 4));
        EXPECT_TRUE(reply) << *raw;
        return reply ? *reply : tov::CommandReply{};
    }

    test_support::TempDir tmp_;
    fs::path project_ = tmp_.path() / "Proj";
    HostBundle bundle_{BRELK_TOV_HOST_PROGRAM};
    std::unique_ptr<HostRun> host_;
    std::string token_;
};

TEST_F(FlowVerbsRun, RefusalsAndTheirTexts) {
    fs::create_directories(tmp_.path() / "outside");
    std::ofstream(tmp_.path() / "outside" / "x.brelkflow") << kFlow;
    fs::create_symlink(tmp_.path() / "outside" / "x.brelkflow", project_ / "link.brelkflow");
    fs::create_directories(tmp_.path() / "proj");
    std::ofstream(tmp_.path() / "proj" / "s.brelkflow") << kFlow;

    EXPECT_EQ(command("flow-bogus").error, "Unknown flow command.");
    EXPECT_EQ(command("flow-bogus", json::object(), "Accept-Language: de\r\n").error, "Unbekannter Flow-Befehl.");
    EXPECT_EQ(command("flow-breakpoints").error, "Flow path is required.");
    const std::string sibling = (tmp_.path() / "proj" / "s.brelkflow").string();
    for (const std::string path : {"../x.brelkflow", "flows/a.json", "link.brelkflow", sibling.c_str()}) {
        EXPECT_EQ(command("flow-breakpoints", {{"flowPath", path}}).error, kOutside) << path;
        EXPECT_EQ(command("flow-recent", {{"flowPath", path}}).error, kOutside) << path;
    }
    EXPECT_EQ(command("flow-recent", {{"flowPath", "../x.brelkflow"}}, "Accept-Language: de\r\n").error,
              "Datei außerhalb des Projekts.");
    EXPECT_EQ(command("flow-node-output", {{"flowPath", "flows/a.brelkflow"}}).error, "Missing nodeId.");
    EXPECT_EQ(command("flow-node-output", {{"nodeId", ""}}).error, "Missing nodeId.");
    const auto seen = command("flow-seen", {{"flowPath", ""}});
    EXPECT_TRUE(seen.accepted);
    EXPECT_FALSE(seen.error);
    EXPECT_EQ(command("flow-seen", {{"flowPath", "  "}}).error, "Flow path is required.");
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
    const auto output = command("flow-node-output", {{"nodeId", "a"}, {"flowPath", "flows/a.brelkflow"}});
    ASSERT_TRUE(output.node_output);
    EXPECT_EQ(output.node_output->node_id, "a");
    EXPECT_TRUE(output.node_output->ports.empty());
}

}  // namespace
}  // namespace brelk::host
