#include "terminal_output_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace brelk::desktop {

TerminalOutputReader::TerminalOutputReader(std::shared_ptr<ITerminalConnection> connection,
                                           std::function<void()> ready, std::size_t limit)
    : connection_(std::move(connection)), ready_(std::move(ready)), limit_(limit == 0 ? 1 : limit) {
    thread_ = std::thread([this] { Run(); });
}

TerminalOutputReader::~TerminalOutputReader() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TerminalOutputReader::Run() {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return stopped_ || Waiting() < limit_; });
            if (stopped_) return;
        }
        auto got = connection_->ReaderStream().Read(buffer);
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            if (stopped_) return;
            if (!got || *got == 0) {
                ended_ = true;
                wake = true;
            } else {
                wake = Waiting() == 0;
                waiting_.append(buffer.data(), *got);
            }
        }
        if (wake && ready_) ready_();
        if (!got || *got == 0) return;
    }
}

std::string TerminalOutputReader::Take(std::size_t most) {
    std::string taken;
    {
        const std::lock_guard lock(mutex_);
        if (head_ == 0 && waiting_.size() <= most) {
            taken.swap(waiting_);
        } else {
            const std::size_t count = std::min(most, Waiting());
            taken.assign(waiting_, head_, count);
            head_ += count;
            // What is left moves to the front only once it is no more than what was taken
            // before it: each byte is moved at most about once, however small the takes.
            if (head_ == waiting_.size()) {
                waiting_.clear();
                head_ = 0;
            } else if (head_ >= Waiting()) {
                waiting_.erase(0, head_);
                head_ = 0;
            }
        }
    }
    room_.notify_all();
    return taken;
}

bool TerminalOutputReader::HasOutput() const {
    const std::lock_guard lock(mutex_);
    return Waiting() > 0;
}

bool TerminalOutputReader::Ended() const {
    const std::lock_guard lock(mutex_);
    return ended_ && Waiting() == 0;
}

}  // namespace brelk::desktop
