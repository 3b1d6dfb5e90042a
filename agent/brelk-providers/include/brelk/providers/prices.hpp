#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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
//
// Model calls never wait for it: each call starts a refresh in the background when one is due
// (`refresh`) and prices its usage from the entries held when it ends (`cached_price`).
class PriceList : public std::enable_shared_from_this<PriceList> {
  public:
    PriceList(std::string url, std::shared_ptr<HttpClient> http, SteadyNow now = {});

    // Waits for a due fetch (serialised with every other fetch), then looks the model up.
    // Never fails; any trouble gives no price.
    boost::asio::awaitable<std::optional<ModelPrice>> price_for(std::optional<std::string> provider,
                                                                std::string model,
                                                                common::CancellationToken cancel);

    // Starts a fetch on `executor` when the list is missing or stale, no back-off holds it and
    // no background fetch is running yet; returns at once. Dropping the executor's work (the
    // process ending) abandons the fetch.
    void refresh(const boost::asio::any_io_executor& executor);

    // The price from the entries held now, fresh or stale; never waits.
    std::optional<ModelPrice> cached_price(std::optional<std::string_view> provider,
                                           std::string_view model) const;

  private:
    using Entries = std::shared_ptr<const std::vector<PriceEntry>>;

    // The claim of the one background fetch; gives it back when the fetch ends or is dropped.
    struct Refreshing {
        std::shared_ptr<PriceList> list;
        explicit Refreshing(std::shared_ptr<PriceList> claimed) : list(std::move(claimed)) {}
        Refreshing(Refreshing&&) = default;
        Refreshing& operator=(Refreshing&&) = delete;
        ~Refreshing();
    };

    bool fetch_due(std::chrono::steady_clock::time_point now) const;  // with mutex_ held
    boost::asio::awaitable<void> fetch_if_due(common::CancellationToken cancel);
    boost::asio::awaitable<std::optional<std::vector<PriceEntry>>> fetch(
        common::CancellationToken cancel);
    static boost::asio::awaitable<void> refresh_in_background(Refreshing claim);

    std::string url_;
    std::shared_ptr<HttpClient> http_;
    SteadyNow now_;
    // Serialises fetches: a lookup waiting behind a fetch sees its result without fetching again.
    common::Gate gate_;
    // The cache; read without waiting, so guarded by a plain mutex, never held across a wait.
    mutable std::mutex mutex_;
    Entries entries_;
    std::optional<std::chrono::steady_clock::time_point> fresh_until_;
    std::optional<std::chrono::steady_clock::time_point> retry_after_;
    bool refreshing_ = false;
};

std::optional<double> parse_price(const nlohmann::json* value);
std::vector<const PriceEntry*> suffix_candidates(const std::vector<PriceEntry>& entries,
                                                 std::string_view model);
std::vector<const PriceEntry*> vendor_candidates(const std::vector<const PriceEntry*>& suffixed,
                                                 std::string_view provider);
std::optional<ModelPrice> find_price(const std::vector<PriceEntry>& entries,
                                     std::optional<std::string_view> provider,
                                     std::string_view model);
// The entries of a price-list body, or nothing when it is not a list.
std::optional<std::vector<PriceEntry>> parse_price_list(std::string_view body);

// Cost of a call from its token counts.
double cost_of(const ModelPrice& price, std::int64_t input, std::int64_t output,
               std::int64_t cached);

}  // namespace prices

// Fills in an estimated cost for calls whose provider reported none.
class CostEstimatingClient final : public ModelClient {
  public:
    CostEstimatingClient(std::optional<std::string> provider_id, std::shared_ptr<ModelClient> inner,
                         std::shared_ptr<prices::PriceList> prices);

    bool streams_attachments() const override { return inner_->streams_attachments(); }
    std::expected<void, ProviderError> check_attachment(std::string_view name,
                                                        std::string_view mime) const override {
        return inner_->check_attachment(name, mime);
    }
    boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> send(
        const ModelRequest& request, std::vector<attachment_support::InlineAttachment> attachments,
        std::shared_ptr<ConversationIdentity> identity, StreamCallbacks callbacks,
        common::CancellationToken stop) override;

  private:
    std::optional<std::string> provider_;
    std::shared_ptr<ModelClient> inner_;
    std::shared_ptr<prices::PriceList> prices_;
};

}  // namespace brelk::providers
