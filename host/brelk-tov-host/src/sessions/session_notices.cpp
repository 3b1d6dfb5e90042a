#include "sessions/session_notices.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"

namespace brelk::host::sessions {

SessionNotices SessionNotices::to_agents() {
    return {.send = [](links::SessionHandle session, std::string text,
                       bool wake_if_idle) -> boost::asio::awaitable<bool> {
        brelk::sessions::runtime::SessionHandle state = session->state();
        auto sending =
            brelk::sessions::runtime::send_notice(std::move(state), std::move(text), wake_if_idle);
        co_return co_await std::move(sending);
    }};
}

boost::asio::awaitable<bool> SessionNotices::deliver(const links::SessionHandle& session,
                                                     const std::string& text,
                                                     bool wake_if_idle) const {
    if (!send || !session || common::text::is_blank(text)) co_return false;
    auto sending = send(session, text, wake_if_idle);
    co_return co_await std::move(sending);
}

}  // namespace brelk::host::sessions
