#pragma once

// Notices the hub's verbs hand to the agents of running sessions: a "session/notice"
// with the session's agent session id, the text and whether to wake an idle agent.
//
//     SessionNotices notices{.send = [](SessionHandle s, std::string text, bool wake) ->
//     awaitable<bool> {...}}; const bool taken = co_await notices.deliver(session, text, false);

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "brelk/tov_host/links/session_runtime.hpp"

namespace brelk::host::sessions {

struct SessionNotices {
    // True when the session's agent took the notice: the text is not blank and the
    // session has a live agent link that is not closing and knows its agent session.
    using Send = std::function<boost::asio::awaitable<bool>(links::SessionHandle, std::string text,
                                                            bool wake_if_idle)>;
    Send send;  // empty: no agent takes notices

    // Notices written into the sessions' running agents.
    static SessionNotices to_agents();

    // The caller keeps `session` and `text` alive until the delivery completes.
    boost::asio::awaitable<bool> deliver(const links::SessionHandle& session,
                                         const std::string& text, bool wake_if_idle) const;
};

}  // namespace brelk::host::sessions
