#pragma once

// The model of a project's Git tab and of the rail's Git pane. Its parts own what they show:
// Git's status, the disk, the worktree buckets, the create and merge forms, the selected
// worktree's detail, the commit box and the agent pane. The tab coordinates: it reads the
// repository from the host ("git-inspect") and hands each part its slice of the snapshot,
// keeps the selection and reads its detail ("git-detail"), reads a commit's files on demand
// ("git-commit-diff") and changes the base branch ("git-set-base"). Its actions create,
// restore, merge, remove and clean worktrees, commit, push and discard (git_tab_actions.cpp),
// and talk to the project's Git agent session (git_agent_session.cpp). A send that fails
// instead of answering shows its message as the fault; the tab stays usable.
//
//     GitTabViewModel git(host, callbacks);
//     git.Apply(view, railShowsGitPane);        // every project snapshot
//     git.EnsureLoadedAsync([] {});             // when the tab or the rail's Git pane shows
//
// One repository read runs at a time: requests made meanwhile join it, and any number of Git
// revisions that arrive during a read cause exactly one more read. Callers waiting for a
// refresh are called back by a queued call, after the refresh state was reset. Every host
// reply comes back on the interface thread; a reply that arrives after the tab is gone does
// nothing. Interface thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async_command.hpp"
#include "auto_dismiss_timer.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "git_items.hpp"
#include "git_tab_agent_pane.hpp"
#include "git_tab_buckets.hpp"
#include "git_tab_commit_box.hpp"
#include "git_tab_create_form.hpp"
#include "git_tab_detail.hpp"
#include "git_tab_disk.hpp"
#include "git_tab_merge_form.hpp"
#include "git_tab_status.hpp"
#include "session_tab_builder.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class GitTabViewModel final : public brelk::desktop::TabViewModel {
    Q_OBJECT
    // The parts of the tab its views bind to; each owns what it shows.
    // Git's own status; the fault and the notice are the tab's `tabStatus`.
    Q_PROPERTY(brelk::desktop::GitTabStatus* gitStatus READ gitStatus CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabDisk* disk READ disk CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabBuckets* buckets READ buckets CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabAgentPane* agent READ agent CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabCreateForm* create READ create CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabMergeForm* merge READ merge CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabDetail* detail READ detail CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::GitTabCommitBox* commitBox READ commitBox CONSTANT FINAL)
    Q_PROPERTY(
        bool showWorktreeDetail READ showWorktreeDetail NOTIFY showWorktreeDetailChanged FINAL)
    // The selected worktree.
    Q_PROPERTY(QObject* selectedWorktree READ selectedWorktree WRITE setSelectedWorktree NOTIFY
                   selectedWorktreeChanged FINAL)
    // Commands.
    Q_PROPERTY(brelk::desktop::UiCommand* refreshCommand READ refreshCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* selectWorktreeCommand READ selectWorktreeCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openMainTerminalCommand READ openMainTerminalCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openSessionCommand READ openSessionCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openFileCommand READ openFileCommand CONSTANT FINAL)
    // Worktree actions.
    Q_PROPERTY(brelk::desktop::UiCommand* wakeBranchCommand READ wakeBranchCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* deleteSelectedCommand READ deleteSelectedCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* sleepSelectedCommand READ sleepSelectedCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* cancelDeleteCommand READ cancelDeleteCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* recreateSelectedCommand READ recreateSelectedCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanSelectedCacheCommand READ cleanSelectedCacheCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cleanMergedCommand READ cleanMergedCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openSelectedTerminalCommand READ
                   openSelectedTerminalCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* newSessionInSelectedCommand READ
                   newSessionInSelectedCommand CONSTANT FINAL)

  public:
    using Done = std::function<void()>;

    static constexpr std::chrono::seconds kNoticeDelay{6};

    GitTabViewModel(SessionTabBuilder host, GitTabCallbacks callbacks, QObject* parent = nullptr);
    // With the notice timer given (tests count with a fake clock).
    GitTabViewModel(SessionTabBuilder host, GitTabCallbacks callbacks,
                    std::unique_ptr<AutoDismissTimer> noticeTimer, QObject* parent = nullptr);
    ~GitTabViewModel() override;

    // ---- Called by the shell ----------------------------------------------------------------
    // Every applied project snapshot; `force` while the rail shows its Git pane.
    void Apply(const tov::ProjectView& view, bool force);
    // After the host link connected again.
    void Reconnected();
    // The agent pane follows its session's feed while the tab is shown with the pane open.
    void ReadAhead(const std::string& session, std::int32_t count, std::int64_t revision);
    // The first repository read (or the one running), then the agent feed.
    void EnsureLoadedAsync(Done done);
    // Shown again or back in focus: a loaded tab with no read running reads once more.
    void ReadAgainAsync();
    // Stops the notice countdown for good and lets go of the agent session.
    void Dispose();
    // Recomputes the title from the disk view and the selection.
    void UpdateTabTitle();

    // ---- Refresh and snapshots --------------------------------------------------------------
    // Joins the running refresh (asking for one more read when `repeat`), else starts one;
    // `done` is called once it has ended.
    void RequestRefreshAsync(bool repeat, Done done = {});
    void RefreshAsync(Done done = {}) { RequestRefreshAsync(true, std::move(done)); }
    // Hands each part its slice of a repository snapshot of any Git verb and selects again;
    // `done` after the re-selection's detail.
    void ApplySnapshotAsync(tov::GitRepoSnapshot snapshot, Done done = {});

    // ---- Selection and detail ---------------------------------------------------------------
    // Selects a card of Worktrees and reads its detail again; `done` after the reply.
    void SelectWorktreeAsync(GitWorktreeCardItem* card, Done done = {});
    // The user picks a worktree: the same, and a refusal shown for another worktree goes.
    void PickWorktreeAsync(GitWorktreeCardItem* card, Done done = {});
    // Reads the files of a commit row once; `done` when over.
    void LoadCommitDiffAsync(GitCommitEntryItem* entry, Done done = {});
    Q_INVOKABLE void loadCommitDiff(QObject* entry);
    void ApplyDetail(tov::GitWorktreeDetail detail);
    void ClearDetail();
    void ChangeBaseBranchAsync(const std::string& branch, Done done = {});
    // Takes the agent's commit draft of the selected worktree over, once per draft revision.
    void ApplyPendingCommitDraft();

    // ---- Worktree actions (each `done` after the returned snapshot was applied) ------------
    // Creates a worktree for the form's trimmed draft branch off its base branch; starts a
    // session in it when the form says so.
    void CreateWorktreeAsync(Done done = {});
    // Restores a worktree for a sleeping branch.
    void WakeBranchAsync(const GitSleepingBranchItem& item, Done done = {});
    void MergeSelectedAsync(Done done = {});
    // Deletes at once what holds no work (or is merged, or was confirmed); otherwise asks for
    // the confirmation first.
    void DeleteSelectedAsync(Done done = {});
    void RemoveSelectedAsync(bool deleteBranch, bool force, Done done = {});
    // Sleeps (removes the worktree, keeps the branch) at once, or first asks when a detached
    // HEAD holds commits nothing else has.
    void SleepSelectedAsync(Done done = {});
    // Both of them: asks first where the card says something would be lost, else removes.
    void AskThenRemoveAsync(bool deleteBranch, Done done);
    // Drops a pending delete confirmation.
    void CancelDeleteAsync(Done done = {});
    // Makes a missing worktree again at its folder, from its branch.
    void RecreateSelectedAsync(Done done = {});
    void CleanSelectedCacheAsync(Done done = {});
    void CleanMergedAsync(Done done = {});
    void OpenSelectedTerminalAsync(Done done = {});
    void NewSessionInSelectedAsync(Done done = {});

    // ---- Commit, push, discard and cleaning -------------------------------------------------
    void CommitSelectedAsync(Done done = {});
    void PushSelectedAsync(Done done = {});
    void DiscardFileAsync(const GitDirtyFileItem& item, Done done = {});
    // The ticked heavy folders, one command per worktree in list order.
    void CleanSelectedArtifactsAsync(Done done = {});
    void CleanScratchAsync(std::optional<std::string> sessionId, bool allInactive, Done done = {});
    void CleanSessionScratchAsync(const GitScratchItem& item, Done done = {});
    void GenerateCommitMessageAsync(Done done = {});

    // ---- Git agent session ------------------------------------------------------------------
    void ToggleAgentPaneAsync(Done done = {});
    // Binds the project's Git session unless one is bound; callers share one opening.
    void EnsureAgentSessionAsync(Done done = {});
    void OpenAgentSessionAsync(Done done = {});
    void ClearAgentSessionAsync(Done done = {});
    // Opens the pane and sends the prompt unchanged as a user message.
    void SendPromptToGitAgentAsync(const std::string& prompt, Done done = {});
    // The prompt with the selected worktree's context line, added at most once.
    std::string DecorateGitAgentPrompt(const std::string& prompt) const;
    void ResolveConflictsWithAgentAsync(Done done = {});
    void CleanMergedWithAgentAsync(Done done = {});
    bool IsAgentSessionOpening() const noexcept { return pending_open_ != nullptr; }

    // ---- State ------------------------------------------------------------------------------
    const SessionTabBuilder& Host() const noexcept { return host_; }
    const GitTabCallbacks& Callbacks() const noexcept { return callbacks_; }
    AutoDismissTimer& NoticeTimer() noexcept { return *notice_timer_; }
    // Whether a repository snapshot was applied.
    bool IsLoaded() const noexcept { return loaded_; }
    bool IsRefreshPending() const noexcept { return pending_ != nullptr; }
    GitWorktreeCardItem* SelectedWorktree() const noexcept { return selected_; }
    // The worktree (its folder) to select when the repository is listed while none is
    // selected, in place of the first that needs attention; empty for that rule alone.
    void PreferWorktree(std::string worktree) { preferred_ = std::move(worktree); }

    bool showWorktreeDetail() const noexcept { return !disk_->showDisk() && selected_; }
    QObject* selectedWorktree() const { return selected_; }
    // Stores the card, shows it to the parts and recomputes the title; reads nothing.
    void SetSelectedWorktree(GitWorktreeCardItem* card);
    // The same for a card given as an object; anything else selects none.
    void setSelectedWorktree(QObject* card) {
        SetSelectedWorktree(qobject_cast<GitWorktreeCardItem*>(card));
    }

    GitTabStatus* gitStatus() const noexcept { return git_status_; }
    GitTabDisk* disk() const noexcept { return disk_; }
    GitTabBuckets* buckets() const noexcept { return buckets_; }
    GitTabAgentPane* agent() const noexcept { return agent_; }
    GitTabCreateForm* create() const noexcept { return create_; }
    GitTabMergeForm* merge() const noexcept { return merge_; }
    GitTabDetail* detail() const noexcept { return detail_; }
    GitTabCommitBox* commitBox() const noexcept { return commit_box_; }

    AsyncCommand* refreshCommand() const { return refresh_command_; }
    AsyncCommand* selectWorktreeCommand() const { return select_worktree_command_; }
    AsyncCommand* openMainTerminalCommand() const { return open_main_terminal_command_; }
    AsyncCommand* openSessionCommand() const { return open_session_command_; }
    // Takes a GitDirtyFileItem (opened only when its path stays inside its worktree) or a path
    // text (opened only when it lies inside a worktree of the repository).
    AsyncCommand* openFileCommand() const { return open_file_command_; }
    // Takes a GitSleepingBranchItem.
    AsyncCommand* wakeBranchCommand() const { return wake_branch_command_; }
    AsyncCommand* deleteSelectedCommand() const { return delete_selected_command_; }
    AsyncCommand* sleepSelectedCommand() const { return sleep_selected_command_; }
    AsyncCommand* cancelDeleteCommand() const { return cancel_delete_command_; }
    AsyncCommand* recreateSelectedCommand() const { return recreate_selected_command_; }
    AsyncCommand* cleanSelectedCacheCommand() const { return clean_selected_cache_command_; }
    AsyncCommand* cleanMergedCommand() const { return clean_merged_command_; }
    AsyncCommand* openSelectedTerminalCommand() const { return open_selected_terminal_command_; }
    AsyncCommand* newSessionInSelectedCommand() const { return new_session_in_selected_command_; }

  signals:
    void showWorktreeDetailChanged();
    void selectedWorktreeChanged();
    // The main checkout's file statuses of every applied snapshot.
    // With `unread`, Git could not read the main worktree's status: `statuses` says nothing.
    void mainStatusesChanged(const std::vector<tov::GitFileStatus>& statuses,
                             const std::optional<std::string>& unread);

  private:
    struct PendingRefresh {
        std::vector<Done> waiters;
    };

    void MakeCommands();
    void MakeActionCommands();
    void MakeAgentCommands();
    // Sends a Git verb: a failed send or a non-empty reply error becomes the fault and ends
    // with `done`; any other reply goes to `next`, which then owns `done`.
    void SendGit(const tov::TovCommand& command, Done done,
                 std::function<void(tov::CommandReply, Done)> next);
    // Applies the reply's snapshot when it carries one, then calls `done`.
    void ApplyReplySnapshot(tov::CommandReply& reply, Done done);
    // Empties the fault and the notice.
    void ClearMessages();
    // A confirmation with a count is open on the selected worktree (delete, sleep, or a merge
    // that removes the worktree afterwards).
    bool ConfirmationOpen() const noexcept;
    // Opening the merge with the removal afterwards on this card asks the host for the count
    // again.
    void RecountOnMergeForm(GitWorktreeCardItem* card);
    // The card to select in a new listing: the one at `noted`, else the first that needs
    // attention, is ready, or any.
    GitWorktreeCardItem* CardToSelect(const std::optional<std::string>& noted) const;
    // Shows a failed action result as the fault; false when it did not fail.
    bool ShowFailedResult(const std::optional<tov::GitActionResult>& result);
    // Shows a failed commit: a refusal that names files lists them under the commit box and
    // keeps its first sentence, without the files, for the fault; false when it did not fail.
    bool ShowFailedCommit(const std::optional<tov::GitActionResult>& result);
    // Sends one "git-worktree-remove" and shows its result.
    void SendRemoval(tov::GitRemoveWorktreeRequest request, Done done);
    // Asks the host for a session id with the verb ("git-session", "git-clear-session"),
    // binds it, sends its "open" and loads its feed.
    void BindSessionFromHost(std::string_view verb, Done done);
    // Sends the bound session's "open" and loads its feed.
    void OpenBoundSession(Done done);
    AsyncCommand* MakeCommand(AsyncCommand::Run run);
    // Tells the status part where the reads stand.
    void UpdateReadState();
    // The fault of a failed repository read, cleared by the next read.
    void SetReadFault(const QString& fault);
    // Starts the countdown of a new notice; stops it when the notice is gone.
    void CountDownNotice();
    void RunRefreshReads();
    void FinishRefresh();
    void ReadRepositoryAsync(Done done);
    void BindAgentSession(const std::string& sessionId);
    void LoadAgentFeedAsync(Done done);
    void OpenFile(const QVariant& parameter, Done done);
    // Whether a path lies inside a worktree of the repository (no ".." step).
    bool IsInsideWorktree(const std::string& path) const;

    SessionTabBuilder host_;
    GitTabCallbacks callbacks_;
    std::unique_ptr<AutoDismissTimer> notice_timer_;

    // Reads of the repository.
    std::shared_ptr<PendingRefresh> pending_;
    bool repeat_ = false;
    bool loaded_ = false;
    std::int64_t last_git_revision_ = -1;
    bool fault_from_read_ = false;  // the fault is a failed repository read's
    // Reads of the repository by number: the last started.
    std::uint64_t reads_started_ = 0;
    // The callers waiting on the running opening of the Git session; none when none runs.
    std::shared_ptr<std::vector<Done>> pending_open_;
    // The selection.
    QPointer<GitWorktreeCardItem> selected_;
    std::string preferred_;

    GitTabStatus* git_status_ = nullptr;
    GitTabDisk* disk_ = nullptr;
    GitTabBuckets* buckets_ = nullptr;
    GitTabAgentPane* agent_ = nullptr;
    GitTabCreateForm* create_ = nullptr;
    GitTabMergeForm* merge_ = nullptr;
    GitTabDetail* detail_ = nullptr;
    GitTabCommitBox* commit_box_ = nullptr;

    AsyncCommand* refresh_command_ = nullptr;
    AsyncCommand* select_worktree_command_ = nullptr;
    AsyncCommand* open_main_terminal_command_ = nullptr;
    AsyncCommand* open_session_command_ = nullptr;
    AsyncCommand* open_file_command_ = nullptr;
    AsyncCommand* wake_branch_command_ = nullptr;
    AsyncCommand* delete_selected_command_ = nullptr;
    AsyncCommand* sleep_selected_command_ = nullptr;
    AsyncCommand* cancel_delete_command_ = nullptr;
    AsyncCommand* recreate_selected_command_ = nullptr;
    AsyncCommand* clean_selected_cache_command_ = nullptr;
    AsyncCommand* clean_merged_command_ = nullptr;
    AsyncCommand* open_selected_terminal_command_ = nullptr;
    AsyncCommand* new_session_in_selected_command_ = nullptr;
};

}  // namespace brelk::desktop
