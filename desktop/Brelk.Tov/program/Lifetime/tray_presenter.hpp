#pragma once

// What the tray icon shows: its menu (activity line, show, open folder,
// settings, exit, and the waiting entries and update item when there are any)
// and its tooltip, both from each project snapshot.
//
//     TrayPresenter tray({show, open, folder, settings, exit});
//     icon.setToolTip(tray.Update(shell.Snapshot()));   // "Running: 2 · Need attention: 1"
//     tray.SetUpdate("1.4.0", restart);                  // "Restart to update (1.4.0)"
//
// Interface thread only.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "tray_menu.hpp"
#include "tray_notifications.hpp"

namespace brelk::desktop {

struct TrayCommands {
    std::shared_ptr<const TrayCommand> ShowWindow;
    std::shared_ptr<const TrayCommand> OpenItem;  // the attention item as parameter
    std::shared_ptr<const TrayCommand> OpenFolder;
    std::shared_ptr<const TrayCommand> Settings;
    std::shared_ptr<const TrayCommand> Exit;
};

class TrayPresenter {
  public:
    explicit TrayPresenter(const TrayCommands& commands);
    TrayPresenter(const TrayPresenter&) = delete;
    TrayPresenter& operator=(const TrayPresenter&) = delete;

    // Follows the snapshot (none while the host is out of reach) and returns the tooltip.
    QString Update(const std::optional<tov::ProjectView>& snapshot);
    // Shows, renames or (for no or a blank version, or no command) removes the
    // restart-to-update item.
    void SetUpdate(const std::optional<QString>& version,
                   std::shared_ptr<const TrayCommand> command);
    // An item with the key's text and the command.
    static TrayMenu::Item Action(tov_keys::Key<0> key, std::shared_ptr<const TrayCommand> command);

    TrayMenu& Menu() noexcept { return menu_; }
    const TrayMenu::Item& Activity() const noexcept { return activity_; }
    const TrayMenu::Item& UpdateItem() const noexcept { return update_; }
    TrayNotifications& Notifications() noexcept { return notifications_; }
    // The attention item a click on the icon opens.
    const std::optional<tov::Attention>& TrayTarget() const noexcept { return target_; }
    void SetPortable(bool portable) noexcept { portable_ = portable; }

  private:
    TrayMenu menu_;
    TrayMenu::Item activity_;
    TrayNotifications notifications_;
    TrayMenu::Item update_;
    bool portable_ = false;
    bool known_ = false;
    std::int32_t running_ = 0;
    std::int32_t asking_ = 0;
    std::optional<tov::Attention> target_;
};

}  // namespace brelk::desktop
