#pragma once

// The terminal traffic of the host link as terminal tabs use it: a terminal's output stream,
// its input route and its resize route. ShellTerminalLink carries it over the shell's link;
// tests put a scripted one in its place.
//
//     ShellTerminalLink link(shellLink);                    // a weak hold on the app's link
//     auto body = link.OpenTerminalStreamAsync("t1", token); // blocks this worker until the
//     headers are in auto got = (*body)->Read(buffer);                      // 0 at the end of the
//     output
//
// Every call blocks its caller's thread (never the interface thread's) and ends early when
// the token is cancelled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::desktop {

class ITerminalTransport;

// The body of one terminal's output stream. Cancelling the token it was opened with ends a
// pending read.
class TerminalOutputBody {
  public:
    virtual ~TerminalOutputBody() = default;
    // Output bytes into `buffer`: their count, 0 once the output has ended.
    virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

class TerminalLink {
  public:
    virtual ~TerminalLink() = default;
    // The output of the terminal from what the host kept of it; fails with Io "Not connected
    // to the host." while there is no connection, or with the host's refusal.
    virtual Result<std::unique_ptr<TerminalOutputBody>> OpenTerminalStreamAsync(
        const std::string& terminalId, const common::CancellationToken& token) = 0;
    // Nothing is sent for empty input.
    virtual Status SendTerminalInputAsync(const std::string& terminalId, std::string_view bytes,
                                          const common::CancellationToken& token) = 0;
    virtual Status ResizeTerminalAsync(const std::string& terminalId, std::int32_t columns,
                                       std::int32_t rows,
                                       const common::CancellationToken& token) = 0;
};

// The terminal routes of the shell's host link. Holds the link weakly: once it is gone every
// call fails as a link without a connection does.
class ShellTerminalLink final : public TerminalLink {
  public:
    explicit ShellTerminalLink(std::weak_ptr<ITerminalTransport> transport)
        : transport_(std::move(transport)) {}

    Result<std::unique_ptr<TerminalOutputBody>> OpenTerminalStreamAsync(
        const std::string& terminalId, const common::CancellationToken& token) override;
    Status SendTerminalInputAsync(const std::string& terminalId, std::string_view bytes,
                                  const common::CancellationToken& token) override;
    Status ResizeTerminalAsync(const std::string& terminalId, std::int32_t columns,
                               std::int32_t rows, const common::CancellationToken& token) override;

  private:
    std::weak_ptr<ITerminalTransport> transport_;
};

}  // namespace brelk::desktop
