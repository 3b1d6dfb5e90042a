#pragma once

// The form that creates a worktree, as the Git tab's views see it: whether it shows, the
// draft branch, whether a session starts in the new worktree, the local branches and the
// chosen base branch. It reads everything from its tab and tells of every change the tab tells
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

class GitTabCreateForm final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showCreateForm READ showCreateForm WRITE setShowCreateForm NOTIFY
                   showCreateFormChanged FINAL)
    Q_PROPERTY(
        QString draftBranch READ draftBranch WRITE setDraftBranch NOTIFY draftBranchChanged FINAL)
    Q_PROPERTY(bool startSessionOnCreate READ startSessionOnCreate WRITE setStartSessionOnCreate
                   NOTIFY startSessionOnCreateChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleCreateFormCommand READ toggleCreateFormCommand
                   CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* createWorktreeCommand READ createWorktreeCommand CONSTANT FINAL)
    Q_PROPERTY(QStringList localBranches READ localBranches WRITE setLocalBranches NOTIFY
                   localBranchesChanged FINAL)
    Q_PROPERTY(QString selectedBaseBranch READ selectedBaseBranch WRITE setSelectedBaseBranch NOTIFY
                   selectedBaseBranchChanged FINAL)

  public:
    explicit GitTabCreateForm(GitTabViewModel& tab);

    bool showCreateForm() const;
    void setShowCreateForm(bool value);
    QString draftBranch() const;
    void setDraftBranch(const QString& value);
    bool startSessionOnCreate() const;
    void setStartSessionOnCreate(bool value);
    UiCommand* toggleCreateFormCommand() const;
    UiCommand* createWorktreeCommand() const;
    QStringList localBranches() const;
    void setLocalBranches(const QStringList& value);
    QString selectedBaseBranch() const;
    void setSelectedBaseBranch(const QString& value);

  signals:
    void showCreateFormChanged();
    void draftBranchChanged();
    void startSessionOnCreateChanged();
    void localBranchesChanged();
    void selectedBaseBranchChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
