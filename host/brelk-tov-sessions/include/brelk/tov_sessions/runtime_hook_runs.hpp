#pragma once

// The session's side of a post-round hook run: its end, its failure and the
// withdrawal of its agent's question. Each call locks the session and does
// nothing for a deleted session, for another hook generation than the
// session's (a late result of a stopped run), or when no hook run is active;
// it publishes the view after unlocking.
//
//     runtime::end_hook_run(handle, generation, /*cancelled=*/true, {"review", 1, 3});

#include <cstdint>
#include <string>

#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

// Ends the run with a "failed" hook row of `text`; the session becomes idle
// with `finished` pointing at that row (reason "error").
void fail_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, std::string text,
                   const feed_db::HookDetails& detail);

// Ends the run; a cancelled run leaves an empty "cancelled" hook row.
void end_hook_run(const SessionHandle& handle, std::uint32_t hook_generation, bool cancelled,
                  const feed_db::HookDetails& detail);

// Drops the hook agent's question `request_id`, marking its row "withdrawn";
// checks only the generation and the question.
void withdraw_hook_question(const SessionHandle& handle, std::uint32_t hook_generation, std::string_view request_id);

}  // namespace brelk::sessions::runtime
