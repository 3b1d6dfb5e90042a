/*
 * Checks the ACP handshake and the filter that picks one subagent's updates out of a message
 * stream. The handshake tests connect to a fake agent whose "initialize" reply is scripted,
 * compare the resulting error as a whole, and shut the link down afterwards. The filter test needs
 * no agent or io thread, because it calls the sink directly and the callback runs within that
 * call.
 */
#include "brelk/tov_sessions/acp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using acp::RpcError;
using testing::FakeAgent;
using testing::IoThread;
using testing::Json;

TEST(AcpInitialize, ReplyForms) {
    // Every refused reply form gives this one local error, whatever part of the reply was wrong;
    // only an error sent by the agent itself keeps its own text and code.
    const RpcError missing = RpcError::local("The agent does not support ACP v2 sessions.");
    struct Case {
        std::string name;
        Json step;
        std::optional<RpcError> error;  // nothing: accepted
    };
    const Json session_object = {{"session", Json::object()}};
    // The version must be the integer 2: text "2" and the float 2.0 are refused, although the JSON
    // library compares 2 and 2.0 as equal, so the number's type has to be checked too. The session
    // capability must be an object, but it may be empty, and further members are ignored.
    const std::vector<Case> cases = {
        {"version 2 with an empty session object",
         {{"result", {{"protocolVersion", 2}, {"capabilities", session_object}}}},
         std::nullopt},
        {"further members",
         {{"result",
           {{"protocolVersion", 2},
            {"capabilities", {{"session", {{"resume", true}}}, {"x", 1}}},
            {"y", 2}}}},
         std::nullopt},
        {"version 1",
         {{"result", {{"protocolVersion", 1}, {"capabilities", session_object}}}},
         missing},
        {"version as text",
         {{"result", {{"protocolVersion", "2"}, {"capabilities", session_object}}}},
         missing},
        {"version 2.0",
         {{"result", {{"protocolVersion", 2.0}, {"capabilities", session_object}}}},
         missing},
        {"no session",
         {{"result", {{"protocolVersion", 2}, {"capabilities", Json::object()}}}},
         missing},
        {"session not an object",
         {{"result", {{"protocolVersion", 2}, {"capabilities", {{"session", true}}}}}},
         missing},
        {"no capabilities", {{"result", {{"protocolVersion", 2}}}}, missing},
        {"result not an object", {{"result", 2}}, missing},
        {"the agent's error is passed on",
         {{"error", {{"code", -32022}, {"message", "Unsupported protocol version."}}}},
         RpcError{"Unsupported protocol version.", -32022, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thread and agent for each case, so that no case depends on the state an earlier
        // one left behind.
        IoThread io;
        FakeAgent agent(Json{{"methods", {{"initialize", c.step}}}});
        auto link = agent.connect(io);
        const auto initialized = io.run(acp::initialize(*link));
        if (c.error) {
            ASSERT_FALSE(initialized.has_value());
            EXPECT_EQ(initialized.error(), *c.error);
        } else {
            EXPECT_TRUE(initialized.has_value()) << initialized.error().message;
        }
        io.run(link->shutdown());
    }
}

TEST(AcpInitialize, TimesOut) {
    IoThread io;
    FakeAgent agent(Json{{"methods", {{"initialize", {{"noAnswer", true}}}}}});
    auto link = agent.connect(io);
    // The limit is passed in as 50 ms so that the test does not wait for the default one.
    const auto initialized = io.run(acp::initialize(*link, std::chrono::milliseconds(50)));
    ASSERT_FALSE(initialized.has_value());
    EXPECT_EQ(initialized.error(), RpcError::local("ACP request 'initialize' timed out"));
    io.run(link->shutdown());
}

TEST(SubagentUpdateSink, PassesOnlyTheSubagentsUpdates) {
    std::vector<Json> updates;
    // The callback receives only the inner update object, without session ID or envelope.
    const auto sink = acp::subagent_update_sink(
        "sub-1", [&](Json update) { updates.push_back(std::move(update)); });
    const auto update = [](Json session, Json body) {
        return Json{{"jsonrpc", "2.0"},
                    {"method", "session/update"},
                    {"params", {{"sessionId", std::move(session)}, {"update", std::move(body)}}}};
    };
    sink(update("sub-1", {{"n", 1}}));
    sink(update("other", {{"n", 2}}));
    // A session ID of the wrong type must be skipped, not throw; the same goes for the messages
    // below that lack params or update. The permission request names the right session but has
    // another method, so it is dropped as well.
    sink(update(7, {{"n", 3}}));
    sink(Json{{"jsonrpc", "2.0"},
              {"method", "session/request_permission"},
              {"id", "1"},
              {"params", {{"sessionId", "sub-1"}, {"update", {{"n", 4}}}}}});
    sink(Json{{"jsonrpc", "2.0"}, {"method", "session/update"}});
    sink(Json{
        {"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "sub-1"}}}});
    // Sent last to show that the sink still passes updates on, in order, after the malformed
    // messages.
    sink(update("sub-1", {{"n", 5}}));
    EXPECT_EQ(updates, (std::vector<Json>{{{"n", 1}}, {{"n", 5}}}));
}

}  // namespace
}  // namespace brelk::sessions
