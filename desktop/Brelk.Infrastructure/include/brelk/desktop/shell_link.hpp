#pragma once

// The desktop's one live link to the host: keeps a connection to the host of
// this build for the window's project, hands the host's snapshots (coalesced)
// to the interface thread, reconnects with a new client id at once after losing a connection
// that was up and a second after each try that fails, and carries the shell's commands, stop
// requests and terminal traffic. A host that goes quiet is asked whether it still answers
// (QuietWatch), so that one that stalls is noticed even while nothing waits on it. A command that
// runs out of time is that command's failure; one that finds no host at its address ends the
// connection as lost, which is then looked for again. After a silence, a new connection counts
// as up once the host has answered a question as well as sent its snapshot.
//
//     ShellLink link(connector, post, "Information", {});
//     link.SetHandlers({.Connected = ..., .Lost = ..., .Snapshot = ..., .PairedDesktopRequired =
//     ...}); link.Watch("/home/me/project"); link.Send(command, token, [](Result<tov::CommandReply>
//     reply) { ... });
//
// The handlers run only on the interface thread (through `post`);
// Watch, Pause, Send, Stop, StopIfIdleAsync and ClientId are called there too
// and never wait on the host. The terminal calls block their caller's worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/command_limits.hpp"
#include "brelk/desktop/feed_marks.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/snapshot_batch.hpp"
#include "brelk/desktop/tov_host_client.hpp"

namespace brelk::desktop {

// Whether a fault of this kind (the kind of the link's error behind it, none for the host's own
// refusals) says that there is no connection to the host: a connection made again makes it
// untrue. A command that ran out of time (TimedOut) failed alone, and stays said.
inline bool SaysNotConnected(std::optional<ErrorKind> kind) { return kind == ErrorKind::Closed; }

// What the terminal tabs use of the link.
class ITerminalTransport {
  public:
    virtual ~ITerminalTransport() = default;
    // Each fails with Closed "Not connected to the host." while the link has no connection.
    virtual Result<TerminalStreamHandle> OpenTerminalStreamAsync(
        std::string_view terminalId, const common::CancellationToken& token) = 0;
    virtual Status SendTerminalInputAsync(std::string_view terminalId, std::string_view bytes,
                                          const common::CancellationToken& token) = 0;
    virtual Status ResizeTerminalAsync(std::string_view terminalId, std::int32_t columns,
                                       std::int32_t rows,
                                       const common::CancellationToken& token) = 0;
};

// What the shell uses of the link.
class IShellLink {
  public:
    struct Handlers {
        std::function<void()> Connected;
        std::function<void(const std::string& message)> Lost;
        std::function<void(const tov::ProjectView& snapshot)> Snapshot;
        std::function<void(const std::string& desktop)> PairedDesktopRequired;
        // Optional: the feeds a snapshot moved, as soon as it is received, before the window
        // that coalesces snapshots delivers it.
        std::function<void(const std::vector<FeedMark>& moved)> FeedsMoved;
    };

    virtual ~IShellLink() = default;
    virtual void SetHandlers(Handlers handlers) = 0;
    virtual void Watch(std::string project) = 0;
    virtual void Pause() = 0;
    // `done` gets the reply on the interface thread.
    virtual void Send(const tov::TovCommand& command, const common::CancellationToken& token,
                      std::function<void(Result<tov::CommandReply>)> done) = 0;
    // Stops the host unconditionally (the watch ends first); `done` on the interface thread.
    virtual void Stop(std::string project, std::function<void(Status)> done) = 0;
    // True when no host runs or it accepted to stop; false when busy or unreachable.
    virtual void StopIfIdleAsync(std::string project, std::function<void(bool)> done) = 0;
    virtual const std::string& ClientId() const = 0;
};

class ShellLink final : public IShellLink, public ITerminalTransport {
  public:
    struct Options {
        std::string AcceptLanguage;  // the interface culture's name
        std::chrono::milliseconds RetryDelay = std::chrono::seconds(1);
        std::chrono::milliseconds Window = SnapshotBatch::kWindow;
        // A command that has no reply by then fails, and only that command: the link asks the
        // host at once whether it still answers (QuietWatch) and counts it as lost only without
        // that answer. An event stream without its first snapshot ends the connection.
        // CommandLimit is the wait for the verbs the host answers at once; the long verbs wait
        // as long as the host itself allows them and a margin, and the verbs whose work grows
        // with the user's data as long as the host keeps answering (CommandLimits).
        std::chrono::milliseconds CommandLimit = CommandLimits::kQuick;
        // Set (by tests of the whole program): every command waits this long, whatever its verb.
        std::optional<std::chrono::milliseconds> EveryCommandLimit;
        std::chrono::milliseconds FirstLineLimit = std::chrono::seconds(5);
        // A connection the host has sent nothing on for this long (no snapshot, no reply) gets
        // a question the host answers at once; without its answer within FirstLineLimit the
        // host counts as lost, as when a command finds it silent.
        std::chrono::milliseconds QuietLimit = std::chrono::seconds(3);
    };

    // `logLevel`: the desktop log's most verbose enabled level ("Information"
    // unless BRELK_TOV_LOG_LEVEL asks for more), stamped on every command.
    ShellLink(std::shared_ptr<const HostConnector> connector, PostFunction post,
              std::string logLevel, Options options);
    ~ShellLink() override;
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;

    void SetHandlers(Handlers handlers) override;
    void Watch(std::string project) override;
    void Pause() override;
    void Send(const tov::TovCommand& command, const common::CancellationToken& token,
              std::function<void(Result<tov::CommandReply>)> done) override;
    void Stop(std::string project, std::function<void(Status)> done) override;
    void StopIfIdleAsync(std::string project, std::function<void(bool)> done) override;
    const std::string& ClientId() const override;

    Result<TerminalStreamHandle> OpenTerminalStreamAsync(
        std::string_view terminalId, const common::CancellationToken& token) override;
    Status SendTerminalInputAsync(std::string_view terminalId, std::string_view bytes,
                                  const common::CancellationToken& token) override;
    Status ResizeTerminalAsync(std::string_view terminalId, std::int32_t columns, std::int32_t rows,
                               const common::CancellationToken& token) override;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace brelk::desktop
