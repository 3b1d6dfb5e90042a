#pragma once

// The host's JSON-RPC 2.0 link to one `brelk-code acp` child: one JSON object per
// line on the child's standard input and output, UTF-8, LF-terminated.
//
//     auto link = acp::Connection::start(executor, std::move(child), sink, log);
//     auto reply = co_await (*link)->request("session/list", {{"cwd", folder}},
//     acp::limits::kListing); if (!reply) show(reply.error().message);   // an RpcError: text,
//     code, from_agent co_await (*link)->shutdown();               // stdin closed, 8 s grace,
//     kill, exit logged
//
// One reader task hands every incoming message with a "method" to the sink, in
// arrival order, and completes the requests waiting for their replies; a second
// task keeps the last 4,096 bytes of the child's error output. Writes are
// serialized by an asynchronous lock. A write that times out or fails may have
// left part of a line on the child's input: the link is then shut down at once,
// so nothing is ever written after a fragment. Any number of tasks may use one
// connection; the connection is shared by reference counting.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/tov_contracts/agent_process_log.hpp"

namespace brelk::sessions::acp {

using Json = nlohmann::json;
using Duration = std::chrono::steady_clock::duration;

// The error of every agent-link operation. `from_agent` is set only when the text
// and code came from the agent's own JSON-RPC error reply; failures of the host or
// the link carry code 0.
struct RpcError {
    std::string message;
    std::int32_t code = 0;
    bool from_agent = false;

    static RpcError local(std::string message) { return {std::move(message), 0, false}; }
    friend bool operator==(const RpcError&, const RpcError&) = default;
};
using AcpError = RpcError;

template <class T>
using AcpResult = std::expected<T, RpcError>;

// Receives every message of the agent that has a "method" member (its
// notifications and requests), one at a time, in arrival order.
using MessageSink = std::function<void(Json message)>;

// Called by the reader each time it has handed every complete message it read
// to the sink and the agent has written nothing more for now, before it waits
// for more output: the moment to commit what the messages wrote.
using IdleSink = std::function<void()>;

// The one-shot slot a request's reply arrives in: the reply's "result", or an error.
using ReplySlot = common::ReplyReceiver<AcpResult<Json>>;

struct SentRequest {
    std::uint64_t id = 0;
    ReplySlot reply;
};

// Texts of the link's own failures.
inline constexpr const char* kDisconnected = "ACP client disconnected";
inline constexpr const char* kWriteTimedOut = "ACP write timed out";
inline constexpr const char* kStdinClosed = "ACP stdin closed";
inline constexpr const char* kClosedBeforeReply = "ACP connection closed before reply";
inline constexpr const char* kMissingStdin = "missing agent stdin";
inline constexpr const char* kMissingStdout = "missing agent stdout";

// The time-outs the callers pass to `Connection::request`.
namespace limits {
using namespace std::chrono_literals;
inline constexpr Duration kInitialize = 15s;
inline constexpr Duration kSessionNew = 30s;
inline constexpr Duration kSessionResume = 60s;
inline constexpr Duration kHookPrompt = 30s;        // "session/prompt" of a hook run
inline constexpr Duration kSessionClose = 8s;       // closing a session's agent
inline constexpr Duration kHookSessionClose = 3s;   // "session/close" of a hook run
inline constexpr Duration kCancelBackground = 10s;  // "session/cancel_background"
inline constexpr Duration kListing = 15s;    // "session/commands", "session/list", "session/delete"
inline constexpr Duration kArchive = 30s;    // "session/archive", "session/restore"
inline constexpr Duration kSubagents = 20s;  // "session/subagents", "session/inspect_subagent"
}  // namespace limits

// The link's own time limits; tests shorten them.
struct ConnectionTimings {
    Duration write_limit = std::chrono::seconds(15);  // the writer lock, and the write itself
    Duration exit_grace = std::chrono::seconds(8);    // for the child to end once its input closed

    friend bool operator==(const ConnectionTimings&, const ConnectionTimings&) = default;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Takes the child's pipes and starts the reader and error-output tasks on the
    // executor. Tells the log "agent started" first. Fails with "missing agent
    // stdin" or "missing agent stdout" (the child is then killed with its group).
    static AcpResult<std::shared_ptr<Connection>> start(boost::asio::any_io_executor executor,
                                                        platform::Process child, MessageSink sink,
                                                        std::shared_ptr<tov::AgentProcessLog> log,
                                                        ConnectionTimings timings = {},
                                                        IdleSink on_idle = {});

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The child's process id (0 when the system gave none).
    std::uint32_t pid() const noexcept { return pid_; }

    // A copy of the child's recent error output (at most 4,096 bytes, UTF-8).
    std::string stderr_tail() const;

    // True once the waiting requests have been failed (the child's output ended, or
    // shutdown); `closed_signal` fires then.
    bool is_closed() const;
    common::CancellationToken closed_signal() const;

    // Fails every waiting request with "ACP client disconnected" and fires the
    // closed signal; only the first call does anything. A request sent afterwards
    // fails at once with the same text.
    void fail_pending();

    // Keeps `resource` (the child's token, say) until the link closes; dropped at
    // once when it is closed already.
    void hold_until_closed(std::shared_ptr<const void> resource);

    // Requests written and still waiting for their reply.
    std::size_t pending_count() const;

    // Tells the log that a session bound to this agent.
    void log_bound(const tov::AgentBinding& binding) const;

    // Writes one message as compact JSON with keys in byte order and one LF: "ACP
    // write timed out" when the writer lock or the write takes longer than the
    // write limit; "ACP stdin closed" after shutdown; a failed write gives the
    // system's text. A write that timed out or failed shuts the link down.
    boost::asio::awaitable<AcpResult<void>> write_line(Json message);

    // Registers and writes a request; the caller awaits the slot. Ids start at 1.
    boost::asio::awaitable<AcpResult<SentRequest>> send_request(std::string method, Json params);

    // Sends a request and waits at most `timeout` for its reply: the reply's result,
    // the agent's error, "ACP connection closed before reply", or "ACP request
    // '<method>' timed out" (the pending entry is removed; a late reply is dropped).
    // A time-out too large for the clock means no limit.
    boost::asio::awaitable<AcpResult<Json>> request(std::string method, Json params,
                                                    Duration timeout);

    // Writes a notification.
    boost::asio::awaitable<AcpResult<void>> notify(std::string method, Json params);

    // Answers the agent's permission request `request_id` (echoed as a JSON string)
    // with the option.
    boost::asio::awaitable<AcpResult<void>> reply_permission(std::string request_id,
                                                             std::string option_id);

    // Once: closes the child's input, waits up to the exit grace for the child to
    // end, kills its group otherwise, fails the waiting requests and tells the log
    // the exit (pid, exit code or -1, the recent error output). Later calls return
    // at once.
    boost::asio::awaitable<void> shutdown();

    struct Client;
    struct ErrorTail;
    Connection(boost::asio::any_io_executor executor, std::shared_ptr<Client> client,
               std::shared_ptr<ErrorTail> tail, platform::Process child,
               std::shared_ptr<tov::AgentProcessLog> log, ConnectionTimings timings);

  private:
    // Closes the input at once and shuts the link down in the background.
    void abandon_after_failed_write();

    const boost::asio::any_io_executor executor_;
    const std::shared_ptr<Client> client_;
    const std::shared_ptr<ErrorTail> tail_;
    const std::shared_ptr<tov::AgentProcessLog> log_;
    const ConnectionTimings timings_;
    const std::uint32_t pid_;
    std::mutex child_mutex_;
    std::optional<platform::Process> child_;
    std::atomic<bool> shut_down_{false};
};

}  // namespace brelk::sessions::acp
