// One HTTP/1.1 connection of the local API (Boost.Beast).
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "brelk/tov_host/ipc.hpp"
#include "brelk/tov_host/ipc_http.hpp"

namespace brelk::host::ipc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The parts of a connection that the stop reaches from outside its coroutine; touched
// only on the connection's strand.
struct Connection {
    Connection(Socket socket, const asio::any_io_executor& strand)
        : stream(std::move(socket)), grace(strand) {}

    beast::basic_stream<asio::local::stream_protocol> stream;
    asio::steady_timer grace;
    bool busy = false;  // a request is being read, handled or answered

    void close() {
        boost::system::error_code ignored;
        stream.socket().close(ignored);
    }
};

// Gives the permit back and lowers the counter when the connection ends.
class Slot {
  public:
    Slot(common::GatePermit permit, std::shared_ptr<ConnectionCounter> counter)
        : permit_(std::move(permit)), counter_(std::move(counter)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
        counter_->lower();
        permit_.release();
    }

  private:
    common::GatePermit permit_;
    std::shared_ptr<ConnectionCounter> counter_;
};

}  // namespace

Reply status_response(unsigned status) {
    Reply reply;
    reply.result(status);
    reply.version(11);
    return reply;
}

asio::awaitable<Reply> NotFoundHandler::handle(const HostContext&, Request) const {
    co_return status_response(404);
}

asio::awaitable<void> serve_connection(Socket socket, common::GatePermit permit,
                                       std::shared_ptr<const HostContext> context,
                                       std::shared_ptr<ConnectionCounter> counter,
                                       ServerLimits limits) {
    const Slot slot(std::move(permit), std::move(counter));
    const auto strand = co_await asio::this_coro::executor;
    auto connection = std::make_shared<Connection>(std::move(socket), strand);

    // At the stop an idle connection closes at once; a busy one finishes its reply
    // within the grace period or is dropped.
    const auto on_stop = context->stop.token().on_cancel([weak = std::weak_ptr(connection), strand, limits] {
        asio::post(strand, [weak, limits] {
            const auto c = weak.lock();
            if (!c) return;
            if (!c->busy) {
                c->close();
                return;
            }
            c->grace.expires_after(limits.grace);
            c->grace.async_wait([weak](boost::system::error_code error) {
                if (error) return;
                if (const auto held = weak.lock()) held->close();
            });
        });
    });

    beast::flat_buffer buffer;
    boost::system::error_code error;
    while (!context->stop.fired()) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        connection->stream.expires_after(limits.head_time);
        co_await http::async_read_header(connection->stream, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        connection->busy = true;
        connection->stream.expires_never();
        if (!parser.is_done()) {
            co_await http::async_read(connection->stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, error));
            if (error) break;
        }
        Request request = parser.release();
        const bool keep_alive = request.keep_alive();
        // (No co_await inside a conditional expression: g++ 12 miscompiles that.)
        Reply reply = status_response(404);
        if (const auto handler = context->handler) {
            reply = co_await handler->handle(*context, std::move(request));
        }
        reply.keep_alive(keep_alive && !context->stop.fired());
        reply.prepare_payload();
        co_await http::async_write(connection->stream, reply,
                                   asio::redirect_error(asio::use_awaitable, error));
        connection->busy = false;
        if (error || !reply.keep_alive()) break;
    }
    boost::system::error_code ignored;
    connection->stream.socket().shutdown(Socket::shutdown_send, ignored);
    connection->grace.cancel();
    connection->close();
}

}  // namespace brelk::host::ipc
