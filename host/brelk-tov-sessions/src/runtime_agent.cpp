// The start, close and replay run of a session's own agent.
#include "brelk/tov_sessions/runtime_agent.hpp"

#include <boost/asio/this_coro.hpp>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/contracts/acp_methods.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"
#include "brelk/tov_sessions/runtime_apply.hpp"
#include "brelk/tov_sessions/runtime_lifecycle.hpp"

namespace acp_methods = brelk::contracts::acp_methods;

namespace brelk::sessions::runtime {
namespace {

namespace asio = boost::asio;
using acp::Json;

// The agent's answer to a resume of an agent session it does not know.
constexpr std::int32_t kSessionNotFound = -32002;
// The agent's error for a model connection that failed.
constexpr std::int32_t kConnectionFailed = -32000;

// What the start reads of the session before the child runs.
struct StartFacts {
    std::string session_id;
    std::string working_directory;
    // Empty until an agent session has been created; its presence makes the start try a resume
    // first.
    std::optional<std::string> agent_id;
    std::optional<Json> skills;
    std::optional<Json> policy;
    // The value of the session's counter for this start. The child's callbacks carry it, and a
    // message with an older value is dropped.
    std::uint64_t generation = 0;
    bool needs_replay = false;
    bool uses_agent_title = false;
    // With history present, an unknown agent session is an error; without it, a new one may take
    // its place.
    bool has_history = false;
    bool is_routine = false;
};

// Steps 2 to 8 of a start, under the session's lock.
StartFacts prepare_start(Session& session, const SessionEnvironment& env,
                         const AgentOptions& options) {
    session.bound_options = options;
    // Raising the counter first makes late messages and flushes from an earlier child miss the
    // generation check in runtime_apply.cpp.
    ++session.agent_generation;
    if (!session.usage_observer) session.usage_observer = env.usage_observer;
    session.rebase_cost();
    // The error of an earlier start or round is cleared here, because runtime_apply.cpp keeps the
    // feed open for an in-flight message only while the view has no error.
    session.view.error.reset();
    session.view.failed_connection.reset();
    session.last_agent_message = std::chrono::steady_clock::now();

    const tov::SessionView& view = session.view;
    // Everything the start needs later is copied out now, since the lock is given up before the
    // child is spawned and the view may change while the start waits.
    StartFacts facts;
    facts.session_id = view.id;
    facts.working_directory = view.effective_working_directory();
    if (env.skills) facts.skills = env.skills(view);
    if (env.effective_policy) facts.policy = env.effective_policy(view);
    facts.agent_id = view.agent_id;
    facts.generation = session.agent_generation;
    facts.needs_replay = view.needs_replay;
    facts.uses_agent_title = view.uses_agent_title();
    facts.has_history = view.has_history;
    facts.is_routine = view.is_routine();
    return facts;
}

// Builds the parameters that resume and new have in common. Skills and policy are left out
// altogether when there is no provider for them or it answered null, so the agent never receives
// an explicit null for either.
Json open_params(const StartFacts& facts, const AgentOptions& options) {
    Json params{{"cwd", facts.working_directory}, {"trusted", options.trusted}};
    if (facts.skills && !facts.skills->is_null()) params["skills"] = *facts.skills;
    if (facts.policy && !facts.policy->is_null()) params["policy"] = *facts.policy;
    return params;
}

// Tells the caller which of the two ways succeeded: true after a resume, false after a new
// session. It ends up in the binding that is logged.
struct Opened {
    bool resumed = false;
};

// Opens the agent's side of the conversation on a started, initialized link:
// "session/resume" for a known agent id, else (or after a resume the agent does
// not know, when that may fall back) "session/new".
asio::awaitable<acp::AcpResult<Opened>> open_agent_session(const SessionHandle& handle,
                                                           acp::Connection& link,
                                                           const StartFacts& facts,
                                                           const AgentOptions& options) {
    const AgentStartLimits& limits = handle.environment().agent_launch.start_limits;
    Json params = open_params(facts, options);
    // The id is cleared before either request, so a failed resume or a new session does not leave
    // one from an earlier agent behind.
    handle.lock()->last_agent_message_id.reset();
    if (facts.agent_id) {
        params["sessionId"] = *facts.agent_id;
        // The import has to exist before the resume is sent. Replayed updates can arrive while the
        // request is still awaited, and they go to the import only if it is already there;
        // otherwise they would be applied as live updates.
        if (facts.needs_replay) {
            if (auto begun = handle.lock()->begin_history_import(); !begun)
                co_return std::unexpected(begun.error());
            params["replayFrom"] = Json{{"type", "start"}};
        }
        std::string method{acp_methods::session_resume};
        // The parameters are passed by copy here because the fallback below may send them again;
        // the later session/new request can move them.
        auto resumed = co_await link.request(std::move(method), params, limits.session_resume);
        if (resumed) {
            auto session = handle.lock();
            // A missing or non-string id counts as no id, not as a failed resume.
            const Json* last = common::json::member(*resumed, "lastUserMessageId");
            session->last_agent_message_id = last != nullptr && last->is_string()
                                                 ? std::optional(last->get<std::string>())
                                                 : std::nullopt;
            session->view.has_history = true;
            co_return Opened{true};
        }
        const acp::RpcError& error = resumed.error();
        // All four conditions must hold. An agent error -32002 on a session without history that
        // is no routine leads to session/new; the same code with history, or a local timeout, is
        // returned to the caller. Falling back with history would silently separate the visible
        // conversation from what the agent knows.
        const bool may_start_anew = error.from_agent && error.code == kSessionNotFound &&
                                    !facts.has_history && !facts.is_routine;
        if (!may_start_anew) co_return std::unexpected(error);
        // The unknown id must not go out again with the request for a new session.
        params.erase("sessionId");
    }

    params["generateTitle"] = facts.uses_agent_title;
    std::string method{acp_methods::session_new};
    auto created = co_await link.request(std::move(method), std::move(params), limits.session_new);
    if (!created) co_return std::unexpected(created.error());
    // A reply without a string id is a failure even though the request succeeded, since later
    // resume and close requests need that id.
    const Json* id = common::json::member(*created, "sessionId");
    if (id == nullptr || !id->is_string())
        co_return std::unexpected(acp::RpcError::local(tov::tov_text::text("MissingSessionId")));
    tov::SessionView view;
    bool muted = false;
    {
        // The view and the mute flag are copied under one lock, so they belong to the same moment.
        // The block ends before publishing, which therefore runs without this lock.
        auto session = handle.lock();
        session->view.agent_id = id->get<std::string>();
        view = session->view;
        muted = session->deleted || session->publishing_muted;
    }
    publish_view(handle.environment(), std::move(view), muted);
    co_return Opened{false};
}

// The failure of a start whose link exists: the session drops the link and the
// replay, the child is shut down, and the agent's error output replaces a
// host-side text.
asio::awaitable<AgentStartError> fail_start(const SessionHandle& handle,
                                            std::shared_ptr<acp::Connection> link,
                                            acp::RpcError failure) {
    std::shared_ptr<feed_db::FeedDb> feed;
    {
        auto session = handle.lock();
        // Only this start's own link is dropped; a different connection stored in the meantime
        // stays.
        if (session->connection == link) session->connection.reset();
        // From here on, messages the failing child still sends carry an outdated generation and
        // are ignored while the shutdown is awaited.
        ++session->agent_generation;
        session->clear_history_import();
        feed = session->feed;
    }
    // Its rows commit without the session's lock, as at a round's end.
    if (feed) feed->release();
    co_await link->shutdown();
    // The output is read after the shutdown has finished, so what the child wrote while ending can
    // be part of it.
    const std::string tail(common::text::trim(link->stderr_tail()));
    // An error the agent reported itself keeps its own message. For a local one, such as a
    // timeout, trimmed error output says more, and the second field stays false.
    if (!failure.from_agent && !tail.empty()) co_return AgentStartError{tail, false};
    // Needs both the agent as origin and code -32000; a local error that happens to have the same
    // code is not a connection failure.
    const bool connection_failure = failure.from_agent && failure.code == kConnectionFailed;
    co_return AgentStartError{std::move(failure.message), connection_failure};
}

}  // namespace

// The model is left empty on purpose for the caller to fill in, as replay_history does after
// taking these defaults.
AgentOptions agent_options_for(tov::ProviderAccess access) {
    AgentOptions options;
    options.access = std::move(access);
    options.model.clear();
    options.log_level = "Information";
    options.source = "agent";
    return options;
}

AgentOptions catalog_agent_options() {
    return agent_options_for(tov::ProviderAccess{.preset = "ollama"});
}

// Starts and opens the agent, or succeeds at once if the session already has a connection. Order
// matters: facts are read under the lock, the child is spawned, the link is stored, then
// initialize and resume or new follow. The handle and options are taken by value because the
// coroutine outlives the caller's expression.
asio::awaitable<AgentStartResult> ensure_agent(SessionHandle handle, AgentOptions options) {
    const SessionEnvironment& env = handle.environment();
    StartFacts facts;
    {
        auto session = handle.lock();
        if (session->connection) co_return AgentStartResult{};
        facts = prepare_start(*session, env, options);
    }

    const std::uint64_t generation = facts.generation;
    // Both callbacks hold a copy of the handle and the generation, not references into this
    // coroutine, because they go on being called after it has returned.
    acp::MessageSink sink = [handle, generation](Json message) {
        apply_agent_message(handle, generation, message);
    };
    acp::IdleSink on_idle = [handle, generation] { flush_agent_rows(handle, generation); };
    auto executor = co_await asio::this_coro::executor;
    auto spawned = acp::spawn_agent(
        executor, env.agent_launch, facts.working_directory, options, std::move(sink),
        env.agent_environment ? *env.agent_environment : platform::current_environment(),
        std::move(on_idle));
    // No link exists yet, so there is nothing to shut down and fail_start is not involved.
    if (!spawned)
        co_return std::unexpected(AgentStartError{std::move(spawned.error().message), false});
    std::shared_ptr<acp::Connection> link = std::move(*spawned);
    // Stored before initialize, so the session already refers to the link while the handshake
    // runs; fail_start takes it out again if the handshake fails.
    handle.lock()->connection = link;

    // A placeholder failure, needed only because the type must hold something; both branches below
    // overwrite it.
    acp::AcpResult<Opened> opened = std::unexpected(acp::RpcError{});
    if (auto initialized =
            co_await acp::initialize(*link, env.agent_launch.start_limits.initialize);
        !initialized) {
        opened = std::unexpected(std::move(initialized.error()));
    } else {
        opened = co_await open_agent_session(handle, *link, facts, options);
    }
    // A failed initialize and a failed open meet here, so both get the same cleanup.
    if (!opened) {
        auto failure = std::move(opened.error());
        co_return std::unexpected(co_await fail_start(handle, std::move(link), std::move(failure)));
    }

    // Read again instead of taken from the facts, because session/new may just have assigned a
    // different id.
    std::optional<std::string> agent_id = handle.lock()->view.agent_id;
    link->log_bound(tov::AgentBinding{facts.session_id, options.log_level, std::move(agent_id),
                                      static_cast<std::int32_t>(generation), opened->resumed});
    // Reached only after a successful open. Failures up to this point are returned by this
    // coroutine itself, so the monitor is for an exit after the start.
    spawn_exit_monitor(std::move(executor), handle, link, generation);
    co_return AgentStartResult{};
}

// Asks the agent to close its session, then detaches and shuts the child down. The link is copied
// so that it stays alive across the waits, and the lock is released before the first of them.
asio::awaitable<void> close_agent_session(SessionHandle handle) {
    std::shared_ptr<acp::Connection> link;
    std::optional<std::string> agent_id;
    {
        auto session = handle.lock();
        link = session->connection;
        agent_id = session->view.agent_id;
    }
    if (!link) co_return;
    // Without an agent id there is no session to name in the request, but the child is still shut
    // down. The reply is ignored: a refusal or a timeout must not keep the process running.
    if (agent_id) {
        std::string method{acp_methods::session_close};
        Json params{{"sessionId", *agent_id}};
        const acp::Duration limit = handle.environment().agent_launch.start_limits.session_close;
        (void)co_await link->request(std::move(method), std::move(params), limit);
    }
    // The session lets go of the agent before the shutdown is awaited, so nobody picks up a link
    // that is about to end.
    handle.lock()->detach_agent();
    co_await link->shutdown();
}

// Runs an agent just for the import: ensure_agent resumes with a replay because needs_replay is
// set, and the agent is then closed. A session that needs no replay succeeds without starting
// anything.
asio::awaitable<AgentStartResult> replay_history(SessionHandle handle) {
    AgentOptions options = catalog_agent_options();
    options.model = kHistoryReplayModel;
    {
        auto session = handle.lock();
        if (!session->view.needs_replay) co_return AgentStartResult{};
        // The log level comes from the session, replacing the default, and is read under the same
        // lock as the flag.
        options.log_level = session->agent_log_level;
    }
    auto started = co_await ensure_agent(handle, std::move(options));
    if (!started) co_return started;
    co_await close_agent_session(handle);
    co_return AgentStartResult{};
}

}  // namespace brelk::sessions::runtime
