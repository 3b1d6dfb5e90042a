/*
 * Answers HTTP requests on a loopback port with responses prepared by the test, and records what
 * was asked. One thread runs the io_context, where a coroutine accepts connections and another
 * serves each of them, request after request. The script and the recorded requests are shared with
 * the test's threads under one mutex; while the server runs, its sockets, timers and stopping flag
 * are used on the I/O thread alone. That is why the destructor posts the shutdown there before it
 * joins the thread.
 */
#include "brelk/test_support/scripted_server.hpp"

#include <zlib.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace brelk::test_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The start of the instruction of an agent's title request.
constexpr std::string_view kTitleInstruction = "Name this task in 2-6 words";

// Only A to Z change, whatever the locale, which is enough for header names.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Being kept, it answers every request for the target and is never used up.
ScriptedResponse ScriptedResponse::models(std::string text, std::string target) {
    ScriptedResponse response = body(200, std::move(text));
    response.target = std::move(target);
    response.keep = true;
    return response;
}

ScriptedResponse ScriptedResponse::body(int status, std::string text, std::string content_type) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    // The size has to be taken before the text is moved away below. With this header serve() sends
    // the bytes as they stand, without chunked coding.
    r.headers.emplace_back("Content-Length", std::to_string(text.size()));
    r.chunks.push_back({std::move(text), std::chrono::milliseconds(0)});
    return r;
}

// Has no Content-Length, so serve() sends each event as an HTTP chunk of its own, which can be
// delayed by itself. The event "x" goes out as "data: x" and a blank line; an event has to be a
// single line, as only its start gets the "data: ".
ScriptedResponse ScriptedResponse::sse(const std::vector<std::string>& events, bool done_marker) {
    ScriptedResponse r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    for (const auto& e : events) {
        r.chunks.push_back({"data: " + e + "\n\n", std::chrono::milliseconds(0)});
    }
    if (done_marker) {
        r.chunks.push_back({"data: [DONE]\n\n", std::chrono::milliseconds(0)});
    }
    return r;
}

ScriptedResponse& ScriptedResponse::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// serve() stores the names in lower case, so only the name asked for is converted. Of repeated
// headers the first is given.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const auto key = lower(name);
    for (const auto& [n, v] : headers) {
        if (n == key) return v;
    }
    return std::nullopt;
}

struct ScriptedServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::deque<ScriptedResponse> script;
    std::vector<RecordedRequest> recorded;
    // Weak, so that a connection closes when its coroutine ends; the destructor closes those still
    // open.
    std::list<std::weak_ptr<tcp::socket>> sockets;
    // Cancelled at shutdown; stalled responses wait on it.
    asio::steady_timer forever{io, asio::steady_timer::time_point::max()};
    // Woken (cancelled) at each request; responses held for a number of requests wait on it.
    asio::steady_timer arrival{io, asio::steady_timer::time_point::max()};
    bool stopping = false;
    std::function<void(const Answered&)> answered;
    std::thread thread;

    asio::awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            // Closing the acceptor at shutdown makes the accept fail, which ends the loop.
            if (ec) co_return;
            boost::system::error_code opt_ec;
            // Small pieces go out at once instead of being gathered, so the delays between chunks
            // reach the client.
            socket.set_option(tcp::no_delay(true), opt_ec);
            auto shared = std::make_shared<tcp::socket>(std::move(socket));
            sockets.push_back(shared);
            // With a coroutine for each connection, a stalled response holds up its own connection
            // only.
            asio::co_spawn(io, serve(shared), asio::detached);
        }
    }

    // Takes the mutex itself, so it must not be called with the mutex held.
    std::size_t requests_seen() const {
        const std::lock_guard lock(mutex);
        return recorded.size();
    }

    asio::awaitable<void> pause(std::chrono::milliseconds d) {
        if (d.count() <= 0) co_return;
        asio::steady_timer t(io, d);
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
        // Outlives the single request: a read may already take in the start of the next one, which
        // the next round has to find here.
        boost::beast::flat_buffer buffer;
        while (true) {
            // Requests of any size: some tests send bodies of hundreds of megabytes.
            http::request_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            auto [ec, n] = co_await http::async_read(*socket, buffer, parser,
                                                     asio::as_tuple(asio::use_awaitable));
            (void)n;
            // The client has closed the connection or sent something that is not HTTP; the
            // connection ends without a reply.
            if (ec) co_return;
            http::request<http::string_body> req = parser.release();
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            for (const auto& f : req) {
                rec.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
            }
            rec.body = std::move(req.body());
            ScriptedResponse resp;
            {
                const std::lock_guard lock(mutex);
                // Recorded before a response is chosen, so requests that nothing fits or whose
                // answer is held back are seen by the test too.
                recorded.push_back(std::move(rec));
                const auto& asked = recorded.back();
                // A response meant for this request (its body or target) comes first, then the
                // next for any.
                auto fits =
                    std::find_if(script.begin(), script.end(), [&](const ScriptedResponse& r) {
                        // An empty body_has is found in any body, so a response with just a target
                        // is judged by the target; with both set, both must fit. The first match
                        // in script order wins.
                        return (!r.body_has.empty() || !r.target.empty()) &&
                               asked.body.find(r.body_has) != std::string::npos &&
                               (r.target.empty() || r.target == asked.target);
                    });
                if (fits == script.end()) {
                    fits =
                        std::find_if(script.begin(), script.end(), [](const ScriptedResponse& r) {
                            return r.body_has.empty() && r.target.empty();
                        });
                }
                if (fits == script.end()) {
                    // Nothing in the script is left for this request: the client gets an error at
                    // once instead of waiting.
                    resp = ScriptedResponse::body(500, "{}");
                } else if (fits->keep) {
                    // Copied and left in its place to answer again. A kept response without target
                    // and body_has therefore keeps later ones of that kind from being reached.
                    resp = *fits;
                } else {
                    resp = std::move(*fits);
                    script.erase(fits);
                }
            }
            // The condition variable wakes tests in wait_for_requests(), the cancelled timer the
            // coroutines held in the loop below.
            arrived.notify_all();
            arrival.cancel();
            // Each cancel only ends one wait, so the count is checked again. This request counts
            // too: with after_requests at 3, the answer to the first request is held until two
            // more have come.
            while (!stopping && requests_seen() < resp.after_requests) {
                co_await arrival.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            if (stopping) co_return;
            co_await pause(resp.head_delay);
            // The request is taken and nothing is sent, not even a status line, while the
            // connection stays open until shutdown.
            if (resp.no_head) {
                co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            bool has_length = false;
            std::string head =
                "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
            for (const auto& [k, v] : resp.headers) {
                // A response with its own Content-Length must have chunks that add up to it, as
                // they are sent unframed.
                has_length = has_length || lower(k) == "content-length";
                head += k + ": " + v + "\r\n";
            }
            if (!has_length) head += "Transfer-Encoding: chunked\r\n";
            head += "\r\n";
            if (auto [wec, wn] = co_await asio::async_write(*socket, asio::buffer(head),
                                                            asio::as_tuple(asio::use_awaitable));
                wec) {
                co_return;
            }
            std::size_t body_bytes = 0;
            for (const auto& c : resp.chunks) {
                co_await pause(c.delay);
                // Counts the body alone, without the chunk sizes and line ends put around it.
                body_bytes += c.bytes.size();
                std::string piece = c.bytes;
                if (!has_length) {
                    // Written as a chunk, an empty piece would have the size 0, which marks the
                    // end of the body.
                    if (piece.empty()) continue;
                    char size[32];
                    // The size goes before the piece in hexadecimal: 26 bytes are announced as
                    // "1a".
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    piece = size + piece + "\r\n";
                }
                if (auto [wec, wn] = co_await asio::async_write(
                        *socket, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
                    wec) {
                    co_return;
                }
            }
            // Stops before the ending chunk is written, so the client of a chunked response goes
            // on waiting for more.
            if (resp.stall) {
                co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (!has_length) {
                if (auto [wec, wn] = co_await asio::async_write(
                        *socket, asio::buffer(std::string_view("0\r\n\r\n")),
                        asio::as_tuple(asio::use_awaitable));
                    wec) {
                    co_return;
                }
            }
            // Reached only after the whole response has been written; stalled and broken-off ones
            // are not reported. The observer runs on the I/O thread, so one that blocks holds up
            // every connection.
            if (answered) answered(Answered{body_bytes, std::chrono::steady_clock::now()});
        }
    }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system choose a free port, so servers can run side by side; the number is
    // read back after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when it has no work. The
    // socket listens already, so a client may connect as soon as the constructor returns.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

ScriptedServer::~ScriptedServer() {
    asio::post(impl_->io, [this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
        impl_->forever.cancel();
        impl_->stopping = true;
        impl_->arrival.cancel();
        for (auto& w : impl_->sockets) {
            if (auto s = w.lock()) s->close(ec);
        }
        // Makes run() return even with delays or held responses pending, so the join does not wait
        // for them.
        impl_->io.stop();
    });
    impl_->thread.join();
}

unsigned short ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void ScriptedServer::push(ScriptedResponse response) {
    const std::lock_guard lock(impl_->mutex);
    impl_->script.push_back(std::move(response));
}

// To be set before the first request is sent, since the I/O thread reads it without the mutex.
void ScriptedServer::on_answered(std::function<void(const Answered&)> observer) {
    impl_->answered = std::move(observer);
}

// A copy made under the mutex, so a test can go through it while more requests come in.
std::vector<RecordedRequest> ScriptedServer::requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

// Counts from the server's start, not from the call, and gives false when the limit passes first.
bool ScriptedServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

// Matches by the instruction in the body and is kept, so title requests do not use up the
// responses meant for others.
ScriptedResponse title_response(ScriptedResponse response) {
    response.body_has = std::string(kTitleInstruction);
    response.keep = true;
    return response;
}

bool asks_title(const RecordedRequest& request) {
    return request.body.find(kTitleInstruction) != std::string::npos;
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // 15 is the largest window; the added 16 asks zlib for a gzip header and trailer instead of
    // its own.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the most the output can take, so a single deflate() call with Z_FINISH
    // is enough and total_out then cuts the string to size.
    std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace brelk::test_support
