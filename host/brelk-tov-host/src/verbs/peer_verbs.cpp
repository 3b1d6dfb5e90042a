#include "verbs/peer_verbs.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/hub_blocking.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs::peer_verbs {

namespace asio = boost::asio;
using common::text::is_blank;
using common::text::trim;

namespace {

constexpr std::int32_t kDefaultReadLimit = 100;
constexpr std::int32_t kMaxReadLimit = 500;

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::nullopt;
    return std::string(trim(*text));
}

bool later_activity(const sessions::SessionSummary& a, const sessions::SessionSummary& b) {
    if (!a.last_activity_utc) return false;
    if (!b.last_activity_utc) return true;
    return *a.last_activity_utc > *b.last_activity_utc;
}

links::CommandOutcome peers(sessions::SessionHub& hub, const tov::TovCommand& command) {
    std::vector<sessions::SessionSummary> sessions;
    hub.with_state([&](const sessions::HubState& state) {
        auto cursor = sessions::walk(state);
        while (auto summary = sessions::next_session_summary(cursor, command.project)) {
            sessions.push_back(std::move(*summary));
        }
    });
    // Running sessions first, then the latest activity first.
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        if (a.running != b.running) return a.running;
        return later_activity(a, b);
    });
    std::vector<tov::PeerSessionInfo> infos;
    infos.reserve(sessions.size());
    for (auto& s : sessions) {
        infos.push_back({std::move(s.id), std::move(s.title), std::move(s.state), std::move(s.role),
                         std::move(s.current_task)});
    }
    tov::CommandReply reply;
    reply.peers = std::move(infos);
    return reply;
}

asio::awaitable<links::CommandOutcome> read(sessions::SessionHub& hub, stores::PeerDb& store,
                                            const tov::TovCommand& command) {
    tov::PeerMessageQuery query;
    if (command.peer_message_query) {
        query = *command.peer_message_query;
    } else {
        query.session_id = command.session;
        query.limit = command.limit;
    }
    const auto session = trimmed(query.session_id);
    const std::int32_t limit =
        query.limit <= 0 ? kDefaultReadLimit : std::min(query.limit, kMaxReadLimit);
    auto messages = co_await sessions::run_on_hub_pool(hub, [&] {
        return store.query_messages(command.project, session, query.after_id, query.direct_only,
                                    limit);
    });
    if (!messages) co_return std::unexpected(messages.error());
    tov::CommandReply reply;
    reply.peer_messages = std::move(*messages);
    co_return reply;
}

// The request of a post or a send: the payload, or the command's text as the body.
tov::PeerMessageRequest message_request(const tov::TovCommand& command) {
    if (command.peer_message) return *command.peer_message;
    tov::PeerMessageRequest request;
    request.body = command.text.value_or(std::string());
    return request;
}

// The sender: the request's, else the command's session, else the user; its title
// looked up unless the request gives one.
void fill_sender(sessions::SessionHub& hub, const tov::TovCommand& command,
                 tov::PeerMessageRequest& request) {
    if (auto from = trimmed(request.from_session_id)) {
        request.from_session_id = std::move(from);
    } else if (command.session) {
        request.from_session_id = command.session;
    } else {
        request.from_session_id = "user";
    }
    if (!request.from_title) {
        request.from_title = sessions::author_title(hub, command.project, request.from_session_id);
    }
}

asio::awaitable<Result<tov::PeerMessage>> store_message(sessions::SessionHub& hub,
                                                        stores::PeerDb& store,
                                                        const std::string& project,
                                                        const tov::PeerMessageRequest& request) {
    co_return co_await sessions::run_on_hub_pool(
        hub, [&] { return store.post_message(project, request); });
}

tov::CommandReply message_reply(tov::PeerMessage message) {
    tov::CommandReply reply;
    reply.id = std::to_string(message.id);
    reply.peer_message = std::move(message);
    return reply;
}

asio::awaitable<links::CommandOutcome> post(sessions::SessionHub& hub, stores::PeerDb& store,
                                            const tov::TovCommand& command) {
    tov::PeerMessageRequest request = message_request(command);
    fill_sender(hub, command, request);
    request.to_session_id.reset();
    request.to_title.reset();
    auto message = co_await store_message(hub, store, command.project, request);
    if (!message) co_return std::unexpected(message.error());
    const std::string label = trimmed(message->from_title).value_or(message->from_session_id);
    const std::string text = "[Project Channel #" + std::to_string(message->id) + " \u00b7 " +
                             label + "]: " + message->body;
    std::vector<links::SessionHandle> recipients;
    hub.with_state([&](const sessions::HubState& state) {
        auto cursor = sessions::walk(state);
        while (auto session = sessions::next_other_project_session(cursor, command.project,
                                                                   message->from_session_id)) {
            recipients.push_back(std::move(session));
        }
    });
    for (const links::SessionHandle& session : recipients) {
        stores::peer_db::queue_notice(hub.peers(), session->view().id, text);
    }
    co_return message_reply(std::move(*message));
}

// The target of a send: the live session with exactly that id, else the only live
// session whose id starts with the text or whose title equals it.
Result<links::SessionHandle> find_target(sessions::SessionHub& hub, const std::string& project,
                                         const std::string& target) {
    const std::string prefix = common::text::ascii_lower(target);
    return hub.with_state([&](const sessions::HubState& state) -> Result<links::SessionHandle> {
        if (links::SessionHandle exact = sessions::find_peer_session(state, target, project))
            return exact;
        std::vector<links::SessionHandle> matches;
        auto cursor = sessions::walk(state);
        while (auto session = sessions::next_session_matching(cursor, project, prefix)) {
            matches.push_back(std::move(session));
        }
        if (matches.empty()) {
            return fail(ErrorKind::NotFound,
                        "Peer session '" + target + "' was not found in this project.");
        }
        if (matches.size() > 1) {
            return fail(
                ErrorKind::Conflict,
                "Target '" + target + "' matched multiple sessions; specify a fuller session ID.");
        }
        return matches.front();
    });
}

// Delivers the notice of a direct message: to a running target's agent at once;
// else, when asked, by waking the target with the notice as a system instruction
// (true when the session queued it); else to its agent if it takes notices while
// idle; else into the target's queue of the peer registry (false).
asio::awaitable<bool> deliver(sessions::SessionHub& hub, const sessions::SessionNotices& notices,
                              const tov::TovCommand& command, bool wake,
                              const links::SessionHandle& target, const tov::SessionView& view,
                              const std::string& text) {
    if (view.state == tov::session_state::running) {
        if (co_await notices.deliver(target, text, false)) co_return true;
    }
    if (wake) {
        tov::TovCommand instruction = tov::TovCommand::empty();
        instruction.project = command.project;
        instruction.action = "send";
        instruction.session = view.id;
        instruction.key = tov::local::new_id();
        instruction.text = text;
        instruction.system_instruction = true;
        auto outcome =
            co_await target->execute_command(std::move(instruction), links::CommandLockWait::wait);
        co_return outcome && outcome->accepted;
    }
    if (co_await notices.deliver(target, text, false)) co_return true;
    stores::peer_db::queue_notice(hub.peers(), view.id, text);
    co_return false;
}

asio::awaitable<links::CommandOutcome> send(sessions::SessionHub& hub, stores::PeerDb& store,
                                            const sessions::SessionNotices& notices,
                                            const tov::TovCommand& command) {
    tov::PeerMessageRequest request = message_request(command);
    auto target_text = trimmed(request.to_session_id);
    if (!target_text) target_text = trimmed(command.key);
    if (!target_text) co_return fail(ErrorKind::Input, "Target session ID is required.");
    auto target = find_target(hub, command.project, *target_text);
    if (!target) co_return std::unexpected(target.error());
    const tov::SessionView view = (*target)->view();
    fill_sender(hub, command, request);
    request.to_session_id = view.id;
    request.to_title = view.title;
    auto message = co_await store_message(hub, store, command.project, request);
    if (!message) co_return std::unexpected(message.error());
    const auto title = trimmed(message->from_title);
    const std::string label =
        title ? *title + " (" + message->from_session_id + ")" : message->from_session_id;
    const std::string text = "[Direct Message #" + std::to_string(message->id) + " from " + label +
                             "]: " + message->body;
    const bool wake = request.wake_if_idle || command.wake_if_idle;
    const bool accepted = co_await deliver(hub, notices, command, wake, *target, view, text);
    tov::CommandReply reply = message_reply(std::move(*message));
    reply.accepted = accepted;
    co_return reply;
}

// What one messaging verb reaches: the store and the notices of delivered messages.
struct Peers {
    stores::PeerDb& store;
    const sessions::SessionNotices& notices;
};

using Outcome = asio::awaitable<links::CommandOutcome>;

constexpr std::array kPeerVerbs{
    FamilyVerb<Peers>{tov::verbs::msg_peers,
                      [](sessions::SessionHub& hub, Peers&, const tov::TovCommand& command)
                          -> Outcome { co_return peers(hub, command); }},
    FamilyVerb<Peers>{tov::verbs::msg_read,
                      [](sessions::SessionHub& hub, Peers& context, const tov::TovCommand& command)
                          -> Outcome { co_return co_await read(hub, context.store, command); }},
    FamilyVerb<Peers>{tov::verbs::msg_post,
                      [](sessions::SessionHub& hub, Peers& context, const tov::TovCommand& command)
                          -> Outcome { co_return co_await post(hub, context.store, command); }},
    FamilyVerb<Peers>{
        tov::verbs::msg_send,
        [](sessions::SessionHub& hub, Peers& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await send(hub, context.store, context.notices, command);
        }},
};

constexpr std::array kPeerVerbNames = verb_names_of(kPeerVerbs);

}  // namespace

std::span<const std::string_view> verb_names() { return kPeerVerbNames; }

links::VerbHandler handler(std::shared_ptr<stores::PeerDb> store,
                           sessions::SessionNotices notices) {
    return
        [store, notices](sessions::SessionHub& hub,
                         const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
            const auto* verb = find_verb(kPeerVerbs, command.action);
            if (!verb)
                co_return fail(ErrorKind::Unsupported,
                               "Unknown messaging command '" + command.action + "'.");
            Peers context{*store, notices};
            co_return co_await verb->run(hub, context, command);
        };
}

}  // namespace brelk::host::verbs::peer_verbs
