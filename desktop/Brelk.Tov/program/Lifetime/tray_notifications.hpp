#pragma once

// The "waiting for you" entries at the top of the tray menu, kept in step with
// the snapshot's waiting list: a disabled header, up to five entries, the rest in
// a "More notifications" submenu, then a separator.
//
//     TrayNotifications notifications(menu, open);
//     notifications.Update(snapshot.waiting);   // an equal list touches nothing
//
// An entry reads "<project> / <title> · <status>"; its command is `open` with the
// attention item as parameter.

#include <QString>
#include <memory>
#include <vector>

#include "brelk/tov_contracts/session_records.hpp"
#include "tray_menu.hpp"

namespace brelk::desktop {

class TrayNotifications {
  public:
    static constexpr std::size_t kShown = 5;
    static constexpr int kTitleLimit = 32;
    static constexpr int kProjectLimit = 20;

    TrayNotifications(TrayMenu& menu, std::shared_ptr<const TrayCommand> open);

    void Update(const std::vector<tov::Attention>& items);
    // The menu entry of one attention item.
    TrayMenu::Item Entry(const tov::Attention& item) const;
    // The text on one line with single spaces; longer than `limit` user-perceived
    // characters: its first limit − 1 and "…".
    static QString Compact(const QString& text, int limit);

    const std::vector<tov::Attention>& Items() const noexcept { return items_; }
    // How many items it has inserted at the top of the menu.
    std::size_t Count() const noexcept { return count_; }

  private:
    TrayMenu& menu_;
    std::shared_ptr<const TrayCommand> open_;
    std::vector<tov::Attention> items_;
    std::size_t count_ = 0;
};

}  // namespace brelk::desktop
