#pragma once

// The sessions that belong to a pane rather than to the session list: the
// project's Git agent (role "git") and the agent of one flow file.
//
//     pane_session_verbs::install(verbs);   // git-session, git-clear-session,
//                                           // flow-session, flow-clear-session
//
// Each verb finds or makes its session while holding an async lock of its own
// (the project's Git pane, or the flow file), so concurrent calls never leave two
// live sessions of one kind; the hub lock is held only while the catalogue is
// searched.

#include "brelk/tov_host/links/verb_table.hpp"

namespace brelk::host::verbs::pane_session_verbs {

// Fills the git_session, git_clear_session, flow_session and flow_clear_session
// rows; the four share one set of locks.
void install(links::VerbTable& verbs);

}  // namespace brelk::host::verbs::pane_session_verbs
