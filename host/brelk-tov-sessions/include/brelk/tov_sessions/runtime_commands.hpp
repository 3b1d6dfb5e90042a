#pragma once

// A session's commands: the verbs the dispatcher hands to the session and the
// commands the hub sends on its own behalf, each run whole under the session's
// command lock, so that commands of one session never overlap while those of
// different sessions run side by side. The task that submits a command runs it.
//
//     auto outcome = co_await runtime::run_command(handle, command);   // waits for the lock
//     if (!outcome.result) reply.error = outcome.result.error().message;
//
// A refusal changes nothing. A failure (a model connection that cannot be used,
// stored files, the start of a turn) is also recorded on the session: an "end"
// row, the error, the retry message.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

// A session command is the command record as the dispatcher received it, or one
// the hub built from TovCommand::empty().
using SessionCommand = tov::TovCommand;

// How a command waits for the session's command lock. A command that tries once or
// waits briefly is automatic: it never disturbs a busy session.
enum class LockMode {
    wait = 0,           // as long as it takes
    try_once = 1,       // ok and nothing done when the session is busy
    at_most_250ms = 2,  // the same after 250 ms
};

struct CommandError {
    std::string message;
    bool connection = false;  // concerns the model connection: the reply's requiresModel
    bool refused = true;      // false: a failure, also recorded on the session

    static CommandError refusal(std::string message, bool connection = false) {
        return {std::move(message), connection, true};
    }
    static CommandError failure(std::string message, bool connection = false) {
        return {std::move(message), connection, false};
    }
    friend bool operator==(const CommandError&, const CommandError&) = default;
};
using CommandResult = std::expected<void, CommandError>;

struct CommandOutcome {
    CommandResult result;
    bool changed = false;  // the message was queued, the turn started, the queue or the mode edited
};

// execute_command, waiting for the lock as long as needed.
boost::asio::awaitable<CommandOutcome> run_command(SessionHandle handle, SessionCommand command);

// Takes the command lock as `mode` says, runs the verb, records a failure on the
// session, publishes the view and releases the lock. A lock not obtained gives ok
// with nothing done.
boost::asio::awaitable<CommandOutcome> execute_command(SessionHandle handle, SessionCommand command,
                                                       LockMode mode);

// The verb handler; the caller holds the command lock. Each verb is a row beside what
// runs it; unknown verbs are refused with "UnknownSessionCommand".
boost::asio::awaitable<CommandOutcome> handle_command(SessionHandle handle, SessionCommand command,
                                                      LockMode mode);

// The verbs the session answers itself, in its rows' order.
std::span<const std::string_view> actor_verb_names();

}  // namespace brelk::sessions::runtime
