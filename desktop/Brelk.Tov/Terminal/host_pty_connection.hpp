#pragma once

// A terminal connection over the host's terminal routes: the output stream is read as it
// comes, keys go into an input queue that one worker sends to the host in order, and resizes
// go the same way, only the latest one that waits being sent.
//
//     auto connection = std::make_shared<HostPtyConnection>(id, link, std::move(body), token,
//     kill); connection->WriterStream().Write("exit\r");    // queued; the worker posts it
//     connection->Dispose();                         // cancels `token`: reads end, the queue stops
//
// After a failed send the worker drops the input that follows (a new connection sends again);
// resizes that fail are ignored. The destructor disposes and waits for the worker, which a
// cancelled token ends at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "brelk/common/cancellation.hpp"
#include "terminal_connection.hpp"
#include "terminal_link.hpp"

namespace brelk::desktop {

// The output body as a read-only stream; a read of 0 bytes marks the end.
class HostReaderStream final : public TerminalStream {
  public:
    explicit HostReaderStream(std::unique_ptr<TerminalOutputBody> body) : body_(std::move(body)) {}
    bool CanRead() const override { return true; }
    Result<std::size_t> Read(std::span<char> buffer) override;
    bool Ended() const noexcept { return ended_.load(); }

  private:
    std::unique_ptr<TerminalOutputBody> body_;
    std::atomic<bool> ended_{false};
};

// The input queue the worker of a connection takes from in order, with the latest resize
// that waits beside it.
class TerminalInputQueue {
  public:
    struct Item {
        std::optional<std::string> Input;
        std::optional<std::pair<int, int>> Size;  // columns, rows
    };

    void Post(std::string bytes);
    void PostSize(int columns, int rows);
    // Ends the queue: Take answers none from then on.
    void Complete();
    // The next input, or the waiting resize when no input is queued; none once completed.
    std::optional<Item> Take();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> inputs_;
    std::optional<std::pair<int, int>> size_;
    bool completed_ = false;
};

// Writes go into the input queue without waiting; an empty write posts nothing.
class HostWriterStream final : public TerminalStream {
  public:
    explicit HostWriterStream(std::shared_ptr<TerminalInputQueue> queue)
        : queue_(std::move(queue)) {}
    bool CanWrite() const override { return true; }
    Status Write(std::string_view bytes) override;

  private:
    std::shared_ptr<TerminalInputQueue> queue_;
};

class HostPtyConnection final : public ITerminalConnection {
  public:
    // `token` is the one the body was opened with; Dispose cancels it. `kill` runs on the
    // caller's thread.
    HostPtyConnection(std::string terminalId, std::shared_ptr<TerminalLink> link,
                      std::unique_ptr<TerminalOutputBody> body, common::CancellationToken token,
                      std::function<void()> kill);
    ~HostPtyConnection() override;
    HostPtyConnection(const HostPtyConnection&) = delete;
    HostPtyConnection& operator=(const HostPtyConnection&) = delete;

    TerminalStream& ReaderStream() override { return reader_; }
    TerminalStream& WriterStream() override { return writer_; }
    bool SupportsCancellableRead() const override { return true; }
    int ExitCode() const override { return 0; }
    bool WaitForExit(int milliseconds) override;
    void Kill() override;
    void Resize(int columns, int rows) override;
    void Dispose() override;

    const std::string& TerminalId() const noexcept { return terminal_id_; }
    bool IsDisposed() const noexcept { return disposed_.load(); }

  private:
    // The worker: inputs in order, one at a time, then the waiting resize.
    static void PumpWrites(std::string terminalId, std::shared_ptr<TerminalLink> link,
                           std::shared_ptr<TerminalInputQueue> queue,
                           common::CancellationToken token);

    std::string terminal_id_;
    common::CancellationToken token_;
    std::function<void()> kill_;
    std::shared_ptr<TerminalInputQueue> queue_;
    HostReaderStream reader_;
    HostWriterStream writer_;
    std::atomic<bool> disposed_{false};
    common::CancelRegistration on_cancel_;
    std::thread worker_;
};

}  // namespace brelk::desktop
