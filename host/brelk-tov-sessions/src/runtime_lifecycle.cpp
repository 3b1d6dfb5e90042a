// The exit monitor, the automatic answer, the short command-lock wait, and how a
// session forgets its agent.
#include "brelk/tov_sessions/runtime_lifecycle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/runtime_commands.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"

namespace brelk::sessions::runtime {
namespace {

namespace asio = boost::asio;

// Waits for an agent's connection to close and then settles the session under the command permit:
// lost work becomes a session error, a quiet exit may start the next queued message. detach_agent
// raises agent_generation, which is how a monitor of an earlier agent learns that it must not
// touch the session. The automatic answer takes the same command permit, and both coroutines copy
// the view under the session lock and call observers after releasing it. Callers that cannot wait
// long for the permit use lock_commands_briefly, which is bounded by this limit.
constexpr std::chrono::milliseconds kBriefCommandWait{250};

// The agent went away in the middle of work: a turn or a history import, a
// running state, a question of its own (not a hook run's), or background tasks.
bool lost_work(const Session& session) {
    const tov::SessionView& view = session.view;
    // A question equal to the hook run's stored one is not the agent's. If it is the sole thing
    // open, the exit counts as quiet and the hook run can go on.
    const bool own_question = view.question && !(session.hook_question &&
                                                 session.hook_question->question == *view.question);
    return session.prompt_in_flight || session.history_import ||
           view.state == tov::session_state::running || own_question ||
           !view.background_tasks.empty();
}

// What the exit monitor hands on once the session is unlocked.
struct ExitFollowups {
    tov::SessionView view;
    bool muted = false;
    // Set when work was lost and the round's outcome had not been handed out yet.
    std::optional<RoundOutcome> outcome;
    // Stays false when work was lost, so the queue does not continue by itself after a failure.
    bool next_message = false;
};

// Steps after the child is gone, under the session's lock.
ExitFollowups settle_exit(Session& session, const std::string& error_output) {
    ExitFollowups out;
    if (lost_work(session)) {
        // The user sees the fixed exit text followed by the trimmed end of the agent's error
        // output.
        std::string message = tov::tov_text::text("AgentExited");
        message += common::text::trim(error_output);
        // Must run before detach_agent, which clears round_outcome_pending and would leave nothing
        // to take.
        out.outcome = session.take_round_outcome("failed", message);
        (void)set_session_error(session, message, false);
        // Index of the newest row: a next index of 5 gives 4, and an empty feed gives -1, the same
        // as no feed.
        const std::int32_t row =
            session.feed ? static_cast<std::int32_t>(session.feed->next_index()) - 1 : -1;
        session.view.finished =
            tov::Attention{session.view.project, session.view.id, row,         "error",
                           std::nullopt,         std::nullopt,    std::nullopt};
        session.detach_agent();
    } else {
        session.detach_agent();
        // Tested after detaching. A recorded error or an active hook run holds the queue back, and
        // has_next_message also refuses while a failed connection is noted.
        out.next_message =
            !session.view.error && session.has_next_message() && !session.hook_run_active();
    }
    // Copied after detach_agent, so the published view already shows the state without the agent.
    out.view = session.view;
    out.muted = session.deleted || session.publishing_muted;
    return out;
}

asio::awaitable<void> watch_agent(SessionHandle handle, std::shared_ptr<acp::Connection> link,
                                  std::uint64_t generation) {
    co_await link->closed_signal().wait();
    // The permit lives until the coroutine ends, so commands that need it wait until the exit is
    // settled and published.
    auto permit = co_await handle.commands().acquire();
    if (!permit) co_return;
    // The temporary session lock ends with this statement and is therefore not held across the
    // shutdown below.
    if (handle.lock()->agent_generation != generation) co_return;
    co_await link->shutdown();

    ExitFollowups after;
    {
        auto session = handle.lock();
        // The session was unlocked during the shutdown, so the generation is checked again before
        // anything is changed.
        if (session->agent_generation != generation) co_return;
        after = settle_exit(*session, link->stderr_tail());
    }
    const SessionEnvironment& env = handle.environment();
    publish_view(env, std::move(after.view), after.muted);
    if (after.outcome && env.round_observer && !env.stop.is_cancelled())
        env.round_observer(*after.outcome);
    // Runs after publishing, so observers see the settled session before the next message starts.
    if (after.next_message && env.start_next_message) env.start_next_message(handle);
}

// Answers a question with "allow-always" as if the user had sent the command; the question's id
// travels as the command's key.
asio::awaitable<void> answer_always(SessionHandle handle, std::string question_id) {
    SessionCommand command = SessionCommand::empty();
    command.action = "answer";
    command.key = std::move(question_id);
    command.text = "allow-always";
    auto permit = co_await handle.commands().acquire();
    if (!permit) co_return;
    const CommandOutcome outcome =
        co_await handle_command(handle, std::move(command), LockMode::wait);

    const SessionEnvironment& env = handle.environment();
    std::optional<SessionErrorReport> report;
    tov::SessionView view;
    bool muted = false;
    {
        auto session = handle.lock();
        // A failed answer has no caller to return to, so it becomes the session's error, unless
        // the host is stopping. The view is copied afterwards and includes it.
        if (!outcome.result && !env.stop.is_cancelled())
            report = set_session_error(*session, outcome.result.error().message, false);
        view = session->view;
        muted = session->deleted || session->publishing_muted;
    }
    if (report && env.error_observer) env.error_observer(*report);
    publish_view(env, std::move(view), muted);
}

}  // namespace

// Forgets everything tied to the current agent. Call it under the session lock, after reading what
// is still needed, such as the pending round outcome or bound_options.
void Session::detach_agent() {
    // The exit monitor compares this number, so a monitor started for the old connection returns
    // without settling the session.
    ++agent_generation;
    connection.reset();
    history_import.reset();
    rows = {};
    if (feed) feed->release();

    // A hook run can outlive the agent. Its state is rebuilt from whether it has a question open,
    // and its question stays in the view; without a run the session becomes idle.
    if (hook_run_active()) {
        view.state =
            hook_question ? tov::session_state::requires_action : tov::session_state::running_hook;
    } else {
        view.question.reset();
        view.state = tov::session_state::idle;
    }

    in_flight_requests.clear();
    prompt_in_flight = false;
    round_outcome_pending = false;
    drain_after_prompt = false;
    bound_options.reset();
    in_flight.reset();
    last_agent_message_id.reset();
    round_start.previous_head.reset();
    round_start.user_prompt.reset();
    // These values describe the hook chain of the round, so they are kept while a run may still
    // use them and cleared otherwise.
    if (!hook_run_active()) {
        round_start.hook_id.reset();
        round_start.hook_chain_id.reset();
        round_start.hook_iteration = 0;
        hook_question.reset();
    }
}

void spawn_exit_monitor(asio::any_io_executor executor, SessionHandle handle,
                        std::shared_ptr<acp::Connection> link, std::uint64_t generation) {
    // Nothing awaits the coroutine. It owns its handle and link, so the caller may drop its own
    // copies.
    asio::co_spawn(std::move(executor), watch_agent(std::move(handle), std::move(link), generation),
                   asio::detached);
}

void spawn_auto_answer(asio::any_io_executor executor, SessionHandle handle,
                       std::string question_id) {
    asio::co_spawn(std::move(executor), answer_always(std::move(handle), std::move(question_id)),
                   asio::detached);
}

asio::awaitable<std::optional<common::GatePermit>> lock_commands_briefly(SessionHandle handle) {
    auto permit = co_await common::with_limit(handle.commands().acquire(), kBriefCommandWait);
    // When the wait yields no permit within the limit, the caller gets nullopt and must not act as
    // if it held the lock.
    if (!permit) co_return std::nullopt;
    co_return std::move(*permit);
}

}  // namespace brelk::sessions::runtime
