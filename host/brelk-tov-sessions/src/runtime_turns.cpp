// A session's turns: failures, notices and the host-restart notice.
#include "brelk/tov_sessions/runtime_turns.hpp"

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::sessions::runtime {

std::optional<SessionErrorReport> set_session_error(Session& session, std::string text, bool connection_failure) {
    if (session.view.error != text) session.add_feed_row("end", text, "error");
    session.view.error = std::move(text);
    std::optional<tov::PendingMessage> retry;
    if (!session.view.pending.empty()) retry = session.view.pending.front();
    return session.record_failed_round(std::move(retry), connection_failure);
}

tov::PendingMessage host_restart_notice() {
    tov::PendingMessage notice;
    notice.key = platform::new_uuid_hex();
    notice.text = kHostRestartText;
    notice.is_continuation = true;
    return notice;
}

bool agent_holds_message(const Session& session, std::string_view key) {
    const tov::SessionView& view = session.view;
    return session.interrupted_turn_key == key && session.last_agent_message_id && view.agent_id &&
           *session.last_agent_message_id == tov::local::join_colon(*view.agent_id, key);
}

boost::asio::awaitable<bool> send_notice(SessionHandle handle, std::string text, bool wake_if_idle) {
    if (common::text::is_blank(text)) co_return false;
    std::shared_ptr<acp::Connection> connection;
    std::string agent_id;
    {
        const auto session = handle.lock();
        const tov::SessionView& view = session->view;
        if (session->deleted || view.archived || !session->connection || session->connection->is_closed() ||
            !view.agent_id)
            co_return false;
        connection = session->connection;
        agent_id = *view.agent_id;
    }
    acp::Json params{{"sessionId", std::move(agent_id)}, {"text", std::move(text)}, {"wakeIfIdle", wake_if_idle}};
    std::string method = "session/notice";
    const auto written = co_await connection->notify(std::move(method), std::move(params));
    co_return written.has_value();
}

}  // namespace brelk::sessions::runtime
