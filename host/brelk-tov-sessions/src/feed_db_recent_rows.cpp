#include "brelk/tov_sessions/feed_db_recent_rows.hpp"

#include <algorithm>

namespace brelk::sessions::feed_db {

void RecentRows::put(std::int32_t index, std::string payload, std::int32_t next) {
    const std::lock_guard lock(mutex_);
    if (payload.size() > kMaxBytes || index < 0) return forget_locked();
    const auto end = [this] { return from_ + static_cast<std::int32_t>(rows_.size()); };
    if (rows_.empty() || index > end()) {
        forget_locked();
        from_ = index;
    }
    if (index < from_) {
        // An older row changed: what is held is still the feed's end.
        if (next != end()) forget_locked();
        return;
    }
    if (index == end()) {
        bytes_ += payload.size();
        rows_.push_back(std::move(payload));
    } else {
        std::string& held = rows_[static_cast<std::size_t>(index - from_)];
        bytes_ = bytes_ - held.size() + payload.size();
        held = std::move(payload);
    }
    // The rows held must reach the feed's end, or a read would miss the rows after them.
    if (end() != next) return forget_locked();
    while (rows_.size() > kMaxRows || bytes_ > kMaxBytes) {
        bytes_ -= rows_.front().size();
        rows_.pop_front();
        ++from_;
    }
}

void RecentRows::forget() {
    const std::lock_guard lock(mutex_);
    forget_locked();
}

void RecentRows::forget_locked() {
    rows_.clear();
    bytes_ = 0;
    from_ = 0;
}

std::optional<std::vector<std::string>> RecentRows::take(std::int32_t from,
                                                         std::int32_t limit) const {
    const std::lock_guard lock(mutex_);
    if (rows_.empty() || from < from_ || limit < 0) return std::nullopt;
    const auto held = static_cast<std::int64_t>(rows_.size());
    const std::int64_t first = std::min<std::int64_t>(from - from_, held);
    const std::int64_t last = std::min<std::int64_t>(first + limit, held);
    return std::vector<std::string>(rows_.begin() + first, rows_.begin() + last);
}

}  // namespace brelk::sessions::feed_db
