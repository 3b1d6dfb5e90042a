#pragma once

// The icon in the notification area. The lifetime talks to `TrayIcon`; the
// system's icon mirrors a `TrayMenu` into its native menu after every edit.
//
//     SystemTrayIcon icon(presenter.Menu());
//     icon.Clicked = [&] { openFromTray(); };
//     icon.SetToolTip(presenter.Update(snapshot));
//     icon.Show();

#include <QString>
#include <functional>
#include <memory>

#include "tray_menu.hpp"

class QMenu;
class QSystemTrayIcon;

namespace brelk::desktop {

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void SetToolTip(const QString& text) = 0;
    virtual void Show() = 0;
    // A click (or a double click) on the icon, not on its menu.
    std::function<void()> Clicked;
};

class SystemTrayIcon final : public TrayIcon {
  public:
    // The menu must outlive the icon; its Changed is taken over.
    explicit SystemTrayIcon(TrayMenu& menu);
    ~SystemTrayIcon() override;

    void SetToolTip(const QString& text) override;
    void Show() override;

    QMenu& NativeMenu() { return *native_; }

  private:
    void Mirror();

    TrayMenu& menu_;
    std::unique_ptr<QMenu> native_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace brelk::desktop
