// The session's notice queue.

#include "brelk/session/agent_loop.hpp"
#include "text.hpp"

namespace brelk::session::agent_loop {

void NoticeQueue::push(std::string text, bool wake) {
    // Blank text is dropped before it takes a sequence number or runs the waker.
    if (text::is_blank(text)) return;
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(NoticeEntry{std::move(text), next_++, wake});
        // The waker is copied under the lock and called after the lock is released, so a waker
        // that calls back into this queue does not deadlock on mutex_.
        if (wake) waker = waker_;
    }
    if (waker) waker();
}

void NoticeQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

std::vector<NoticeEntry> NoticeQueue::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::uint64_t NoticeQueue::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

// Reads without removing anything. With last = 3 and entries 4 (wake false) and 5 (wake true), it
// gives both texts joined by a newline, and 5. With wake_only set, one waking entry is enough to
// deliver the quiet ones too.
std::optional<std::pair<std::string, std::uint64_t>> notices_since(const NoticeQueue& queue,
                                                                   std::uint64_t last,
                                                                   bool wake_only) {
    std::lock_guard lock(queue.mutex_);
    std::string joined;
    std::uint64_t highest = last;
    bool any = false;
    bool wakes = false;
    for (const auto& entry : queue.entries_) {
        if (entry.sequence <= last) continue;
        if (any) joined += "\n";
        joined += entry.text;
        highest = entry.sequence;
        any = true;
        wakes = wakes || entry.wake;
    }
    if (!any || (wake_only && !wakes)) return std::nullopt;
    return std::pair{std::move(joined), highest};
}

void acknowledge_session_notices(NoticeQueue& queue, std::uint64_t delivered) {
    std::lock_guard lock(queue.mutex_);
    // The cursor only moves forward, so a late call with a smaller number neither lowers it nor
    // brings entries back.
    if (delivered > queue.cursor_) queue.cursor_ = delivered;
    std::erase_if(queue.entries_,
                  [&](const NoticeEntry& e) { return e.sequence <= queue.cursor_; });
}

}  // namespace brelk::session::agent_loop
