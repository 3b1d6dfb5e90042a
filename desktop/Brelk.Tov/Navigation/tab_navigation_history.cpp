#include "tab_navigation_history.hpp"

#include <algorithm>

namespace brelk::desktop {

void TabNavigationHistory::Record(const TabKey& key) {
    if (position_ >= 0 && entries_[std::size_t(position_)] == key) return;
    const auto found = std::ranges::find(entries_, key);
    const auto index = std::int32_t(found - entries_.begin());
    if (found != entries_.end() && index < position_) {
        entries_.erase(found);
        --position_;
    }
    // The forward part goes (the whole list while no entry is current).
    entries_.erase(entries_.begin() + (position_ + 1), entries_.end());
    entries_.push_back(key);
    position_ = std::int32_t(entries_.size()) - 1;
}

std::optional<TabKey> TabNavigationHistory::Back() {
    if (position_ < 1) return std::nullopt;
    --position_;
    return entries_[std::size_t(position_)];
}

std::optional<TabKey> TabNavigationHistory::Forward() {
    if (!CanGoForward()) return std::nullopt;
    ++position_;
    return entries_[std::size_t(position_)];
}

void TabNavigationHistory::Forget(const TabKey& key) {
    const auto found = std::ranges::find(entries_, key);
    if (found == entries_.end()) return;
    const auto index = std::int32_t(found - entries_.begin());
    entries_.erase(found);
    if (position_ >= index) --position_;
    position_ = std::min(position_, std::int32_t(entries_.size()) - 1);
}

void TabNavigationHistory::Reset() {
    entries_.clear();
    position_ = -1;
}

}  // namespace brelk::desktop
