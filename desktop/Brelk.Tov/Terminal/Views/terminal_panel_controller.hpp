#pragma once

// What the terminal panel does beside its markup: while the panel is loaded, the shown tab's
// terminal is attached to the panel's terminal view through a new connection; leaving the tab,
// showing another one in the same panel, or a restart of the terminal (the tab's
// connectionChanged) detaches it and, where the panel stays, attaches again.
//
//     TerminalPanelController { id: attach; model: panel.model; terminal: terminalHost }
//     Component.onCompleted: attach.loaded = true
//
// Interface thread only. A connection that arrives after a newer attach or detach is disposed.

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "brelk/common/cancellation.hpp"
#include "terminal_tab_view_model.hpp"
#include "terminal_view.hpp"

namespace brelk::desktop {

class TerminalPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brelk::desktop::TerminalTabViewModel* model READ model WRITE setModel NOTIFY
                   modelChanged FINAL)
    // The panel's TerminalView.
    Q_PROPERTY(
        QQuickItem* terminal READ terminalItem WRITE setTerminalItem NOTIFY terminalChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded WRITE setLoaded NOTIFY loadedChanged FINAL)
    // The shown tab's title: the terminal's accessible name.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)

  public:
    explicit TerminalPanelController(QObject* parent = nullptr) : QObject(parent) {}
    ~TerminalPanelController() override;

    TerminalTabViewModel* model() const { return model_; }
    void setModel(TerminalTabViewModel* model);
    TerminalView* terminal() const { return terminal_; }
    void setTerminal(TerminalView* terminal);
    QQuickItem* terminalItem() const { return terminal_; }
    void setTerminalItem(QQuickItem* item) { setTerminal(qobject_cast<TerminalView*>(item)); }
    bool loaded() const noexcept { return loaded_; }
    void setLoaded(bool loaded);
    QString title() const { return model_ ? model_->title() : QString(); }

    // Detaches, then connects the shown tab and attaches the connection to the view.
    void ReattachAsync();
    void Detach();
    // The attached connection, if any.
    const std::shared_ptr<HostPtyConnection>& Connection() const noexcept { return connection_; }

  signals:
    void modelChanged();
    void terminalChanged();
    void loadedChanged();
    void titleChanged();
    // A connection was attached.
    void attached();

  private:
    QPointer<TerminalTabViewModel> model_;
    QPointer<TerminalView> terminal_;
    bool loaded_ = false;
    std::unique_ptr<common::CancellationToken> attach_;
    std::shared_ptr<HostPtyConnection> connection_;
    QMetaObject::Connection on_restart_;
    QMetaObject::Connection on_title_;
};

}  // namespace brelk::desktop
