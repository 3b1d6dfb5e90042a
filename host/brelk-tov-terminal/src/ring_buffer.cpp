#include "brelk/tov_terminal/ring_buffer.hpp"

#include <algorithm>

namespace brelk::terminal {

std::shared_ptr<RingBuffer> RingBuffer::create(std::size_t capacity) {
    return std::shared_ptr<RingBuffer>(new RingBuffer(capacity));
}

void RingBuffer::push(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    if (bytes.size() < capacity_) {
        const std::size_t total = bytes_.size() + bytes.size();
        if (total > capacity_) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(total - capacity_));
        }
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    } else {
        bytes_.clear();
        const std::string_view tail = bytes.substr(bytes.size() - capacity_);
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    }
    if (subscribers_.empty()) return;
    const auto chunk = std::make_shared<const std::string>(bytes);
    for (const auto& [id, sender] : subscribers_) {
        // A full or abandoned queue misses this chunk only.
        (void)sender.try_send(chunk);
    }
}

TerminalSubscription RingBuffer::subscribe() {
    auto [sender, receiver] = common::make_channel<Chunk>(kSubscriberQueueChunks);
    const std::lock_guard lock(mutex_);
    auto backlog = std::make_shared<const std::string>(bytes_.begin(), bytes_.end());
    const std::uint64_t id = ++next_id_;
    if (!closed_) subscribers_.emplace_back(id, std::move(sender));
    // A sender not kept closes the channel when it goes out of scope here: the new
    // subscription ends right after its backlog.
    return TerminalSubscription(shared_from_this(), id, std::move(backlog), std::move(receiver));
}

void RingBuffer::close() {
    std::vector<std::pair<std::uint64_t, common::Sender<Chunk>>> dropped;
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // The senders go when `dropped` does, after the lock: each channel then closes.
    dropped.swap(subscribers_);
}

void RingBuffer::clear() {
    const std::lock_guard lock(mutex_);
    std::deque<char>().swap(bytes_);
}

std::size_t RingBuffer::size() const {
    const std::lock_guard lock(mutex_);
    return bytes_.size();
}

std::size_t RingBuffer::subscriber_count() const {
    const std::lock_guard lock(mutex_);
    return subscribers_.size();
}

bool RingBuffer::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

void RingBuffer::unsubscribe(std::uint64_t id) {
    std::vector<std::pair<std::uint64_t, common::Sender<Chunk>>> removed;
    const std::lock_guard lock(mutex_);
    const auto keep_end = std::stable_partition(subscribers_.begin(), subscribers_.end(),
                                                [id](const auto& entry) { return entry.first != id; });
    removed.insert(removed.end(), std::make_move_iterator(keep_end), std::make_move_iterator(subscribers_.end()));
    subscribers_.erase(keep_end, subscribers_.end());
}

TerminalSubscription::TerminalSubscription(std::shared_ptr<RingBuffer> ring, std::uint64_t id, Chunk backlog,
                                           common::Receiver<Chunk> receiver)
    : ring_(std::move(ring)),
      id_(id),
      backlog_(std::move(backlog)),
      backlog_pending_(!backlog_->empty()),
      receiver_(std::move(receiver)) {}

TerminalSubscription& TerminalSubscription::operator=(TerminalSubscription&& other) noexcept {
    if (this != &other) {
        release();
        ring_ = std::move(other.ring_);
        id_ = other.id_;
        backlog_ = std::move(other.backlog_);
        backlog_pending_ = other.backlog_pending_;
        receiver_ = std::move(other.receiver_);
    }
    return *this;
}

TerminalSubscription::~TerminalSubscription() { release(); }

void TerminalSubscription::release() {
    // Unregister first, then the receiver's own destruction closes it and drops what it holds.
    if (ring_) ring_->unsubscribe(id_);
    ring_.reset();
}

boost::asio::awaitable<std::optional<Chunk>> TerminalSubscription::next(common::CancellationToken token) {
    if (backlog_pending_) {
        backlog_pending_ = false;
        co_return backlog_;
    }
    auto chunk = co_await receiver_.receive(std::move(token));
    if (!chunk) co_return std::nullopt;
    co_return std::move(*chunk);
}

std::optional<Chunk> TerminalSubscription::try_next() {
    if (backlog_pending_) {
        backlog_pending_ = false;
        return backlog_;
    }
    return receiver_.try_receive();
}

bool TerminalSubscription::finished() const {
    return !backlog_pending_ && receiver_.is_closed() && receiver_.size() == 0;
}

}  // namespace brelk::terminal
