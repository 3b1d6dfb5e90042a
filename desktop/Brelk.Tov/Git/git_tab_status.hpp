#pragma once

// The status part of the Git tab as its views see it: which layer shows (the skeletons, the
// first read's fault, Git missing, not a repository), the fault and the notice with their
// dismissals, the busy flag and the note of a slow repository. It reads everything from its
// tab and tells of every change the tab tells of; it holds no state of its own.
//
//     git.status()->hasFault();   // the same as git.hasFault()
//
// Interface thread only; a child of its tab.

#include <QObject>
#include <QString>

#include "async_command.hpp"

namespace brelk::desktop {

class GitTabViewModel;

class GitTabStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connectionStatus READ connectionStatus WRITE setConnectionStatus FINAL)
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(bool hasFault READ hasFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(QString notice READ notice WRITE setNotice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged FINAL)
    // While a command has been working for a while: that the repository is slow, and how long.
    Q_PROPERTY(QString slowNotice READ slowNotice NOTIFY slowNoticeChanged FINAL)
    Q_PROPERTY(bool showRepositorySkeleton READ showRepositorySkeleton NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool showDetailSkeleton READ showDetailSkeleton NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool showInitialFault READ showInitialFault NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool tracksRepository READ tracksRepository NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool isGitRepo READ isGitRepo NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(bool showMissingGit READ showMissingGit NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(bool showNotGitRepo READ showNotGitRepo NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString gitInstallHint READ gitInstallHint NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString repoRootOrProject READ repoRootOrProject NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* dismissNoticeCommand READ dismissNoticeCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* dismissFaultCommand READ dismissFaultCommand CONSTANT FINAL)

  public:
    explicit GitTabStatus(GitTabViewModel& tab);

    QString connectionStatus() const;
    void setConnectionStatus(const QString& status);
    QString fault() const;
    void setFault(const QString& fault);
    bool hasFault() const noexcept;
    QString notice() const;
    void setNotice(const QString& notice);
    bool hasNotice() const noexcept;
    bool isBusy() const noexcept;
    QString slowNotice() const;
    bool showRepositorySkeleton() const noexcept;
    bool showDetailSkeleton() const noexcept;
    bool showInitialFault() const noexcept;
    bool tracksRepository() const noexcept;
    bool isGitRepo() const noexcept;
    bool showMissingGit() const noexcept;
    bool showNotGitRepo() const noexcept;
    QString gitInstallHint() const;
    QString repoRootOrProject() const;
    AsyncCommand* dismissNoticeCommand() const;
    AsyncCommand* dismissFaultCommand() const;

  signals:
    void faultChanged();
    void noticeChanged();
    void isBusyChanged();
    void slowNoticeChanged();
    void loadingChanged();
    void repositoryChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
