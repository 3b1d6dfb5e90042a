#pragma once

// The wire side of the ACP server: JSON-RPC message forms, the error value, the shared
// output (line writer, shutdown signal, pending table of the agent's own requests) and the
// senders every other module uses.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/reply.hpp"

namespace brelk::acp::rpc_wire {

using Json = nlohmann::json;  // objects keep their members in byte order of the keys

// A JSON-RPC error: code, message and optional data.
struct RpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<Json> data;

    Json to_json() const;
    friend bool operator==(const RpcError&, const RpcError&) = default;

    static RpcError invalid_json();                                        // -32700
    static RpcError invalid_request();                                     // -32600
    static RpcError method_not_found();                                    // -32601
    static RpcError invalid_parameter(std::string_view name);              // -32602
    static RpcError unsupported_protocol_version(std::int64_t requested);  // -32022
    static RpcError session_not_found(std::string_view session_id);        // -32002
    static RpcError request_cancelled();                                   // -32800
    static RpcError internal(std::string message);                         // -32603
};

// Writes whole lines to the peer.
class LineWriter {
  public:
    virtual ~LineWriter() = default;
    // Writes the bytes (the line feed included) unless the shutdown signal fires first;
    // a shutdown is reported as success without (all of) the bytes written.
    virtual boost::asio::awaitable<Status> write_line(std::string bytes,
                                                      common::CancellationToken shutdown) = 0;
};

// The slot through which an answer to one of the agent's own requests arrives: the
// "result" object, or nothing for an error answer or a result that is no object.
using ResponseSender = common::ReplySender<std::optional<Json>>;
using ResponseReceiver = common::ReplyReceiver<std::optional<Json>>;

// The output side shared by the server loop, its tasks and every session.
class RpcOutput {
  public:
    RpcOutput(std::shared_ptr<LineWriter> writer, common::CancellationToken shutdown);

    LineWriter& writer() const { return *writer_; }
    const common::CancellationToken& shutdown() const { return shutdown_; }

    // Files an entry for an outgoing request before the request is written; a second entry
    // under the same id replaces the first.
    ResponseReceiver add_pending(const std::string& id) const;
    // Removes the entry when its sender gives up; false when it was gone already.
    bool remove_pending(const std::string& id) const;
    // Hands an answer to the entry filed under the id (removing it); unknown ids are dropped.
    void resolve(const std::string& id, std::optional<Json> result) const;
    std::size_t pending_count() const;

  private:
    std::shared_ptr<LineWriter> writer_;
    common::CancellationToken shutdown_;
    mutable std::mutex pending_mutex_;
    mutable std::map<std::string, std::optional<ResponseSender>> pending_;
};

// Compact UTF-8 text of a value, members in byte order, invalid UTF-8 replaced by U+FFFD.
std::string to_compact_text(const Json& value);

// Sends one message given as an object without "jsonrpc"; completes once the line is
// written or dropped. Never fails. The output must outlive the send; everything else is
// taken by value, so a send may be started detached.
boost::asio::awaitable<void> send_message(const RpcOutput& output, Json object);
boost::asio::awaitable<void> send_result(const RpcOutput& output, Json id, Json result);
// Without an id the error carries "id": null.
boost::asio::awaitable<void> send_error(const RpcOutput& output, std::optional<Json> id,
                                        RpcError error);
boost::asio::awaitable<void> send_notification(const RpcOutput& output, std::string method,
                                               Json params);
boost::asio::awaitable<void> send_session_update(const RpcOutput& output, std::string session_id,
                                                 Json update);
// An incoming answer to one of the agent's own requests.
void resolve_response(const RpcOutput& output, const std::string& id, std::optional<Json> result);

// The line writer over a file descriptor (standard output): a dedicated thread writes the
// lines one after another in the order they were handed over, so lines never interleave.
class FdLineWriter : public LineWriter {
  public:
    explicit FdLineWriter(int fd);
    ~FdLineWriter() override;
    FdLineWriter(const FdLineWriter&) = delete;
    FdLineWriter& operator=(const FdLineWriter&) = delete;

    boost::asio::awaitable<Status> write_line(std::string bytes,
                                              common::CancellationToken shutdown) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brelk::acp::rpc_wire
