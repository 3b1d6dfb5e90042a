#pragma once

// The window's back and forward history of visited tabs: each key at most once, oldest
// first, with a current position (-1 when there is none).
//
//     history.Record(a); history.Record(b);
//     history.Back();          // a
//     history.Record(c);       // entries a, c: going elsewhere drops the forward part
//     history.Forget(c);       // a closed tab leaves the history
//
// Going back or forward does not record; the shell resets the history when another project
// opens. Plain value on the interface thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "brelk/desktop/workspace_tabs.hpp"

namespace brelk::desktop {

class TabNavigationHistory {
  public:
    // Makes the key the current entry; recording the current entry again changes nothing.
    void Record(const TabKey& key);
    // The entry before the current one, made current; none at the start.
    std::optional<TabKey> Back();
    // The entry after the current one, made current; none at the end.
    std::optional<TabKey> Forward();
    // Removes the key; forgetting the current entry makes the one before it current.
    void Forget(const TabKey& key);
    // Empties the history.
    void Reset();

    bool CanGoBack() const noexcept { return position_ > 0; }
    bool CanGoForward() const noexcept {
        return position_ >= 0 && position_ < std::int32_t(entries_.size()) - 1;
    }
    const std::vector<TabKey>& Entries() const noexcept { return entries_; }
    std::int32_t Position() const noexcept { return position_; }

  private:
    std::vector<TabKey> entries_;
    std::int32_t position_ = -1;
};

}  // namespace brelk::desktop
