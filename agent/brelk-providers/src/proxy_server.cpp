// The HTTP/1.1 side of the local model proxy (Boost.Beast): accept loop, header reading under a
// time limit, connection cap, body limit, JSON replies and streamed relays.
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "brelk/common/select.hpp"
#include "brelk/platform/random.hpp"
#include "proxy_state.hpp"

namespace brelk::providers::proxy {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Counts one served connection for as long as it lives.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(State& state) : state_(state) {}
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() { state_.connections.fetch_sub(1); }

  private:
    State& state_;
};

asio::awaitable<void> write_json(beast::tcp_stream& stream, const JsonReply& reply) {
    const int status = reply.status < 100 || reply.status > 999 ? 500 : reply.status;
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(status));
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    res.body() = reply.body;
    res.prepare_payload();
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> write_relay(beast::tcp_stream& stream, RelayReply relay,
                                  common::CancellationToken stop) {
    http::response<http::buffer_body> res;
    res.version(11);
    res.result(
        static_cast<unsigned>(relay.status < 100 || relay.status > 999 ? 502 : relay.status));
    res.keep_alive(false);
    for (const auto& [name, value] : relay.headers.entries()) res.insert(name, value);
    if (relay.length) {
        res.content_length(*relay.length);
    } else {
        res.chunked(true);
    }
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> serializer(res);
    beast::error_code ec;
    co_await http::async_write_header(stream, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    std::array<char, 16384> chunk{};
    while (true) {
        auto n = co_await relay.body->read(chunk, stop);
        if (!n) co_return;  // the upstream broke off: end the connection without a clean end
        if (*n == 0) {
            res.body().data = nullptr;
            res.body().more = false;
            co_await http::async_write(stream, serializer,
                                       asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        res.body().data = chunk.data();
        res.body().size = *n;
        res.body().more = true;
        co_await http::async_write(stream, serializer,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return;
    }
}

Headers headers_of(const http::request<http::string_body>& req) {
    Headers out;
    for (const auto& field : req)
        out.add(std::string(field.name_string()), std::string(field.value()));
    return out;
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
    const ConnectionSlot slot(*state);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // checked after authorization, below
    beast::error_code ec;

    stream.expires_after(state->services.limits.header_read_limit);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (ec != beast::error::timeout && ec != http::error::end_of_stream)
            co_await write_json(stream, json_error(400, "Bad request."));
        co_return;
    }
    stream.expires_never();

    const auto& head = parser.get();
    std::optional<std::string_view> authorization;
    if (const auto it = head.find(http::field::authorization); it != head.end())
        authorization = it->value();
    auto routed = route_request(*state, head.method_string(), head.target(), authorization);
    if (auto* reply = std::get_if<JsonReply>(&routed)) {
        co_await write_json(stream, *reply);
    } else {
        const Route route = std::get<Route>(std::move(routed));
        if (route.kind != Route::Kind::Models) {
            const auto max_body = state->services.limits.max_body;
            if (const auto length = parser.content_length(); length && *length > max_body) {
                co_await write_json(stream, json_error(413, "Request body too large."));
                co_return;
            }
            parser.body_limit(max_body);
            if (const auto it = head.find(http::field::expect);
                it != head.end() && beast::iequals(it->value(), "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, 11};
                co_await http::async_write(stream, go_on,
                                           asio::redirect_error(asio::use_awaitable, ec));
            }
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_await write_json(stream, json_error(413, "Request body too large."));
                co_return;
            }
        }
        auto request = parser.release();
        switch (route.kind) {
            case Route::Kind::Usage:
                co_await write_json(stream, handle_usage(*state, request.body()));
                break;
            case Route::Kind::Models:
                co_await write_json(stream, co_await handle_models(state, route.name));
                break;
            case Route::Kind::Inference: {
                Headers child = headers_of(request);
                auto reply = co_await handle_inference(state, route.name, std::move(child),
                                                       std::move(request.body()));
                if (auto* json_reply = std::get_if<JsonReply>(&reply)) {
                    co_await write_json(stream, *json_reply);
                } else {
                    co_await write_relay(stream, std::get<RelayReply>(std::move(reply)),
                                         state->stop);
                }
                break;
            }
        }
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_into(tcp::acceptor& acceptor, std::optional<tcp::socket>& accepted,
                                  beast::error_code& error) {
    // Each connection runs on its own strand: the stream's timeout timer and its reads complete
    // on the pool's threads and must not run at the same time.
    tcp::socket socket(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (!error) accepted.emplace(std::move(socket));
}

asio::awaitable<void> serve(std::shared_ptr<State> state, tcp::acceptor acceptor) {
    while (!state->stop.is_cancelled()) {
        std::optional<tcp::socket> accepted;
        beast::error_code error;
        std::size_t which = 1;
        try {
            which = co_await common::first_of(accept_into(acceptor, accepted, error),
                                              state->stop.wait());
        } catch (const std::exception&) {
            break;
        }
        if (!accepted) {
            if (which == 1 || error) break;
            continue;
        }
        if (state->connections.fetch_add(1) >= state->services.limits.max_connections) {
            state->connections.fetch_sub(1);
            beast::error_code ignored;
            accepted->close(ignored);
            continue;
        }
        const auto connection_executor = accepted->get_executor();
        asio::co_spawn(connection_executor, serve_connection(state, std::move(*accepted)),
                       [](const std::exception_ptr&) {});
    }
    beast::error_code ignored;
    acceptor.close(ignored);
}

}  // namespace

ProxyHandle::ProxyHandle(std::string url, std::string token, common::CancellationToken stop)
    : url_(std::move(url)), token_(std::move(token)), stop_(std::move(stop)) {}

// A moved-from handle keeps a fresh token of its own, so releasing it stops nothing.
ProxyHandle::ProxyHandle(ProxyHandle&& other) noexcept
    : url_(std::move(other.url_)), token_(std::move(other.token_)), stop_(other.stop_) {
    other.stop_ = common::CancellationToken{};
}

ProxyHandle& ProxyHandle::operator=(ProxyHandle&& other) noexcept {
    if (this != &other) {
        stop_.cancel();
        url_ = std::move(other.url_);
        token_ = std::move(other.token_);
        stop_ = other.stop_;
        other.stop_ = common::CancellationToken{};
    }
    return *this;
}

ProxyHandle::~ProxyHandle() { stop_.cancel(); }

std::expected<ProxyHandle, ProviderError> start(const boost::asio::any_io_executor& executor,
                                                ProxyServices services) {
    beast::error_code ec;
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected(
            ProviderError::from_io("Cannot start the local model proxy: " + ec.message()));
    const auto port = acceptor.local_endpoint(ec).port();
    if (ec)
        return std::unexpected(
            ProviderError::from_io("Cannot start the local model proxy: " + ec.message()));

    auto bytes = platform::random_bytes(32);
    if (!bytes)
        return std::unexpected(ProviderError::from_io("Cannot make the local model proxy token."));
    std::string token = platform::to_hex(bytes->data(), bytes->size());

    auto state = std::make_shared<State>();
    state->services = std::move(services);
    state->expected_authorization = "Bearer " + token;
    ProxyHandle handle("http://127.0.0.1:" + std::to_string(port), std::move(token),
                       common::CancellationToken{});
    state->stop = handle.stop_token();
    asio::co_spawn(executor, serve(state, std::move(acceptor)), [](const std::exception_ptr&) {});
    return handle;
}

}  // namespace brelk::providers::proxy
