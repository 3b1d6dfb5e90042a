#include "host_pty_connection.hpp"

namespace brelk::desktop {

namespace {

Error NotSupported() {
    return Error{ErrorKind::Unsupported, "The terminal stream does not support this operation."};
}

}  // namespace

Result<std::size_t> TerminalStream::Read(std::span<char>) {
    return std::unexpected(NotSupported());
}
Status TerminalStream::Write(std::string_view) { return std::unexpected(NotSupported()); }
Result<std::int64_t> TerminalStream::Length() const { return std::unexpected(NotSupported()); }
Result<std::int64_t> TerminalStream::Position() const { return std::unexpected(NotSupported()); }
Result<std::int64_t> TerminalStream::Seek(std::int64_t) { return std::unexpected(NotSupported()); }

Result<std::size_t> HostReaderStream::Read(std::span<char> buffer) {
    if (buffer.empty()) return std::size_t{0};
    auto got = body_->Read(buffer);
    if (got && *got == 0) ended_ = true;
    return got;
}

void TerminalInputQueue::Post(std::string bytes) {
    {
        const std::lock_guard lock(mutex_);
        if (completed_) return;
        inputs_.push_back(std::move(bytes));
    }
    changed_.notify_one();
}

void TerminalInputQueue::PostSize(int columns, int rows) {
    {
        const std::lock_guard lock(mutex_);
        if (completed_) return;
        size_ = std::pair{columns, rows};
    }
    changed_.notify_one();
}

void TerminalInputQueue::Complete() {
    {
        const std::lock_guard lock(mutex_);
        completed_ = true;
    }
    changed_.notify_all();
}

std::optional<TerminalInputQueue::Item> TerminalInputQueue::Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return completed_ || !inputs_.empty() || size_; });
    if (completed_) return std::nullopt;
    Item item;
    if (!inputs_.empty()) {
        item.Input = std::move(inputs_.front());
        inputs_.pop_front();
    } else {
        item.Size = std::exchange(size_, std::nullopt);
    }
    return item;
}

Status HostWriterStream::Write(std::string_view bytes) {
    if (!bytes.empty()) queue_->Post(std::string(bytes));
    return {};
}

HostPtyConnection::HostPtyConnection(std::string terminalId, std::shared_ptr<TerminalLink> link,
                                     std::unique_ptr<TerminalOutputBody> body,
                                     common::CancellationToken token, std::function<void()> kill)
    : terminal_id_(std::move(terminalId)),
      token_(std::move(token)),
      kill_(std::move(kill)),
      queue_(std::make_shared<TerminalInputQueue>()),
      reader_(std::move(body)),
      writer_(queue_),
      on_cancel_(token_.on_cancel([queue = queue_] { queue->Complete(); })) {
    worker_ =
        std::thread(&HostPtyConnection::PumpWrites, terminal_id_, std::move(link), queue_, token_);
}

HostPtyConnection::~HostPtyConnection() {
    Dispose();
    if (worker_.joinable()) worker_.join();
}

void HostPtyConnection::PumpWrites(std::string terminalId, std::shared_ptr<TerminalLink> link,
                                   std::shared_ptr<TerminalInputQueue> queue,
                                   common::CancellationToken token) {
    bool inputFailed = false;
    while (auto item = queue->Take()) {
        if (token.is_cancelled()) return;
        if (item->Input) {
            if (inputFailed) continue;
            // A failed send ends the input of this connection: what follows would arrive out
            // of order or not at all.
            if (!link->SendTerminalInputAsync(terminalId, *item->Input, token)) inputFailed = true;
        } else if (item->Size) {
            static_cast<void>(link->ResizeTerminalAsync(terminalId, item->Size->first,
                                                        item->Size->second, token));
        }
    }
}

bool HostPtyConnection::WaitForExit(int) { return reader_.Ended(); }

void HostPtyConnection::Kill() {
    if (kill_) kill_();
}

void HostPtyConnection::Resize(int columns, int rows) {
    if (disposed_.load() || columns <= 0 || rows <= 0) return;
    queue_->PostSize(columns, rows);
}

void HostPtyConnection::Dispose() {
    if (disposed_.exchange(true)) return;
    queue_->Complete();
    token_.cancel();
}

}  // namespace brelk::desktop
