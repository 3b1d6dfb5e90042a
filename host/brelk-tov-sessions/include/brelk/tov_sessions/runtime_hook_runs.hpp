#pragma once

// The session's side of a post-round hook run: its end, its failure and the
// withdrawal of its agent's question. Each call locks the session and does
// nothing for a deleted session, for another hook generation than the
// session's (a late result of a stopped run), or when no hook run is active;
// it publishes the view after unlocking.
//
//     runtime::end_hook_run(handle, generation, /*cancelled=*/true, {"review", 1, 3});

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

// Ends the run with a "failed" hook row of `text`; the session becomes idle
// with `finished` pointing at that row (reason "error").
void fail_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, std::string text,
                   const feed_db::HookDetails& detail);

// Ends the run; a cancelled run leaves an empty "cancelled" hook row.
void end_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, bool cancelled,
                  const feed_db::HookDetails& detail);

// Ends the run as passed: the open question withdrawn, a "pass" hook row of
// `text`, the session idle with `finished` pointing at that row (reason
// "end_turn"). False when the session was left alone.
bool pass_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, std::string text,
                   const feed_db::HookDetails& detail);

// Ends the run by queueing its feedback: only while the session is not archived
// and has nothing queued, the open question is withdrawn, the session goes idle
// without a `finished` record and `message` is queued. False when nothing was
// queued. The caller holds the command lock and starts the turn. Feedback of the hook's last
// iteration (`last` given) is preceded by an empty "limit" hook row: the hook gives up after it.
bool queue_hook_feedback(const SessionHandle& handle, std::uint32_t hook_generation,
                         tov::PendingMessage message,
                         const std::optional<feed_db::HookDetails>& last = std::nullopt);

// Shows the hook agent's permission question on the session while the run is
// current and the session is "running_hook": a "permission" row (command,
// folder and detail on three lines), the question with `respond` as the hook
// question, state "requires_action". Gives the question with its row, or
// nothing when the question cannot be shown.
std::optional<tov::Permission> ask_hook_question(const SessionHandle& handle,
                                                 std::uint32_t hook_generation,
                                                 tov::Permission question, std::string_view detail,
                                                 HookResponder respond);

// Drops the hook agent's question `request_id`, marking its row "withdrawn";
// checks only the generation and the question.
void withdraw_hook_question(const SessionHandle& handle, std::uint32_t hook_generation,
                            std::string_view request_id);

}  // namespace brelk::sessions::runtime
