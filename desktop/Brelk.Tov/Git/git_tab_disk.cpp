#include "git_tab_disk.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabDisk::GitTabDisk(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::showDiskChanged, this, &GitTabDisk::showDiskChanged);
    connect(&tab, &GitTabViewModel::repositoryChanged, this, &GitTabDisk::repositoryChanged);
    connect(&tab, &GitTabViewModel::showLowDiskWarningChanged, this,
            &GitTabDisk::showLowDiskWarningChanged);
}

bool GitTabDisk::showDisk() const noexcept { return tab_.showDisk(); }
void GitTabDisk::setShowDisk(bool show) { tab_.setShowDisk(show); }
QString GitTabDisk::diskStripSummary() const { return tab_.diskStripSummary(); }
QString GitTabDisk::diskHeaderSummary() const { return tab_.diskHeaderSummary(); }
bool GitTabDisk::isLowDisk() const noexcept { return tab_.isLowDisk(); }
bool GitTabDisk::showLowDiskWarning() const noexcept { return tab_.showLowDiskWarning(); }
QString GitTabDisk::lowDiskWarningText() const { return tab_.lowDiskWarningText(); }
QObject* GitTabDisk::heavyArtifacts() const { return tab_.heavyArtifacts(); }
bool GitTabDisk::hasHeavyArtifacts() const { return tab_.hasHeavyArtifacts(); }
QObject* GitTabDisk::scratchSessions() const { return tab_.scratchSessions(); }
bool GitTabDisk::hasScratchSessions() const { return tab_.hasScratchSessions(); }
AsyncCommand* GitTabDisk::showDiskCommand() const { return tab_.showDiskCommand(); }
AsyncCommand* GitTabDisk::dismissLowDiskWarningCommand() const {
    return tab_.dismissLowDiskWarningCommand();
}
AsyncCommand* GitTabDisk::cleanSelectedArtifactsCommand() const {
    return tab_.cleanSelectedArtifactsCommand();
}
AsyncCommand* GitTabDisk::cleanAllScratchCommand() const { return tab_.cleanAllScratchCommand(); }
AsyncCommand* GitTabDisk::cleanSessionScratchCommand() const {
    return tab_.cleanSessionScratchCommand();
}

}  // namespace brelk::desktop
