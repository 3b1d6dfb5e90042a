#pragma once

// Round and turn events of routines. A successful round of a regular session
// (once its post-round hook passed, when one reviews it) fires the project's
// enabled round_completed routines whose model filter matches, with a context
// that describes the round; the end of a turn of an agent routine's own session
// is recorded on that routine.

#include <cstddef>
#include <memory>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/automation.hpp"

namespace brelk::host::automation {

inline constexpr std::size_t kRoundReplyLimit = 8'000;  // UTF-16 units, then "…"

// session_id, session_title, working_directory, provider, model, turn_state,
// previous_head, round_row, changed_files and reply.
tov::codec::TextMap round_context(const sessions::runtime::CompletedRound& round);

void on_round_completed(const std::shared_ptr<AutomationService>& service,
                        const sessions::runtime::CompletedRound& round);

// The turn's final state goes to the first agent routine (in the store's order)
// whose session it is; "failed" counts as a failure ("Agent turn failed." when the
// session gave no text).
void on_agent_turn_finished(AutomationService& service, const sessions::runtime::RoundOutcome& event);

}  // namespace brelk::host::automation
