// Capabilities of one model list item, and the effort choice of a running connection.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/providers/model_list.hpp"

namespace brelk::providers::model_list {

namespace {

namespace text = common::text;
using nlohmann::json;

constexpr std::string_view kStandard[] = {"none", "minimal", "low", "medium",
                                          "high", "xhigh",   "max"};

std::size_t rank_of(std::string_view level) {
    const std::string lower = text::ascii_lower(level);
    for (std::size_t i = 0; i < std::size(kStandard); ++i)
        if (kStandard[i] == lower) return i;
    return std::size(kStandard);
}

bool letters_and_digits(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::vector<std::string> level_list(const std::vector<std::string>& candidates) {
    std::vector<std::string> kept;
    for (const auto& c : candidates) {
        if (!letters_and_digits(c)) continue;
        const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
            return text::iequals_ascii(k, c);
        });
        if (!repeat) kept.push_back(c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return rank_of(a) < rank_of(b);
    });
    return kept;
}

std::vector<std::string> standard_levels(bool mandatory) {
    std::vector<std::string> out;
    for (const auto level : kStandard)
        if (!(mandatory && level == "none")) out.emplace_back(level);
    return out;
}

using common::json::member;

}  // namespace

std::optional<std::uint32_t> context_size(const json& model) {
    const auto take = [](const json* v) -> std::optional<std::uint32_t> {
        if (v == nullptr) return std::nullopt;
        if (v->is_number_unsigned()) {
            const auto n = v->get<std::uint64_t>();
            if (n >= 1 && n <= 2147483647ULL) return static_cast<std::uint32_t>(n);
        } else if (v->is_number_integer()) {
            const auto n = v->get<std::int64_t>();
            if (n >= 1 && n <= 2147483647LL) return static_cast<std::uint32_t>(n);
        }
        return std::nullopt;
    };
    for (const auto key : {"context_length", "context_window", "max_model_len",
                           "max_context_length", "input_token_limit"}) {
        if (auto n = take(member(model, key))) return n;
    }
    if (const json* top = member(model, "top_provider"))
        return take(member(*top, "context_length"));
    return std::nullopt;
}

const json* catalogue_entry(const std::map<std::string, const json*>& catalogue,
                            std::string_view identifier) {
    const auto it = catalogue.find(std::string(identifier));
    return it == catalogue.end() ? nullptr : it->second;
}

std::optional<std::string> display_name(const json& model) {
    const json* name = member(model, "display_name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const auto& s = name->get_ref<const std::string&>();
    if (text::is_blank(s) || common::text::has_control(s)) return std::nullopt;
    return s;
}

bool array_has(const json& array, std::string_view value) {
    if (!array.is_array()) return false;
    return std::any_of(array.begin(), array.end(), [&](const json& e) {
        return e.is_string() && text::iequals_ascii(e.get_ref<const std::string&>(), value);
    });
}

std::optional<std::vector<std::string>> effort_strings(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<std::string> candidates;
    for (const auto& e : array)
        if (e.is_string()) candidates.push_back(e.get<std::string>());
    auto levels = level_list(candidates);
    if (levels.empty()) return std::nullopt;
    return levels;
}

ReasoningLevels reasoning_levels(const json& model) {
    const json* list = member(model, "supported_reasoning_levels");
    if (list == nullptr || !list->is_array()) return {};
    std::vector<std::string> candidates;
    for (const auto& e : *list) {
        if (e.is_string()) {
            candidates.push_back(e.get<std::string>());
        } else if (const json* effort = member(e, "effort");
                   effort != nullptr && effort->is_string()) {
            candidates.push_back(effort->get<std::string>());
        }
    }
    auto levels = level_list(candidates);
    if (levels.empty()) return {ReasoningLevels::Kind::NoValidLevel, {}};
    return {ReasoningLevels::Kind::Levels, std::move(levels)};
}

ItemEfforts item_effort_levels(const json& model, const json* entry,
                               bool reasoning_parameter_dialect) {
    ItemEfforts out;
    const auto decide = [&](std::optional<std::vector<std::string>> levels) {
        out.decided = true;
        out.levels = std::move(levels);
        return out;
    };

    // 1. Level lists of the item, then of its catalogue entry.
    const auto own = reasoning_levels(model);
    if (own.kind == ReasoningLevels::Kind::Levels) return decide(own.levels);
    const auto from_entry = entry != nullptr ? reasoning_levels(*entry)
                                             : ReasoningLevels{ReasoningLevels::Kind::Absent, {}};
    if (own.kind == ReasoningLevels::Kind::NoValidLevel) {
        if (from_entry.kind == ReasoningLevels::Kind::Levels) return decide(from_entry.levels);
        return decide(std::nullopt);
    }
    if (from_entry.kind == ReasoningLevels::Kind::Levels) return decide(from_entry.levels);
    if (from_entry.kind == ReasoningLevels::Kind::NoValidLevel) return decide(std::nullopt);

    // 2. A "reasoning" object.
    bool mandatory = false;
    bool reasoning_object = false;
    if (const json* reasoning = member(model, "reasoning");
        reasoning != nullptr && reasoning->is_object()) {
        reasoning_object = true;
        out.reported = true;
        const json* m = member(*reasoning, "mandatory");
        mandatory = m != nullptr && m->is_boolean() && m->get<bool>();
        if (const json* efforts = member(*reasoning, "supported_efforts")) {
            if (efforts->is_null()) return decide(standard_levels(mandatory));
            if (efforts->is_array()) return decide(effort_strings(*efforts));
        }
    }

    // 3. "reasoning_options".
    if (const json* options = member(model, "reasoning_options");
        options != nullptr && options->is_array()) {
        for (const auto& e : *options) {
            const json* type = member(e, "type");
            const json* values = member(e, "values");
            if (type != nullptr && type->is_string() &&
                text::iequals_ascii(type->get_ref<const std::string&>(), "effort") &&
                values != nullptr && values->is_array()) {
                return decide(effort_strings(*values));
            }
        }
        return decide(std::nullopt);
    }

    // 4. "capabilities"."reasoning_effort".
    if (const json* caps = member(model, "capabilities"); caps != nullptr && caps->is_object()) {
        if (const json* re = member(*caps, "reasoning_effort"); re != nullptr && re->is_array())
            return decide(effort_strings(*re));
    }

    // 5. "supported_parameters".
    if (const json* params = member(model, "supported_parameters");
        params != nullptr && params->is_array()) {
        if (array_has(*params, "reasoning_effort")) return decide(standard_levels(mandatory));
        out.reported = true;
        if (reasoning_parameter_dialect && array_has(*params, "reasoning"))
            return decide(standard_levels(mandatory));
    }

    // 6. "providers"[]."supported_parameters".
    if (const json* providers = member(model, "providers");
        providers != nullptr && providers->is_array()) {
        for (const auto& p : *providers) {
            const json* params = member(p, "supported_parameters");
            if (params == nullptr || !params->is_array()) continue;
            out.reported = true;
            if (array_has(*params, "reasoning_effort")) return decide(standard_levels(mandatory));
        }
    }

    // 7. "metadata"."tags".
    if (const json* meta = member(model, "metadata"); meta != nullptr && meta->is_object()) {
        if (const json* tags = member(*meta, "tags"); tags != nullptr && tags->is_array()) {
            if (array_has(*tags, "reasoning_effort")) return decide(standard_levels(mandatory));
            if (array_has(*tags, "reasoning")) out.reported = true;
        }
    }

    // 8. The reasoning-parameter dialect with a "reasoning" object.
    if (reasoning_parameter_dialect && reasoning_object) return decide(standard_levels(mandatory));
    return out;
}

std::optional<std::string> EffortCell::get() const {
    const std::lock_guard lock(mutex_);
    return effort_;
}

void EffortCell::set(std::optional<std::string> effort) {
    const std::lock_guard lock(mutex_);
    effort_ = std::move(effort);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, ProviderError>> allowed_efforts(
    const EffortLoader& loader, AllowedEffortsCache& cache, common::CancellationToken cancel) {
    auto permit = co_await cache.gate.acquire(cancel);
    if (!permit) co_return std::unexpected(ProviderError::make_cancelled());
    if (!cache.levels) cache.levels = co_await loader(cancel);
    co_return *cache.levels;
}

boost::asio::awaitable<std::expected<bool, ProviderError>> select_effort(
    std::string name, EffortCell& effort, const EffortLoader& loader, AllowedEffortsCache& cache,
    common::CancellationToken cancel) {
    if (text::iequals_ascii(name, "default")) {
        effort.set(std::nullopt);
        co_return true;
    }
    auto allowed = co_await allowed_efforts(loader, cache, cancel);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    for (const auto& level : *allowed) {
        if (text::iequals_ascii(level, name)) {
            effort.set(level);
            co_return true;
        }
    }
    co_return false;
}

}  // namespace brelk::providers::model_list
