#include "brelk/providers/proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

namespace {

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
namespace asio = boost::asio;

EnvLookup proxy_env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

struct Reply {
    int status = 0;
    Headers headers;
    std::string body;
};

class ProxyTest : public ::testing::Test {
  protected:
    void start(proxy::ProxyLimits limits = {}) {
        proxy::ProxyServices services;
        services.parent_connection.endpoint = upstream.url("/v1/chat/completions");
        services.parent_connection.model = "gpt-parent";
        services.parent_connection.provider_id = "custom";
        services.parent_connection.authorizer =
            std::make_shared<auth::ApiAuth>(auth::ApiAuth::bearer("sk-parent"));
        services.parent_selection.base_url = upstream.url("/v1");
        services.parent_selection.api_key_env = "PARENT_KEY";
        services.parent_selection.allow_http = true;
        services.environment = {http_client::build_client(std::chrono::seconds(30)),
                                proxy_env_of({{"PARENT_KEY", "sk-parent"}}),
                                nullptr,
                                {}};
        services.on_usage = [this](usage::UsageRecord r) {
            const std::lock_guard lock(mutex);
            records.push_back(std::move(r));
        };
        services.limits = limits;
        auto started = proxy::start(pool.get_executor(), std::move(services));
        ASSERT_TRUE(started);
        handle.emplace(std::move(*started));
    }

    void TearDown() override {
        handle.reset();
        pool.join();
    }

    Reply send(std::string method, std::string path, std::string body = {},
               std::optional<std::string> authorization = std::nullopt,
               std::vector<std::pair<std::string, std::string>> extra = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = handle->url() + path;
        request.headers.set("Authorization", authorization.value_or("Bearer " + handle->token()));
        for (auto& [n, v] : extra) request.headers.set(n, v);
        if (!body.empty() || request.method == "POST") request.body = std::move(body);
        return run_async([&]() -> asio::awaitable<Reply> {
            auto response = co_await client->send(std::move(request), {});
            if (!response) co_return Reply{-1, {}, response.error().text};
            auto text = co_await http_client::read_all(*response->body, {});
            co_return Reply{response->status, response->headers, text.value_or("<read error>")};
        }());
    }

    std::vector<usage::UsageRecord> usage_records() {
        const std::lock_guard lock(mutex);
        return records;
    }

    ScriptedServer upstream;
    asio::thread_pool pool{2};
    std::optional<proxy::ProxyHandle> handle;
    std::shared_ptr<HttpClient> client = http_client::build_client(std::chrono::seconds(30));
    std::mutex mutex;
    std::vector<usage::UsageRecord> records;
};

const std::string kUnauthorized = R"({"error":{"message":"Unauthorized proxy request."}})";
const std::string kUnknown = R"({"error":{"message":"Unknown proxy endpoint."}})";

TEST_F(ProxyTest, HandleGivesLoopbackUrlAndHexToken) {
    start();
    EXPECT_TRUE(handle->url().starts_with("http://127.0.0.1:"));
    ASSERT_EQ(handle->token().size(), 64u);
    EXPECT_EQ(handle->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ProxyTest, RefusesWrongAuthorizationBeforeRouting) {
    start();
    std::string changed = handle->token();
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    for (const auto& auth : {"bearer " + handle->token(), "Bearer " + changed,
                             "Bearer  " + handle->token(), std::string("Basic x")}) {
        const auto r = send("POST", "/nowhere", "{}", auth);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kUnauthorized);
        EXPECT_EQ(r.headers.first("content-type"), "application/json");
        EXPECT_EQ(r.headers.first("connection"), "close");
    }
    EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ProxyTest, UnknownRoutesAre404) {
    start();
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/usage"},
             {"POST", "/providers/openai/models"},
             {"GET", "/providers/default/inference"},
             {"POST", "/elsewhere"},
             {"POST", "/providers/default/inference/more"}}) {
        const auto r = send(method, path);
        EXPECT_EQ(r.status, 404) << method << " " << path;
        EXPECT_EQ(r.body, kUnknown);
    }
}

TEST_F(ProxyTest, UsageReportsReachTheCallback) {
    start();
    for (const auto* path : {"/usage", "/usage/", "//usage", "/usage?x=1"}) {
        const auto r = send(
            "POST", path, R"({"model":"m","turn":0,"inputTokens":-4,"outputTokens":7,"cost":0.5})");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
    }
    for (const auto* body : {"[]", "null", "{broken", R"({"model":"   "})", R"({"turn":3})"}) {
        const auto r = send("POST", "/usage", body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
    }
    const auto got = usage_records();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].model, "m");
    EXPECT_EQ(got[0].turn, 1);
    EXPECT_EQ(got[0].input_tokens, std::nullopt);
    EXPECT_EQ(got[0].output_tokens, 7);
    EXPECT_EQ(got[0].cost, 0.5);
    EXPECT_EQ(got[0].provider, "");
}

TEST_F(ProxyTest, BodyLimit) {
    proxy::ProxyLimits limits;
    limits.max_body = 1000;
    start(limits);
    EXPECT_EQ(send("POST", "/usage", std::string(1000, ' ')).status, 200);
    const auto r = send("POST", "/usage", std::string(1001, ' '));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, R"({"error":{"message":"Request body too large."}})");
}

TEST_F(ProxyTest, RelaysModelRequestsWithTheParentsKey) {
    start();
    upstream.push(ScriptedResponse::sse({R"({"a":1})", R"({"b":2})"}));
    const std::string body = R"({"model":"child-model","stream":true})";
    const auto r = send("POST", "/providers/DEFAULT/inference", body, std::nullopt,
                        {{"Content-Type", "application/json"},
                         {"x-codex-turn-state", "  "},
                         {"session_id", "s1"},
                         {"x-other", "dropped"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n");
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-parent");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("session_id"), "s1");
    EXPECT_EQ(requests[0].header("x-codex-turn-state"), std::nullopt);
    EXPECT_EQ(requests[0].header("x-other"), std::nullopt);
}

TEST_F(ProxyTest, PercentEscapedRouteIsThePlainName) {
    start();
    upstream.push(
        ScriptedResponse::body(200, R"({"ok":true})").header("x-codex-turn-state", "ts-1"));
    const auto r = send("POST", "/providers/d%65fault/inference", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(r.headers.first("x-codex-turn-state"), "ts-1");
    EXPECT_EQ(r.headers.first("content-type"), "application/json");
    ASSERT_EQ(upstream.requests().size(), 1u);
}

TEST_F(ProxyTest, StreamsChunksAsTheyArrive) {
    start();
    ScriptedResponse stream = ScriptedResponse::sse({R"({"first":true})"}, false);
    stream.stall = true;  // the upstream never ends: only an unbuffered relay delivers the chunk
    upstream.push(stream);
    HttpRequest request;
    request.method = "POST";
    request.url = handle->url() + "/providers/default/inference";
    request.headers.set("Authorization", "Bearer " + handle->token());
    request.body = std::string("{}");
    const std::string first = run_async([&]() -> asio::awaitable<std::string> {
        brelk::common::CancellationToken done;
        auto response = co_await client->send(std::move(request), done);
        if (!response) co_return "send failed";
        std::array<char, 256> buffer{};
        std::string got;
        while (got.find("\n\n") == std::string::npos) {
            auto n = co_await response->body->read(buffer, done);
            if (!n || *n == 0) break;
            got.append(buffer.data(), *n);
        }
        done.cancel();
        co_return got;
    }());
    EXPECT_EQ(first, "data: {\"first\":true}\n\n");
}

TEST_F(ProxyTest, UpstreamErrorsKeepStatusAndRetryAfter) {
    start();
    upstream.push(ScriptedResponse::body(429, R"({"error":{"message":"slow down"}})")
                      .header("retry-after", "7"));
    const auto r = send("POST", "/providers/default/inference", "{}");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.headers.first("retry-after"), "7");
    EXPECT_EQ(r.body, R"({"error":{"message":"slow down"}})");
}

TEST_F(ProxyTest, RefusedAnswersEchoingTheParentsKeyAreMasked) {
    start();
    const std::string echoed = R"({"error":{"message":"Incorrect API key provided: sk-parent"}})";
    upstream.push(ScriptedResponse::body(401, echoed));
    const auto r = send("POST", "/providers/default/inference", "{}");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":{"message":"Incorrect API key provided: *********"}})");
    EXPECT_EQ(r.body.size(), echoed.size());
}

TEST_F(ProxyTest, NamedRouteThatDoesNotResolve) {
    start();
    const auto r = send("POST", "/providers/nope/inference", "{}");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.find("Unknown provider. Choose ") != std::string::npos) << r.body;
    const auto k = send("POST", "/providers/openai/inference", "{}");
    EXPECT_EQ(k.status, 400);  // no key for that provider in the parent's environment
    EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ProxyTest, ListingsAreCoalescedAndCached) {
    start();
    ScriptedResponse slow = ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})");
    slow.head_delay = std::chrono::milliseconds(300);
    upstream.push(slow);
    auto a =
        std::async(std::launch::async, [&] { return send("GET", "/providers/default/models"); });
    auto b =
        std::async(std::launch::async, [&] { return send("GET", "/providers/default/models"); });
    const auto ra = a.get();
    const auto rb = b.get();
    EXPECT_EQ(ra.status, 200);
    EXPECT_EQ(ra.body, rb.body);
    EXPECT_TRUE(ra.body.starts_with(R"({"status":"ok","models":["m1"])")) << ra.body;
    EXPECT_EQ(send("GET", "/providers/default/models").body, ra.body);
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-parent");
}

TEST_F(ProxyTest, UnreachableListingsAreNotCached) {
    start();
    upstream.push(ScriptedResponse::body(503, "{}"));
    upstream.push(ScriptedResponse::body(200, R"({"data":[]})"));
    EXPECT_EQ(send("GET", "/providers/default/models").body,
              R"({"status":"unreachable","models":[]})");
    EXPECT_EQ(send("GET", "/providers/default/models").body, R"({"status":"ok","models":[]})");
    EXPECT_EQ(upstream.requests().size(), 2u);
}

// Reads until the peer closes; true when it closed without sending anything.
bool closed_silently(asio::ip::tcp::socket& socket) {
    std::string got;
    boost::system::error_code ec;
    std::array<char, 256> buffer{};
    while (true) {
        const auto n = socket.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        got.append(buffer.data(), n);
    }
    return got.empty();
}

asio::ip::tcp::socket raw_connect(asio::io_context& io, const std::string& url) {
    const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    return socket;
}

TEST_F(ProxyTest, HeadersMustArriveWithinTheLimit) {
    proxy::ProxyLimits limits;
    limits.header_read_limit = std::chrono::milliseconds(200);
    start(limits);
    asio::io_context io;
    auto socket = raw_connect(io, handle->url());
    asio::write(socket, asio::buffer(std::string("POST /usage HTTP/1.1\r\nHost: x\r\n")));
    EXPECT_TRUE(closed_silently(socket));
}

TEST_F(ProxyTest, ConnectionsBeyondTheCapAreClosed) {
    proxy::ProxyLimits limits;
    limits.max_connections = 1;
    start(limits);
    asio::io_context io;
    auto holder = raw_connect(io, handle->url());
    asio::write(holder, asio::buffer(std::string("POST /usage HTTP/1.1\r\n")));
    auto second = raw_connect(io, handle->url());
    asio::write(second, asio::buffer("POST /usage HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                     handle->token() + "\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_TRUE(closed_silently(second));
    holder.close();
}

}  // namespace

#include "brelk/common/select.hpp"
#include "proxy_state.hpp"

namespace {

// A listing task cut off before it finishes must not leave its waiters hanging.
TEST(ProxyListingFlight, AbandonedListingWakesWaitersAndLeavesNoEntry) {
    using namespace brelk::providers;
    ScriptedServer upstream;
    ScriptedResponse silent;
    silent.no_head = true;
    upstream.push(silent);

    auto state = std::make_shared<proxy::State>();
    state->services.parent_selection.base_url = upstream.url("/v1");
    state->services.parent_selection.api_key_env = "K";
    state->services.parent_selection.allow_http = true;
    state->services.environment = {http_client::build_client(std::chrono::seconds(60)),
                                   proxy_env_of({{"K", "k"}}),
                                   nullptr,
                                   {}};

    asio::thread_pool pool(2);
    brelk::common::CancellationToken drop;
    // The coroutine takes what it uses as parameters: a capturing lambda would die
    // before its frame runs.
    const auto lead = [](std::shared_ptr<proxy::State> state,
                         brelk::common::CancellationToken drop) -> asio::awaitable<bool> {
        auto r = co_await brelk::common::with_token(proxy::handle_models(state, "default"), drop);
        co_return r.has_value();
    };
    auto leader = asio::co_spawn(pool, lead(state, drop), asio::use_future);
    ASSERT_TRUE(upstream.wait_for_requests(1));
    std::shared_ptr<proxy::Flight> flight;
    {
        const std::lock_guard lock(state->flight_mutex);
        ASSERT_EQ(state->in_flight.count("default"), 1u);
        flight = state->in_flight["default"];
    }
    auto waiter = asio::co_spawn(pool, proxy::handle_models(state, "default"), asio::use_future);
    // The waiter holds the flight once it has joined: map, leader, this test and the waiter.
    for (int i = 0; i < 100000 && flight.use_count() < 4; ++i) std::this_thread::yield();
    ASSERT_GE(flight.use_count(), 4);
    drop.cancel();
    ASSERT_EQ(leader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    static_cast<void>(leader.get());
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto reply = waiter.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"unreachable","models":[]})");
    {
        const std::lock_guard lock(state->flight_mutex);
        EXPECT_TRUE(state->in_flight.empty());
    }
    pool.join();
}

}  // namespace
