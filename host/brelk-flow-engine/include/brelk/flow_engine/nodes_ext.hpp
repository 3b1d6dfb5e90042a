#pragma once

// The node kinds that reach outside the host: git, HTTP endpoints and JSON APIs, container
// runtimes, the `brelk` flow runner, coding-agent programs. The node runner dispatches to
// them; each returns the kind's one outcome and reports parameter problems in the order the
// kind reads them. Secrets travel only in a child's environment or one request header and
// are shown as "***" in every failure text that could echo them.
//
//     NodeOutcome outcome = co_await nodes_ext::git_op(invocation, context);
//     // stdout, stderr and exitCode of `git --no-pager -c core.editor=true ... status`

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/flow_engine/node_invocation.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/flow_engine/scope_effect.hpp"

namespace brelk::flow::nodes_ext {

// git.op: status, diff, log, show, branch, rev-parse, add and commit in one repository.
boost::asio::awaitable<NodeOutcome> git_op(const NodeInvocation& invocation,
                                           const FlowRuntimeContext& context);
// git.remote: clone, fetch, pull, push, checkout and the worktree operations; a stored
// credential reaches git through a one-shot credential helper reading the environment.
boost::asio::awaitable<NodeOutcome> git_remote(const NodeInvocation& invocation,
                                               const FlowRuntimeContext& context);

// http.request: one request of any of six methods; the answer as text or Base64.
boost::asio::awaitable<NodeOutcome> http_request_node(const NodeInvocation& invocation,
                                                      const FlowRuntimeContext& context);
// api.query: a JSON body template around the query text, a credential header and an
// optional JSON pointer into the answer.
boost::asio::awaitable<NodeOutcome> api_query(const NodeInvocation& invocation,
                                              const FlowRuntimeContext& context);

// container.run: the flow file run by `brelk run` inside a throw-away container.
boost::asio::awaitable<NodeOutcome> container_run(const NodeInvocation& invocation,
                                                  const FlowRuntimeContext& context);
// container.service.start: a detached service container opened in a resource scope.
boost::asio::awaitable<NodeOutcome> container_service_start(const NodeInvocation& invocation,
                                                            const FlowRuntimeContext& context);

// flow.run: another flow file run by the `brelk` flow runner, nesting bounded by depth.
boost::asio::awaitable<NodeOutcome> flow_run(const NodeInvocation& invocation,
                                             const FlowRuntimeContext& context);

// agent.cli: one task handed to a coding agent's command-line program.
boost::asio::awaitable<NodeOutcome> agent_cli(const NodeInvocation& invocation,
                                              const FlowRuntimeContext& context);

// The service container a scope owns: closing the scope stops it ("graceful": `stop -t
// <grace> <id>` first) and removes it (`rm -f <id>`), with the same runtime program found on
// the same search path as at its start. What the runtime reports is dropped.
class ServiceContainer final : public ScopeHandle {
  public:
    ServiceContainer(std::string runtime, std::string container_id, std::string kill_strategy,
                     std::shared_ptr<const ProcessSettings> settings);

    const std::string& runtime() const { return runtime_; }
    const std::string& container_id() const { return container_id_; }
    const std::string& kill_strategy() const { return kill_strategy_; }
    // The first 12 characters of the id, the short form the runtimes show.
    std::string label() const;

    // Containers have no process id of their own: 0.
    std::int64_t id() const override { return 0; }
    std::optional<std::string> register_scope() override { return std::nullopt; }
    boost::asio::awaitable<Status> teardown(std::string kill_strategy,
                                            std::uint32_t grace_seconds) override;

  private:
    std::string runtime_;
    std::string container_id_;
    std::string kill_strategy_;
    std::shared_ptr<const ProcessSettings> settings_;
};

// The scheme of an absolute URL with a host, lower-cased; nothing when the text is not one
// (no scheme, no "//" authority, an empty host, a bad port, spaces or control characters).
std::optional<std::string> url_scheme(std::string_view url);

// The nesting depth of this process: the larger of BRELK_FLOW_DEPTH and
// BRELK_CONTAINER_DEPTH, each an unsigned integer, a missing or unreadable one counting as 0.
std::uint64_t current_flow_depth();

}  // namespace brelk::flow::nodes_ext
