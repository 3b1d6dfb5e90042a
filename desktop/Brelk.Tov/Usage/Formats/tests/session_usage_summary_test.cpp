/*
 * Builds summaries from hand-made sessions and compares the finished strings, numbers and flags.
 * Session fills the token counters, some tests then set a cost and its flags, and
 * SessionUsageSummary::For turns the session into an optional summary using the given UsageFormat.
 * The cases cover tokens, cost, both or neither, then the value semantics and overflowing
 * counters.
 */
#include "brelk/desktop/session_usage_summary.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace brelk::desktop {
namespace {

using tov::codec::Decimal;

// Leaves the cost and its two flags at their defaults, so a test that needs them sets them on the
// returned session.
tov::SessionView Session(std::int64_t input, std::int64_t output, std::int64_t cached = 0,
                         int hits = 0, int turns = 0) {
    tov::SessionView session;
    session.usage_input_tokens = input;
    session.usage_output_tokens = output;
    session.usage_cached_input_tokens = cached;
    session.usage_cache_hit_turns = hits;
    session.usage_turns = turns;
    return session;
}

TEST(SessionUsageSummary, TokensMakeTheTokenLine) {
    const auto summary =
        SessionUsageSummary::For(Session(10'000, 2'300, 8'000, 3, 5), UsageFormat());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Total, "12.3K");
    EXPECT_EQ(summary->InOut, "In 10K \u00B7 Out 2.3K");
    EXPECT_EQ(summary->Cached, "8K");
    EXPECT_EQ(summary->CacheHits, "3 of 5 turns");
    // The share is taken of the input, 8,000 / 10,000, and not of the 12,300 total.
    EXPECT_DOUBLE_EQ(summary->CacheShare, 0.8);
    EXPECT_EQ(summary->CacheShareLabel, "80%");
    EXPECT_TRUE(summary->HasTokens());
    EXPECT_FALSE(summary->HasCost());
    EXPECT_FALSE(summary->HasCostNote());
    EXPECT_EQ(summary->Caption(), "Session tokens");
    EXPECT_EQ(summary->HelpText(),
              "12.3K \u00B7 In 10K \u00B7 Out 2.3K \u00B7 Cached input: 8K (80%) \u00B7 Cache "
              "hits: 3 of 5 turns");
}

TEST(SessionUsageSummary, NothingWithoutTokensOrCost) {
    EXPECT_FALSE(SessionUsageSummary::For(Session(0, 0), UsageFormat()));
    // -5 and 2 add up to -3, which counts as having no tokens.
    EXPECT_FALSE(SessionUsageSummary::For(Session(-5, 2), UsageFormat()));
}

TEST(SessionUsageSummary, ACostWithoutTokens) {
    auto session = Session(0, 0);
    // A default Decimal is zero, but a cost that is set, even to zero, is enough to produce a
    // summary.
    session.cost = Decimal();
    const auto summary = SessionUsageSummary::For(session, UsageFormat());
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->HasTokens());
    EXPECT_EQ(summary->Cost, "$0.00");
    EXPECT_EQ(summary->Caption(), "Cost");
    EXPECT_EQ(summary->HelpText(), "$0.00");
    EXPECT_EQ(summary->CacheShare, 0);

    // The same session is reused, so the note in brackets is the one change to the help text.
    session.unknown_cost = true;
    const auto partial = SessionUsageSummary::For(session, UsageFormat());
    EXPECT_TRUE(partial->CostPartial);
    EXPECT_EQ(partial->CostNote(), "Excludes turns without a price");
    EXPECT_EQ(partial->HelpText(), "$0.00 (Excludes turns without a price)");
}

TEST(SessionUsageSummary, TheEstimateWinsOverThePartialNote) {
    auto session = Session(1'000, 500, 0, 0, 1);
    session.cost = *Decimal::parse("0.5");
    session.estimated_cost = true;
    // With both flags set the note carries the estimate text alone; the two notes are not joined.
    session.unknown_cost = true;
    const auto summary = SessionUsageSummary::For(session, UsageFormat());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->HasCostNote());
    EXPECT_EQ(summary->CostNote(), "Estimated from OpenRouter prices");
    EXPECT_TRUE(
        summary->HelpText().ends_with(" \u00B7 Cost: $0.50 (Estimated from OpenRouter prices)"))
        << summary->HelpText();
}

TEST(SessionUsageSummary, FlagsWithoutACostMakeNoNote) {
    auto session = Session(100, 0);
    session.estimated_cost = true;
    const auto summary = SessionUsageSummary::For(session, UsageFormat());
    EXPECT_TRUE(summary->CostEstimated);
    // The flag is copied into the summary, yet without a cost there is no amount for a note to
    // qualify.
    EXPECT_FALSE(summary->CostNote());
    EXPECT_FALSE(summary->HelpText().contains("Cost"));
}

TEST(SessionUsageSummary, FiguresFollowTheCulture) {
    UsageCulture german;
    german.DecimalSeparator = ",";
    german.GroupSeparator = ".";
    const auto summary =
        SessionUsageSummary::For(Session(10'000, 2'345, 1'234, 1'000, 1'500), UsageFormat(german));
    // 10,000 + 2,345 = 12,345 tokens, shortened to 12,3K; 1,234 / 10,000 is 12.34 %, shown as
    // 12,3%.
    EXPECT_EQ(summary->Total, "12,3K");
    EXPECT_EQ(summary->CacheShareLabel, "12,3%");
    EXPECT_EQ(summary->CacheHits, "1.000 of 1.500 turns");
}

TEST(SessionUsageSummary, ValueRecord) {
    const auto a = SessionUsageSummary::For(Session(10'000, 2'300, 8'000, 3, 5), UsageFormat());
    const auto b = SessionUsageSummary::For(Session(10'000, 2'300, 8'000, 3, 5), UsageFormat());
    // Differs from the others in one hit turn, which must be enough to make the summaries unequal.
    const auto c = SessionUsageSummary::For(Session(10'000, 2'300, 8'000, 4, 5), UsageFormat());
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // Equal values must hash alike. The hash of c is not compared, since unequal values may
    // collide.
    EXPECT_EQ(std::hash<SessionUsageSummary>{}(*a), std::hash<SessionUsageSummary>{}(*b));
    std::ostringstream text;
    text << *a;
    EXPECT_EQ(text.str(),
              "SessionUsageSummary { Total = 12.3K, InOut = In 10K \u00B7 Out 2.3K, Cached = 8K, "
              "CacheHits = 3 of 5 "
              "turns, CacheShare = 0.8, Cost = null, CostEstimated = false, CostPartial = false }");
}

TEST(SessionUsageSummary, HugeCountersSaturate) {
    // Adding the two counters would overflow a signed 64-bit integer. The total stops at INT64_MAX
    // instead, which is 9,223,372,036.85 billion.
    const auto summary = SessionUsageSummary::For(Session(INT64_MAX, INT64_MAX), UsageFormat());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->Total, "9223372036.85B");
}

}  // namespace
}  // namespace brelk::desktop
