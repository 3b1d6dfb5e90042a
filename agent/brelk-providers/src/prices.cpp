#include "brelk/providers/prices.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <cmath>

#include "brelk/contracts/presets.hpp"
#include "text_util.hpp"

namespace brelk::providers {

using nlohmann::json;

namespace prices {

namespace {

constexpr auto fresh_for = std::chrono::seconds(21600);
constexpr auto back_off = std::chrono::seconds(300);
constexpr auto fetch_limit = std::chrono::milliseconds(10'000);

std::string_view after_last_slash(std::string_view id) {
    const auto slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

std::string_view before_first_slash(std::string_view id) {
    const auto slash = id.find('/');
    return slash == std::string_view::npos ? std::string_view() : id.substr(0, slash);
}

}  // namespace

std::optional<double> parse_price(const json* value) {
    if (value == nullptr) return std::nullopt;
    double v = 0;
    if (value->is_number()) {
        v = value->get<double>();
    } else if (value->is_string()) {
        const auto text = text::trim(value->get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        const auto* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, v);
        if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v == 0 ? 0.0 : v;
}

std::vector<const PriceEntry*> suffix_candidates(const std::vector<PriceEntry>& entries,
                                                 std::string_view model) {
    std::vector<const PriceEntry*> out;
    for (const auto& e : entries) {
        if (text::iequals_ascii(after_last_slash(e.id), model)) out.push_back(&e);
    }
    return out;
}

std::vector<const PriceEntry*> vendor_candidates(const std::vector<const PriceEntry*>& suffixed,
                                                 std::string_view provider) {
    std::vector<const PriceEntry*> out;
    for (const auto* e : suffixed) {
        if (text::iequals_ascii(before_first_slash(e->id), provider)) out.push_back(e);
    }
    return out;
}

std::optional<ModelPrice> find_price(const std::vector<PriceEntry>& entries,
                                     std::optional<std::string_view> provider,
                                     std::string_view model) {
    if (text::is_blank(model)) return std::nullopt;
    for (const auto& e : entries) {
        if (text::iequals_ascii(e.id, model)) return e.price;
    }
    const auto suffixed = suffix_candidates(entries, model);
    std::vector<const PriceEntry*> chosen;
    if (provider) chosen = vendor_candidates(suffixed, *provider);
    if (chosen.empty()) chosen = suffixed;
    if (chosen.empty()) return std::nullopt;
    for (const auto* e : chosen) {
        if (!(e->price == chosen.front()->price)) return std::nullopt;
    }
    return chosen.front()->price;
}

std::optional<std::vector<PriceEntry>> parse_price_list(std::string_view body) {
    const auto root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto data = root.find("data");
    if (data == root.end() || !data->is_array()) return std::nullopt;
    std::vector<PriceEntry> entries;
    for (const auto& element : *data) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        const auto pricing = element.find("pricing");
        if (id == element.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
            continue;
        if (pricing == element.end() || !pricing->is_object()) continue;
        const auto field = [&pricing](const char* key) -> const json* {
            const auto it = pricing->find(key);
            return it == pricing->end() ? nullptr : &*it;
        };
        const auto prompt = parse_price(field("prompt"));
        const auto completion = parse_price(field("completion"));
        if (!prompt || !completion) continue;
        entries.push_back(
            {id->get<std::string>(),
             ModelPrice{*prompt, *completion, parse_price(field("input_cache_read"))}});
    }
    return entries;
}

double cost_of(const ModelPrice& price, std::int64_t input, std::int64_t output,
               std::int64_t cached) {
    const std::int64_t i = std::max<std::int64_t>(input, 0);
    const std::int64_t o = std::max<std::int64_t>(output, 0);
    const std::int64_t c = std::clamp<std::int64_t>(cached, 0, i);
    const double cache_price = price.cache_read.value_or(price.prompt);
    return price.completion * static_cast<double>(o) +
           (price.prompt * static_cast<double>(i - c) + cache_price * static_cast<double>(c));
}

PriceList::PriceList(std::string url, std::shared_ptr<HttpClient> http, SteadyNow now)
    : url_(std::move(url)),
      http_(std::move(http)),
      now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })) {}

boost::asio::awaitable<std::optional<std::vector<PriceEntry>>> PriceList::fetch(
    common::CancellationToken cancel) {
    HttpRequest request;
    request.url = url_;
    request.total_limit = fetch_limit;
    auto response = co_await http_->send(std::move(request), cancel, fetch_limit);
    if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
    auto body = co_await http_client::read_all(*response->body, cancel);
    if (!body) co_return std::nullopt;
    co_return parse_price_list(*body);
}

boost::asio::awaitable<std::optional<ModelPrice>> PriceList::price_for(
    std::optional<std::string> provider, std::string model, common::CancellationToken cancel) {
    co_await fetch_if_due(cancel);
    co_return cached_price(provider ? std::optional<std::string_view>(*provider) : std::nullopt,
                           model);
}

bool PriceList::fetch_due(std::chrono::steady_clock::time_point now) const {
    const bool fresh = entries_ && fresh_until_ && now < *fresh_until_;
    const bool backing_off = !entries_ && retry_after_ && now < *retry_after_;
    return !fresh && !backing_off;
}

boost::asio::awaitable<void> PriceList::fetch_if_due(common::CancellationToken cancel) {
    auto permit = co_await gate_.acquire(cancel);
    if (!permit) co_return;
    const auto now = now_();
    const bool due = [&] {
        const std::lock_guard lock(mutex_);
        return fetch_due(now);
    }();
    if (!due) co_return;
    auto fetched = co_await fetch(cancel);
    const std::lock_guard lock(mutex_);
    if (fetched) {
        entries_ = std::make_shared<const std::vector<PriceEntry>>(std::move(*fetched));
        fresh_until_ = now + fresh_for;
    } else {
        retry_after_ = now + back_off;
    }
}

void PriceList::refresh(const boost::asio::any_io_executor& executor) {
    {
        const std::lock_guard lock(mutex_);
        if (refreshing_ || !fetch_due(now_())) return;
        refreshing_ = true;
    }
    // Posted, so that none of the fetch runs inside the caller.
    boost::asio::post(
        executor, [executor, claim = std::make_shared<Refreshing>(shared_from_this())]() mutable {
            boost::asio::co_spawn(executor, refresh_in_background(std::move(*claim)),
                                  boost::asio::detached);
        });
}

PriceList::Refreshing::~Refreshing() {
    if (!list) return;
    const std::lock_guard lock(list->mutex_);
    list->refreshing_ = false;
}

boost::asio::awaitable<void> PriceList::refresh_in_background(Refreshing claim) {
    // Not tied to any caller's cancellation: the fetch's own time limit ends it.
    co_await claim.list->fetch_if_due({});
}

std::optional<ModelPrice> PriceList::cached_price(std::optional<std::string_view> provider,
                                                  std::string_view model) const {
    const Entries entries = [&] {
        const std::lock_guard lock(mutex_);
        return entries_;
    }();
    if (!entries) return std::nullopt;
    return find_price(*entries, provider, model);
}

}  // namespace prices

CostEstimatingClient::CostEstimatingClient(std::optional<std::string> provider_id,
                                           std::shared_ptr<ModelClient> inner,
                                           std::shared_ptr<prices::PriceList> prices)
    : provider_(std::move(provider_id)), inner_(std::move(inner)), prices_(std::move(prices)) {}

boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> CostEstimatingClient::send(
    const ModelRequest& request, std::vector<attachment_support::InlineAttachment> attachments,
    std::shared_ptr<ConversationIdentity> identity, StreamCallbacks callbacks,
    common::CancellationToken stop) {
    // Local servers cost nothing: their calls never touch the price list.
    bool estimates = true;
    if (provider_) {
        if (const auto row = contracts::presets::find_preset_ignoring_case(*provider_);
            row && !row->api_key_env && !row->account_sign_in) {
            estimates = false;
        }
    }
    // The list loads alongside the call; a call that ends first records its usage unpriced.
    if (estimates) prices_->refresh(co_await boost::asio::this_coro::executor);
    std::optional<std::string> requested_model;
    if (const auto m = request.body.find("model"); m != request.body.end() && m->is_string())
        requested_model = m->get<std::string>();
    auto result = co_await inner_->send(request, std::move(attachments), std::move(identity),
                                        std::move(callbacks), stop);
    if (!result || !estimates) co_return result;
    auto& usage = result->usage;
    if (!usage.input_tokens || !usage.output_tokens || usage.cost) co_return result;
    const std::optional<std::string> model =
        result->served_model ? result->served_model : requested_model;
    if (!model || text::is_blank(*model)) co_return result;
    const auto price = prices_->cached_price(provider_, *model);
    if (!price) co_return result;
    usage.cost = prices::cost_of(*price, *usage.input_tokens, *usage.output_tokens,
                                 usage.cached_input_tokens.value_or(0));
    usage.cost_estimated = true;
    co_return result;
}

}  // namespace brelk::providers
