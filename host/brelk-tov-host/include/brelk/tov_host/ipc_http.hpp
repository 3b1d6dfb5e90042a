#pragma once

// Requests and replies of the local API (Boost.Beast). Include only where a request
// is read or answered.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "brelk/tov_host/host_context.hpp"

namespace brelk::host::ipc {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Reply = boost::beast::http::response<boost::beast::http::string_body>;

// The largest request body a connection reads.
inline constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;

// Answers the requests of the local API.
class RequestHandler {
  public:
    virtual ~RequestHandler() = default;
    virtual boost::asio::awaitable<Reply> handle(const HostContext& context, Request request) const = 0;
};

// A reply with the status alone: empty body, no header of its own.
Reply status_response(unsigned status);

// The handler of a host without routes: every request gets 404.
class NotFoundHandler final : public RequestHandler {
  public:
    boost::asio::awaitable<Reply> handle(const HostContext& context, Request request) const override;
};

// The host's routes behind the head checks: POST /command hands the command to the
// session hub (admitted, dispatched and ended; every outcome a 200 reply), POST /stop
// asks the hub to stop (202, then the host's stop fires; 409 while busy with
// "onlyIdle"); any other request gets 404.
class HostRouter final : public RequestHandler {
  public:
    boost::asio::awaitable<Reply> handle(const HostContext& context, Request request) const override;
};

}  // namespace brelk::host::ipc
