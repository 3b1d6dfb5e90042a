#pragma once

// The scripted fake agent: a program that stands in for `brelk-code` in tests of the
// host. It reads its script from the file named by BRELK_FAKE_AGENT_SCRIPT, logs how
// it was started and every line it receives, and answers as scripted.
//
//     test_support::TempDir tmp;
//     const auto env = fake_agent::environment(tmp / "script.json", {
//         {"log", (tmp / "log.jsonl").string()},
//         {"methods", {{"session/new", {{"result", {{"sessionId", "abc"}}}}}}}});
//     ... start BRELK_FAKE_AGENT with `env` ...
//     const auto log = fake_agent::read_log(tmp / "log.jsonl");   // log.start["argv"], log.lines
//
// Script members (all optional):
//   "log": path       appended JSON lines: first {"argv": [...], "env": {...}, "cwd", "pid"},
//                     then {"line": text} per received line, {"eof": true} at the end of input
//   "stderr": text    written to standard error at start
//   "start": [line]   written to standard output at start
//   "methods": {name: step | [step, ...]}   a list answers successive calls, its last step
//   repeated;
//                     requests of other methods get -32601, except "initialize", which gets
//                     {"protocolVersion": 2, "capabilities": {"session": {}}}
//   "readInput": false   never read standard input (the pipe fills up)
//   "onStdinClose": "exit" (default) or "stay" (keep running until killed)
//   "exitCode": n     the exit code when standard input closes
//   "runs": {"models" | "login" | "logout": {"stdout", "stderr", "exitCode", "delayMs"}}
//                     one-shot runs chosen by the first argument
// A step: "result" (default {}), "error" (the error object as it stands), "reply" (the
// whole reply line), "raw"/"rawBase64" (bytes written instead of an answer, no LF
// added), "noAnswer": true, "delayMs" before answering, "before"/"after" (lines
// written around the answer, e.g. notifications), "stderr" (written first), "exit": n
// (end right after). A line is a JSON value, or {"raw": text} / {"rawBase64": bytes}.
// Every string "$id" in "result", "reply", "before" and "after" becomes the request's id, and
// "$params.<name>" inside their texts the request's string parameter of that name; a
// text "$sha256:<rest>" then becomes the SHA-256 digest of the rest in lower-case hex
// (the agent's user message id is "$sha256:$params.sessionId:$params.idempotencyKey").
// Notifications with a step play its "before"/"after"/"exit" parts.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brelk::test_support::fake_agent {

inline constexpr const char* kScriptVariable = "BRELK_FAKE_AGENT_SCRIPT";

// Writes the script and returns the process environment with BRELK_FAKE_AGENT_SCRIPT
// naming it, as "NAME=value" entries.
std::vector<std::string> environment(const std::filesystem::path& script_file,
                                     const nlohmann::json& script,
                                     std::vector<std::string> base = {});

struct Log {
    nlohmann::json start;            // argv, env, cwd, pid
    std::vector<std::string> lines;  // received lines, without their LF
    bool eof = false;
};

// The log as written so far (empty when missing).
Log read_log(const std::filesystem::path& log_file);

// Waits until the log holds at least `lines` received lines; false after `limit`.
bool wait_for_lines(const std::filesystem::path& log_file, std::size_t lines,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace brelk::test_support::fake_agent
