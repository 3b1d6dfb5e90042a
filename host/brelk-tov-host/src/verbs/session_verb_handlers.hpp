#pragma once

// The handlers behind session_verbs::install, one family per source file.

#include <memory>
#include <optional>
#include <string>

#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_sessions/feed_db_search.hpp"
#include "verbs/session_verbs.hpp"

namespace brelk::host::verbs::session_verbs {

using Links = std::shared_ptr<const SessionVerbLinks>;

// history (session_history.cpp): the query of a search text (its words, the
// full-text expression when every word has three characters or more and no control).
brelk::sessions::feed_db::SearchQuery history_query(std::string_view text);
boost::asio::awaitable<links::CommandOutcome> history(sessions::SessionHub& hub,
                                                      const tov::TovCommand& command);
// slash-commands and list (session_catalog.cpp)
boost::asio::awaitable<links::CommandOutcome> slash_commands(sessions::SessionHub& hub,
                                                             const tov::TovCommand& command,
                                                             Links links);
boost::asio::awaitable<links::CommandOutcome> list(sessions::SessionHub& hub,
                                                   const tov::TovCommand& command, Links links);

// Why an archived session cannot run again, when its folder was removed with its
// worktree; none for a live session or one whose folder stands. Reads the disk.
std::optional<std::string> removed_worktree_reason(const tov::SessionView& view);

// True when nothing works on the session now: not deleted, no archive transfer,
// no agent link, not busy. Expects the session to be locked.
bool is_quiet(const brelk::sessions::runtime::Session& session);

}  // namespace brelk::host::verbs::session_verbs
