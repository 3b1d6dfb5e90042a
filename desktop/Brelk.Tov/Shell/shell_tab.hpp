#pragma once

// What the shell needs of every tab of the main window: its key, its title and
// whether it is the shown tab. Every tab kind derives from it.

#include <QObject>
#include <QString>

#include "brelk/desktop/workspace_tabs.hpp"

namespace brelk::desktop {

class ShellTab : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged FINAL)

  public:
    explicit ShellTab(TabKey key, QObject* parent = nullptr) : QObject(parent), key_(std::move(key)) {}

    // Fixed for the tab's life.
    const TabKey& Key() const noexcept { return key_; }

    QString title() const { return title_; }
    void setTitle(const QString& title) {
        if (title == title_) return;
        title_ = title;
        emit titleChanged();
    }

    bool isActive() const { return active_; }
    void setIsActive(bool active) {
        if (active == active_) return;
        active_ = active;
        emit isActiveChanged();
    }

  signals:
    void titleChanged();
    void isActiveChanged();

  private:
    TabKey key_;
    QString title_;
    bool active_ = false;
};

}  // namespace brelk::desktop
