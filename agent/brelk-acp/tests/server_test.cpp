#include <gtest/gtest.h>

#include "scripted_session.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

using testing::InProcessServer;
using testing::Json;
using testing::TempDir;

constexpr const char* init_line =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":2,"info":{"name":"host","version":"1"}}})";
constexpr const char* init_result =
    R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"prompt":{"audio":true,"embeddedContext":true,"image":true},)"
    R"("session":{"delete":{}}},"info":{"name":"brelk-code","title":"Brelk Code","version":"0.1.151"},"protocolVersion":2}})";

acp_server::AcpServerConfig scripted_config(const TempDir& dir) {
    acp_server::AcpServerConfig config;
    config.sessions_root = dir.path() / "code";
    config.version_text = "0.1.151+abc123 (portable)";
    config.session_methods = testing::make_scripted_methods();
    return config;
}

std::string error_line(const char* id, int code, const char* message) {
    return std::string(R"({"error":{"code":)") + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" +
           id + R"(,"jsonrpc":"2.0"})";
}

TEST(Server, AnswersEachMalformedLineAsDocumented) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::vector<Case> before_init = {
        {"", error_line("null", -32700, "Invalid JSON.")},
        {"   ", error_line("null", -32700, "Invalid JSON.")},
        {"{\"jsonrpc\":\"2.0\"} x", error_line("null", -32700, "Invalid JSON.")},
        {std::string(129, '[') + std::string(129, ']'), error_line("null", -32700, "Invalid JSON.")},
        {"[1]", error_line("null", -32600, "Invalid request.")},
        {R"({"id":1,"method":"initialize"})", error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":true,"method":"x"})", error_line("null", -32600, "Invalid request.")},
        // An integer id beyond 64 bits is refused rather than echoed altered.
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"x"})",
         error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":1,"method":"session/new"})", error_line("1", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":"a","method":7})", error_line("\"a\"", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":3})", error_line("3", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":[]})",
         error_line("4", -32602, "Invalid parameter: params.")},
        {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":1}})",
         R"({"error":{"code":-32022,"data":{"requested":1,"supported":[2]},"message":"Unsupported protocol version."},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":2.0}})",
         error_line("6", -32602, "Invalid parameter: protocolVersion.")},
        {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2"}})",
         error_line("7", -32602, "Invalid parameter: protocolVersion.")},
        {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":65536}})",
         error_line("8", -32602, "Invalid parameter: protocolVersion.")},
        {R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":2}})",
         error_line("9", -32602, "Invalid parameter: info.")},
        {R"({"jsonrpc":"2.0","id":10,"method":"initialize","params":{"protocolVersion":2,"info":{"version":"1"}}})",
         error_line("10", -32602, "Invalid parameter: info.name.")},
        {R"({"jsonrpc":"2.0","id":11,"method":"initialize","params":{"protocolVersion":2,"info":{"name":"h"}}})",
         error_line("11", -32602, "Invalid parameter: info.version.")},
    };
    for (const auto& tc : before_init) {
        c.send(tc.line);
        EXPECT_EQ(c.read_line().value_or("<none>"), tc.reply) << tc.line;
    }
    // Notifications before initialization are ignored: the next reply is that of initialize.
    c.send(R"({"jsonrpc":"2.0","method":"session/new"})");
    c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"x"}})");
    c.send(init_line);
    EXPECT_EQ(c.read_line().value_or("<none>"), init_result);
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, InitializeMayRepeatUntilAnotherRequestArrives) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    c.send(R"({"jsonrpc":"2.0","id":"v7","method":"initialize","params":{"protocolVersion":7}})");
    auto seven = c.read_json();
    EXPECT_EQ(seven["id"], "v7");
    EXPECT_EQ(seven["result"]["protocolVersion"], 2);
    c.send(init_line);
    EXPECT_EQ(c.read_line().value_or(""), init_result);
    c.send(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
    EXPECT_TRUE(c.read_json()["result"].contains("sessionId"));
    c.send(init_line);
    EXPECT_EQ(c.read_line().value_or(""), error_line("0", -32600, "Invalid request."));
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, UnknownMethodsAndNotificationMethodsSentAsRequests) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    c.send(init_line);
    c.read_line();
    for (const char* method : {"session/New", "no/such", "session/cancel", "session/notice", "$/cancel_request"}) {
        c.send(std::string(R"({"jsonrpc":"2.0","id":"m","method":")") + method + R"(","params":{"sessionId":"s"}})");
        EXPECT_EQ(c.read_line().value_or(""), error_line("\"m\"", -32601, "Method not found.")) << method;
    }
    // Responses to unknown requests and unknown notifications send nothing.
    c.send(R"({"jsonrpc":"2.0","id":"zzz","result":{}})");
    c.send(R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})");
    c.send(R"({"jsonrpc":"2.0","method":"whatever","params":{}})");
    c.send(R"({"jsonrpc":"2.0","method":"session/notice","params":{"sessionId":"nobody","text":"hi"}})");
    c.send(R"({"jsonrpc":"2.0","id":"last","method":"no/such"})");
    EXPECT_EQ(c.read_line().value_or(""), error_line("\"last\"", -32601, "Method not found."));
    EXPECT_EQ(server.finish(), 0);
}

// Opens a session and returns its id.
std::string new_session(testing::LineClient& c) {
    c.send(init_line);
    c.read_line();
    c.send(R"({"jsonrpc":"2.0","id":"new","method":"session/new","params":{}})");
    return c.read_json()["result"]["sessionId"].get<std::string>();
}

std::string prompt_line(const Json& id, const std::string& session, const std::string& text, bool gate = false) {
    Json params = {{"sessionId", session}, {"prompt", Json::array({{{"type", "text"}, {"text", text}}})}};
    if (gate) params["gate"] = true;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "session/prompt"}, {"params", params}}.dump();
}

TEST(Server, CancelWaitsForThePromptSentBeforeIt) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    // The prompt method is held at its gate; the cancel of the same session must wait for it.
    c.send(prompt_line(5, sid, "hang", true));
    c.send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", sid}}}}.dump());
    c.send(R"({"jsonrpc":"2.0","id":"gate","method":"test/open_gate"})");
    std::vector<Json> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(c.read_json());
    EXPECT_EQ(lines[0]["id"], "gate");
    EXPECT_EQ(lines[1], Json::parse(R"({"id":5,"jsonrpc":"2.0","result":{"messageId":"user-hang"}})"));
    // The interrupt reached the running turn, which ends as cancelled.
    EXPECT_EQ(lines[2]["params"]["update"],
              Json::parse(R"({"sessionUpdate":"state_update","state":"idle","stopReason":"cancelled"})"));
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, CancelRequestWaitsForThePromptToRegister) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line(5, sid, "hang", true));
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":"5"}})");  // another id
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    c.send(R"({"jsonrpc":"2.0","id":"gate","method":"test/open_gate"})");
    std::vector<Json> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(c.read_json());
    EXPECT_EQ(lines[0]["id"], "gate");
    EXPECT_EQ(lines[1]["result"]["messageId"], "user-hang");
    EXPECT_EQ(lines[2].dump(), error_line("5", -32800, "Request cancelled."));
    // Cancelling a finished prompt sends nothing.
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    c.send(R"({"jsonrpc":"2.0","id":"end","method":"no/such"})");
    EXPECT_EQ(c.read_json()["id"], "end");
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, AFinishedPromptDoesNotRemoveTheEntryOfAReusedId) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line(5, sid, "hang"));
    EXPECT_EQ(c.read_json()["id"], 5);
    // The same id again: the first turn ends without a result when the second starts.
    c.send(prompt_line(5, sid, "hang"));
    EXPECT_EQ(c.read_json()["id"], 5);
    c.send(R"({"jsonrpc":"2.0","id":"sync","method":"no/such"})");
    EXPECT_EQ(c.read_json()["id"], "sync");
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    EXPECT_EQ(c.read_line().value_or(""), error_line("5", -32800, "Request cancelled."));
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, RunErrorsOfATurnAreMapped) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line("f", sid, "fail"));
    EXPECT_EQ(c.read_json()["result"]["messageId"], "user-fail");
    EXPECT_EQ(c.read_line().value_or(""), error_line("\"f\"", -32603, "model exploded"));
    c.send(prompt_line("s", sid, "signin"));
    c.read_json();
    EXPECT_EQ(c.read_line().value_or(""),
              error_line("\"s\"", -32000, "Authorize ChatGPT plan usage with brelk-code login."));
    c.send(prompt_line("x", "no-such-session", "hello"));
    EXPECT_EQ(c.read_line().value_or(""),
              R"({"error":{"code":-32002,"data":{"sessionId":"no-such-session"},"message":"Session not found."},"id":"x","jsonrpc":"2.0"})");
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, RequestsOfOneSessionTakeEffectInArrivalOrder) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line(1, sid, "first", true));
    c.send(prompt_line(2, sid, "second"));
    c.send(prompt_line(3, sid, "third"));
    c.send(R"({"jsonrpc":"2.0","id":"gate","method":"test/open_gate"})");
    std::vector<std::string> order;
    while (order.size() < 4) {
        const auto j = c.read_json();
        if (j.contains("id")) order.push_back(j["id"].dump());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"\"gate\"", "1", "2", "3"}));
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, NoticesReachLiveSessionsUnlessBlank) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    auto notice = [&](const Json& params) {
        c.send(Json{{"jsonrpc", "2.0"}, {"method", "session/notice"}, {"params", params}}.dump());
    };
    notice({{"sessionId", sid}, {"text", " \t\n"}});
    notice({{"sessionId", sid}, {"text", "look"}, {"wakeIfIdle", "yes"}});
    notice({{"sessionId", sid}, {"text", "wake"}, {"wakeIfIdle", true}});
    EXPECT_EQ(c.read_json()["params"]["update"]["content"]["text"], "notice: look");
    EXPECT_EQ(c.read_json()["params"]["update"]["content"]["text"], "notice: wake (wake)");
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, EndsWith130WhenTheProcessIsCancelled) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    c.send(init_line);
    c.read_line();
    server.cancel();
    EXPECT_EQ(server.finish(), 130);
}

TEST(Server, ClosingInputWhileAMethodRunsDropsItsReply) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line(9, sid, "hang"));
    EXPECT_EQ(c.read_json()["id"], 9);
    // The turn keeps running; closing input shuts down and closes the session.
    EXPECT_EQ(server.finish(), 0);
    EXPECT_FALSE(c.read_line().has_value());
}

}  // namespace
}  // namespace brelk::acp
