#pragma once

// A scripted OpenAI-compatible HTTP/1.1 server on 127.0.0.1 for tests. It answers each request
// with the next scripted response (JSON bodies, SSE streams sent chunk by chunk, statuses,
// headers, delays, stalls) and records every request for assertions.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::test_support {

struct Chunk {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited before sending this chunk
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<Chunk> chunks;                // body pieces, sent with chunked transfer encoding
    std::chrono::milliseconds head_delay{0};  // waited before the status line
    bool stall = false;    // after the chunks, keep the connection open without ending
    bool no_head = false;  // never answer (the connection stays open)
    // Only a request whose body contains this text takes this response, before any response
    // without one (empty: any request); requests that arrive together then get their own
    // answers whatever their order.
    std::string body_has;
    // Only a request for this target (say "/v1/models") takes this response, as with body_has.
    std::string target;
    // Answers every request it fits and stays scripted (a model list asked any number of times).
    bool keep = false;
    // The status line waits until this many requests have arrived in all (0: no wait).
    std::size_t after_requests = 0;

    // A complete JSON (or any) body sent at once with a Content-Length.
    static ScriptedResponse body(int status, std::string text,
                                 std::string content_type = "application/json");
    // An event stream: each event is sent as "data: <event>\n\n" in its own chunk.
    static ScriptedResponse sse(const std::vector<std::string>& events, bool done_marker = true);
    // A model list (a JSON body) that answers every request for `target`, whenever it comes:
    // the model calls take the other responses in order, whatever the list's requests race.
    static ScriptedResponse models(std::string text, std::string target = "/v1/models");

    ScriptedResponse& header(std::string name, std::string value);
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// A response sent whole: how many body bytes it had and when its last byte was written.
struct Answered {
    std::size_t body_bytes = 0;
    std::chrono::steady_clock::time_point at;
};

class ScriptedServer {
  public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:<port>" + path
    std::string url(std::string_view path = "/") const;

    // Appends responses to the script; a request with nothing scripted gets 500 "{}".
    void push(ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;
    // Called on the server's thread each time a response has been sent whole (a stalled one never
    // is). Set before the first request.
    void on_answered(std::function<void(const Answered&)> observer);
    // Waits (bounded) until at least n requests arrived.
    bool wait_for_requests(std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An agent asks a session's title beside the round's first request, in either order: this makes
// `response` the answer to every title request, kept apart from the round's answers.
ScriptedResponse title_response(ScriptedResponse response);
// Whether `request` asks a session's title.
bool asks_title(const RecordedRequest& request);

// Gzip-compressed bytes (for Content-Encoding tests).
std::string gzip(std::string_view bytes);

}  // namespace brelk::test_support
