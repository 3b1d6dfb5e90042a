// brelk-scripted-model-server <script.json>: the scripted OpenAI-compatible server as a program,
// for tests written outside C++ (the desktop's end-to-end tests). The script is a JSON array of
// responses, answered in order: {"status": 200, "body": <JSON or text>} or {"sse": [<event>, ...]};
// an "sse" entry with "stall": true keeps its stream open after its events (a reply that never
// ends), with "every_ms": n it sends one event each n ms, as a model streams. An entry's "target"
// (say "/v1/models") or "body_has" (a text in the request's body) keeps it for the requests that
// fit, before the entries without; "keep": true answers every such request instead of one;
// "delay_ms" holds the answer's first bytes back that long (a model that takes its time). It
// prints its port on a line of its own and serves until its standard input closes, then lists the
// requests it was sent on standard error, and, when BRELK_MODEL_SERVER_LOG names a file, writes
// each request's whole body there, one a line, in the order they came. When
// BRELK_MODEL_SERVER_ANSWERS names a file, a line goes there as each response has been sent whole:
// the moment its last byte was written (seconds of the monotonic clock) and its body's bytes.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "brelk/test_support/scripted_server.hpp"

int main(int argc, char* argv[]) {
    using brelk::test_support::ScriptedResponse;
    if (argc != 2) {
        std::cerr << "usage: brelk-scripted-model-server <script.json>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const auto script = nlohmann::json::parse(in, nullptr, false);
    if (!script.is_array()) {
        std::cerr << "brelk-scripted-model-server: " << argv[1] << " is not a JSON array\n";
        return 2;
    }
    brelk::test_support::ScriptedServer server;
    std::ofstream answers;
    if (const char* file = std::getenv("BRELK_MODEL_SERVER_ANSWERS");
        file != nullptr && *file != 0) {
        answers.open(file, std::ios::binary | std::ios::app);
        server.on_answered([&answers](const brelk::test_support::Answered& answer) {
            const auto since = answer.at.time_since_epoch();
            answers << std::fixed << std::setprecision(6)
                    << std::chrono::duration<double>(since).count() << ' ' << answer.body_bytes
                    << std::endl;
        });
    }
    for (const auto& entry : script) {
        ScriptedResponse response;
        if (entry.contains("sse")) {
            std::vector<std::string> events;
            for (const auto& event : entry["sse"])
                events.push_back(event.is_string() ? event.get<std::string>() : event.dump());
            const bool stall = entry.value("stall", false);
            response = ScriptedResponse::sse(events, !stall);
            response.stall = stall;
            const std::chrono::milliseconds every(entry.value("every_ms", 0));
            for (std::size_t i = 1; i < response.chunks.size(); ++i)
                response.chunks[i].delay = every;
        } else {
            const auto& body = entry.value("body", nlohmann::json::object());
            response =
                ScriptedResponse::body(entry.value("status", 200),
                                       body.is_string() ? body.get<std::string>() : body.dump());
        }
        if (const int delay = entry.value("delay_ms", 0); delay > 0 && !response.chunks.empty())
            response.chunks.front().delay = std::chrono::milliseconds(delay);
        response.target = entry.value("target", "");
        response.body_has = entry.value("body_has", "");
        response.keep = entry.value("keep", false);
        server.push(std::move(response));
    }
    std::cout << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (const char* log = std::getenv("BRELK_MODEL_SERVER_LOG"); log != nullptr && *log != 0) {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        for (const auto& request : server.requests()) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            out << (body.is_discarded() ? nlohmann::json(request.body) : body)
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
        }
    }
    // What was asked, in order, for a failing test's log.
    for (const auto& request : server.requests())
        std::cerr << "model server: " << request.method << ' ' << request.target << ' '
                  << request.body.substr(0, 120) << '\n';
    return 0;
}
