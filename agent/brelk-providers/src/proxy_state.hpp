#pragma once

// The proxy's shared state and its request handlers, kept apart from the HTTP server code.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brelk/providers/proxy.hpp"

namespace brelk::providers::proxy {

struct JsonReply {
    int status = 200;
    std::string body;
};

struct RelayReply {
    int status = 200;
    Headers headers;
    std::optional<std::uint64_t> length;
    std::unique_ptr<BodyStream> body;
};

using Reply = std::variant<JsonReply, RelayReply>;

struct Route {
    enum class Kind { Usage, Inference, Models };
    Kind kind = Kind::Usage;
    std::string name;  // decoded route name
};

// One listing in flight: waiters wait for `done`, then read `value` (none when abandoned).
struct Flight {
    std::mutex mutex;
    std::optional<model_list::ModelListing> value;
    common::CancellationToken done;
};

struct State {
    ProxyServices services;
    std::string expected_authorization;
    common::CancellationToken stop;
    std::atomic<std::size_t> connections{0};

    std::mutex connection_mutex;
    std::map<std::string, ModelConnection> connection_cache;

    struct CachedListing {
        model_list::ModelListing listing;
        std::chrono::steady_clock::time_point expiry;
    };
    std::mutex listing_mutex;
    std::map<std::string, CachedListing> listing_cache;

    std::mutex flight_mutex;
    std::map<std::string, std::shared_ptr<Flight>> in_flight;
};

// True when the header is exactly the expected text; every byte is visited.
bool authorized(const State& state, std::optional<std::string_view> authorization);

// Authorization, then the route table; a reply when the request ends here.
std::variant<JsonReply, Route> route_request(const State& state, std::string_view method,
                                             std::string_view target,
                                             std::optional<std::string_view> authorization);

JsonReply json_error(int status, std::string_view message);

// The usage record of a report body, or none when it is dropped.
std::optional<usage::UsageRecord> parse_usage(std::string_view body);

JsonReply handle_usage(State& state, std::string_view body);
boost::asio::awaitable<Reply> handle_inference(std::shared_ptr<State> state, std::string route,
                                               Headers child, std::string body);
boost::asio::awaitable<JsonReply> handle_models(std::shared_ptr<State> state, std::string route);

}  // namespace brelk::providers::proxy
