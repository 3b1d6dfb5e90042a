#pragma once

// The texts of a session's usage caption: its token total, input and output,
// cached input with its share, cache-hit turns and cost with a note on how it
// was priced. The session tab makes one from every snapshot it applies and
// hides the caption when there is none.
//
//     auto summary = SessionUsageSummary::For(session, format);
//     summary->Caption();    // "Session tokens"
//     summary->HelpText();   // "12.3K · In 10K · Out 2.3K · Cached input: 8K (80%) · Cache hits: 3
//     of 5 turns"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "brelk/desktop/usage_format.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::desktop {

struct SessionUsageSummary {
    std::optional<std::string> Total;      // input plus output tokens
    std::optional<std::string> InOut;      // "In 10K · Out 2.3K"
    std::optional<std::string> Cached;     // cached input tokens
    std::optional<std::string> CacheHits;  // "3 of 5 turns"
    double CacheShare = 0;                 // cached share of input, 0 to 1
    std::string CacheShareLabel =
        "0%";                         // CacheShare as a percentage, in the culture it was made in
    std::optional<std::string> Cost;  // formatted cost
    bool CostEstimated = false;       // estimated from a price list
    bool CostPartial = false;         // some turns had no price

    // The summary of a session's counters; none without tokens and cost.
    static std::optional<SessionUsageSummary> For(const tov::SessionView& session,
                                                  const UsageFormat& format);

    bool HasTokens() const noexcept { return Total.has_value(); }
    bool HasCost() const noexcept { return Cost.has_value(); }
    bool HasCostNote() const noexcept { return CostNote().has_value(); }
    // "Session tokens" with tokens, else "Cost".
    std::string Caption() const;
    // How the cost was priced; the estimate wins over the partial note.
    std::optional<std::string> CostNote() const;
    // The caption's tooltip: the token line, then the cost with its note.
    std::string HelpText() const;

    friend bool operator==(const SessionUsageSummary&, const SessionUsageSummary&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SessionUsageSummary& summary);
};

}  // namespace brelk::desktop

template <>
struct std::hash<brelk::desktop::SessionUsageSummary> {
    std::size_t operator()(const brelk::desktop::SessionUsageSummary& summary) const noexcept;
};
