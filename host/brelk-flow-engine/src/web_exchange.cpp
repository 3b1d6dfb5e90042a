/*
 * Sends one HTTP request and collects the answer into a WebReply, within one time budget and an
 * optional body size limit. exchange checks the method, sends the request and then lets read_body
 * fill the reply that it owns. A time-out is reported as a flag in the reply, while other
 * transport failures become errors. The deadline is fixed before sending, so a slow response head
 * leaves less time for the body.
 */
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "brelk/common/select.hpp"
#include "brelk/flow_engine/web.hpp"
#include "brelk/providers/http_client.hpp"

namespace brelk::flow::web {
namespace {

namespace asio = boost::asio;
using providers::ReadError;

// The most that one read can take in, so a body limit is overrun by less than this before reading
// stops.
constexpr std::size_t kReadChunk = 64 * 1024;
// The client's own limit stays a little behind ours, so that our time-out is the one seen.
constexpr std::chrono::seconds kClientLimitSlack{5};

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The punctuation that HTTP allows in a token besides letters and digits; spaces, control
    // characters and bytes above 127 are refused.
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

Status check_method(std::string_view method) {
    if (method.empty())
        return fail(ErrorKind::Input, "invalid HTTP method '': the method is empty");
    for (const char c : method) {
        if (!is_token_char(static_cast<unsigned char>(c))) {
            return fail(ErrorKind::Input, "invalid HTTP method '" + std::string(method) +
                                              "': the method is not a valid HTTP token");
        }
    }
    return {};
}

// Reads the body into the reply up to the limit; a read failure is the client's text.
asio::awaitable<Status> read_body(providers::BodyStream& body, std::uint64_t limit, WebReply& reply,
                                  common::CancellationToken stop) {
    std::array<char, kReadChunk> buffer{};
    while (true) {
        auto read = co_await body.read(buffer, stop);
        if (!read)
            co_return fail(read.error().kind == ReadError::Kind::TimedOut ? ErrorKind::TimedOut
                                                                          : ErrorKind::Io,
                           read.error().text);
        // A read of zero bytes marks the end of the body.
        if (*read == 0) co_return Status{};
        const std::string_view chunk(buffer.data(), *read);
        // A limit of 0 means none. With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and
        // sets truncated, while a chunk of 2 fills the limit exactly without setting it.
        if (limit > 0 && reply.body.size() + chunk.size() > limit) {
            reply.body.append(chunk.substr(0, static_cast<std::size_t>(limit - reply.body.size())));
            reply.truncated = true;
            co_return Status{};
        }
        reply.body.append(chunk);
    }
}

}  // namespace

asio::awaitable<Result<WebReply>> exchange(providers::HttpClient& client, WebExchange request,
                                           common::CancellationToken stop) {
    // Must come before the moves below, which empty the request.
    if (auto checked = check_method(request.method); !checked)
        co_return std::unexpected(checked.error());
    providers::HttpRequest http;
    http.method = std::move(request.method);
    http.url = std::move(request.url);
    for (auto& header : request.headers)
        http.headers.add(std::move(header.name), std::move(header.value));
    if (request.body) http.body = std::move(*request.body);
    std::optional<std::chrono::milliseconds> limit;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // A timeout of 0 leaves limit and deadline unset. With 2000 ms we stop after 2 s, while the
    // client's own limit is 7 s.
    if (request.timeout_ms > 0) {
        limit = std::chrono::milliseconds(request.timeout_ms);
        deadline = std::chrono::steady_clock::now() + *limit;
        http.total_limit = *limit + kClientLimitSlack;
    }

    WebReply reply;
    auto response = co_await client.send(std::move(http), stop, limit);
    if (!response) {
        if (response.error().kind == providers::HttpError::Kind::TimedOut) {
            // The reply has neither status nor headers here, because the response head never
            // arrived.
            reply.timed_out = true;
            co_return reply;
        }
        co_return fail(ErrorKind::Io, response.error().text);
    }
    reply.status = static_cast<std::uint16_t>(response->status);
    for (const auto& [name, value] : response->headers.entries())
        reply.headers.push_back({name, value});

    std::optional<common::Duration> left;
    // If the head took 1.5 s of a 2 s budget, 0.5 s is left for the body. Clamping at zero avoids
    // a negative duration once the deadline has passed.
    if (deadline)
        left = std::max(common::Duration::zero(), *deadline - std::chrono::steady_clock::now());
    // read_body writes straight into `reply`, so status, headers and the bytes received so far
    // survive a time-out.
    auto read = co_await common::with_limit(
        read_body(*response->body, request.response_limit, reply, stop), left);
    if (!read) {
        // read_body maps the client's read time-out to the same kind, so that one ends here as
        // well.
        if (read.error().kind == ErrorKind::TimedOut) {
            reply.timed_out = true;
            co_return reply;
        }
        co_return std::unexpected(read.error());
    }
    co_return reply;
}

}  // namespace brelk::flow::web
