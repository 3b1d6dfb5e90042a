/*
 * Passes a notice to a session through the send callback and returns its answer.
 */
#include "brelk/tov_host/session_notices.hpp"

#include "brelk/common/text.hpp"

namespace brelk::host {

boost::asio::awaitable<bool> SessionNotices::deliver(const SessionHandle& session, const std::string& text,
                                                      bool wake_if_idle) const {
    // Without a callback, session or visible text, nothing is sent.
    if (!send || !session || common::text::is_blank(text)) co_return false;
    auto sending = send(session, text, wake_if_idle);
    co_return co_await std::move(sending);
}

}  // namespace brelk::host
