#pragma once

// The disk part of the Git tab as its views see it: whether the disk view shows, the strip's
// and the header's summaries, the low-disk warning, the heavy build folders and the agents'
// scratch areas with their cleaning commands. It reads everything from its tab and tells of
// every change the tab tells of; it holds no state of its own.
//
//     git.disk()->showLowDiskWarning();   // the same as git.showLowDiskWarning()
//
// Interface thread only; a child of its tab.

#include <QObject>
#include <QString>

#include "async_command.hpp"

namespace brelk::desktop {

class GitTabViewModel;

class GitTabDisk final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showDisk READ showDisk WRITE setShowDisk NOTIFY showDiskChanged FINAL)
    Q_PROPERTY(QString diskStripSummary READ diskStripSummary NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QString diskHeaderSummary READ diskHeaderSummary NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(bool isLowDisk READ isLowDisk NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(
        bool showLowDiskWarning READ showLowDiskWarning NOTIFY showLowDiskWarningChanged FINAL)
    Q_PROPERTY(
        QString lowDiskWarningText READ lowDiskWarningText NOTIFY showLowDiskWarningChanged FINAL)
    Q_PROPERTY(QObject* heavyArtifacts READ heavyArtifacts CONSTANT FINAL)
    Q_PROPERTY(bool hasHeavyArtifacts READ hasHeavyArtifacts NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(QObject* scratchSessions READ scratchSessions CONSTANT FINAL)
    Q_PROPERTY(bool hasScratchSessions READ hasScratchSessions NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* showDiskCommand READ showDiskCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* dismissLowDiskWarningCommand READ
                   dismissLowDiskWarningCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanSelectedArtifactsCommand READ
                   cleanSelectedArtifactsCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanAllScratchCommand READ cleanAllScratchCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanSessionScratchCommand READ cleanSessionScratchCommand
                   CONSTANT FINAL)

  public:
    explicit GitTabDisk(GitTabViewModel& tab);

    bool showDisk() const noexcept;
    void setShowDisk(bool show);
    QString diskStripSummary() const;
    QString diskHeaderSummary() const;
    bool isLowDisk() const noexcept;
    bool showLowDiskWarning() const noexcept;
    QString lowDiskWarningText() const;
    QObject* heavyArtifacts() const;
    bool hasHeavyArtifacts() const;
    QObject* scratchSessions() const;
    bool hasScratchSessions() const;
    AsyncCommand* showDiskCommand() const;
    AsyncCommand* dismissLowDiskWarningCommand() const;
    AsyncCommand* cleanSelectedArtifactsCommand() const;
    AsyncCommand* cleanAllScratchCommand() const;
    AsyncCommand* cleanSessionScratchCommand() const;

  signals:
    void showDiskChanged();
    void repositoryChanged();
    void showLowDiskWarningChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
