#pragma once

// The Git panel's small behaviour over the tab's view model: the first read when the view
// shows, a commit row's files when its own expander opens, the notice's countdown paused while
// the pointer rests on it, the agent session as a session tab for the session view, and the
// middle-cut of long dirty paths in the font they are drawn with. Without a view model every
// call does nothing.
//
//     GitPanelController { id: behaviour; model: panel.model }
//     behaviour.noticePointerEntered()       // the countdown waits
//     behaviour.noticePointerExited()        // the full delay again

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include "git_tab_view_model.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class GitPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        brelk::desktop::GitTabViewModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(brelk::desktop::SessionTabViewModel* agentSession READ agentSession NOTIFY
                   agentSessionChanged FINAL)
    Q_PROPERTY(bool hasAgentSession READ hasAgentSession NOTIFY agentSessionChanged FINAL)

  public:
    using QObject::QObject;

    GitTabViewModel* model() const { return model_; }
    void setModel(GitTabViewModel* model);
    SessionTabViewModel* agentSession() const;
    bool hasAgentSession() const { return agentSession() != nullptr; }

    // The view appeared: the view model's first read (or the one running).
    Q_INVOKABLE void ensureLoaded();
    // A commit row's own expander opened: its files, once.
    Q_INVOKABLE void commitExpanded(QObject* entry);
    Q_INVOKABLE void noticePointerEntered();
    Q_INVOKABLE void noticePointerExited();
    // A changed file of a list (a FileChange) as the file views show it (a FileChangeItem).
    Q_INVOKABLE QVariant fileChange(const QVariant& change) const;
    // The path as it fits in `width` drawn in `font`: its first 8 characters, "…" and its end.
    Q_INVOKABLE QString shortenPath(const QString& path, double width, const QFont& font) const;

  signals:
    void modelChanged();
    void agentSessionChanged();

  private:
    QPointer<GitTabViewModel> model_;
    QMetaObject::Connection session_connection_;
};

}  // namespace brelk::desktop
