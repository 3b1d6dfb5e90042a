// A session's turns: failures, notices and the host-restart notice.
#include "brelk/tov_sessions/runtime_turns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <tuple>

#include "brelk/common/json.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/contracts/acp_methods.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"
#include "brelk/tov_sessions/runtime_prompt_blocks.hpp"

namespace acp_methods = brelk::contracts::acp_methods;

namespace brelk::sessions::runtime {
namespace {

namespace asio = boost::asio;
using acp::Json;

// The agent's error for a model connection that failed, and for a cancelled request.
constexpr std::int32_t kRuntimeTurnsConnectionFailed = -32000;
constexpr std::int32_t kRequestCancelled = -32800;

inline constexpr const char* kAgentConnectionClosed = "Agent connection closed";

bool is_connection_failure(const acp::RpcError& error) {
    return error.from_agent && error.code == kRuntimeTurnsConnectionFailed;
}

// A model that cannot be resolved: refused when it concerns the connection, else a failure.
CommandError turn_model_error(ModelFailure failure) {
    return {std::move(failure.message), failure.connection, failure.connection};
}

// What a turn start reads of the session before it resolves the model.
struct TurnFacts {
    std::optional<tov::ModelChoice> choice;
    std::string log_level;
    bool allow_always = false;
    bool trusted = true;
    std::uint64_t policy_revision = 0;
    std::string project;
    std::string session_id;
    bool linked = false;
    std::optional<AgentOptions> bound_options;
};

TurnFacts gather(const Session& session, const SessionEnvironment& env) {
    const tov::SessionView& view = session.view;
    TurnFacts facts;
    facts.choice = view.choice;
    facts.log_level = session.agent_log_level;
    facts.allow_always = view.allow_always;
    facts.trusted = !env.allow_always_check || env.allow_always_check(view);
    facts.policy_revision = env.policy_revision ? env.policy_revision(view) : 0;
    facts.project = view.project;
    facts.session_id = view.id;
    facts.linked = session.connection != nullptr;
    facts.bound_options = session.bound_options;
    return facts;
}

// Marks the turn of `message` as started: the round's start values, the key in
// flight (its request id follows once written), the outcome to report for a
// message the host sent on its own.
void begin_turn(Session& session, const tov::PendingMessage& message,
                std::optional<std::string> head) {
    session.view.error.reset();
    session.view.failed_connection.reset();
    RoundStart& start = session.round_start;
    start = RoundStart{};
    start.previous_head = std::move(head);
    start.hook_id = message.hook_id;
    start.hook_chain_id =
        message.hook_chain_id ? message.hook_chain_id : std::optional(platform::new_uuid_hex());
    start.hook_iteration = message.hook_iteration;
    if (!message.is_hook_turn()) start.user_prompt = message.text;
    session.in_flight_requests[message.key] = 0;
    session.prompt_in_flight = true;
    session.round_outcome_pending =
        message.scheduled || session.automatic_keys.contains(message.key);
    session.automatic_keys.erase(message.key);
}

void start_next_message(const SessionHandle& handle, const asio::any_io_executor& executor) {
    const SessionEnvironment& env = handle.environment();
    if (env.start_next_message) {
        env.start_next_message(handle);
    } else {
        after_turn_task(executor, handle);
    }
}

// What the prompt completion leaves to do once the session is unlocked.
struct Settled {
    std::optional<SessionErrorReport> error_report;
    std::optional<RoundOutcome> outcome;
    bool next_message = false;
    // The feed of a round the failed prompt ended, released as the agent's round end releases
    // it: once the end is published, without the session's lock.
    std::shared_ptr<feed_db::FeedDb> release_feed;
};

// The agent stored the message of the prompt: once it leaves the queue below, the feed alone
// holds it, so its row is written now when the agent's echo has not come yet (the echo that
// follows adds nothing).
void keep_taken_message(Session& session, const std::string& key, const std::string& message_id) {
    if (!session.in_flight || session.in_flight->key != key || !session.feed) return;
    tov::PendingMessage& message = *session.in_flight;
    if (message.already_in_feed || message.is_hook_turn() ||
        message.source_message_id == message_id)
        return;
    if (session.feed_has_message(message_id)) return;
    session.add_user_row(message, message_id);
    message.already_in_feed = true;
}

Settled settle_prompt(Session& session, const std::string& key, acp::AcpResult<Json> reply) {
    Settled out;
    tov::SessionView& view = session.view;
    bool go_on = false;
    if (reply) {
        // The reply ends the turn. The agent may still be working on its round: its
        // state updates say so, and the round's end reports the outcome.
        const Json* stored =
            reply->is_object() ? common::json::member(*reply, "messageId") : nullptr;
        if (stored != nullptr) view.has_history = true;
        if (stored != nullptr && stored->is_string())
            keep_taken_message(session, key, stored->get<std::string>());
        session.prompt_in_flight = false;
        session.remove_queued_by_key(key);
        session.prune_queued_files();
        go_on = true;
    } else if (const acp::RpcError& error = reply.error();
               error.from_agent && error.code == kRequestCancelled) {
        session.prompt_in_flight = false;
        out.outcome = session.take_round_outcome("cancelled", error.message);
        if (!view.next) session.remove_queued_by_key(key);
        go_on = true;
    } else if (error.from_agent || !session.connection || !session.connection->is_closed()) {
        session.prompt_in_flight = false;
        out.outcome = session.take_round_outcome("failed", error.message);
        out.error_report = set_session_error(session, error.message, is_connection_failure(error));
        // No round end follows: the feed's connection, kept since the prompt, is closed
        // as the end would close it.
        out.release_feed = session.feed;
    }
    session.in_flight_requests.erase(key);
    const bool drain = std::exchange(session.drain_after_prompt, false);
    out.next_message = go_on && (drain || session.has_next_message());
    return out;
}

asio::awaitable<void> complete_prompt(SessionHandle handle, std::string key,
                                      acp::SentRequest request, std::uint64_t generation) {
    common::CancellationToken unbounded;  // the turn lasts as long as the agent works
    auto received = co_await request.reply.receive(unbounded);
    acp::AcpResult<Json> reply =
        received ? std::move(*received)
                 : std::unexpected(acp::RpcError::local(acp::kClosedBeforeReply));
    const SessionEnvironment& env = handle.environment();
    Settled settled;
    {
        auto session = handle.lock();
        if (session->agent_generation != generation) co_return;
        settled = settle_prompt(*session, key, std::move(reply));
    }
    if (settled.error_report && env.error_observer && !env.stop.is_cancelled())
        env.error_observer(*settled.error_report);
    auto publishing = publish_session_on_pool(handle);
    if (!settled.next_message) {
        co_await std::move(publishing);
        if (settled.release_feed) settled.release_feed->release();
        if (settled.outcome && env.round_observer && !env.stop.is_cancelled())
            env.round_observer(*settled.outcome);
        co_return;
    }
    // The next queued message starts while the record of this turn's end is written: its prompt
    // does not wait for the disk. (A turn that goes on releases no feed.)
    if (settled.outcome && env.round_observer && !env.stop.is_cancelled())
        env.round_observer(*settled.outcome);
    start_next_message(handle, co_await asio::this_coro::executor);
    co_await std::move(publishing);
}

// Makes the feed ready for the round about to start, on the pool when there is one: the prompt
// waits for it no more than for anything else the round writes.
void prepare_feed(const SessionEnvironment& env, std::shared_ptr<feed_db::FeedDb> feed) {
    if (!feed) return;
    if (!env.blocking) return feed->prepare_round();
    asio::post(env.blocking->executor(), [feed = std::move(feed)] { feed->prepare_round(); });
}

// The HEAD commit of the folder, when the environment can read one.
asio::awaitable<std::optional<std::string>> read_head(const SessionEnvironment* env,
                                                      std::string folder) {
    if (!env->head_commit) co_return std::nullopt;
    co_return co_await env->head_commit(std::move(folder));
}

}  // namespace

asio::awaitable<CommandResult> run_prompt(SessionHandle handle) {
    const SessionEnvironment& env = handle.environment();
    if (env.stop.is_cancelled()) co_return CommandResult{};
    std::optional<tov::ModelChoice> next;
    std::shared_ptr<feed_db::FeedDb> feed;
    {
        auto session = handle.lock();
        const auto& pending = session->view.pending;
        if (pending.empty() || !pending.front().is_continuation) next = session->view.next;
        const bool activity = session->is_active();
        const bool in_flight = !session->in_flight_requests.empty();
        if (!activity && in_flight) session->drain_after_prompt = true;
        const bool link_closed = session->connection && session->connection->is_closed();
        if (activity || in_flight || link_closed) co_return CommandResult{};
        if (!pending.empty()) feed = session->feed;
    }
    // A queued message starts a round: its feed is made ready meanwhile, before the row of a
    // model change below too.
    prepare_feed(env, std::move(feed));
    if (next) {
        co_await close_agent_session(handle);
        // The row of the change names the connection as the person named it.
        std::string connection_name;
        if (env.resolve_model)
            if (auto options = env.resolve_model(next)) connection_name = options->access.name;
        handle.lock()->apply_model_choice(*next, connection_name);
    }

    std::optional<tov::PendingMessage> first;
    TurnFacts facts;
    {
        auto session = handle.lock();
        if (!session->view.pending.empty()) {
            first = session->view.pending.front();
            session->clear_retry();
            facts = gather(*session, env);
        }
    }
    if (!first) {
        auto replayed = co_await replay_history(handle);
        if (!replayed)
            co_return std::unexpected(CommandError::failure(std::move(replayed.error().message),
                                                            replayed.error().connection_failure));
        co_return CommandResult{};
    }
    tov::PendingMessage message = std::move(*first);

    auto resolved = env.resolve_model
                        ? env.resolve_model(facts.choice)
                        : std::expected<AgentOptions, ModelFailure>(AgentOptions::defaults());
    if (!resolved) co_return std::unexpected(turn_model_error(std::move(resolved.error())));
    AgentOptions options = std::move(*resolved);
    options.log_level = facts.log_level;
    options.approval_auto = facts.trusted && facts.allow_always;
    options.trusted = facts.trusted;
    options.policy_revision = facts.policy_revision;
    options.project = facts.project;
    options.session = facts.session_id;
    if (facts.linked && facts.bound_options != options) co_await close_agent_session(handle);

    std::string head_folder;
    {
        auto session = handle.lock();
        session->in_flight = message;
        head_folder = session->view.effective_working_directory();
    }
    // HEAD is read while the agent starts (or is found running): the prompt that could
    // move it goes out only after both.
    auto agent = ensure_agent(handle, options);
    auto reading = read_head(&env, std::move(head_folder));
    auto [started, head] = co_await common::both(std::move(agent), std::move(reading));
    if (!started) {
        co_return std::unexpected(CommandError::failure(std::move(started.error().message),
                                                        started.error().connection_failure));
    }

    std::filesystem::path queued_files;
    std::optional<std::string> agent_id;
    {
        auto session = handle.lock();
        const bool held = session->interrupted_turn_key &&
                          agent_holds_message(*session, *session->interrupted_turn_key);
        if (held) keep_held_message(*session, *session->interrupted_turn_key);
        if (held && *session->interrupted_turn_key == message.key) {
            message = host_restart_notice();
            auto& pending = session->view.pending;
            if (pending.empty()) {
                pending.push_back(message);
            } else {
                pending.front() = message;
            }
            session->in_flight = message;
        } else if (held) {
            // The notice in front of it continues the round the message began.
            session->remove_queued_by_key(*session->interrupted_turn_key);
        }
        session->interrupted_turn_key.reset();
        queued_files = session->queued_files_folder();
        agent_id = session->view.agent_id;
    }

    Json params{{"sessionId", agent_id ? Json(*agent_id) : Json(nullptr)},
                {"idempotencyKey", message.key}};
    if (message.source_message_id) {
        params["retryMessageId"] = *message.source_message_id;
    } else {
        auto blocks = prompt_blocks(queued_files, message);
        if (!blocks)
            co_return std::unexpected(CommandError::failure(std::move(blocks.error().message)));
        params["prompt"] = std::move(*blocks);
    }
    if (message.system_instruction) params["systemInstruction"] = true;

    std::shared_ptr<acp::Connection> link;
    std::uint64_t generation = 0;
    {
        auto session = handle.lock();
        if (!session->connection)
            co_return std::unexpected(CommandError::failure(kAgentConnectionClosed));
        link = session->connection;
        generation = session->agent_generation;
        begin_turn(*session, message, std::move(head));
    }
    std::string method{acp_methods::session_prompt};
    auto sent = co_await link->send_request(std::move(method), std::move(params));
    if (!sent) {
        auto session = handle.lock();
        if (session->agent_generation == generation) {
            session->in_flight_requests.erase(message.key);
            session->prompt_in_flight = false;
            session->round_outcome_pending = false;
        }
        const bool connection_failure = is_connection_failure(sent.error());
        co_return std::unexpected(
            CommandError::failure(std::move(sent.error().message), connection_failure));
    }
    {
        auto session = handle.lock();
        if (session->agent_generation == generation) {
            if (const auto it = session->in_flight_requests.find(message.key);
                it != session->in_flight_requests.end())
                it->second = sent->id;
        }
    }
    spawn_prompt_completion(co_await asio::this_coro::executor, handle, message.key,
                            std::move(*sent), generation);
    co_return CommandResult{};
}

asio::awaitable<void> after_turn(SessionHandle handle) {
    const SessionEnvironment& env = handle.environment();
    common::CancellationToken forever;
    auto permit = co_await handle.commands().acquire(forever);
    if (!permit) co_return;
    bool skip = false;
    {
        const auto session = handle.lock();
        skip = session->deleted || session->view.archived || env.stop.is_cancelled();
    }
    std::optional<SessionErrorReport> report;
    if (!skip) {
        auto started = co_await run_prompt(handle);
        if (!started && !started.error().refused) {
            auto session = handle.lock();
            report = set_session_error(*session, std::move(started.error().message),
                                       started.error().connection);
        }
    }
    if (report && env.error_observer && !env.stop.is_cancelled()) env.error_observer(*report);
    // Written with the command lock given back, as a command's record is.
    permit->release();
    co_await publish_session_on_pool(handle);
}

void after_turn_task(asio::any_io_executor executor, SessionHandle handle) {
    asio::co_spawn(executor, after_turn(std::move(handle)), asio::detached);
}

void spawn_prompt_completion(asio::any_io_executor executor, SessionHandle handle, std::string key,
                             acp::SentRequest request, std::uint64_t generation) {
    asio::co_spawn(
        executor,
        complete_prompt(std::move(handle), std::move(key), std::move(request), generation),
        asio::detached);
}

std::optional<SessionErrorReport> set_session_error(Session& session, std::string text,
                                                    bool connection_failure) {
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

void keep_held_message(Session& session, std::string_view key) {
    const tov::SessionView& view = session.view;
    if (!session.feed || !view.agent_id) return;
    const auto held = std::ranges::find_if(
        view.pending, [&](const tov::PendingMessage& m) { return m.key == key; });
    if (held == view.pending.end() || held->is_continuation) return;
    const std::string id = tov::local::join_colon(*view.agent_id, key);
    if (session.feed_has_message(id)) return;
    session.add_user_row(*held, id);
}

bool agent_holds_message(const Session& session, std::string_view key) {
    const tov::SessionView& view = session.view;
    return session.interrupted_turn_key == key && session.last_agent_message_id && view.agent_id &&
           *session.last_agent_message_id == tov::local::join_colon(*view.agent_id, key);
}

boost::asio::awaitable<bool> send_notice(SessionHandle handle, std::string text,
                                         bool wake_if_idle) {
    if (common::text::is_blank(text)) co_return false;
    std::shared_ptr<acp::Connection> connection;
    std::string agent_id;
    {
        const auto session = handle.lock();
        const tov::SessionView& view = session->view;
        if (session->deleted || view.archived || !session->connection ||
            session->connection->is_closed() || !view.agent_id)
            co_return false;
        connection = session->connection;
        agent_id = *view.agent_id;
    }
    acp::Json params{{"sessionId", std::move(agent_id)},
                     {"text", std::move(text)},
                     {"wakeIfIdle", wake_if_idle}};
    std::string method{acp_methods::session_notice};
    const auto written = co_await connection->notify(std::move(method), std::move(params));
    co_return written.has_value();
}

}  // namespace brelk::sessions::runtime
