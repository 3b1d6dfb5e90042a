#include "brelk/acp/utf8_line_reader.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "brelk/common/channel.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::acp::utf8_line_reader {

namespace asio = boost::asio;
using common::CancellationToken;

namespace {
void strip_one_cr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}
}  // namespace

// --- FdByteSource ----------------------------------------------------------------

struct FdByteSource::Impl {
    explicit Impl(int f) : fd(f) {
        auto [tx, rx] = common::make_unbounded_channel<Result<std::string>>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
        thread = std::thread([this] { run(); });
    }
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        room.notify_all();
        wake.signal();
        thread.join();
    }

    // Keeps at most a few blocks ahead of the reader.
    static constexpr std::size_t max_queued = 4;

    void run() {
        std::string block(Utf8LineReader::block_size, '\0');
        for (;;) {
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return stopping || queued < max_queued; });
                if (stopping) return;
            }
            auto n = platform::read_some_or_wake(fd, block, wake);
            if (n && !*n) return;  // woken: the source is being destroyed
            {
                std::lock_guard lock(mutex);
                ++queued;
            }
            if (!n) {
                (void)sender->try_send(std::unexpected(n.error()));
                sender->close();
                return;
            }
            (void)sender->try_send(std::string(block.data(), **n));
            if (**n == 0) {
                sender->close();
                return;
            }
        }
    }

    int fd;
    std::mutex mutex;
    std::condition_variable room;
    std::size_t queued = 0;
    bool stopping = false;
    platform::WakeFd wake;
    std::optional<common::Sender<Result<std::string>>> sender;
    std::optional<common::Receiver<Result<std::string>>> receiver;
    std::thread thread;
};

FdByteSource::FdByteSource(int fd) : impl_(std::make_unique<Impl>(fd)) {}
FdByteSource::~FdByteSource() = default;

asio::awaitable<Result<std::string>> FdByteSource::read_block(CancellationToken cancel) {
    auto item = co_await impl_->receiver->receive(cancel);
    if (!item) {
        if (item.error().kind == ErrorKind::Cancelled)
            co_return fail(ErrorKind::Cancelled, "cancelled");
        co_return std::string();  // closed: end of input
    }
    {
        std::lock_guard lock(impl_->mutex);
        --impl_->queued;
    }
    impl_->room.notify_one();
    co_return std::move(*item);
}

// --- Utf8LineReader --------------------------------------------------------------

Utf8LineReader::Utf8LineReader(ByteSource& input, CancellationToken cancellation)
    : input_(input), cancellation_(std::move(cancellation)) {}

asio::awaitable<LineResult> Utf8LineReader::next_line() {
    for (;;) {
        if (start_ < buffer_.size()) {
            const char* begin = buffer_.data() + start_;
            const std::size_t avail = buffer_.size() - start_;
            const void* lf = std::memchr(begin, '\n', avail);
            if (lf) {
                const auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
                std::string line;
                if (partial_) {
                    line = std::move(*partial_);
                    partial_.reset();
                }
                line.append(begin, len);
                start_ += len + 1;
                strip_one_cr(line);
                co_return std::optional<std::string>(std::move(line));
            }
            if (!partial_) partial_.emplace();
            partial_->append(begin, avail);
            buffer_.clear();
            start_ = 0;
        }
        if (!ended_) {
            if (cancellation_.is_cancelled()) co_return fail(ErrorKind::Cancelled, "cancelled");
            auto block = co_await input_.read_block(cancellation_);
            if (cancellation_.is_cancelled()) co_return fail(ErrorKind::Cancelled, "cancelled");
            if (!block) co_return std::unexpected(block.error());
            if (!block->empty()) {
                buffer_ = std::move(*block);
                start_ = 0;
                continue;
            }
            ended_ = true;
        }
        // End of input: what is left without a line feed is the last line.
        if (partial_ && !partial_->empty()) {
            std::string line = std::move(*partial_);
            partial_.reset();
            strip_one_cr(line);
            co_return std::optional<std::string>(std::move(line));
        }
        partial_.reset();
        co_return std::optional<std::string>();
    }
}

}  // namespace brelk::acp::utf8_line_reader
