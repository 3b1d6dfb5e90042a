// Model listing: one run over the pages of a provider's list, or one request to the parent's proxy.
#include "brelk/providers/model_list.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/providers/child_agent_env.hpp"

namespace brelk::providers::model_list {

namespace {

namespace text = common::text;
using nlohmann::json;
using Result = std::expected<ModelListing, ProviderError>;

nlohmann::ordered_json quota_limit_json(const QuotaLimit& q) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["used"] = q.used;
    out["limit"] = q.limit;
    return out;
}

bool is_int64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() &&
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

std::optional<QuotaLimit> read_quota_limit(const json& v) {
    if (!v.is_object() || v.size() > 2) return std::nullopt;
    const auto used = v.find("used");
    const auto limit = v.find("limit");
    if (used == v.end() || limit == v.end() || !is_int64(*used) || !is_int64(*limit))
        return std::nullopt;
    return QuotaLimit{used->get<std::int64_t>(), limit->get<std::int64_t>()};
}

bool read_optional_members(ModelListing& out, const json* effort, const json* quota,
                           const json* names, const json* contexts) {
    if (effort != nullptr) {
        if (!effort->is_object()) return false;
        for (const auto& [id, levels] : effort->items()) {
            if (!levels.is_array()) return false;
            std::vector<std::string> list;
            for (const auto& l : levels) {
                if (!l.is_string()) return false;
                list.push_back(l.get<std::string>());
            }
            out.effort_levels[id] = std::move(list);
        }
    }
    if (quota != nullptr) {
        if (!quota->is_object()) return false;
        ProviderQuota q;
        for (const auto& [key, value] : quota->items()) {
            auto limit = read_quota_limit(value);
            if (!limit) return false;
            if (key == "requests")
                q.requests = limit;
            else if (key == "tokens")
                q.tokens = limit;
        }
        out.quota = q;
    }
    if (names != nullptr) {
        if (!names->is_object()) return false;
        for (const auto& [id, name] : names->items()) {
            if (!name.is_string()) return false;
            out.display_names[id] = name.get<std::string>();
        }
    }
    if (contexts != nullptr) {
        if (!contexts->is_object()) return false;
        for (const auto& [id, n] : contexts->items()) {
            if (!n.is_number_unsigned() || n.get<std::uint64_t>() > UINT32_MAX) return false;
            out.contexts[id] = static_cast<std::uint32_t>(n.get<std::uint64_t>());
        }
    }
    return true;
}

bool read_head(ModelListing& out, const json& status, const json& models) {
    if (!status.is_string() || !models.is_array()) return false;
    out.status = status.get<std::string>();
    for (const auto& m : models) {
        if (!m.is_string()) return false;
        out.models.push_back(m.get<std::string>());
    }
    return true;
}

ProviderError cancelled() { return ProviderError::make_cancelled(); }

// The body of a GET, or the status word that ends the run, or the cancelled error.
struct Fetched {
    Headers headers;
    std::string body;
};
using FetchResult = std::expected<Fetched, std::variant<std::string, ProviderError>>;

boost::asio::awaitable<FetchResult> fetch(HttpClient& http, std::string url, Headers headers,
                                          common::CancellationToken cancel) {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = std::move(headers);
    auto response = co_await http.send(std::move(request), cancel);
    if (!response) {
        if (response.error().kind == HttpError::Kind::Cancelled || cancel.is_cancelled())
            co_return std::unexpected(cancelled());
        co_return std::unexpected(std::string(status_unreachable));
    }
    if (response->status < 200 || response->status > 299) {
        co_return std::unexpected(std::string(status_for_http(response->status)));
    }
    auto body = co_await http_client::read_all(*response->body, cancel);
    if (!body) {
        if (body.error().kind == ReadError::Kind::Cancelled || cancel.is_cancelled())
            co_return std::unexpected(cancelled());
        co_return std::unexpected(std::string(status_unreachable));
    }
    co_return Fetched{std::move(response->headers), std::move(*body)};
}

Result from_fetch_error(std::variant<std::string, ProviderError> error) {
    if (auto* e = std::get_if<ProviderError>(&error)) return std::unexpected(std::move(*e));
    return ModelListing::of_status(std::get<std::string>(error));
}

// Step 3: the parent's proxy serves the listing.
boost::asio::awaitable<Result> list_from_parent(const ListingEnvironment& env,
                                                const ConnectionOptions& options,
                                                const provider::ChildAgentContext& parent,
                                                common::CancellationToken cancel) {
    std::string route = parent.route;
    if (options.provider && !text::iequals_ascii(*options.provider, parent.provider)) {
        const auto preset = contracts::presets::find_preset_ignoring_case(*options.provider);
        if (!preset) {
            co_return std::unexpected(ProviderError::make_invalid_input(
                "Unknown provider. Choose " + contracts::presets::preset_names() +
                ", or use --base-url for another provider."));
        }
        route = std::string(preset->name);
    }
    Headers headers;
    headers.set("Authorization", "Bearer " + parent.token);
    auto fetched =
        co_await fetch(*env.http, provider::proxy_route_url(parent.proxy_url, route, "models"),
                       std::move(headers), cancel);
    if (!fetched) co_return from_fetch_error(std::move(fetched.error()));
    auto listing = parse_listing(fetched->body);
    if (!listing) co_return ModelListing::of_status(status_no_api);
    co_return std::move(*listing);
}

struct Run {
    const ListingEnvironment& env;
    ModelConnection connection;
    common::CancellationToken cancel;
    bool quota_flag = false;
    bool native_paging = false;
    bool effort_support = false;
    bool reasoning_dialect = false;
    bool chatgpt_plan = false;
    bool capabilities_reported = false;
    bool anthropic = false;
    bool together = false;

    std::vector<std::pair<std::string, std::optional<std::string>>> collected;
    std::set<std::string> seen;
    std::set<std::string> cursors;
    std::map<std::string, std::vector<std::string>> efforts;
    std::map<std::string, std::uint32_t> contexts;
    std::int64_t page = 1;
    std::int64_t received = 0;
    std::optional<std::string> cursor;
    std::optional<ProviderQuota> quota;

    std::string page_url() const {
        const std::string& base = connection.endpoint;
        if (native_paging) {
            std::string url = base.substr(0, base.size() - 26) +
                              "/api/v1/models?page_no=" + std::to_string(page) + "&page_size=100";
            if (boost::urls::parse_absolute_uri(url)) return url;
            return base;
        }
        if (!cursor) return base;
        auto parsed = boost::urls::parse_absolute_uri(base);
        if (!parsed) return base;
        boost::urls::url url(*parsed);
        url.params().append({"after_id", *cursor});
        return std::string(url.buffer());
    }

    // Reads one page; nothing when another page follows, a status word or error otherwise.
    std::optional<std::string> read_page(const json& root) {
        const json* list_root = &root;
        if (native_paging) {
            if (!root.is_object()) return std::string(status_no_api);
            const auto out = root.find("output");
            if (out == root.end() || !out->is_object()) return std::string(status_no_api);
            list_root = &*out;
        }
        const json* list = nullptr;
        if (together && root.is_array()) {
            list = &root;
        } else {
            if (!list_root->is_object()) return std::string(status_no_api);
            const char* key = chatgpt_plan || native_paging ? "models" : "data";
            const auto it = list_root->find(key);
            if (it == list_root->end()) return std::string(status_no_list);
            if (!it->is_array()) return std::string(status_no_api);
            list = &*it;
        }

        std::map<std::string, const json*> catalogue;
        if (!chatgpt_plan && !native_paging && root.is_object()) {
            const auto models = root.find("models");
            if (models != root.end() && models->is_array()) {
                for (const auto& e : *models) {
                    if (!e.is_object()) continue;
                    const auto slug = e.find("slug");
                    if (slug != e.end() && slug->is_string())
                        catalogue.emplace(slug->get<std::string>(), &e);
                }
            }
            if (!catalogue.empty()) capabilities_reported = true;
        }

        const char* id_key = chatgpt_plan ? "slug" : (native_paging ? "model" : "id");
        for (const auto& item : *list) {
            if (!item.is_object()) return std::string(status_no_api);
            if (chatgpt_plan) {
                const auto vis = item.find("visibility");
                if (vis == item.end() || !vis->is_string() || *vis != "list") continue;
            }
            const auto id_it = item.find(id_key);
            if (id_it == item.end() || !id_it->is_string()) return std::string(status_no_api);
            const std::string id = id_it->get<std::string>();
            if (text::is_blank(id) || common::text::has_control(id))
                return std::string(status_no_api);

            const json* entry = catalogue_entry(catalogue, id);
            auto context = context_size(item);
            if (!context && entry != nullptr) context = context_size(*entry);
            if (context) contexts.emplace(id, *context);

            std::optional<std::string> name = chatgpt_plan ? display_name(item) : std::nullopt;
            if (effort_support) {
                auto decided = item_effort_levels(item, entry, reasoning_dialect);
                if (decided.decided || decided.reported) capabilities_reported = true;
                if (decided.levels) efforts.emplace(id, std::move(*decided.levels));
            }
            if (seen.insert(id).second) collected.emplace_back(id, std::move(name));
        }

        if (native_paging) {
            const auto total = list_root->find("total");
            if (total == list_root->end() || !total->is_number_integer())
                return std::string(status_no_api);
            const auto count = static_cast<std::int64_t>(list->size());
            received += count;
            ++page;
            const bool more = received < total->get<std::int64_t>();
            if (more && count == 0) return std::string(status_no_api);
            return more ? std::nullopt : std::optional<std::string>(std::string(status_ok));
        }
        if (anthropic) {
            const auto has_more = root.find("has_more");
            if (has_more == root.end() || *has_more != json(true)) return std::string(status_ok);
            const auto last = root.find("last_id");
            if (last == root.end() || !last->is_string() ||
                last->get_ref<const std::string&>().empty() || list->empty() ||
                !cursors.insert(last->get<std::string>()).second) {
                return std::string(status_no_api);
            }
            cursor = last->get<std::string>();
            return std::nullopt;
        }
        return std::string(status_ok);
    }

    ModelListing assemble() {
        ModelListing out;
        out.status = status_ok;
        for (auto& [id, name] : collected) {
            out.models.push_back(id);
            if (name) out.display_names.emplace(id, std::move(*name));
        }
        out.contexts = std::move(contexts);
        out.quota = quota;
        if (effort_support && !capabilities_reported && !out.models.empty()) {
            for (const auto& id : out.models) out.effort_levels[id] = presets::effort_names(false);
        } else {
            out.effort_levels = std::move(efforts);
        }
        return out;
    }
};

boost::asio::awaitable<Result> list_from_provider(const ListingEnvironment& env,
                                                  const ConnectionOptions& options,
                                                  common::CancellationToken cancel) {
    auto resolved =
        provider::resolve_connection(options, env.env, env.chatgpt_authorizer, true, env.gigachat);
    if (!resolved) {
        if (resolved.error().auth_failure) co_return ModelListing::of_status(status_key_rejected);
        if (resolved.error().invalid_input) co_return std::unexpected(std::move(resolved.error()));
        co_return ModelListing::of_status(status_unreachable);
    }
    Run run{env, std::move(*resolved), cancel};
    const auto& c = run.connection;
    run.chatgpt_plan = c.dialect && c.dialect->chatgpt_plan();
    const std::string kind = run.chatgpt_plan ? std::string("codex") : c.provider_id;
    run.quota_flag = c.provider_id == "openai";
    if (c.provider_id == "alibaba") {
        const auto parsed = boost::urls::parse_absolute_uri(c.endpoint);
        run.native_paging =
            parsed && std::string_view(parsed->path()).ends_with("/compatible-mode/v1/models") &&
            c.endpoint.size() >= 26;
    }
    run.effort_support = c.supports_effort();
    run.reasoning_dialect = c.dialect && c.dialect->reasoning_parameter();
    for (const auto name :
         {"codex", "ollama-cloud", "openrouter", "vercel", "huggingface", "deepinfra"})
        if (text::iequals_ascii(kind, name)) run.capabilities_reported = true;
    run.anthropic = c.provider_id == "anthropic";
    run.together = c.provider_id == "together";

    while (true) {
        const std::string url = run.page_url();
        Headers headers;
        if (c.authorizer) {
            auto authorized =
                co_await c.authorizer->authorize("GET", url, headers, *env.http, cancel);
            if (!authorized) {
                if (authorized.error().cancelled)
                    co_return std::unexpected(std::move(authorized.error()));
                co_return ModelListing::of_status(
                    authorized.error().auth_failure ? status_key_rejected : status_unreachable);
            }
        }
        if (run.anthropic) {
            const auto value = headers.first("Authorization");
            headers.remove("Authorization");
            if (value && value->starts_with("Bearer ")) {
                std::string key = value->substr(7);
                if (auth::valid_header_value(key)) headers.set("x-api-key", std::move(key));
            }
            headers.set("anthropic-version", "2026-10-21");
        }
        auto fetched = co_await fetch(*env.http, url, std::move(headers), cancel);
        if (!fetched) co_return from_fetch_error(std::move(fetched.error()));
        if (run.quota_flag) {
            auto requests = rate_limit(fetched->headers, "requests");
            auto tokens = rate_limit(fetched->headers, "tokens");
            if (requests || tokens) run.quota = ProviderQuota{requests, tokens};
        }
        json root = json::parse(fetched->body, nullptr, false);
        if (root.is_discarded()) co_return ModelListing::of_status(status_no_api);
        const auto outcome = run.read_page(root);
        if (!outcome) continue;
        if (*outcome != status_ok) co_return ModelListing::of_status(*outcome);
        co_return run.assemble();
    }
}

}  // namespace

ModelListing ModelListing::of_status(std::string_view status) {
    ModelListing out;
    out.status = std::string(status);
    return out;
}

boost::asio::awaitable<std::expected<ModelListing, ProviderError>> list_models(
    ListingEnvironment environment, ConnectionOptions options, common::CancellationToken cancel) {
    if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
    if (options.provider) {
        const auto preset = contracts::presets::find_preset_ignoring_case(*options.provider);
        if (preset && !preset->lists_models) co_return ModelListing::of_status(status_no_list);
    }
    if (!options.base_url && !options.api_key_env) {
        if (auto parent = provider::read_parent_agent_env(environment.env)) {
            co_return co_await list_from_parent(environment, options, *parent, cancel);
        }
    }
    co_return co_await list_from_provider(environment, options, cancel);
}

std::string listing_json(const ModelListing& listing) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = listing.status;
    out["models"] = listing.models;
    if (!listing.effort_levels.empty()) {
        nlohmann::ordered_json levels = nlohmann::ordered_json::object();
        for (const auto& [id, list] : listing.effort_levels) levels[id] = list;
        out["effortLevels"] = std::move(levels);
    }
    if (listing.quota && (listing.quota->requests || listing.quota->tokens)) {
        nlohmann::ordered_json quota = nlohmann::ordered_json::object();
        if (listing.quota->requests) quota["requests"] = quota_limit_json(*listing.quota->requests);
        if (listing.quota->tokens) quota["tokens"] = quota_limit_json(*listing.quota->tokens);
        out["quota"] = std::move(quota);
    }
    if (!listing.display_names.empty()) {
        nlohmann::ordered_json names = nlohmann::ordered_json::object();
        for (const auto& [id, name] : listing.display_names) names[id] = name;
        out["displayNames"] = std::move(names);
    }
    if (!listing.contexts.empty()) {
        nlohmann::ordered_json contexts = nlohmann::ordered_json::object();
        for (const auto& [id, n] : listing.contexts) contexts[id] = n;
        out["contexts"] = std::move(contexts);
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ModelListing> parse_listing(std::string_view body) {
    // Repeated keys are refused: track the keys of every open object.
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    const json::parser_callback_t check = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start)
            open.emplace_back();
        else if (event == json::parse_event_t::object_end && !open.empty())
            open.pop_back();
        else if (event == json::parse_event_t::key && !open.empty()) {
            if (!open.back().insert(value.get<std::string>()).second) repeated = true;
        }
        return true;
    };
    json root = json::parse(body.begin(), body.end(), check, false);
    if (root.is_discarded() || repeated) return std::nullopt;

    ModelListing out;
    const auto at = [&](std::string_view key) -> const json* {
        const auto it = root.find(key);
        return it == root.end() ? nullptr : &*it;
    };
    if (root.is_object()) {
        const json* status = at("status");
        const json* models = at("models");
        if (status == nullptr || models == nullptr || !read_head(out, *status, *models))
            return std::nullopt;
        if (!read_optional_members(out, at("effortLevels"), at("quota"), at("displayNames"),
                                   at("contexts")))
            return std::nullopt;
        return out;
    }
    if (root.is_array()) {
        if (root.size() < 2 || root.size() > 6) return std::nullopt;
        if (!read_head(out, root[0], root[1])) return std::nullopt;
        const auto item = [&](std::size_t i) -> const json* {
            return i < root.size() && !root[i].is_null() ? &root[i] : nullptr;
        };
        if (!read_optional_members(out, item(2), item(3), item(4), item(5))) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string_view status_for_http(int code) {
    if (code == 401 || code == 403) return status_key_rejected;
    if (code == 405 || code == 501) return status_no_list;
    if (code == 408 || code == 429 || code == 500 || (code >= 502 && code <= 599))
        return status_unreachable;
    return status_no_api;
}

std::optional<std::int64_t> header_integer(const Headers& headers, std::string_view name) {
    const std::string* found = nullptr;
    for (const auto& [key, value] : headers.entries()) {
        if (!text::iequals_ascii(key, name)) continue;
        if (found != nullptr) return std::nullopt;
        found = &value;
    }
    if (found == nullptr || found->empty()) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : *found)
        if (c < '0' || c > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(found->data(), found->data() + found->size(), n);
    if (ec != std::errc() || end != found->data() + found->size()) return std::nullopt;
    return n;
}

std::optional<QuotaLimit> rate_limit(const Headers& headers, std::string_view kind) {
    const auto limit = header_integer(headers, "x-ratelimit-limit-" + std::string(kind));
    const auto remaining = header_integer(headers, "x-ratelimit-remaining-" + std::string(kind));
    if (!limit || !remaining || *limit < *remaining) return std::nullopt;
    return QuotaLimit{*limit - *remaining, *limit};
}

}  // namespace brelk::providers::model_list
