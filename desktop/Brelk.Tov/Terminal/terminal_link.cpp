#include "terminal_link.hpp"

#include "brelk/desktop/shell_link.hpp"
#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace {

Error NotConnected() {
    return Error::closed(std::string(TovText::Get(tov_keys::HostNotConnected)));
}

class StreamBody final : public TerminalOutputBody {
  public:
    explicit StreamBody(TerminalStreamHandle handle) : handle_(std::move(handle)) {}
    Result<std::size_t> Read(std::span<char> buffer) override { return handle_.Read(buffer); }

  private:
    TerminalStreamHandle handle_;
};

}  // namespace

Result<std::unique_ptr<TerminalOutputBody>> ShellTerminalLink::OpenTerminalStreamAsync(
    const std::string& terminalId, const common::CancellationToken& token) {
    const auto transport = transport_.lock();
    if (!transport) return std::unexpected(NotConnected());
    auto handle = transport->OpenTerminalStreamAsync(terminalId, token);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return std::make_unique<StreamBody>(std::move(*handle));
}

Status ShellTerminalLink::SendTerminalInputAsync(const std::string& terminalId,
                                                 std::string_view bytes,
                                                 const common::CancellationToken& token) {
    const auto transport = transport_.lock();
    if (!transport) return std::unexpected(NotConnected());
    return transport->SendTerminalInputAsync(terminalId, bytes, token);
}

Status ShellTerminalLink::ResizeTerminalAsync(const std::string& terminalId, std::int32_t columns,
                                              std::int32_t rows,
                                              const common::CancellationToken& token) {
    const auto transport = transport_.lock();
    if (!transport) return std::unexpected(NotConnected());
    return transport->ResizeTerminalAsync(terminalId, columns, rows, token);
}

}  // namespace brelk::desktop
