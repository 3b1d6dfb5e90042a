/*
 * Runs the server inside the test process with scripted session methods and talks to it through
 * the client that the server object provides. Each test makes a temporary folder, starts a server
 * on it, exchanges lines, and then calls finish, whose return value is the exit code. Prompt texts
 * such as "hang", "fail" and "signin" choose how the scripted turn behaves. Where a test must show
 * that nothing was sent, it sends a request with a known answer and expects that answer next.
 */
#include <gtest/gtest.h>

#include "scenarios.hpp"
#include "scripted_session.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

using testing::error_line;
using testing::init_line;
using testing::init_result;
using testing::InProcessServer;
using testing::Json;
using testing::new_session;
using testing::prompt_line;
using testing::TempDir;

// Takes the folder by reference and keeps just a path below it, so the TempDir must outlive the
// server; the tests declare it first for that reason. The version text has a build suffix on
// purpose: init_result expects 0.1.151, without the part from the plus sign on.
acp_server::AcpServerConfig scripted_config(const TempDir& dir) {
    acp_server::AcpServerConfig config;
    config.sessions_root = dir.path() / "code";
    config.version_text = "0.1.151+abc123 (portable)";
    config.session_methods = testing::make_scripted_methods();
    return config;
}

TEST(Server, AnswersEachMalformedLineAsDocumented) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    testing::check_malformed_lines(server.client());
    EXPECT_EQ(server.finish(), 0);
}

// A newer version, 7, is answered with the supported 2, unlike version 1, which the malformed-line
// scenario expects to be refused. A second initialize is still accepted after that.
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
    // The same line that succeeded above is now refused, because session/new has been handled in
    // between.
    c.send(init_line);
    EXPECT_EQ(c.read_line().value_or(""), error_line("0", -32600, "Invalid request."));
    EXPECT_EQ(server.finish(), 0);
}

// Method names are matched with case, so session/New is unknown. The cancel and notice names exist
// as notifications, yet with an id they are requests and get -32601 instead of silence.
TEST(Server, UnknownMethodsAndNotificationMethodsSentAsRequests) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    c.send(init_line);
    c.read_line();
    for (const char* method :
         {"session/New", "no/such", "session/cancel", "session/notice", "$/cancel_request"}) {
        c.send(std::string(R"({"jsonrpc":"2.0","id":"m","method":")") + method +
               R"(","params":{"sessionId":"s"}})");
        EXPECT_EQ(c.read_line().value_or(""), error_line("\"m\"", -32601, "Method not found."))
            << method;
    }
    // Responses to unknown requests and unknown notifications send nothing.
    c.send(R"({"jsonrpc":"2.0","id":"zzz","result":{}})");
    // Id 5 matches no request the server has sent, so this error response is dropped like the
    // result before it.
    c.send(R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})");
    c.send(R"({"jsonrpc":"2.0","method":"whatever","params":{}})");
    c.send(
        R"({"jsonrpc":"2.0","method":"session/notice","params":{"sessionId":"nobody","text":"hi"}})");
    c.send(R"({"jsonrpc":"2.0","id":"last","method":"no/such"})");
    // Four messages were sent since the last read; had one of them been answered, its line would
    // come before "last".
    EXPECT_EQ(c.read_line().value_or(""), error_line("\"last\"", -32601, "Method not found."));
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, CancelWaitsForThePromptSentBeforeIt) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    testing::check_cancel_waits_for_prompt(server.client());
    EXPECT_EQ(server.finish(), 0);
}

TEST(Server, CancelRequestWaitsForThePromptToRegister) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    testing::check_cancel_request_waits_for_registration(server.client());
    EXPECT_EQ(server.finish(), 0);
}

// Both turns use id 5, so the end of the first could wipe the cancel entry that now belongs to the
// second. The final cancel request shows that the entry survived, as it still ends the second
// turn.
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
    // This reply coming next shows that the replaced turn sent no error or result of its own, and
    // so the later -32800 belongs to the second turn.
    c.send(R"({"jsonrpc":"2.0","id":"sync","method":"no/such"})");
    EXPECT_EQ(c.read_json()["id"], "sync");
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    EXPECT_EQ(c.read_line().value_or(""), error_line("5", -32800, "Request cancelled."));
    EXPECT_EQ(server.finish(), 0);
}

// A turn that starts and then fails gives two lines with one id: the result with the message id,
// then an error. A prompt for an unknown session fails before it starts and gives just the error.
TEST(Server, RunErrorsOfATurnAreMapped) {
    TempDir dir;
    InProcessServer server(scripted_config(dir));
    auto& c = server.client();
    const auto sid = new_session(c);
    c.send(prompt_line("f", sid, "fail"));
    EXPECT_EQ(c.read_json()["result"]["messageId"], "user-fail");
    EXPECT_EQ(c.read_line().value_or(""), error_line("\"f\"", -32603, "model exploded"));
    c.send(prompt_line("s", sid, "signin"));
    // Drops the message id reply, so that the next read gets the error of the turn.
    c.read_json();
    EXPECT_EQ(c.read_line().value_or(""),
              error_line("\"s\"", -32000, "Authorize ChatGPT plan usage with brelk-code login."));
    c.send(prompt_line("x", "no-such-session", "hello"));
    EXPECT_EQ(
        c.read_line().value_or(""),
        R"({"error":{"code":-32002,"data":{"sessionId":"no-such-session"},"message":"Session not found."},"id":"x","jsonrpc":"2.0"})");
    EXPECT_EQ(server.finish(), 0);
}

// The first prompt is held at the gate while two more arrive. If requests of a session overtook
// each other, 2 or 3 would be answered ahead of 1.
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
    // Counts answers, not lines: updates without an id may come between them and are skipped. Ids
    // are stored as JSON text, which is why the gate appears with quotes and the numbers without.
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
    // The blank text must give no update, so the first line read below is already the one for
    // "look".
    notice({{"sessionId", sid}, {"text", " \t\n"}});
    // A wakeIfIdle that is not a boolean counts as false: the notice is delivered, but without the
    // "(wake)" mark that true gives.
    notice({{"sessionId", sid}, {"text", "look"}, {"wakeIfIdle", "yes"}});
    notice({{"sessionId", sid}, {"text", "wake"}, {"wakeIfIdle", true}});
    EXPECT_EQ(c.read_json()["params"]["update"]["content"]["text"], "notice: look");
    EXPECT_EQ(c.read_json()["params"]["update"]["content"]["text"], "notice: wake (wake)");
    EXPECT_EQ(server.finish(), 0);
}

// Cancelling must be told apart from closed input by the exit code: 130 here, 0 in the tests that
// just finish.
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
    // Read after finish, so a reply or update written for the dropped turn during shutdown would
    // be found here.
    EXPECT_FALSE(c.read_line().has_value());
}

}  // namespace
}  // namespace brelk::acp
