/*
 * Runs RoundStatus::Label over a table of stop reasons and checks the English label each one
 * gives, including an absent reason.
 */
#include "brelk/desktop/round_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelk::desktop {
namespace {

TEST(DesktopRoundStatus, EachStopReasonGivesItsEnglishLabel) {
    // Matching is exact: the wrong case, a trailing space or an unlisted word such as refusal
    // gives Unknown status, just as an absent or empty reason does.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"end_turn", "Reply received"},
        {"max_turn_requests", "Turn limit reached"},
        {"max_tokens", "Context limit reached"},
        {"cancelled", "Cancelled"},
        {"error", "Error"},
        {"permission", "Permission required"},
        {"flow_paused", "Paused on breakpoint"},
        {"flow_failed", "Flow failed"},
        {"flow_finished", "Flow finished"},
        {std::nullopt, "Unknown status"},
        {"", "Unknown status"},
        {"MAX_TOKENS", "Unknown status"},
        {"End_turn", "Unknown status"},
        {"end_turn ", "Unknown status"},
        {"refusal", "Unknown status"},
    };
    for (const auto& [reason, label] : cases) {
        // The fallback (none) only names the absent reason in a failure message.
        EXPECT_EQ(RoundStatus::Label(reason), label) << reason.value_or("(none)");
    }
}

}  // namespace
}  // namespace brelk::desktop
