#pragma once

// The peer-message verbs (msg-*): the sessions a message can reach, reading
// messages, posting to the project channel and sending to one session. A post
// queues a notice for every other session of the project; a send delivers its
// notice to the target's agent at once when it can, wakes the target when asked
// to, or queues the notice.
//
//     verbs.messaging = peer_verbs::handler(databases.peers, notices);
//
// Store calls run on the hub's blocking pool; lookups hold the hub lock only while
// they walk the catalogue, never while a store call, a notice or a wake runs.

#include <memory>
#include <span>
#include <string_view>

#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "sessions/session_notices.hpp"

namespace brelk::host::verbs::peer_verbs {

links::VerbHandler handler(std::shared_ptr<stores::PeerDb> peers, sessions::SessionNotices notices);

// The verbs the handler serves, in its rows' order.
std::span<const std::string_view> verb_names();

}  // namespace brelk::host::verbs::peer_verbs
