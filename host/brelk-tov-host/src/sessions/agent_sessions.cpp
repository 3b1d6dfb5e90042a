/*
 * Connects the host's session interface to the session runtime. The factory opens a session's
 * state and wraps it in an object whose methods lock that state or run commands on it, with wait
 * modes and results translated between the two sides. The runtime calls back through an
 * environment of functions, which is filled in once before the factory is made and then shared,
 * read-only, by the sessions it spawns.
 */
#include "brelk/tov_host/sessions/agent_sessions.hpp"

#include "brelk/tov_sessions/runtime_lifecycle.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"
#include "sessions/session_callbacks.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;
namespace runtime = brelk::sessions::runtime;

// The callback runs under the state lock, so it should be short and must not keep the reference.
void AgentSessionRuntime::inspect(const std::function<void(const tov::SessionView&)>& read) const {
    const auto session = state_.lock();
    read(session->view);
}

// Doesn't wait: the result is empty while another command holds the lock.
std::optional<common::GatePermit> AgentSessionRuntime::try_lock_commands() {
    return state_.commands().try_acquire();
}

asio::awaitable<links::CommandOutcome> AgentSessionRuntime::execute_command(
    tov::TovCommand command, links::CommandLockWait wait) {
    // Any value other than the two tested below means waiting without a limit.
    runtime::LockMode mode = runtime::LockMode::wait;
    if (wait == links::CommandLockWait::try_once) mode = runtime::LockMode::try_once;
    if (wait == links::CommandLockWait::at_most_250ms) mode = runtime::LockMode::at_most_250ms;
    const auto outcome = co_await runtime::execute_command(state_, std::move(command), mode);
    co_return command_reply(outcome);
}

links::CommandOutcome command_reply(const runtime::CommandOutcome& outcome) {
    if (outcome.result) {
        tov::CommandReply reply;
        reply.accepted = outcome.changed;
        return reply;
    }
    const runtime::CommandError& error = outcome.result.error();
    // A connection error is returned as a reply that asks for a model, not as a failure, so the
    // caller can offer a choice.
    if (error.connection) {
        tov::CommandReply reply;
        reply.error = error.message;
        reply.requires_model = true;
        return reply;
    }
    // Refusals count as bad input, everything else as an I/O error.
    return fail(error.refused ? ErrorKind::Input : ErrorKind::Io, error.message);
}

links::SessionHandle AgentSessionFactory::spawn(tov::SessionView view) {
    // Must come before the view is moved away on the next line, because it reads the id.
    const std::filesystem::path folder = sessions_dir_ / view.id;
    runtime::SessionHandle state(runtime::Session::open(std::move(view), folder), environment_);
    return std::make_shared<AgentSessionRuntime>(std::move(state));
}

std::shared_ptr<links::SessionRuntimeFactory> make_agent_sessions(
    AgentSessionSettings settings, std::weak_ptr<SessionHub> hub,
    runtime::SessionEnvironment environment) {
    // Without connections, these three functions stay as the caller set them.
    if (const auto& connections = settings.connections) {
        environment.resolve_model = [connections](const std::optional<tov::ModelChoice>& choice) {
            return resolve_model_entry(*connections, choice);
        };
        environment.select_model = [connections](const tov::ModelChoice& choice) {
            return select_model_entry(*connections, choice);
        };
        environment.error_observer = [connections, hub](const runtime::SessionErrorReport& report) {
            // Holding the hub weakly keeps this function from prolonging its life; reports that
            // arrive after its end are dropped.
            if (hub.lock()) connection_failed_entry(*connections, report);
        };
    }
    environment.agent_launch = std::move(settings.launch);
    // Captures the executor alone and is handed the session on each call, so the shared
    // environment doesn't keep sessions alive.
    environment.start_next_message =
        [executor = settings.executor](const runtime::SessionHandle& session) {
            runtime::after_turn_task(executor, session);
        };
    environment.start_auto_answer = [executor = settings.executor](
                                        const runtime::SessionHandle& session,
                                        std::string question_id) {
        runtime::spawn_auto_answer(executor, session, std::move(question_id));
    };
    return std::make_shared<AgentSessionFactory>(
        std::move(settings.sessions_dir),
        std::make_shared<const runtime::SessionEnvironment>(std::move(environment)));
}

}  // namespace brelk::host::sessions
