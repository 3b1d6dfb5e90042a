#pragma once

// Model listing with quotas, display names, context sizes and effort levels, and the effort
// choice of a running connection.
//
//     model_list::ListingEnvironment env{http_client, process_env(), chatgpt_authorizer, {}};
//     auto listing = co_await model_list::list_models(env, options, cancel);
//     if (listing) std::puts(model_list::listing_json(*listing).c_str());
//
// Provider trouble never fails a listing: it shows as the status word ("key-rejected",
// "no-list", "no-api", "unreachable") with an empty model list. Only a cancelled wait
// ("Session cancelled."), invalid connection options or an unknown provider give an error.
// In a child agent (see child_agent_env.hpp) the listing comes from the parent's proxy.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/provider.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers::model_list {

inline constexpr std::string_view status_ok = "ok";
inline constexpr std::string_view status_key_rejected = "key-rejected";
inline constexpr std::string_view status_no_list = "no-list";
inline constexpr std::string_view status_no_api = "no-api";
inline constexpr std::string_view status_unreachable = "unreachable";

struct QuotaLimit {
    std::int64_t used = 0;
    std::int64_t limit = 0;
    friend bool operator==(const QuotaLimit&, const QuotaLimit&) = default;
};

struct ProviderQuota {
    std::optional<QuotaLimit> requests;
    std::optional<QuotaLimit> tokens;
    friend bool operator==(const ProviderQuota&, const ProviderQuota&) = default;
};

// Maps are ordered by identifier bytes.
struct ModelListing {
    std::string status;
    std::vector<std::string> models;
    std::map<std::string, std::vector<std::string>>
        effort_levels;  // "effortLevels", absent when empty
    std::optional<ProviderQuota> quota;
    std::map<std::string, std::string> display_names;  // "displayNames", absent when empty
    std::map<std::string, std::uint32_t> contexts;     // "contexts", absent when empty

    // A listing of the status with no models.
    static ModelListing of_status(std::string_view status);
    friend bool operator==(const ModelListing&, const ModelListing&) = default;
};

// What a listing run needs from its agent: the shared HTTP client, the environment access of
// connection resolution, the ChatGPT-plan authorizer (may be null) and the GigaChat factory.
struct ListingEnvironment {
    std::shared_ptr<HttpClient> http;
    EnvLookup env;
    std::shared_ptr<RequestAuthorizer> chatgpt_authorizer;
    GigaChatAuthFactory gigachat;
};

// Lists the models of the connection chosen by `options` (the model member is not used).
boost::asio::awaitable<std::expected<ModelListing, ProviderError>> list_models(
    ListingEnvironment environment, ConnectionOptions options, common::CancellationToken cancel);

// The listing as compact JSON: status, models, effortLevels, quota, displayNames, contexts.
std::string listing_json(const ModelListing& listing);

// Reads a listing written by listing_json (or the array of its values in key order); strict:
// "status" and "models" required, no repeated key, no trailing text.
std::optional<ModelListing> parse_listing(std::string_view text);

// The status word of a non-success HTTP code.
std::string_view status_for_http(int code);

// "x-ratelimit-limit-<kind>" and "x-ratelimit-remaining-<kind>" as used/limit.
std::optional<QuotaLimit> rate_limit(const Headers& headers, std::string_view kind);
// A header that occurs exactly once and holds only the digits 0-9, within 64 bits.
std::optional<std::int64_t> header_integer(const Headers& headers, std::string_view name);

// ---- Capabilities of one model list item ----

// The first of the context keys holding an integer in 1..2147483647.
std::optional<std::uint32_t> context_size(const nlohmann::json& model);
// The element of a reply's "models" whose "slug" equals the identifier.
const nlohmann::json* catalogue_entry(const std::map<std::string, const nlohmann::json*>& catalogue,
                                      std::string_view identifier);
// "display_name" when not blank and free of control characters; kept untrimmed.
std::optional<std::string> display_name(const nlohmann::json& model);

struct ItemEfforts {
    std::optional<std::vector<std::string>> levels;  // a decided level list
    bool decided = false;                            // a decision was made (also "none")
    bool reported = false;                           // the model describes its reasoning
};
ItemEfforts item_effort_levels(const nlohmann::json& model, const nlohmann::json* catalogue_entry,
                               bool reasoning_parameter_dialect);

// "supported_reasoning_levels": absent, present without a valid level, or a level list.
struct ReasoningLevels {
    enum class Kind { Absent, NoValidLevel, Levels };
    Kind kind = Kind::Absent;
    std::vector<std::string> levels;
};
ReasoningLevels reasoning_levels(const nlohmann::json& model);
// The string elements as a level list (letters and digits, no repeats ignoring case, by rank).
std::optional<std::vector<std::string>> effort_strings(const nlohmann::json& array);
// Some element is a string equal to `value` ignoring ASCII case.
bool array_has(const nlohmann::json& array, std::string_view value);

// ---- Effort choice of a running connection ----

// The connection's reasoning effort under its own lock.
class EffortCell {
  public:
    std::optional<std::string> get() const;
    void set(std::optional<std::string> effort);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> effort_;
};

// Derives the allowed levels of the session's model (from its listing); called at most once.
using EffortLoader = std::function<boost::asio::awaitable<std::vector<std::string>>(
    common::CancellationToken cancel)>;

// One per session object: the loaded levels under an asynchronous lock.
struct AllowedEffortsCache {
    common::Gate gate;
    std::optional<std::vector<std::string>> levels;
};

// The cached levels, loading them on first use; cancelled when the token fires while waiting.
boost::asio::awaitable<std::expected<std::vector<std::string>, ProviderError>> allowed_efforts(
    const EffortLoader& loader, AllowedEffortsCache& cache, common::CancellationToken cancel);

// "default" (any case) clears the effort; an allowed name (any case) sets it as spelled in the
// list; anything else leaves it and yields false.
boost::asio::awaitable<std::expected<bool, ProviderError>> select_effort(
    std::string name, EffortCell& effort, const EffortLoader& loader, AllowedEffortsCache& cache,
    common::CancellationToken cancel);

}  // namespace brelk::providers::model_list
