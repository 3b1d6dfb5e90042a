/*
 * Builds raw JSON-RPC lines and plays them through a line client against an already started
 * server, comparing the answers as text or as parsed JSON. The checks take the client rather than
 * the server, so one script serves whatever transport the client wraps. Each check does its own
 * handshake, directly or through new_session, and so needs a client on which no other request has
 * been sent. Replies are read strictly in the order they arrive, so one unexpected line shifts the
 * reads after it and shows up as a mismatch.
 */
#pragma once

// Protocol scenarios shared by the in-process server tests and the tests of the real
// program on pipes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace brelk::acp::testing {

// The id 0 here is the one init_result carries, and also the one a test expects back when a late
// initialize is refused. Change them together.
inline constexpr const char* init_line =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":2,"info":{"name":"host","version":"1"}}})";
// Compared byte for byte with the reply, so key order and spacing count as much as the values. The
// version must agree with the part before the plus sign of the version text the server is
// configured with.
inline constexpr const char* init_result =
    R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"prompt":{"audio":true,"embeddedContext":true,"image":true},)"
    R"("session":{"delete":{}}},"info":{"name":"brelk-code","title":"Brelk Code","version":"0.1.151"},"protocolVersion":2}})";

// The id is pasted in as raw JSON: a number is passed as 1, a string with its own quotes as
// "\"a\"", and a missing id as null. The message is not escaped, so it must hold no quotes or
// backslashes. For example ("1", -32600, "Invalid request.") gives
// {"error":{"code":-32600,"message":"Invalid request."},"id":1,"jsonrpc":"2.0"}.
inline std::string error_line(const char* id, int code, const char* message) {
    return std::string(R"({"error":{"code":)") + std::to_string(code) + R"(,"message":")" +
           message + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

// Sends every malformed line of the protocol before and around initialization and checks
// each answer; ends initialized.
inline void check_malformed_lines(LineClient& c) {
    struct Case {
        std::string line;
        std::string reply;
    };
    // None of these lines may initialize the server, since all of them go over one connection and
    // the session/new case relies on the uninitialized state. The 129 nested arrays are balanced
    // JSON, so their -32700 pins a limit on depth, while the shallow [1] parses and gets -32600.
    // Without a jsonrpc member the answer has a null id even though the line has id 1. Version 1
    // without info gets the version error, which fixes that protocolVersion is checked before
    // info.
    const std::vector<Case> before_init = {
        {"", error_line("null", -32700, "Invalid JSON.")},
        {"   ", error_line("null", -32700, "Invalid JSON.")},
        {"{\"jsonrpc\":\"2.0\"} x", error_line("null", -32700, "Invalid JSON.")},
        {std::string(129, '[') + std::string(129, ']'),
         error_line("null", -32700, "Invalid JSON.")},
        {"[1]", error_line("null", -32600, "Invalid request.")},
        {R"({"id":1,"method":"initialize"})", error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})",
         error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":true,"method":"x"})",
         error_line("null", -32600, "Invalid request.")},
        // An integer id beyond 64 bits is refused rather than echoed altered.
        {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"x"})",
         error_line("null", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":1,"method":"session/new"})",
         error_line("1", -32600, "Invalid request.")},
        {R"({"jsonrpc":"2.0","id":"a","method":7})",
         error_line("\"a\"", -32600, "Invalid request.")},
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
    // One line is sent and one reply read in turn, so a failure belongs to the input printed with
    // it.
    for (const auto& tc : before_init) {
        c.send(tc.line);
        EXPECT_EQ(c.read_line().value_or("<none>"), tc.reply) << tc.line;
    }
    // Notifications before initialization are ignored: the next reply is that of initialize.
    c.send(R"({"jsonrpc":"2.0","method":"session/new"})");
    c.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"x"}})");
    c.send(init_line);
    // If either notification had been answered, its line would be read here in place of the
    // initialize result.
    EXPECT_EQ(c.read_line().value_or("<none>"), init_result);
}

// Opens a session and returns its id.
inline std::string new_session(testing::LineClient& c) {
    // The handshake is part of this helper, so it can be called once per client: after session/new
    // a further initialize is refused.
    c.send(init_line);
    // The initialize reply must be taken off the stream first, or the read below would get it and
    // find no sessionId.
    c.read_line();
    c.send(R"({"jsonrpc":"2.0","id":"new","method":"session/new","params":{}})");
    return c.read_json()["result"]["sessionId"].get<std::string>();
}

// The id is a Json value so that 5 and "5" stay different ids on the wire. The gate member is
// added only when asked for; otherwise the params hold just the session and the prompt.
inline std::string prompt_line(const Json& id, const std::string& session, const std::string& text,
                               bool gate = false) {
    Json params = {{"sessionId", session},
                   {"prompt", Json::array({{{"type", "text"}, {"text", text}}})}};
    if (gate) params["gate"] = true;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "session/prompt"}, {"params", params}}
        .dump();
}

// Sends prompt, cancel and gate opening without reading in between, so the cancel arrives while
// the prompt is still held. A cancel that did not wait would find no running turn, and the turn
// would then not end as cancelled.
inline void check_cancel_waits_for_prompt(LineClient& c) {
    const auto sid = new_session(c);
    // The prompt method is held at its gate; the cancel of the same session must wait for it.
    c.send(prompt_line(5, sid, "hang", true));
    c.send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", sid}}}}
               .dump());
    c.send(R"({"jsonrpc":"2.0","id":"gate","method":"test/open_gate"})");
    std::vector<Json> lines;
    // The gate reply comes first because the prompt is not answered until the gate opens. Then
    // come the prompt's own reply and the update of the cancelled turn.
    for (int i = 0; i < 3; ++i) lines.push_back(c.read_json());
    EXPECT_EQ(lines[0]["id"], "gate");
    EXPECT_EQ(lines[1],
              Json::parse(R"({"id":5,"jsonrpc":"2.0","result":{"messageId":"user-hang"}})"));
    // The interrupt reached the running turn, which ends as cancelled.
    EXPECT_EQ(
        lines[2]["params"]["update"],
        Json::parse(R"({"sessionUpdate":"state_update","state":"idle","stopReason":"cancelled"})"));
}

// Two cancel requests arrive while the prompt is held: the string "5" must not match the number 5,
// and the numeric one must still take effect once the prompt is registered.
inline void check_cancel_request_waits_for_registration(LineClient& c) {
    const auto sid = new_session(c);
    c.send(prompt_line(5, sid, "hang", true));
    c.send(
        R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":"5"}})");  // another
                                                                                         // id
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    c.send(R"({"jsonrpc":"2.0","id":"gate","method":"test/open_gate"})");
    std::vector<Json> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(c.read_json());
    EXPECT_EQ(lines[0]["id"], "gate");
    EXPECT_EQ(lines[1]["result"]["messageId"], "user-hang");
    // Id 5 is used twice: first for the result with the message id, then for this error that ends
    // the turn.
    EXPECT_EQ(lines[2].dump(), error_line("5", -32800, "Request cancelled."));
    // Cancelling a finished prompt sends nothing.
    c.send(R"({"jsonrpc":"2.0","method":"$/cancel_request","params":{"requestId":5}})");
    // An unknown method always draws a reply, so reading "end" next proves that the late cancel
    // produced no line of its own.
    c.send(R"({"jsonrpc":"2.0","id":"end","method":"no/such"})");
    EXPECT_EQ(c.read_json()["id"], "end");
}

}  // namespace brelk::acp::testing
