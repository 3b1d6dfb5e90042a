#pragma once

// The runtime of every agent session as the hub sees it: the session's state under
// its lock, and its commands run whole under its command lock.
//
//     auto factory = make_agent_sessions({.sessions_dir = data / "sessions", ...}, hub,
//     base_environment); hub->install_runtime_factory(factory); SessionHandle session =
//     *hub->spawn_session_runtime(view);   // feed opened from sessions/<id> auto reply = co_await
//     session->execute_command(command, CommandLockWait::wait);
//
// A command's reply: `accepted` when it changed the session; a refusal that
// concerns the model connection is a reply with its `error` and `requiresModel`;
// every other refusal or failure is the error whose text the reply shows.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>

#include "brelk/tov_host/links/session_runtime.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"
#include "brelk/tov_sessions/runtime_commands.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::host::sessions {

class SessionHub;

class AgentSessionRuntime final : public links::SessionRuntime {
  public:
    explicit AgentSessionRuntime(brelk::sessions::runtime::SessionHandle state)
        : state_(std::move(state)) {}

    void inspect(const std::function<void(const tov::SessionView&)>& read) const override;
    boost::asio::awaitable<links::CommandOutcome> execute_command(
        tov::TovCommand command, links::CommandLockWait wait) override;
    const brelk::sessions::runtime::SessionHandle& state() const override { return state_; }
    std::optional<common::GatePermit> try_lock_commands() override;

  private:
    brelk::sessions::runtime::SessionHandle state_;
};

// The reply of a session command.
links::CommandOutcome command_reply(const brelk::sessions::runtime::CommandOutcome& outcome);

// Makes each session's runtime over its folder in the sessions folder, with the
// environment every session shares.
class AgentSessionFactory final : public links::SessionRuntimeFactory {
  public:
    AgentSessionFactory(
        std::filesystem::path sessions_dir,
        std::shared_ptr<const brelk::sessions::runtime::SessionEnvironment> environment)
        : sessions_dir_(std::move(sessions_dir)), environment_(std::move(environment)) {}

    links::SessionHandle spawn(tov::SessionView view) override;

  private:
    const std::filesystem::path sessions_dir_;
    const std::shared_ptr<const brelk::sessions::runtime::SessionEnvironment> environment_;
};

struct AgentSessionSettings {
    std::filesystem::path sessions_dir;
    std::shared_ptr<providers::Connections> connections;
    boost::asio::any_io_executor executor;  // runs the continuation after each turn
    brelk::sessions::AgentLaunch launch;    // every session agent's program and fixed settings
};

// Completes the hub's environment with the runtime's own entries (the model
// choice through the connections, a failed connection marked, the agent launch,
// the next queued message started after a turn) and makes the factory.
std::shared_ptr<links::SessionRuntimeFactory> make_agent_sessions(
    AgentSessionSettings settings, std::weak_ptr<SessionHub> hub,
    brelk::sessions::runtime::SessionEnvironment environment);

}  // namespace brelk::host::sessions
