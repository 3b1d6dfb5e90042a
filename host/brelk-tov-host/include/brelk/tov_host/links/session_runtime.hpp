#pragma once

// The session hub's view of one agent session's runtime: the session's view under
// its state lock, and the session's commands carried out under its command lock.
// The runtime itself (its agent link, queue and feed) implements this interface;
// the hub only reads views and hands commands over.
//
//     SessionHandle session = hub.spawn_session_runtime(view);
//     session->inspect([&](const tov::SessionView& v) { idle = v.state == tov::session_state::idle;
//     }); auto reply = co_await session->execute_command(command, CommandLockWait::wait);

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::host::links {

// How a session command waits for the session's command lock.
enum class CommandLockWait {
    wait,      // as long as it takes
    try_once,  // refused at once when the session is busy
    at_most_250ms,
};

// A verb's outcome: the reply, or the error whose message is the reply's text.
using CommandOutcome = Result<tov::CommandReply>;

class SessionRuntime {
  public:
    virtual ~SessionRuntime() = default;

    // Calls `read` with the session's view while its state lock is held. `read`
    // must neither wait nor reach back into the session; the hub lock may be held.
    virtual void inspect(const std::function<void(const tov::SessionView&)>& read) const = 0;

    // Carries out one session command under the session's command lock and gives
    // its reply; the lock is waited for as `wait` says.
    virtual boost::asio::awaitable<CommandOutcome> execute_command(tov::TovCommand command,
                                                                   CommandLockWait wait) = 0;

    // The session's runtime state: its view, feed and runtime fields under the
    // state lock (`lock()`), its command lock (`commands()`) and its environment.
    virtual const brelk::sessions::runtime::SessionHandle& state() const = 0;

    // The command lock when it is free at once; nothing while a command or the
    // after-turn continuation holds it. Holding the permit keeps commands out.
    virtual std::optional<common::GatePermit> try_lock_commands() {
        return state().commands().try_acquire();
    }

    // A copy of the view.
    tov::SessionView view() const;
};

// A catalogue entry. Shared: a handle removed from the catalogue stays valid for
// whoever still holds it.
using SessionHandle = std::shared_ptr<SessionRuntime>;

// Makes the runtime of one session, with the session environment and publisher
// that start-up installs once; the runtime's own fields (its feed, queued files)
// come with it.
class SessionRuntimeFactory {
  public:
    virtual ~SessionRuntimeFactory() = default;
    virtual SessionHandle spawn(tov::SessionView view) = 0;
};

}  // namespace brelk::host::links
