#pragma once

// The worktree lists of the Git tab as its views see them: every worktree, the base checkouts,
// the buckets that need attention, are ready, merged or idle with their headings, and the
// sleeping branches. It reads everything from its tab and tells of every change the tab tells
// of; it holds no state of its own.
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

class GitTabBuckets final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* worktrees READ worktrees CONSTANT FINAL)
    Q_PROPERTY(QObject* baseWorktrees READ baseWorktrees CONSTANT FINAL)
    Q_PROPERTY(QObject* attentionWorktrees READ attentionWorktrees CONSTANT FINAL)
    Q_PROPERTY(QObject* readyWorktrees READ readyWorktrees CONSTANT FINAL)
    Q_PROPERTY(QObject* mergedWorktrees READ mergedWorktrees CONSTANT FINAL)
    Q_PROPERTY(bool hasAttentionWorktrees READ hasAttentionWorktrees NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(bool hasReadyWorktrees READ hasReadyWorktrees NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(bool hasMergedWorktrees READ hasMergedWorktrees NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QObject* idleWorktrees READ idleWorktrees CONSTANT FINAL)
    Q_PROPERTY(bool hasIdleWorktrees READ hasIdleWorktrees NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString idleHeading READ idleHeading NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString attentionHeading READ attentionHeading NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString readyHeading READ readyHeading NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString mergedHeading READ mergedHeading NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString mergedCleanLabel READ mergedCleanLabel NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QObject* sleepingBranches READ sleepingBranches CONSTANT FINAL)
    Q_PROPERTY(bool hasSleepingBranches READ hasSleepingBranches NOTIFY repositoryChanged FINAL)

  public:
    explicit GitTabBuckets(GitTabViewModel& tab);

    QObject* worktrees() const;
    QObject* baseWorktrees() const;
    QObject* attentionWorktrees() const;
    QObject* readyWorktrees() const;
    QObject* mergedWorktrees() const;
    bool hasAttentionWorktrees() const;
    bool hasReadyWorktrees() const;
    bool hasMergedWorktrees() const;
    QObject* idleWorktrees() const;
    bool hasIdleWorktrees() const;
    QString idleHeading() const;
    QString attentionHeading() const;
    QString readyHeading() const;
    QString mergedHeading() const;
    QString mergedCleanLabel() const;
    QObject* sleepingBranches() const;
    bool hasSleepingBranches() const;

  signals:
    void repositoryChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
