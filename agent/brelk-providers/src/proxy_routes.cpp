// Request handling of the local model proxy: authorization, routes, usage reports, forwarded
// model requests and coalesced listings.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "brelk/common/text.hpp"
#include "proxy_state.hpp"
#include "text_util.hpp"

namespace brelk::providers::proxy {

namespace {

namespace ctext = common::text;

// A refused upstream answer on its way to a child agent, with the parent's credentials masked
// byte for byte ('*'), so that a server echoing the key cannot hand it to a command and the
// length stays exact. The tail that could start a credential is held until more arrives.
class MaskingBody final : public BodyStream {
  public:
    MaskingBody(std::unique_ptr<BodyStream> inner, std::vector<std::string> secrets)
        : inner_(std::move(inner)), secrets_(std::move(secrets)) {
        std::erase_if(secrets_, [](const std::string& s) { return s.size() < 4; });
        for (const auto& s : secrets_) hold_ = std::max(hold_, s.size() - 1);
    }

    boost::asio::awaitable<std::expected<std::size_t, ReadError>> read(
        std::span<char> buffer, common::CancellationToken stop) override {
        for (;;) {
            const std::size_t ready =
                done_ ? pending_.size() : pending_.size() - std::min(pending_.size(), hold_);
            if (ready > 0 || done_) {
                const std::size_t n = std::min(ready, buffer.size());
                std::copy_n(pending_.begin(), n, buffer.begin());
                pending_.erase(0, n);
                co_return n;
            }
            std::array<char, 8192> block{};
            auto got = co_await inner_->read(block, stop);
            if (!got) co_return std::unexpected(got.error());
            if (*got == 0) {
                done_ = true;
            } else {
                pending_.append(block.data(), *got);
            }
            for (const auto& secret : secrets_) {
                for (auto at = pending_.find(secret); at != std::string::npos;
                     at = pending_.find(secret, at + 1))
                    pending_.replace(at, secret.size(), secret.size(), '*');
            }
        }
    }

  private:
    std::unique_ptr<BodyStream> inner_;
    std::vector<std::string> secrets_;
    std::size_t hold_ = 0;
    std::string pending_;
    bool done_ = false;
};
using nlohmann::json;

constexpr std::string_view kUnauthorized = "Unauthorized proxy request.";
constexpr std::string_view kUnknown = "Unknown proxy endpoint.";

std::string percent_decode(std::string_view s) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex(s[i + 1]);
            const int lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return ctext::sanitize_utf8(out);
}

bool usable_value(const std::optional<std::string>& v) {
    return v && text::is_visible_ascii(*v) && auth::valid_header_value(*v);
}

bool usable_state_value(std::string_view v) {
    return text::is_visible_ascii(v) && !ctext::is_blank(v) && !common::text::has_control(v);
}

std::optional<std::int64_t> non_negative(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> string_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool bool_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

int resolution_status(const ProviderError& e) {
    if (e.auth_failure) return 401;
    if (e.invalid_input) return 400;
    return 502;
}

// Removes the in-flight entry and wakes the waiters when the listing task ends in any way.
class FlightGuard {
  public:
    FlightGuard(std::shared_ptr<State> state, std::string route, std::shared_ptr<Flight> flight)
        : state_(std::move(state)), route_(std::move(route)), flight_(std::move(flight)) {}
    FlightGuard(const FlightGuard&) = delete;
    FlightGuard& operator=(const FlightGuard&) = delete;
    ~FlightGuard() { finish(std::nullopt); }

    void finish(std::optional<model_list::ModelListing> listing) {
        if (!flight_) return;
        {
            const std::lock_guard lock(state_->flight_mutex);
            const auto it = state_->in_flight.find(route_);
            if (it != state_->in_flight.end() && it->second == flight_) state_->in_flight.erase(it);
        }
        {
            const std::lock_guard lock(flight_->mutex);
            flight_->value = std::move(listing);
        }
        flight_->done.cancel();
        flight_.reset();
    }

  private:
    std::shared_ptr<State> state_;
    std::string route_;
    std::shared_ptr<Flight> flight_;
};

}  // namespace

JsonReply json_error(int status, std::string_view message) { return {status, error_body(message)}; }

std::string error_body(std::string_view message) {
    json inner = json::object();
    inner["message"] = std::string(message);
    json out = json::object();
    out["error"] = std::move(inner);
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool authorized(const State& state, std::optional<std::string_view> authorization) {
    if (!authorization) return false;
    const std::string& expected = state.expected_authorization;
    if (authorization->size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>((*authorization)[i] ^ expected[i]);
    return diff == 0;
}

std::variant<JsonReply, Route> route_request(const State& state, std::string_view method,
                                             std::string_view target,
                                             std::optional<std::string_view> authorization) {
    if (!authorized(state, authorization)) return json_error(401, kUnauthorized);
    std::string_view path = target.substr(0, target.find('?'));
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const auto cut = path.find('/');
        const auto part = path.substr(0, cut);
        if (!part.empty()) segments.push_back(part);
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    if (method == "POST" && segments.size() == 1 && segments[0] == "usage")
        return Route{Route::Kind::Usage, {}};
    if (segments.size() == 3 && segments[0] == "providers") {
        if (method == "POST" && segments[2] == "inference")
            return Route{Route::Kind::Inference, percent_decode(segments[1])};
        if (method == "GET" && segments[2] == "models")
            return Route{Route::Kind::Models, percent_decode(segments[1])};
    }
    return json_error(404, kUnknown);
}

std::optional<usage::UsageRecord> parse_usage(std::string_view body) {
    const json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    usage::UsageRecord r;
    auto model = string_member(root, "model");
    if (!model || ctext::is_blank(*model)) return std::nullopt;
    r.model = std::move(*model);
    const auto turn = non_negative(root, "turn");
    r.turn = !turn || *turn < 1 ? 1
                                : static_cast<std::int32_t>(std::min<std::int64_t>(
                                      *turn, std::numeric_limits<std::int32_t>::max()));
    r.provider = string_member(root, "provider").value_or("");
    r.effort = string_member(root, "effort");
    r.input_tokens = non_negative(root, "inputTokens");
    r.cached_input_tokens = non_negative(root, "cachedInputTokens");
    r.output_tokens = non_negative(root, "outputTokens");
    if (const auto cost = root.find("cost"); cost != root.end() && cost->is_number())
        r.cost = cost->get<double>();
    r.cost_estimated = bool_member(root, "costEstimated");
    r.elapsed_ms = non_negative(root, "elapsedMs").value_or(0);
    r.subagent = bool_member(root, "subagent");
    r.subagent_session_id = string_member(root, "subagentSessionId");
    return r;
}

JsonReply handle_usage(State& state, std::string_view body) {
    if (auto record = parse_usage(body); record && state.services.on_usage)
        state.services.on_usage(std::move(*record));
    return {200, "{}"};
}

boost::asio::awaitable<Reply> handle_inference(std::shared_ptr<State> state, std::string route,
                                               Headers child, std::string body) {
    const auto& services = state->services;
    ModelConnection connection;
    if (ctext::iequals_ascii(route, "default")) {
        connection = services.parent_connection;
    } else {
        std::optional<ModelConnection> cached;
        {
            const std::lock_guard lock(state->connection_mutex);
            if (const auto it = state->connection_cache.find(route);
                it != state->connection_cache.end())
                cached = it->second;
        }
        if (cached) {
            connection = std::move(*cached);
        } else {
            ConnectionOptions options;
            options.provider = route;
            options.model = "proxy-placeholder";
            auto resolved = provider::resolve_connection(options, services.environment.env,
                                                         services.environment.chatgpt_authorizer,
                                                         false, services.environment.gigachat);
            if (!resolved)
                co_return json_error(resolution_status(resolved.error()), resolved.error().message);
            {
                const std::lock_guard lock(state->connection_mutex);
                state->connection_cache.insert_or_assign(route, *resolved);
            }
            connection = std::move(*resolved);
        }
    }

    Headers upstream;
    const auto content_type = child.first("content-type");
    upstream.set("content-type",
                 usable_value(content_type) ? *content_type : "application/json; charset=utf-8");
    if (const auto accept = child.first("accept"); usable_value(accept))
        upstream.set("accept", *accept);
    for (const auto name : {"session_id", "x-codex-turn-state"}) {
        if (const auto v = child.first(name);
            v && usable_state_value(*v) && auth::valid_header_value(*v))
            upstream.set(name, *v);
    }

    auto& http = *services.environment.http;
    if (connection.authorizer) {
        auto authorized_headers = co_await connection.authorizer->authorize(
            "POST", connection.endpoint, upstream, http, state->stop);
        if (!authorized_headers) {
            const auto& e = authorized_headers.error();
            co_return json_error(e.auth_failure ? 401 : 502, e.message);
        }
    }

    auto secrets = auth::credential_texts(upstream);
    HttpRequest request;
    request.method = "POST";
    request.url = connection.endpoint;
    request.headers = std::move(upstream);
    request.body = std::move(body);
    auto response = co_await http.send(std::move(request), state->stop);
    if (!response) co_return json_error(502, response.error().text);

    RelayReply relay;
    relay.status = response->status;
    if (const auto ct = response->headers.first("content-type"))
        relay.headers.add("content-type", *ct);
    for (const auto& [name, value] : response->headers.entries()) {
        if ((ctext::iequals_ascii(name, "retry-after") ||
             ctext::iequals_ascii(name, "x-codex-turn-state")) &&
            usable_state_value(value) && auth::valid_header_value(value)) {
            relay.headers.add(ctext::ascii_lower(name), value);
        }
    }
    // The client decodes compressed bodies, so an upstream length is exact only without an
    // encoding.
    const auto encoding = response->headers.first("content-encoding");
    if (const auto length = response->headers.first("content-length");
        length && (!encoding || ctext::iequals_ascii(ctext::trim_ascii(*encoding), "identity"))) {
        std::uint64_t n = 0;
        const auto* end = length->data() + length->size();
        if (const auto [p, ec] = std::from_chars(length->data(), end, n);
            ec == std::errc() && p == end)
            relay.length = n;
    }
    if (!response->body) co_return json_error(502, "Response build error");
    relay.body = std::move(response->body);
    if ((relay.status < 200 || relay.status > 299) && !secrets.empty())
        relay.body = std::make_unique<MaskingBody>(std::move(relay.body), std::move(secrets));
    co_return relay;
}

boost::asio::awaitable<JsonReply> handle_models(std::shared_ptr<State> state, std::string route) {
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(state->listing_mutex);
        if (const auto it = state->listing_cache.find(route);
            it != state->listing_cache.end() && it->second.expiry > now) {
            co_return JsonReply{200, model_list::listing_json(it->second.listing)};
        }
    }

    std::shared_ptr<Flight> joined;
    std::shared_ptr<Flight> led;
    {
        const std::lock_guard lock(state->flight_mutex);
        if (const auto it = state->in_flight.find(route); it != state->in_flight.end()) {
            joined = it->second;
        } else {
            led = std::make_shared<Flight>();
            state->in_flight.emplace(route, led);
        }
    }
    if (joined) {
        co_await joined->done.wait();
        std::optional<model_list::ModelListing> value;
        {
            const std::lock_guard lock(joined->mutex);
            value = joined->value;
        }
        if (!value) value = model_list::ModelListing::of_status(model_list::status_unreachable);
        co_return JsonReply{200, model_list::listing_json(*value)};
    }

    FlightGuard guard(state, route, led);
    ConnectionOptions options;
    if (ctext::iequals_ascii(route, "default")) {
        options = state->services.parent_selection;
    } else {
        options.provider = route;
    }
    auto listed =
        co_await model_list::list_models(state->services.environment, options, state->stop);
    model_list::ModelListing listing =
        listed ? std::move(*listed)
               : model_list::ModelListing::of_status(model_list::status_unreachable);
    if (listing.status == model_list::status_ok || listing.status == model_list::status_no_list ||
        listing.status == model_list::status_no_api) {
        const std::lock_guard lock(state->listing_mutex);
        state->listing_cache.insert_or_assign(
            route, State::CachedListing{listing, std::chrono::steady_clock::now() +
                                                     state->services.limits.listing_ttl});
    }
    guard.finish(listing);
    co_return JsonReply{200, model_list::listing_json(listing)};
}

}  // namespace brelk::providers::proxy
