#pragma once

// The desktop's client of the host's local API: HTTP/1.1 over the host's Unix
// socket, with the bearer token of host.json. Every request has a connection of
// its own, so the event stream, commands and terminal traffic run side by side
// from several threads. Calls block their thread (never the interface thread's)
// until the reply is in or the token is cancelled, which closes the connection.
//
//     TovHostClient client(*HostInstance::Find(root));
//     auto reply = client.CommandBlocking(command, token);
//     auto end = client.Events(project, clientId, [&](tov::ProjectView view) { post(view); },
//     token);
//     // `end` is always an error: "Host disconnected." when the host closed the stream
//
// Only a socket whose peer runs as this user is spoken to. Nothing here logs:
// the token, the bodies and the snapshots never reach a log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/local_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::desktop {

// The body of a terminal's output stream; reading ends when the host ends it.
// Closing (destroying) the handle closes its connection.
class TerminalStreamHandle {
  public:
    struct Stream;
    explicit TerminalStreamHandle(std::unique_ptr<Stream> stream);
    TerminalStreamHandle(TerminalStreamHandle&&) noexcept;
    TerminalStreamHandle& operator=(TerminalStreamHandle&&) noexcept;
    ~TerminalStreamHandle();

    // Output bytes into `buffer`: their count, 0 at the end of the stream.
    Result<std::size_t> Read(std::span<char> buffer);

  private:
    std::unique_ptr<Stream> stream_;
};

class TovHostClient {
  public:
    // Whether the peer of a connected socket may be spoken to; the default checks
    // that it runs as this user.
    using PeerCheck = std::function<bool(int socket)>;

    struct Options {
        // Accept-Language: the interface culture's name; empty sends none.
        std::string AcceptLanguage;
        PeerCheck Peer;  // empty: the default check
        // How long a command of the given action may take to its whole reply (none: as long
        // as the host keeps the connection), and the event stream to its first line (zero: as
        // long as it takes). A host that takes longer fails the call with TimedOut "The TOV
        // host did not answer within <n> s.".
        std::function<std::chrono::milliseconds(std::string_view action)> CommandLimit;
        std::chrono::milliseconds FirstLineLimit{0};
    };

    explicit TovHostClient(HostInstance instance);
    TovHostClient(HostInstance instance, Options options);

    const HostInstance& Instance() const noexcept { return instance_; }

    // POST /command, waited for on the calling thread (a worker's: ShellLink::Send runs it on its
    // pool, never on the interface thread); its answer read by TovWebJsonContext::ReadReply.
    // Errors: the transport's; Io "Response status code does not indicate success: <n>
    // (<reason>)."; Io "Empty host response." for `null`; the reader's Parse error (a bad feed row
    // among them), also for a body over 64 MiB.
    Result<tov::CommandReply> CommandBlocking(const tov::TovCommand& command,
                                              const common::CancellationToken& token) const;
    // The same within `limit` instead of the verb's limit (zero: none).
    Result<tov::CommandReply> CommandBlocking(const tov::TovCommand& command,
                                              const common::CancellationToken& token,
                                              std::chrono::milliseconds limit) const;

    // GET /events: calls `onSnapshot` for every line until the stream fails; the
    // result is always an error, Closed "Host disconnected." when the host ended
    // the stream. A snapshot without providers gets those of the stream's last
    // line that had them.
    Status Events(std::string_view project, std::string_view clientId,
                  const std::function<void(tov::ProjectView)>& onSnapshot,
                  const common::CancellationToken& token) const;

    // POST /stop: true when the host accepted (2xx), false when it is busy (409).
    Result<bool> StopAsync(std::string_view project, bool onlyIdle,
                           const common::CancellationToken& token) const;

    // GET /terminals/<id>/stream, returned once the headers are in.
    Result<TerminalStreamHandle> OpenTerminalStreamAsync(
        std::string_view terminalId, const common::CancellationToken& token) const;
    // POST /terminals/<id>/input; empty input sends nothing.
    Status SendTerminalInputAsync(std::string_view terminalId, std::string_view bytes,
                                  const common::CancellationToken& token) const;
    // POST /terminals/<id>/resize.
    Status ResizeTerminalAsync(std::string_view terminalId, std::int32_t columns, std::int32_t rows,
                               const common::CancellationToken& token) const;

    // A query value or path segment: A-Z a-z 0-9 - _ . ~ kept, every other byte
    // as %XX with upper-case digits.
    static std::string Escape(std::string_view text);

    // One event-stream line: the snapshot, Io "Invalid host snapshot." for
    // `null`, or the reader's error.
    static Result<tov::ProjectView> ReadSnapshot(std::string_view line);

  private:
    // The event stream read over a connection that ends with `stream`.
    Status ReadEvents(std::string_view project, std::string_view clientId,
                      const std::function<void(tov::ProjectView)>& onSnapshot,
                      const common::CancellationToken& token,
                      const common::CancellationToken& stream,
                      const std::function<void()>& onFirstLine) const;

    HostInstance instance_;
    Options options_;
};

// The peer check of a connected Unix socket: its peer runs as this user.
bool PeerIsCurrentUser(int socket);

}  // namespace brelk::desktop
