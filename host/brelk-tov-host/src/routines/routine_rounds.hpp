#pragma once

// Round and turn events of routines. A successful round of a regular session
// (once its post-round hook passed, when one reviews it) fires the project's
// enabled round_completed routines whose model filter matches, with a context
// that describes the round; the end of a turn of an agent routine's own session
// is recorded on that routine.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/routines/automation.hpp"

namespace brelk::host::routines {

inline constexpr std::size_t kRoundReplyLimit = 8'000;  // UTF-16 units, then "…"

// session_id, session_title, working_directory, provider, model, turn_state,
// previous_head, round_row, changed_files and reply.
tov::codec::TextMap round_context(const brelk::sessions::runtime::CompletedRound& round);

void on_round_completed(const std::shared_ptr<AutomationService>& service,
                        const brelk::sessions::runtime::CompletedRound& round);

// The turn's final state goes to the first agent routine (in the store's order)
// whose session it is; "failed" counts as a failure ("Agent turn failed." when the
// session gave no text).
void on_agent_turn_finished(AutomationService& service,
                            const brelk::sessions::runtime::RoundOutcome& event);

// The HEAD reader of the session runtime: the folder's HEAD commit (Git runs on
// the blocking pool), nothing without Git, pool or commit.
boost::asio::awaitable<std::optional<std::string>> read_head(std::shared_ptr<links::GitLink> git,
                                                             common::BlockingPool* blocking,
                                                             std::string folder);

}  // namespace brelk::host::routines
