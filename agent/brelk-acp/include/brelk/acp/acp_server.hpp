#pragma once

// The Agent Client Protocol server of `brelk-code acp`: the server loop, the shared server
// state, ordered dispatch of session requests, prompt cancellation, archive and restore of
// session contexts and the session folder lock. The live-session methods plug in through
// SessionMethodHandler and LiveSession.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brelk/acp/acp_updates.hpp"
#include "brelk/acp/async_tools.hpp"
#include "brelk/acp/rpc_wire.hpp"
#include "brelk/acp/staged_attachment.hpp"
#include "brelk/acp/utf8_line_reader.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/platform/file_lock.hpp"

namespace brelk::acp::acp_server {

using Json = rpc_wire::Json;
using common::CancellationToken;
using rpc_wire::RpcError;

// A session that is live in this server (its session handle and ACP session state).
class LiveSession {
  public:
    virtual ~LiveSession() = default;
    // Stops the running round and its background tasks; immediate. Called while the
    // sessions table is locked: it must not touch the table.
    virtual void interrupt() = 0;
    // Hands a notice to the session (text not blank); immediate; called under the same lock.
    virtual void add_notice(std::string_view text, bool wake_if_idle) = 0;
    // Closes the session handle, then shuts its workspace tracker down. Never fails. Every
    // prompt turn of the session must have delivered or dropped its result afterwards.
    virtual boost::asio::awaitable<void> close() = 0;
};

// Session id to live session; the lock is held only for a lookup, insertion or removal.
class SessionsTable {
  public:
    // Inserts unless the id is live already; false (and nothing changed) when it is.
    bool insert(const std::string& id, std::shared_ptr<LiveSession> session);
    std::shared_ptr<LiveSession> find(const std::string& id) const;
    std::shared_ptr<LiveSession> remove(const std::string& id);
    std::vector<std::shared_ptr<LiveSession>> take_all();
    // The live sessions with their ids, in id order.
    std::vector<std::pair<std::string, std::shared_ptr<LiveSession>>> entries() const;
    // Runs fn on the live session while the table is locked; false when the id is not live.
    bool with_locked(const std::string& id, const std::function<void(LiveSession&)>& fn) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LiveSession>> sessions_;
};

using CancelAction = std::move_only_function<void()>;

// Prompt key (compact JSON of the request id) to the cancel action of its prompt task.
class InFlightPrompts {
  public:
    // Files the action; an earlier entry under the key is replaced and dropped. Returns the
    // ticket of the new entry.
    std::uint64_t put(const std::string& key, CancelAction action);
    // Removes the entry filed with that ticket without running it; an entry filed later
    // under the same key (a reused request id) stays. False when there was none.
    bool remove(const std::string& key, std::uint64_t ticket);
    // Removes the entry and runs it while the table is locked; false when there was none.
    bool cancel(const std::string& key);
    bool contains(const std::string& key) const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t next_ticket_ = 1;
    std::map<std::string, std::pair<std::uint64_t, CancelAction>> actions_;
};

struct SessionRequest;
using Outcome = std::expected<void, RpcError>;  // success: everything was sent already

// The live-session methods (new, commands, resume, prompt, cancel_background, close,
// delete, subagents, inspect_subagent, list).
class SessionMethodHandler {
  public:
    virtual ~SessionMethodHandler() = default;
    // Serves the request when its method is one of the handler's; nothing otherwise.
    virtual boost::asio::awaitable<std::optional<Outcome>> handle(SessionRequest& request) = 0;
};

// The lookups of the session store that archive and restore use.
struct ArchiveStore {
    // Checks a session folder before it moves: no links, a readable session record held
    // without sharing, a conversation that parses as a message array.
    std::function<Status(const std::filesystem::path& folder,
                         const std::filesystem::path& conversation)>
        restore_context;
    // Whether the folder's archive reference names a path that exists; an error when the
    // reference is a link or cannot be read.
    std::function<Result<bool>(const std::filesystem::path& folder)> archive_reference;
    // Moves a whole session folder; the system's rename unless replaced.
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename_folder;
};
// The session store's checks and the system's rename.
ArchiveStore default_archive_store();

// What the command line hands the server.
struct AcpServerConfig {
    std::filesystem::path sessions_root;
    std::filesystem::path skills_dir;
    std::string version_text;                               // "0.1.151+<commit> (portable)"
    std::string approval_mode = "ask";                      // "ask", "auto" or "never"
    std::shared_ptr<SessionMethodHandler> session_methods;  // absent: only archive and restore
    ArchiveStore archive_store = default_archive_store();
    // The archive root; by default BRELK_TOV_ARCHIVE_ROOT read when a method needs it.
    std::function<std::optional<std::string>()> archive_root;
};

// Shared by the loop, every task and every session.
struct AcpServerState {
    AcpServerState(AcpServerConfig config, std::shared_ptr<rpc_wire::LineWriter> writer,
                   CancellationToken shutdown, boost::asio::any_io_executor executor,
                   boost::asio::any_io_executor blocking);

    AcpServerConfig config;
    rpc_wire::RpcOutput output;
    SessionsTable sessions;
    InFlightPrompts in_flight;
    boost::asio::any_io_executor executor;  // where tasks run
    boost::asio::any_io_executor blocking;  // where blocking file work runs

    const CancellationToken& shutdown() const { return output.shutdown(); }
};

// One request handed to the session methods.
struct SessionRequest {
    std::string method;
    Json params;
    Json id;
    staged_attachment::StagedTable staged;
    CancellationToken cancel;  // the server shutdown signal
    std::shared_ptr<AcpServerState> server;
};

// Runs the server until its input ends; returns 130 when the process-wide cancellation had
// fired by then, else 0.
boost::asio::awaitable<int> serve(AcpServerConfig config, utf8_line_reader::ByteSource& input,
                                  std::shared_ptr<rpc_wire::LineWriter> writer,
                                  CancellationToken process_cancel,
                                  boost::asio::any_io_executor blocking);
// The same over two file descriptors (standard input and output) on the caller's runtime;
// blocking file work goes to `blocking`.
boost::asio::awaitable<int> serve_fds(AcpServerConfig config, int input_fd, int output_fd,
                                      CancellationToken process_cancel,
                                      boost::asio::any_io_executor blocking);
// The same over two file descriptors (standard input and output), on its own runtime.
int serve_stdio(AcpServerConfig config, int input_fd, int output_fd,
                CancellationToken process_cancel);

// Routes one session request; archive and restore are served here, the rest by the
// configured handler; an unknown method ends with -32601.
boost::asio::awaitable<Outcome> handle_session_method(SessionRequest& request);
// The job of a dispatched request: runs the method and sends its error unless shut down.
boost::asio::awaitable<void> session_request_task(SessionRequest request);
// The job of session/cancel: interrupts the live session under the table's lock.
void session_cancel_task(const AcpServerState& server, const std::string& session_id);
// Takes the prompt's in-flight entry (on a detached task) and fires it.
void cancel_in_flight(const std::shared_ptr<AcpServerState>& server, std::string prompt_key);

// The compact JSON text of a request id: digits for a number, quoted for a string.
std::string prompt_key(const Json& request_id);

// The outcome of one prompt turn: success, or the run error.
using TurnResult = std::expected<void, providers::ProviderError>;
using TurnSender = common::ReplySender<TurnResult>;
using TurnReceiver = common::ReplyReceiver<TurnResult>;

struct PromptTaskInputs {
    std::string key;
    std::uint64_t ticket = 0;  // of the prompt's in-flight entry
    Json request_id;
    std::shared_ptr<AcpServerState> server;
    CancellationToken cancellation;  // fired by the in-flight cancel action
    std::move_only_function<void()> abort;
    TurnReceiver result;
};
// Waits for the turn's outcome or the cancellation; answers -32800 when cancelled first,
// the mapped run error when the turn failed, nothing on success.
boost::asio::awaitable<void> prompt_task(PromptTaskInputs inputs);
// Files the prompt under its key in the in-flight table and starts its prompt task
// detached; used by session/prompt once the session has taken the turn.
void start_prompt_task(const std::shared_ptr<AcpServerState>& server, const Json& request_id,
                       std::move_only_function<void()> abort, TurnReceiver result);

// Answers a prompt request once with the id of the turn's stored user message.
class ReplyHandle {
  public:
    ReplyHandle(Json request_id, std::shared_ptr<AcpServerState> server)
        : request_id_(std::move(request_id)), server_(std::move(server)) {}
    const Json& request_id() const { return request_id_; }
    boost::asio::awaitable<void> reply_message_id(std::string message_id) const;

  private:
    Json request_id_;
    std::shared_ptr<AcpServerState> server_;
};

// --- session folder lock -----------------------------------------------------------

// Owned while the object lives; given back on destruction.
using SessionFolderLock = platform::FileLock;
// The per-user lock of one session folder, shared by every agent process of the user;
// blocks until owned. Errors read "Cannot lock session store <folder>: <text>".
Result<SessionFolderLock> lock_session_folder(const std::filesystem::path& session_folder);
// The name of that lock: "brelk-code-session-<uid>-<lower-case folder name>".
std::string session_lock_name(const std::filesystem::path& session_folder);

// --- archive and restore (blocking; run on the blocking executor) ---------------------

Outcome archive_session(const AcpServerConfig& config, const Json& params);
Outcome restore_session(const AcpServerConfig& config, const Json& params);

}  // namespace brelk::acp::acp_server
