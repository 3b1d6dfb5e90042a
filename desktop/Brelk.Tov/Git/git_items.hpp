#pragma once

// The items the Git tab's views bind instead of the host's Git records: worktree cards with
// their labels, badges, bar widths and buckets; commit groups and commit rows; uncommitted
// files; heavy ignored folders offered for cleaning; sleeping branches; agent scratch areas;
// and the shell functions the tab calls.
//
//     GitWorktreeCardItem card(worktree);
//     card.needsAttention();          // conflicts, or uncommitted files outside the main checkout
//     card.statusPillText();          // "Clean merge", "3 dirty", "Conflicts: 2", ...
//
// A card's record never changes: the tab builds new cards from each snapshot, so the computed
// members raise nothing; only the per-card state the views write (selection, the merge form,
// a pending delete) notifies. Interface thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "file_change_item.hpp"

namespace brelk::desktop {

class GitWorktreeCardItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSelected READ isSelected WRITE setIsSelected NOTIFY isSelectedChanged FINAL)
    Q_PROPERTY(bool showMergeForm READ showMergeForm WRITE setShowMergeForm NOTIFY
                   showMergeFormChanged FINAL)
    Q_PROPERTY(bool confirmDelete READ confirmDelete WRITE setConfirmDelete NOTIFY
                   confirmDeleteChanged FINAL)
    Q_PROPERTY(bool confirmSleep READ confirmSleep NOTIFY confirmDeleteChanged FINAL)
    Q_PROPERTY(bool removeAfterMerge READ removeAfterMerge WRITE setRemoveAfterMerge NOTIFY
                   removeAfterMergeChanged FINAL)
    Q_PROPERTY(QString mergeStrategy READ mergeStrategy WRITE setMergeStrategy NOTIFY
                   mergeStrategyChanged FINAL)
    Q_PROPERTY(QString mergeMessage READ mergeMessage WRITE setMergeMessage NOTIFY
                   mergeMessageChanged FINAL)
    Q_PROPERTY(QStringList mergeStrategies READ mergeStrategies CONSTANT FINAL)
    Q_PROPERTY(QString path READ path CONSTANT FINAL)
    Q_PROPERTY(QString branch READ branch CONSTANT FINAL)
    Q_PROPERTY(bool isMain READ isMain CONSTANT FINAL)
    Q_PROPERTY(bool canMutate READ canMutate CONSTANT FINAL)
    Q_PROPERTY(int totalDirty READ totalDirty CONSTANT FINAL)
    Q_PROPERTY(QStringList conflictPaths READ conflictPaths CONSTANT FINAL)
    Q_PROPERTY(bool isMergeConflict READ isMergeConflict CONSTANT FINAL)
    Q_PROPERTY(QString conflictsTitle READ conflictsTitle CONSTANT FINAL)
    Q_PROPERTY(bool isMerged READ isMerged CONSTANT FINAL)
    Q_PROPERTY(bool isMergedSquash READ isMergedSquash CONSTANT FINAL)
    Q_PROPERTY(bool isAlreadyMerged READ isAlreadyMerged CONSTANT FINAL)
    Q_PROPERTY(bool showSquashZeroBadge READ showSquashZeroBadge CONSTANT FINAL)
    Q_PROPERTY(bool isReadyToMerge READ isReadyToMerge CONSTANT FINAL)
    Q_PROPERTY(bool isDirtyOnly READ isDirtyOnly CONSTANT FINAL)
    Q_PROPERTY(bool needsAttention READ needsAttention CONSTANT FINAL)
    Q_PROPERTY(bool isInMergedBucket READ isInMergedBucket CONSTANT FINAL)
    Q_PROPERTY(bool isInReadyBucket READ isInReadyBucket CONSTANT FINAL)
    Q_PROPERTY(bool showMergePrimary READ showMergePrimary CONSTANT FINAL)
    Q_PROPERTY(bool showRemoveMergedPrimary READ showRemoveMergedPrimary CONSTANT FINAL)
    Q_PROPERTY(bool showAheadBadge READ showAheadBadge CONSTANT FINAL)
    Q_PROPERTY(bool showBehindBadge READ showBehindBadge CONSTANT FINAL)
    Q_PROPERTY(bool isStaleBehind READ isStaleBehind CONSTANT FINAL)
    Q_PROPERTY(QString aheadShortLabel READ aheadShortLabel CONSTANT FINAL)
    Q_PROPERTY(QString behindShortLabel READ behindShortLabel CONSTANT FINAL)
    Q_PROPERTY(QString aheadFullLabel READ aheadFullLabel CONSTANT FINAL)
    Q_PROPERTY(QString behindFullLabel READ behindFullLabel CONSTANT FINAL)
    Q_PROPERTY(double aheadBarWidth READ aheadBarWidth CONSTANT FINAL)
    Q_PROPERTY(double behindBarWidth READ behindBarWidth CONSTANT FINAL)
    Q_PROPERTY(QString divergenceTip READ divergenceTip CONSTANT FINAL)
    Q_PROPERTY(QString statusPillText READ statusPillText CONSTANT FINAL)
    Q_PROPERTY(QString railSubtitle READ railSubtitle CONSTANT FINAL)
    Q_PROPERTY(bool hasIgnoredCache READ hasIgnoredCache CONSTANT FINAL)
    Q_PROPERTY(QString diskLabel READ diskLabel CONSTANT FINAL)
    Q_PROPERTY(QString compactSizeLabel READ compactSizeLabel CONSTANT FINAL)
    Q_PROPERTY(bool hasLineStats READ hasLineStats CONSTANT FINAL)
    Q_PROPERTY(QString filesCountLabel READ filesCountLabel CONSTANT FINAL)
    Q_PROPERTY(QString addedLabel READ addedLabel CONSTANT FINAL)
    Q_PROPERTY(QString removedLabel READ removedLabel CONSTANT FINAL)
    Q_PROPERTY(bool hasPrimaryOwner READ hasPrimaryOwner CONSTANT FINAL)
    Q_PROPERTY(bool isPrimaryOwnerActive READ isPrimaryOwnerActive CONSTANT FINAL)
    Q_PROPERTY(QString primaryOwnerLabel READ primaryOwnerLabel CONSTANT FINAL)
    Q_PROPERTY(QString primaryOwnerId READ primaryOwnerId CONSTANT FINAL)
    Q_PROPERTY(bool hasOverlaps READ hasOverlaps CONSTANT FINAL)
    Q_PROPERTY(QString overlapSummary READ overlapSummary CONSTANT FINAL)
    Q_PROPERTY(QString overlapTip READ overlapTip CONSTANT FINAL)
    Q_PROPERTY(QString mergeIntoLabel READ mergeIntoLabel CONSTANT FINAL)
    Q_PROPERTY(QString deleteMergedLabel READ deleteMergedLabel CONSTANT FINAL)
    Q_PROPERTY(QString alreadyMergedTitle READ alreadyMergedTitle CONSTANT FINAL)
    Q_PROPERTY(QString alreadyMergedSub READ alreadyMergedSub CONSTANT FINAL)
    Q_PROPERTY(bool mergeInProgress READ mergeInProgress CONSTANT FINAL)
    Q_PROPERTY(QString mergeInProgressText READ mergeInProgressText CONSTANT FINAL)
    Q_PROPERTY(bool hasSessions READ hasSessions CONSTANT FINAL)
    Q_PROPERTY(QString removalSessionsNote READ removalSessionsNote CONSTANT FINAL)
    Q_PROPERTY(int lostCommits READ lostCommits CONSTANT FINAL)
    Q_PROPERTY(QString deleteConfirmText READ deleteConfirmText NOTIFY confirmDeleteChanged FINAL)
    Q_PROPERTY(QString deleteConfirmLabel READ deleteConfirmLabel NOTIFY confirmDeleteChanged FINAL)
    Q_PROPERTY(QString mergeRemovalLossNote READ mergeRemovalLossNote CONSTANT FINAL)
    Q_PROPERTY(bool isMissing READ isMissing CONSTANT FINAL)
    Q_PROPERTY(QString missingText READ missingText CONSTANT FINAL)

  public:
    explicit GitWorktreeCardItem(tov::GitWorktreeView worktree, QObject* parent = nullptr);

    const tov::GitWorktreeView& Worktree() const noexcept { return worktree_; }

    bool isSelected() const noexcept { return is_selected_; }
    void setIsSelected(bool selected);
    bool showMergeForm() const noexcept { return show_merge_form_; }
    void setShowMergeForm(bool show);
    // A removal waiting for the person's word: Delete (worktree and branch) or Sleep
    // (the worktree only). One at a time, for this worktree only.
    bool confirmDelete() const noexcept { return pending_ == PendingRemoval::Delete; }
    void setConfirmDelete(bool confirm);
    bool confirmSleep() const noexcept { return pending_ == PendingRemoval::Sleep; }
    void setConfirmSleep(bool confirm);
    bool removeAfterMerge() const noexcept { return remove_after_merge_; }
    void setRemoveAfterMerge(bool remove);
    const QString& mergeStrategy() const noexcept { return merge_strategy_; }
    void setMergeStrategy(const QString& strategy);
    const QString& mergeMessage() const noexcept { return merge_message_; }
    void setMergeMessage(const QString& message);
    // "squash", "merge", "ff-only".
    static QStringList mergeStrategies();
    // The card of the same worktree from the read before: an open merge form stays open with
    // the strategy, message and removal choice typed into it, while this worktree can still be
    // merged.
    void KeepMergeFormOf(const GitWorktreeCardItem& earlier);
    // The same for a pending delete or sleep of the selected worktree: it stays open, and
    // shows the count of this read.
    void KeepConfirmationOf(const GitWorktreeCardItem& earlier);

    QString path() const;
    QString branch() const;
    bool isMain() const noexcept { return worktree_.is_main; }
    bool canMutate() const noexcept { return !worktree_.is_main && !worktree_.is_missing; }
    // The uncommitted files; -1 when git could not read the worktree's status (never 0).
    int totalDirty() const noexcept {
        if (statusUnknown()) return -1;
        return worktree_.dirty_files + worktree_.untracked_files;
    }
    bool statusUnknown() const noexcept {
        return worktree_.dirty_files < 0 || worktree_.untracked_files < 0;
    }
    // Git could not count how far the branch is from its base.
    bool distanceUnknown() const noexcept {
        return worktree_.commits_ahead < 0 || worktree_.commits_behind < 0;
    }
    // The unmerged files; else the conflict files of a finished merge attempt that reported a
    // conflict (never of the main checkout).
    const std::vector<std::string>& ConflictPaths() const noexcept;
    QStringList conflictPaths() const;
    bool isMergeConflict() const noexcept { return !ConflictPaths().empty(); }
    // Git stopped a merge, rebase or cherry-pick in this worktree and waits for it to be
    // finished; until then no commit may take its files as they stand.
    bool mergeInProgress() const noexcept { return worktree_.merge_in_progress; }
    QString mergeInProgressText() const;
    // Sessions (other than the Git agent's) work in this worktree; removing it archives them.
    bool hasSessions() const noexcept { return !worktree_.owners.empty(); }
    QString removalSessionsNote() const;
    QString conflictsTitle() const;
    bool isMerged() const noexcept;
    bool isMergedSquash() const noexcept;
    bool isAlreadyMerged() const noexcept { return isMerged() || isMergedSquash(); }
    bool showSquashZeroBadge() const noexcept { return isMergedSquash(); }
    bool isReadyToMerge() const noexcept;
    bool isDirtyOnly() const noexcept;
    bool needsAttention() const noexcept;
    bool isInMergedBucket() const noexcept { return isAlreadyMerged() && totalDirty() <= 0; }
    bool isInReadyBucket() const noexcept { return isReadyToMerge() && totalDirty() <= 0; }
    bool showMergePrimary() const noexcept { return isReadyToMerge() && !isMergeConflict(); }
    bool showRemoveMergedPrimary() const noexcept { return isInMergedBucket(); }
    bool showAheadBadge() const noexcept;
    bool showBehindBadge() const noexcept {
        return !worktree_.is_main && worktree_.commits_behind != 0;
    }
    bool isStaleBehind() const noexcept { return worktree_.commits_behind >= 20; }
    QString aheadShortLabel() const;
    QString behindShortLabel() const;
    QString aheadFullLabel() const;
    QString behindFullLabel() const;
    double aheadBarWidth() const noexcept;
    double behindBarWidth() const noexcept;
    QString divergenceTip() const;
    QString statusPillText() const;
    QString railSubtitle() const;
    bool hasIgnoredCache() const noexcept {
        return worktree_.ignored_bytes > 0 && !worktree_.heavy_ignored_dirs.empty();
    }
    QString diskLabel() const;
    QString compactSizeLabel() const;
    // A branch already squash-merged shows no net diff: its changes are in the base.
    bool hasLineStats() const noexcept {
        return !isMergedSquash() && (worktree_.files_changed > 0 || worktree_.added_lines > 0 ||
                                     worktree_.removed_lines > 0);
    }
    QString filesCountLabel() const;
    QString addedLabel() const;
    QString removedLabel() const;
    // The first active owner; without one, the first owner (none for the main checkout).
    std::optional<tov::GitWorktreeOwner> PrimaryOwner() const;
    bool hasPrimaryOwner() const { return PrimaryOwner().has_value(); }
    bool isPrimaryOwnerActive() const;
    QString primaryOwnerLabel() const;
    QString primaryOwnerId() const;
    bool hasOverlaps() const noexcept { return !worktree_.overlaps.empty(); }
    QString overlapSummary() const;
    QString overlapTip() const;
    QString mergeIntoLabel() const;
    QString deleteMergedLabel() const;
    QString alreadyMergedTitle() const;
    QString alreadyMergedSub() const;
    // The commits that no other branch, tag or remote holds, as the host counted them: what
    // deleting the worktree with its branch (or, detached, the worktree itself) loses. A
    // squash-merged branch's own commits count too; their changes are in the base.
    int lostCommits() const noexcept;
    // The host could not count them: deleting keeps the branch, sleeping a detached worktree
    // is refused.
    bool lossUnknown() const noexcept { return worktree_.unique_commits < 0; }
    // Whether deleting needs the person's word first: commits would be lost (or could not be
    // counted), or, outside the merged bucket, the branch is ahead or files are uncommitted.
    bool DeleteNeedsConfirmation() const noexcept;
    // Whether sleeping needs it: a detached worktree whose HEAD holds commits nothing else has.
    bool SleepNeedsConfirmation() const noexcept;
    // The pending question (with what is lost) and the label of the control that answers
    // it; empty while nothing is pending, and always for the main worktree.
    QString deleteConfirmText() const;
    QString deleteConfirmLabel() const;
    // Under the merge form's removal choice: what removing the worktree and its branch after
    // the merge loses; empty when nothing.
    QString mergeRemovalLossNote() const;
    // The folder was deleted outside the program while git still lists the worktree.
    bool isMissing() const noexcept { return worktree_.is_missing; }
    QString missingText() const;

  signals:
    void isSelectedChanged();
    void showMergeFormChanged();
    void confirmDeleteChanged();
    void removeAfterMergeChanged();
    void mergeStrategyChanged();
    void mergeMessageChanged();

  private:
    tov::GitWorktreeView worktree_;
    bool is_selected_ = false;
    bool show_merge_form_ = false;
    enum class PendingRemoval { None, Delete, Sleep };
    PendingRemoval pending_ = PendingRemoval::None;
    bool remove_after_merge_ = true;
    QString merge_strategy_ = QStringLiteral("squash");
    QString merge_message_;
};

// One commit row of the worktree detail; its diff is read once, when the row first opens.
class GitCommitEntryItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged FINAL)
    Q_PROPERTY(QVariant diff READ diffValue WRITE setDiffValue NOTIFY diffChanged FINAL)
    Q_PROPERTY(QVariantList diffFiles READ diffFiles NOTIFY diffChanged FINAL)
    Q_PROPERTY(QString shortSha READ shortSha CONSTANT FINAL)
    Q_PROPERTY(QString subject READ subject CONSTANT FINAL)
    Q_PROPERTY(int added READ added CONSTANT FINAL)
    Q_PROPERTY(int removed READ removed CONSTANT FINAL)
    Q_PROPERTY(int filesChanged READ filesChanged CONSTANT FINAL)
    Q_PROPERTY(QString timeLabel READ timeLabel CONSTANT FINAL)

  public:
    explicit GitCommitEntryItem(tov::GitCommitItem commit, QObject* parent = nullptr);

    const tov::GitCommitItem& Commit() const noexcept { return commit_; }
    bool isExpanded() const noexcept { return is_expanded_; }
    void setIsExpanded(bool expanded);
    bool isLoading() const noexcept { return is_loading_; }
    void setIsLoading(bool loading);
    const std::optional<std::vector<tov::FileChange>>& Diff() const noexcept { return diff_; }
    void SetDiff(std::optional<std::vector<tov::FileChange>> diff);
    // The changed files (a list of FileChange), or null before they were read.
    QVariant diffValue() const;
    // The files as the commit's diff: a list of FileChangeItem values (or the records diffValue
    // gives); anything else, such as null, clears it.
    void setDiffValue(const QVariant& diff);
    // The changed files one by one (each a FileChangeItem) for a view's list; empty before read.
    QVariantList diffFiles() const;

    QString shortSha() const;
    QString subject() const;
    int added() const noexcept { return commit_.added; }
    int removed() const noexcept { return commit_.removed; }
    int filesChanged() const noexcept { return commit_.files_changed; }
    // The commit time in the local time zone, "MM-dd HH:mm".
    QString timeLabel() const;

  signals:
    void isExpandedChanged();
    void isLoadingChanged();
    void diffChanged();

  private:
    tov::GitCommitItem commit_;
    bool is_expanded_ = false;
    bool is_loading_ = false;
    std::optional<std::vector<tov::FileChange>> diff_;
};

// One heavy ignored folder of one worktree, ticked for cleaning at first.
class GitArtifactOption final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSelected READ isSelected WRITE setIsSelected NOTIFY isSelectedChanged FINAL)
    Q_PROPERTY(QString worktreePath READ worktreePath CONSTANT FINAL)
    Q_PROPERTY(QString branch READ branch CONSTANT FINAL)
    Q_PROPERTY(QString relativePath READ relativePath CONSTANT FINAL)
    Q_PROPERTY(qint64 bytes READ bytes CONSTANT FINAL)
    Q_PROPERTY(QString displayPath READ displayPath CONSTANT FINAL)
    Q_PROPERTY(QString sizeLabel READ sizeLabel CONSTANT FINAL)

  public:
    GitArtifactOption(std::string worktreePath, std::string branch, std::string relativePath,
                      std::int64_t bytes, QObject* parent = nullptr);

    bool isSelected() const noexcept { return is_selected_; }
    void setIsSelected(bool selected);
    const std::string& WorktreePath() const noexcept { return worktree_path_; }
    const std::string& RelativePath() const noexcept { return relative_path_; }
    QString worktreePath() const;
    QString branch() const;
    QString relativePath() const;
    qint64 bytes() const noexcept { return bytes_; }
    // "<branch> / <folder>".
    QString displayPath() const;
    QString sizeLabel() const;

  signals:
    void isSelectedChanged();

  private:
    bool is_selected_ = true;
    std::string worktree_path_;
    std::string branch_;
    std::string relative_path_;
    std::int64_t bytes_ = 0;
};

// A branch without a worktree on disk.
struct GitSleepingBranchItem {
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT FINAL)

  public:
    tov::GitSleepingBranch Branch;

    QString name() const;
    friend bool operator==(const GitSleepingBranchItem&, const GitSleepingBranchItem&) = default;
};

// The commits of one session or routine (or of no known source).
struct GitCommitGroupItem {
    Q_GADGET
    Q_PROPERTY(QVariantList commits READ commits CONSTANT FINAL)
    Q_PROPERTY(QString sourceTitle READ sourceTitle CONSTANT FINAL)
    Q_PROPERTY(QString sourceId READ sourceId CONSTANT FINAL)
    Q_PROPERTY(bool hasSessionLink READ hasSessionLink CONSTANT FINAL)

  public:
    tov::GitCommitGroup Group;
    // One row per commit, in order; owned by the tab.
    std::vector<GitCommitEntryItem*> Commits;

    // The rows as a list the markup's repeaters take, each a GitCommitEntryItem.
    QVariantList commits() const;
    QString sourceTitle() const;
    QString sourceId() const;
    // A source kind of exactly "session" or "routine" with an id that is not blank.
    bool hasSessionLink() const;
    friend bool operator==(const GitCommitGroupItem&, const GitCommitGroupItem&) = default;
};

// One uncommitted file of the selected worktree, shown by the shared file row like a change.
struct GitDirtyFileItem {
    Q_GADGET
    Q_PROPERTY(QString relativePath READ relativePath CONSTANT FINAL)
    Q_PROPERTY(QString worktreePath READ worktreePath CONSTANT FINAL)
    Q_PROPERTY(QString fullPath READ fullPath CONSTANT FINAL)
    Q_PROPERTY(QVariant kind READ kindValue CONSTANT FINAL)
    Q_PROPERTY(QString kindLabel READ kindLabel CONSTANT FINAL)
    Q_PROPERTY(bool isUntracked READ isUntracked CONSTANT FINAL)
    Q_PROPERTY(bool hasPreview READ hasPreview CONSTANT FINAL)
    Q_PROPERTY(bool canOpen READ canOpen CONSTANT FINAL)
    Q_PROPERTY(QVariant diff READ diffValue CONSTANT FINAL)
    Q_PROPERTY(bool hasDiff READ hasDiff CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::FileChangeItem change READ change CONSTANT FINAL)

  public:
    tov::GitFileStatus Status;
    std::string WorktreePath;
    std::optional<tov::FileChange> Diff;

    QString relativePath() const;
    QString worktreePath() const { return QString::fromStdString(WorktreePath); }
    // The worktree folder joined with the relative path.
    std::string FullPath() const;
    QString fullPath() const { return QString::fromStdString(FullPath()); }
    // The full path when the relative path stays inside the worktree (relative, no ".." step,
    // not empty); none otherwise.
    std::optional<std::string> OpenablePath() const;
    bool canOpen() const { return OpenablePath().has_value(); }
    // The kind of a one-letter status code; else the diff's kind; else none.
    std::optional<std::int32_t> Kind() const;
    QVariant kindValue() const;
    // The kind's label, or the status code itself without a kind.
    QString kindLabel() const;
    bool isUntracked() const { return Status.code == "?"; }
    bool hasPreview() const { return Diff && !Diff->lines.empty(); }
    // The change as the views show it (a FileChangeItem), or null without one.
    QVariant diffValue() const;
    bool hasDiff() const { return Diff.has_value(); }
    // The same for a typed binding: an empty change without one.
    FileChangeItem change() const { return Diff ? FileChangeItem{*Diff} : FileChangeItem{}; }
    friend bool operator==(const GitDirtyFileItem&, const GitDirtyFileItem&) = default;
};

// One agent session's scratch area.
struct GitScratchItem {
    Q_GADGET
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString sizeLabel READ sizeLabel CONSTANT FINAL)
    Q_PROPERTY(bool canClean READ canClean CONSTANT FINAL)
    Q_PROPERTY(QString stateBadge READ stateBadge CONSTANT FINAL)

  public:
    tov::ScratchSessionDiskUsage Session;
    // "#" and the start of the session's id while another listed session has the same title.
    QString Mark;

    // The title, with the mark when there is one.
    QString title() const;
    QString sizeLabel() const;
    bool canClean() const { return !Session.active && Session.disposable_bytes > 0; }
    // "Working", "ARCHIVE" or "Idle".
    QString stateBadge() const;
    friend bool operator==(const GitScratchItem&, const GitScratchItem&) = default;
};

// What the Git tab asks of the shell. Each function reports its end through `done`, on the
// interface thread; a missing function does nothing and ends at once.
struct GitTabCallbacks {
    using Done = std::function<void()>;
    // Opens (or activates) the tab of an agent session.
    std::function<void(const std::string& sessionId, Done done)> OpenSession;
    // Opens a terminal tab in a folder with a title.
    std::function<void(const std::string& folder, const std::string& title, Done done)>
        OpenTerminal;
    // Starts a session in a folder with a title and opens its tab.
    std::function<void(const std::string& workingDirectory, const std::string& title, Done done)>
        NewSessionInWorktree;
    // Opens a preview tab of a file when it exists.
    std::function<void(const std::string& path, Done done)> OpenFile;
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::GitSleepingBranchItem)
Q_DECLARE_METATYPE(brelk::desktop::GitCommitGroupItem)
Q_DECLARE_METATYPE(brelk::desktop::GitDirtyFileItem)
Q_DECLARE_METATYPE(brelk::desktop::GitScratchItem)
