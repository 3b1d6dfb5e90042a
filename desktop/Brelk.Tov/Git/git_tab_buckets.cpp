#include "git_tab_buckets.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabBuckets::GitTabBuckets(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::repositoryChanged, this, &GitTabBuckets::repositoryChanged);
}

QObject* GitTabBuckets::worktrees() const { return tab_.worktrees(); }
QObject* GitTabBuckets::baseWorktrees() const { return tab_.baseWorktrees(); }
QObject* GitTabBuckets::attentionWorktrees() const { return tab_.attentionWorktrees(); }
QObject* GitTabBuckets::readyWorktrees() const { return tab_.readyWorktrees(); }
QObject* GitTabBuckets::mergedWorktrees() const { return tab_.mergedWorktrees(); }
bool GitTabBuckets::hasAttentionWorktrees() const { return tab_.hasAttentionWorktrees(); }
bool GitTabBuckets::hasReadyWorktrees() const { return tab_.hasReadyWorktrees(); }
bool GitTabBuckets::hasMergedWorktrees() const { return tab_.hasMergedWorktrees(); }
QObject* GitTabBuckets::idleWorktrees() const { return tab_.idleWorktrees(); }
bool GitTabBuckets::hasIdleWorktrees() const { return tab_.hasIdleWorktrees(); }
QString GitTabBuckets::idleHeading() const { return tab_.idleHeading(); }
QString GitTabBuckets::attentionHeading() const { return tab_.attentionHeading(); }
QString GitTabBuckets::readyHeading() const { return tab_.readyHeading(); }
QString GitTabBuckets::mergedHeading() const { return tab_.mergedHeading(); }
QString GitTabBuckets::mergedCleanLabel() const { return tab_.mergedCleanLabel(); }
QObject* GitTabBuckets::sleepingBranches() const { return tab_.sleepingBranches(); }
bool GitTabBuckets::hasSleepingBranches() const { return tab_.hasSleepingBranches(); }

}  // namespace brelk::desktop
