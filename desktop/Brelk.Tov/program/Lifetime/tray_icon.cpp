#include "tray_icon.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace brelk::desktop {

namespace {

void fill(QMenu& native, const std::vector<TrayMenu::Item>& items) {
    for (const TrayMenu::Item& item : items) {
        if (item->IsSeparator()) {
            native.addSeparator();
            continue;
        }
        if (!item->submenu.empty()) {
            // A child of the menu: Mirror deletes it before the next fill.
            auto* sub = new QMenu(item->header, &native);
            fill(*sub, item->submenu);
            native.addMenu(sub);
            continue;
        }
        QAction* action = native.addAction(item->header);
        action->setEnabled(item->enabled);
        // The item is held, so a later edit of the model never leaves the action dangling.
        QObject::connect(action, &QAction::triggered, action, [item] { item->Trigger(); });
    }
}

}  // namespace

SystemTrayIcon::SystemTrayIcon(TrayMenu& menu)
    : menu_(menu), native_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    icon_->setIcon(QIcon(QStringLiteral(":/Assets/brelk.png")));
    icon_->setContextMenu(native_.get());
    QObject::connect(
        icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                if (Clicked) Clicked();
            }
        });
    menu_.Changed = [this] { Mirror(); };
    Mirror();
}

SystemTrayIcon::~SystemTrayIcon() {
    menu_.Changed = nullptr;
    icon_->hide();
}

void SystemTrayIcon::SetToolTip(const QString& text) { icon_->setToolTip(text); }

void SystemTrayIcon::Show() { icon_->show(); }

void SystemTrayIcon::Mirror() {
    // Submenus are children of the menu; clear() leaves them, so they go here.
    for (QMenu* sub : native_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    native_->clear();
    fill(*native_, menu_.Items());
}

}  // namespace brelk::desktop
