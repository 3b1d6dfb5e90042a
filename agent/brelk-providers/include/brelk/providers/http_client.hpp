#pragma once

// Outbound HTTP(S) for the model APIs and the other outside services.
//
// Design: every transfer runs libcurl on a worker thread of the client, one transfer at a time
// per worker (each worker keeps its curl multi handle, so an abort wakes it at once through
// curl_multi_wakeup); a transfer that finds every worker busy starts another, and idle workers
// wait for the next transfer until the client is destroyed. The worker and the
// asynchronous side meet in a small shared state: response head, a bounded queue of body chunks
// (the worker blocks while the queue is full, so a slow reader slows the network read) and a
// thread-safe notification channel that wakes the awaiting coroutine. The worker keeps the time
// limit for the head itself (its waits end by then), so the awaiting side needs no timer of its
// own; what the worker has queued is read without waiting. Every await races the stop
// token; dropping the response (or the awaiting coroutine) aborts the transfer. All handles of
// one client share DNS, TLS sessions and the connection pool through a curl share handle, so
// connections are reused between requests. Redirects are never followed; gzip and deflate bodies
// are decoded; the usual proxy variables apply; pooled connections older than 120 s are closed.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers {

// An ordered set of header lines; names compare ignoring ASCII case.
class Headers {
  public:
    using Entry = std::pair<std::string, std::string>;

    // Replaces every line of that name with one line.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> first(std::string_view name) const;
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// Why a body read did not deliver bytes.
struct ReadError {
    enum class Kind { Failed, TimedOut, Cancelled };
    Kind kind = Kind::Failed;
    std::string text;
};

// An asynchronous byte stream: a response body, or a wrapper around one.
class BodyStream {
  public:
    virtual ~BodyStream() = default;
    // Up to buffer.size() bytes; 0 means the end of the body. Ends with Kind::Cancelled as soon as
    // the token fires.
    virtual boost::asio::awaitable<std::expected<std::size_t, ReadError>> read(
        std::span<char> buffer, common::CancellationToken stop) = 0;
    // What a read would give at once (bytes, the end or its failure), or nothing when a read
    // would have to wait. A body that cannot tell always gives nothing.
    virtual std::optional<std::expected<std::size_t, ReadError>> read_ready(
        std::span<char> buffer) {
        (void)buffer;
        return std::nullopt;
    }
};

// A request body produced on the worker thread while the request is sent (blocking reads allowed).
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Fills up to buffer.size() bytes; 0 means the end; an error text ends the request with it.
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

struct StreamedBody {
    std::shared_ptr<BodySource> source;
    std::uint64_t length = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::variant<std::monostate, std::string, StreamedBody> body;
    std::optional<std::chrono::milliseconds> total_limit;  // overrides the client's limit
};

struct HttpResponse {
    int status = 0;
    Headers headers;
    std::unique_ptr<BodyStream> body;
};

struct HttpError {
    enum class Kind { Failed, TimedOut, Cancelled };
    Kind kind = Kind::Failed;
    std::string text;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Sends the request and waits for the response head, the stop token, a failure, or
    // head_limit (Kind::TimedOut) when one is given.
    virtual boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(
        HttpRequest request, common::CancellationToken stop,
        std::optional<std::chrono::milliseconds> head_limit = std::nullopt) = 0;
};

namespace http_client {

// A shared client; total_limit bounds each whole request unless the request sets its own.
std::shared_ptr<HttpClient> build_client(std::optional<std::chrono::milliseconds> total_limit);

// The server's Retry-After hint, at most 120 seconds.
std::optional<std::chrono::milliseconds> retry_after(
    const Headers& headers,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The hint, or base * 2^min(retries, 5) plus 0..250 ms of jitter.
std::chrono::milliseconds backoff_delay(
    std::chrono::milliseconds base, int retries_made, std::optional<std::chrono::milliseconds> hint,
    std::chrono::milliseconds max_jitter = std::chrono::milliseconds(250));

// Waits for the delay; ProviderError::make_cancelled() as soon as the token fires.
boost::asio::awaitable<std::expected<void, ProviderError>> sleep_unless_stopped(
    std::chrono::milliseconds delay, common::CancellationToken stop);

// Reads a whole body into a string, racing the token (for small bodies of other services).
boost::asio::awaitable<std::expected<std::string, ReadError>> read_all(
    BodyStream& body, common::CancellationToken stop);

// A body served from memory, in pieces of at most `piece` bytes (tests and benchmarks).
std::unique_ptr<BodyStream> memory_body(std::string bytes, std::size_t piece = 16384);

// Duration text: 120s, 1.5s, 500ms, 20us, 7ns.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace http_client

}  // namespace brelk::providers
