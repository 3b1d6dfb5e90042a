/*
 * Condenses the token and cost figures of one session into ready-made texts, and joins them into a
 * caption, a cost note and a help text. For does the formatting once and returns nothing when
 * there is neither a token nor a cost to show. The other methods only combine the stored texts
 * with interface labels, so they need no UsageFormat. Token texts are filled in together, while
 * the cost stands on its own.
 */
#include "brelk/desktop/session_usage_summary.hpp"

#include <functional>
#include <limits>
#include <ostream>

#include "brelk/desktop/tov_text.hpp"
#include "table_text.hpp"

namespace brelk::desktop {
namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

std::string Text(std::string_view text) { return std::string(text); }

}  // namespace

std::optional<SessionUsageSummary> SessionUsageSummary::For(const tov::SessionView& session,
                                                            const UsageFormat& format) {
    std::int64_t tokens = 0;
    // An overflowing sum is held at the limit of the type. Two numbers overflow only when they
    // share a sign, so the sign of the input count alone tells which limit applies.
    if (__builtin_add_overflow(session.usage_input_tokens, session.usage_output_tokens, &tokens)) {
        tokens = session.usage_input_tokens > 0 ? std::numeric_limits<std::int64_t>::max()
                                                : std::numeric_limits<std::int64_t>::min();
    }
    std::optional<std::string> cost;
    // The count of 1 marks the amount as priced, as a count of 0 would give a dash. A cost of zero
    // therefore reads "$0.00".
    if (session.cost) cost = format.Cost(*session.cost, 1);
    // A cost of zero still counts as something to show; only a missing one leads to no summary
    // here.
    if (tokens <= 0 && !cost) return std::nullopt;

    SessionUsageSummary summary;
    summary.Cost = std::move(cost);
    summary.CostEstimated = session.estimated_cost;
    summary.CostPartial = session.unknown_cost;
    if (tokens > 0) {
        summary.Total = format.Tokens(tokens);
        // The formatted temporaries live until the end of this statement, which is long enough
        // because Fill copies them into its result.
        summary.InOut = table_text::Fill(TovText::Get(tov_keys::UsageInOutDetail),
                                         {format.Tokens(session.usage_input_tokens),
                                          format.Tokens(session.usage_output_tokens)});
        summary.Cached = format.Tokens(session.usage_cached_input_tokens);
        summary.CacheShare = UsageFormat::CacheTokenShare(session.usage_cached_input_tokens,
                                                          session.usage_input_tokens);
        summary.CacheHits = table_text::Fill(
            TovText::Get(tov_keys::UsageTurnsRatio),
            {format.Count(session.usage_cache_hit_turns), format.Count(session.usage_turns)});
    }
    // Set outside the token branch, so the label also has a text when the session has only a cost.
    summary.CacheShareLabel = format.Percent(summary.CacheShare);
    return summary;
}

std::string SessionUsageSummary::Caption() const {
    return Text(HasTokens() ? TovText::Get(tov_keys::SessionTokens)
                            : TovText::Get(tov_keys::UsageCost));
}

std::optional<std::string> SessionUsageSummary::CostNote() const {
    if (!Cost) return std::nullopt;
    // An estimated cost takes precedence: when both flags are set, the partial note is not shown.
    if (CostEstimated) return Text(TovText::Get(tov_keys::UsageCostEstimated));
    if (CostPartial) return Text(TovText::Get(tov_keys::UsageCostPartial));
    return std::nullopt;
}

std::string SessionUsageSummary::HelpText() const {
    std::string tokens;
    if (HasTokens()) {
        // Total is read without a check, so HasTokens() may be true only while it is set.
        tokens = *Total;
        tokens.append(kSeparator).append(InOut.value_or(""));
        tokens.append(kSeparator).append(TovText::Get(tov_keys::UsageCachedInput)).append(": ");
        tokens.append(Cached.value_or("")).append(" (").append(CacheShareLabel).append(")");
        tokens.append(kSeparator).append(TovText::Get(tov_keys::UsageColCacheHits)).append(": ");
        tokens.append(CacheHits.value_or(""));
    }
    if (!Cost) return tokens;
    std::string cost = *Cost;
    if (const auto note = CostNote()) cost.append(" (").append(*note).append(")");
    // A cost without tokens carries no label here, since Caption() already names it as the cost.
    if (!HasTokens()) return cost;
    return tokens.append(kSeparator)
        .append(TovText::Get(tov_keys::UsageCost))
        .append(": ")
        .append(cost);
}

std::ostream& operator<<(std::ostream& out, const SessionUsageSummary& summary) {
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? *text : std::string("null");
    };
    return out << "SessionUsageSummary { Total = " << optional(summary.Total)
               << ", InOut = " << optional(summary.InOut)
               << ", Cached = " << optional(summary.Cached)
               << ", CacheHits = " << optional(summary.CacheHits)
               << ", CacheShare = " << summary.CacheShare << ", Cost = " << optional(summary.Cost)
               << ", CostEstimated = " << std::boolalpha << summary.CostEstimated
               << ", CostPartial = " << summary.CostPartial << " }";
}

}  // namespace brelk::desktop

// Equal summaries must give equal hashes, so a field that equality ignores must not be mixed in.
// Each step also depends on the seed so far, which makes the order of the fields count: the same
// text in Total and in Cached generally leads to different results.
std::size_t std::hash<brelk::desktop::SessionUsageSummary>::operator()(
    const brelk::desktop::SessionUsageSummary& summary) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    const std::hash<std::optional<std::string>> text;
    mix(text(summary.Total));
    mix(text(summary.InOut));
    mix(text(summary.Cached));
    mix(text(summary.CacheHits));
    mix(std::hash<double>{}(summary.CacheShare));
    mix(text(summary.Cost));
    mix(std::hash<bool>{}(summary.CostEstimated));
    mix(std::hash<bool>{}(summary.CostPartial));
    return seed;
}
