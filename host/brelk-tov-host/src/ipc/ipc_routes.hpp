#pragma once

// The pieces of the local API's routes (Boost.Beast): paths, the events query, the
// terminal routes and the stop's own task.
//
//     POST /command                  64 MiB   200 CommandReply; 400; 403 (agents' token, other
//     verb) POST /stop                     64 KiB   202, 409, 400 GET  /events?project=&client=  no
//     body  200 ndjson stream; 400 GET  /terminals/<id>/stream    no body  200 octet stream; 404
//     POST /terminals/<id>/input     1 MiB    204, 404, 413, 400
//     POST /terminals/<id>/resize    16 KiB   204, 404, 400
//
// Paths and methods compare exactly; anything else is 404.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "brelk/tov_host/ipc/ipc_http.hpp"

namespace brelk::host::ipc {

// The request target's path without the query; "/" when empty.
std::string_view target_path(std::string_view target);

// The two keys of an events query, decoded ("+" a space, "%hh" a byte, invalid
// UTF-8 replaced); a later occurrence wins; empty when absent.
struct EventsQuery {
    std::string project;
    std::string client;
};
EventsQuery read_events_query(std::string_view target);
std::string decode_query_value(std::string_view value);

// GET /terminals/<id>/stream, POST /terminals/<id>/input and /resize; `path` begins
// with "/terminals/".
boost::asio::awaitable<Answer> terminal_route(const HostContext& context, const RequestHead& head,
                                              RequestBody& body, std::string_view path);

// Lets the scheduler run the other ready tasks once (the stop's reply goes out),
// then raises the host's stop.
boost::asio::awaitable<void> stop_after_reply(base::HostStopSignal stop);

}  // namespace brelk::host::ipc
