#pragma once

// The Git agent pane as the Git tab's views see it: whether it is open, its session, and the
// commands that open, close and clear it or hand the agent a conflict or a cleaning. It reads
// everything from its tab and tells of every change the tab tells of; it holds no state of its
// own.
//
// Interface thread only; a child of its tab.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "async_command.hpp"
#include "diff_line_totals.hpp"

namespace brelk::desktop {

class GitTabViewModel;

class GitTabAgentPane final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAgentPaneOpen READ isAgentPaneOpen WRITE setIsAgentPaneOpen NOTIFY
                   isAgentPaneOpenChanged FINAL)
    Q_PROPERTY(QObject* agentSession READ agentSession WRITE setAgentSession NOTIFY
                   agentSessionChanged FINAL)
    Q_PROPERTY(bool canClearAgentSession READ canClearAgentSession NOTIFY
                   canClearAgentSessionChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleAgentPaneCommand READ toggleAgentPaneCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* clearAgentSessionCommand READ clearAgentSessionCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* resolveConflictsWithAgentCommand READ
                   resolveConflictsWithAgentCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanMergedWithAgentCommand READ
                   cleanMergedWithAgentCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* closeAgentPaneCommand READ closeAgentPaneCommand CONSTANT FINAL)

  public:
    explicit GitTabAgentPane(GitTabViewModel& tab);

    bool isAgentPaneOpen() const;
    void setIsAgentPaneOpen(bool value);
    QObject* agentSession() const;
    void setAgentSession(QObject* value);
    bool canClearAgentSession() const;
    UiCommand* toggleAgentPaneCommand() const;
    UiCommand* clearAgentSessionCommand() const;
    UiCommand* resolveConflictsWithAgentCommand() const;
    UiCommand* cleanMergedWithAgentCommand() const;
    UiCommand* closeAgentPaneCommand() const;

  signals:
    void isAgentPaneOpenChanged();
    void agentSessionChanged();
    void canClearAgentSessionChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
