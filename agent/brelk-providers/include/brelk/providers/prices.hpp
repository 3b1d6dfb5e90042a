#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/gate.hpp"
#include "brelk/providers/chat_client.hpp"

namespace brelk::providers {

// US dollars per token.
struct ModelPrice {
    double prompt = 0;
    double completion = 0;
    std::optional<double> cache_read;

    friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};

struct PriceEntry {
    std::string id;
    ModelPrice price;
};

namespace prices {

inline constexpr std::string_view default_price_list_url = "https://openrouter.ai/api/v1/models";

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The shared price list: fetched on first use, fresh for 6 hours; a failed first fetch is not
// tried again for 5 minutes, so runs without network are not slowed.
class PriceList {
public:
    PriceList(std::string url, std::shared_ptr<HttpClient> http, SteadyNow now = {});

    // Never fails; any trouble gives no price.
    boost::asio::awaitable<std::optional<ModelPrice>> price_for(std::optional<std::string> provider, std::string model,
                                                                common::CancellationToken cancel);

private:
    boost::asio::awaitable<std::optional<std::vector<PriceEntry>>> fetch(common::CancellationToken cancel);

    std::string url_;
    std::shared_ptr<HttpClient> http_;
    SteadyNow now_;
    common::Gate gate_;
    // Guarded by gate_.
    std::optional<std::vector<PriceEntry>> entries_;
    std::optional<std::chrono::steady_clock::time_point> fresh_until_;
    std::optional<std::chrono::steady_clock::time_point> retry_after_;
};

std::optional<double> parse_price(const nlohmann::json* value);
std::vector<const PriceEntry*> suffix_candidates(const std::vector<PriceEntry>& entries, std::string_view model);
std::vector<const PriceEntry*> vendor_candidates(const std::vector<const PriceEntry*>& suffixed, std::string_view provider);
std::optional<ModelPrice> find_price(const std::vector<PriceEntry>& entries, std::optional<std::string_view> provider,
                                     std::string_view model);
// The entries of a price-list body, or nothing when it is not a list.
std::optional<std::vector<PriceEntry>> parse_price_list(std::string_view body);

// Cost of a call from its token counts.
double cost_of(const ModelPrice& price, std::int64_t input, std::int64_t output, std::int64_t cached);

}  // namespace prices

// Fills in an estimated cost for calls whose provider reported none.
class CostEstimatingClient final : public ModelClient {
public:
    CostEstimatingClient(std::optional<std::string> provider_id, std::shared_ptr<ModelClient> inner,
                         std::shared_ptr<prices::PriceList> prices);

    bool streams_attachments() const override { return inner_->streams_attachments(); }
    std::expected<void, ProviderError> check_attachment(std::string_view name, std::string_view mime) const override {
        return inner_->check_attachment(name, mime);
    }
    boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> send(
        ModelRequest request, std::vector<attachment_support::InlineAttachment> attachments,
        std::shared_ptr<ConversationIdentity> identity, StreamCallbacks callbacks, common::CancellationToken stop) override;

private:
    std::optional<std::string> provider_;
    std::shared_ptr<ModelClient> inner_;
    std::shared_ptr<prices::PriceList> prices_;
};

}  // namespace brelk::providers
