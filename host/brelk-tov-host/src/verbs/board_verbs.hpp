#pragma once

// The shared board's verbs (board-*): write, read, grep, unfold and retract the
// entries that the sessions of a project and the user leave for each other. A new
// entry is announced to the project's other running sessions, one after another.
//
//     verbs.board = board_verbs::handler(databases.board, notices);
//
// Store calls run on the hub's blocking pool; no lock is held while notices go out.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "sessions/session_notices.hpp"

namespace brelk::host::verbs::board_verbs {

links::VerbHandler handler(std::shared_ptr<stores::BoardDb> board,
                           sessions::SessionNotices notices);

// The verbs the handler serves, in its rows' order.
std::span<const std::string_view> verb_names();

// "[Shared Board #<id> · <kind> · <author>( (<model>))]: <summary>" and, for an entry
// with a detail, the hint to unfold it.
std::string entry_notice(const tov::BoardEntry& entry);

}  // namespace brelk::host::verbs::board_verbs
