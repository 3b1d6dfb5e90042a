#include "terminal_output_reader.hpp"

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
            room_.wait(lock, [this] { return stopped_ || waiting_.size() < limit_; });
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
                wake = waiting_.empty();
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
        if (waiting_.size() <= most) {
            taken.swap(waiting_);
        } else {
            taken = waiting_.substr(0, most);
            waiting_.erase(0, most);
        }
    }
    room_.notify_all();
    return taken;
}

bool TerminalOutputReader::HasOutput() const {
    const std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

bool TerminalOutputReader::Ended() const {
    const std::lock_guard lock(mutex_);
    return ended_ && waiting_.empty();
}

}  // namespace brelk::desktop
