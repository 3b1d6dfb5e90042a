#include "brelk/providers/prices.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using nlohmann::json;

namespace {

std::vector<PriceEntry> entries(double azure_prompt) {
    return {{"openai/gpt-4o", {0.000003, 0.000015, std::nullopt}},
            {"azure/gpt-4o", {azure_prompt, 0.000015, std::nullopt}}};
}

const std::string list_body =
    R"({"data":[{"id":"openai/gpt-4o","pricing":{"prompt":"0.000003","completion":"0.000015","input_cache_read":"0.0000003"}},)"
    R"({"id":"bad/neg","pricing":{"prompt":"-0.000001","completion":"0"}},{"id":"bad/nan","pricing":{"prompt":"NaN","completion":"0"}},)"
    R"({"id":"zero/m","pricing":{"prompt":"0","completion":0.000002}},{"id":"","pricing":{}}]})";

// A model client that answers with fixed usage.
class FixedClient final : public ModelClient {
  public:
    explicit FixedClient(UsageNumbers usage) : usage_(usage) {}
    bool streams_attachments() const override { return true; }
    std::expected<void, ProviderError> check_attachment(std::string_view,
                                                        std::string_view) const override {
        return {};
    }
    boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> send(
        const ModelRequest&, std::vector<attachment_support::InlineAttachment>,
        std::shared_ptr<ConversationIdentity>, StreamCallbacks,
        brelk::common::CancellationToken) override {
        ModelResponse r;
        r.message = {{"role", "assistant"}, {"content", "x"}};
        r.usage = usage_;
        co_return r;
    }

  private:
    UsageNumbers usage_;
};

UsageNumbers usage(std::int64_t in, std::int64_t out,
                   std::optional<std::int64_t> cached = std::nullopt) {
    UsageNumbers u;
    u.input_tokens = in;
    u.output_tokens = out;
    u.cached_input_tokens = cached;
    return u;
}

}  // namespace

TEST(Prices, FindPriceAndParsing) {
    EXPECT_EQ(prices::find_price(entries(0.000001), "openai", "gpt-4o")->prompt, 0.000003);
    EXPECT_EQ(prices::find_price(entries(0.000001), std::nullopt, "gpt-4o"), std::nullopt);
    EXPECT_EQ(prices::find_price(entries(0.000003), std::nullopt, "gpt-4o")->prompt, 0.000003);
    EXPECT_EQ(prices::find_price(entries(0.000001), std::nullopt, "OpenAI/GPT-4o")->prompt,
              0.000003);
    EXPECT_EQ(prices::find_price(entries(0.000001), std::nullopt, "  "), std::nullopt);
    const auto parsed = prices::parse_price_list(list_body);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].price.cache_read, 0.0000003);
    EXPECT_EQ((*parsed)[1].id, "zero/m");
    const ModelPrice p{0.000003, 0.000015, 0.0000003};
    EXPECT_NEAR(prices::cost_of(p, 1000, 200, 400), 0.00492, 1e-12);
    EXPECT_NEAR(prices::cost_of({0.000003, 0.000015, std::nullopt}, 1000, 200, 400), 0.006, 1e-12);
    EXPECT_NEAR(prices::cost_of(p, 1000, 200, 5000), prices::cost_of(p, 1000, 200, 1000), 1e-15);
    EXPECT_NEAR(prices::cost_of(p, 1000, 200, -5), prices::cost_of(p, 1000, 200, 0), 1e-15);
}

TEST(Prices, EstimatesFromTheListAndBacksOffOffline) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(503, "{}"));
    server.push(ScriptedResponse::body(200, list_body));
    auto now = std::chrono::steady_clock::time_point{};
    auto list = std::make_shared<prices::PriceList>(server.url("/api/v1/models"),
                                                    http_client::build_client(std::nullopt),
                                                    [&now] { return now; });
    // Each call runs on its own io_context to the end of everything it started, list fetch
    // included.
    const auto estimate = [&](std::optional<std::string> provider, UsageNumbers u) {
        CostEstimatingClient client(provider, std::make_shared<FixedClient>(u), list);
        return run_async(client.send(json{{"model", "gpt-4o"}}, {}, nullptr, {}, {}))->usage;
    };
    EXPECT_FALSE(estimate("openai", usage(1000, 200)).cost);  // the first fetch fails
    EXPECT_FALSE(estimate("openai", usage(1000, 200)).cost);  // backing off: no second fetch
    EXPECT_EQ(server.requests().size(), 1u);
    now += std::chrono::seconds(301);
    // The instant model answers before the list arrives: no estimate, the list is kept for later.
    const auto early = estimate("openai", usage(1000, 200, 400));
    EXPECT_FALSE(early.cost);
    EXPECT_FALSE(early.cost_estimated);
    EXPECT_EQ(server.requests().size(), 2u);
    const auto u = estimate("openai", usage(1000, 200, 400));
    ASSERT_TRUE(u.cost);
    EXPECT_NEAR(*u.cost, 0.00492, 1e-12);
    EXPECT_TRUE(u.cost_estimated);
    auto reported = usage(1000, 200);
    reported.cost = 1.5;
    EXPECT_FALSE(estimate("openai", reported).cost_estimated);
    EXPECT_FALSE(estimate("Ollama", usage(1000, 200)).cost);
    EXPECT_FALSE(estimate("openai", UsageNumbers{}).cost);
    EXPECT_EQ(server.requests().size(), 2u);  // fresh list reused
    now += std::chrono::hours(7);
    EXPECT_TRUE(estimate("openai", usage(1000, 200))
                    .cost);  // a stale list still prices while it is refreshed
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(Prices, ACallNeverWaitsForThePriceList) {
    ScriptedServer server;
    ScriptedResponse silent;
    silent.no_head = true;
    server.push(silent);
    server.push(ScriptedResponse::body(200, list_body));
    auto list = std::make_shared<prices::PriceList>(server.url("/api/v1/models"),
                                                    http_client::build_client(std::nullopt));
    CostEstimatingClient client("openai", std::make_shared<FixedClient>(usage(1000, 200)), list);
    const ModelRequest request(json{{"model", "gpt-4o"}});
    {
        boost::asio::io_context io;
        std::optional<UsageNumbers> first;
        const auto started = std::chrono::steady_clock::now();
        boost::asio::co_spawn(
            io, client.send(request, {}, nullptr, {}, {}),
            [&first](std::exception_ptr, std::expected<ModelResponse, ProviderError> r) {
                if (r) first = r->usage;
            });
        while (!first && io.run_one() > 0) {
        }
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(first);
        EXPECT_LT(took, std::chrono::seconds(5));  // waiting on the list would take its 10 s limit
        EXPECT_FALSE(first->cost);
        EXPECT_FALSE(first->cost_estimated);
        EXPECT_TRUE(server.wait_for_requests(1));  // the fetch started alongside the call
    }  // the runtime ends with the fetch unanswered; it is dropped
    EXPECT_FALSE(run_async(client.send(request, {}, nullptr, {}, {}))
                     ->usage.cost);  // starts a fetch that is served
    EXPECT_EQ(server.requests().size(), 2u);
    const auto later = run_async(client.send(request, {}, nullptr, {}, {}))->usage;
    ASSERT_TRUE(later.cost);
    EXPECT_NEAR(*later.cost, 0.006, 1e-12);
    EXPECT_TRUE(later.cost_estimated);
    EXPECT_EQ(server.requests().size(), 2u);
}
