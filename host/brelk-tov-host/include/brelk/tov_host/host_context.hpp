#pragma once

// What the host's tasks share: the stop signal, the session hub's entry points that
// the frame calls, and the context every local API connection receives.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brelk/common/blocking.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/tov_host/host_log.hpp"
#include "brelk/tov_host/layout.hpp"
#include "brelk/tov_host/project_lines.hpp"

namespace brelk::terminal {
class TerminalHub;
}

namespace brelk::sessions {
class AgentTokens;
}

namespace brelk::host {

class Connections;

namespace ipc {
class RequestHandler;
}
class SessionHub;

// The host's one-shot stop: raised by Ctrl-C, SIGTERM or an accepted stop request;
// awaited by the main task, the server, every connection and the background tasks.
class HostStopSignal {
  public:
    void fire() const { token_.cancel(); }
    bool fired() const { return token_.is_cancelled(); }
    boost::asio::awaitable<void> wait() const { return token_.wait(); }
    // A token that fires with the stop, for waits that race it.
    const common::CancellationToken& token() const { return token_; }

  private:
    common::CancellationToken token_;
};

// The session hub as the host frame sees it: stop requests, the hourly retention
// sweep and the agent version that the probe finds.
class HubHooks {
  public:
    virtual ~HubHooks() = default;
    // Marks the hub stopping; with `only_idle` and work in progress it changes
    // nothing and returns false.
    virtual bool request_stop(bool only_idle) = 0;
    // The hourly clean-up; runs on a blocking thread, its outcome is not used.
    virtual void retention_sweep(std::chrono::system_clock::time_point now) = 0;
    virtual void set_agent_version(std::string version) = 0;
    virtual std::string agent_version() const = 0;
};

// Built once at start-up and handed to every connection and request.
struct HostContext : std::enable_shared_from_this<HostContext> {
    HostDataLayout layout;
    std::shared_ptr<HostLog> log;
    std::shared_ptr<SessionHub> hub;
    std::string token;     // the bearer token of host.json
    // The agent children's tokens, each bound to one project and session, never
    // written to host.json or the log; they open POST /command for the verbs of the
    // agents' tool only.
    std::shared_ptr<const sessions::AgentTokens> agent_tokens;
    std::string address;   // the endpoint as published
    std::filesystem::path socket_path;
    HostStopSignal stop;
    common::BlockingPool* blocking = nullptr;  // owned by the runtime; outlives the context
    std::shared_ptr<const ipc::RequestHandler> handler;  // answers every request
    std::shared_ptr<Connections> connections;            // the provider connections
    std::shared_ptr<terminal::TerminalHub> terminals;    // the terminals of the terminal routes
    // The event-stream lines, shared by the streams of each project.
    std::shared_ptr<ProjectLines> project_lines = std::make_shared<ProjectLines>();
    // Watches a project's folder for changes made outside while the hold it gives lives;
    // each project's streams hold one. None: nothing is watched.
    std::function<std::shared_ptr<void>(const std::string& project)> watch_folder;
};

}  // namespace brelk::host
