#include "git_tab_view_model.hpp"

#include <QMetaObject>
#include <algorithm>
#include <filesystem>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "git_tab_support.hpp"
#include "session_feed.hpp"

namespace brelk::desktop {

namespace {

using git_support::Call;
using git_support::Dot;
using git_support::FailureText;
using git_support::FolderName;
using git_support::Q;
using git_support::Refusal;
using git_support::SamePath;

bool HasParentStep(const std::filesystem::path& path) {
    return std::ranges::any_of(path,
                               [](const std::filesystem::path& step) { return step == ".."; });
}

}  // namespace

GitTabViewModel::GitTabViewModel(SessionTabBuilder host, GitTabCallbacks callbacks, QObject* parent)
    : GitTabViewModel(std::move(host), std::move(callbacks),
                      std::make_unique<AutoDismissTimer>(kNoticeDelay), parent) {}

GitTabViewModel::GitTabViewModel(SessionTabBuilder host, GitTabCallbacks callbacks,
                                 std::unique_ptr<AutoDismissTimer> noticeTimer, QObject* parent)
    : TabViewModel(TabKey{"git", host.Project}, Q(TovText::Get(tov_keys::GitRepository)), parent),
      host_(std::move(host)),
      callbacks_(std::move(callbacks)),
      notice_timer_(noticeTimer ? std::move(noticeTimer)
                                : std::make_unique<AutoDismissTimer>(kNoticeDelay)),
      git_status_(new GitTabStatus(*tabStatus(), host_.Project, this)),
      disk_(new GitTabDisk(this)),
      buckets_(new GitTabBuckets(this)),
      agent_(new GitTabAgentPane(this)),
      create_(new GitTabCreateForm(this)),
      merge_(new GitTabMergeForm(this)),
      detail_(new GitTabDetail(this)),
      commit_box_(new GitTabCommitBox(this)) {
    // Counts the time of every command sent through host_.Send.
    host_.Send = git_status_->WatchWork(std::move(host_.Send));
    MakeCommands();
    // Any fault set replaces a failed read's; a notice counts down until it goes by itself.
    connect(tabStatus(), &TabStatus::faultChanged, this, [this] { fault_from_read_ = false; });
    connect(tabStatus(), &TabStatus::noticeChanged, this, &GitTabViewModel::CountDownNotice);
    connect(this, &TabViewModel::isActiveChanged, this, &GitTabViewModel::UpdateReadState);
    connect(disk_, &GitTabDisk::showDiskChanged, this, [this] {
        emit showWorktreeDetailChanged();
        UpdateTabTitle();
    });
    connect(create_, &GitTabCreateForm::baseBranchChosen, this,
            [this](const QString& branch) { ChangeBaseBranchAsync(branch.toStdString()); });
}

GitTabViewModel::~GitTabViewModel() = default;

// ---- Commands ------------------------------------------------------------------------------

AsyncCommand* GitTabViewModel::MakeCommand(AsyncCommand::Run run) {
    return new AsyncCommand(std::move(run), this);
}

void GitTabViewModel::MakeCommands() {
    refresh_command_ = MakeCommand(
        [this](const QVariant&, AsyncCommand::Done done) { RefreshAsync(std::move(done)); });
    select_worktree_command_ =
        MakeCommand([this](const QVariant& parameter, AsyncCommand::Done done) {
            auto* card = qobject_cast<GitWorktreeCardItem*>(parameter.value<QObject*>());
            if (card == nullptr || !buckets_->Worktrees().items().contains(card)) return done();
            PickWorktreeAsync(card, std::move(done));
        });
    open_main_terminal_command_ = MakeCommand([this](const QVariant&, AsyncCommand::Done done) {
        if (!callbacks_.OpenTerminal) return done();
        const std::string folder = git_status_->repoRootOrProject().toStdString();
        callbacks_.OpenTerminal(folder, FolderName(folder), std::move(done));
    });
    open_session_command_ = MakeCommand([this](const QVariant& parameter, AsyncCommand::Done done) {
        if (!callbacks_.OpenSession || parameter.metaType() != QMetaType::fromType<QString>())
            return done();
        callbacks_.OpenSession(parameter.toString().toStdString(), std::move(done));
    });
    open_file_command_ = MakeCommand([this](const QVariant& parameter, AsyncCommand::Done done) {
        OpenFile(parameter, std::move(done));
    });
    MakeActionCommands();
    MakeAgentCommands();
}

void GitTabViewModel::OpenFile(const QVariant& parameter, Done done) {
    std::optional<std::string> path;
    if (parameter.metaType() == QMetaType::fromType<GitDirtyFileItem>()) {
        path = parameter.value<GitDirtyFileItem>().OpenablePath();
    } else if (parameter.metaType() == QMetaType::fromType<QString>()) {
        const std::string text = parameter.toString().toStdString();
        if (IsInsideWorktree(text)) path = text;
    }
    if (!path || !callbacks_.OpenFile) return Call(done);
    callbacks_.OpenFile(*path, std::move(done));
}

bool GitTabViewModel::IsInsideWorktree(const std::string& text) const {
    const std::filesystem::path path(text);
    if (!path.is_absolute() || HasParentStep(path)) return false;
    std::vector<std::string> folders;
    if (const auto& detail = detail_->Detail()) folders.push_back(detail->worktree_path);
    for (const auto* card : buckets_->Worktrees().items()) folders.push_back(card->Worktree().path);
    return std::ranges::any_of(folders, [&](const std::string& folder) {
        if (folder.empty()) return false;
        const auto relative = path.lexically_relative(std::filesystem::path(folder));
        return !relative.empty() && relative != "." && !HasParentStep(relative);
    });
}

// ---- Shell calls ---------------------------------------------------------------------------

void GitTabViewModel::Apply(const tov::ProjectView& view, bool force) {
    const auto git = std::ranges::find_if(view.sessions, &tov::SessionView::is_git);
    std::optional<tov::SessionView> applied_before;
    if (auto* session = agent_->Session()) applied_before = session->State();

    if (view.providers) agent_->SetProviders(*view.providers);
    if (git != view.sessions.end()) {
        if (!agent_->Session() || agent_->Session()->SessionId() != git->id)
            BindAgentSession(git->id);
        agent_->Session()->Apply(*git);
    }
    if (isActive() && agent_->Session() && agent_->Session()->State() != applied_before)
        LoadAgentFeedAsync({});

    commit_box_->SetDrafts(view.git_commit_drafts);
    ApplyPendingCommitDraft();

    if (view.git_revision == last_git_revision_ && loaded_) return;
    const bool repeat = view.git_revision != last_git_revision_ && last_git_revision_ >= 0;
    last_git_revision_ = view.git_revision;
    if (force || git_status_->tracksRepository()) RequestRefreshAsync(repeat);
}

void GitTabViewModel::Reconnected() {
    last_git_revision_ = -1;
    commit_box_->ForgetDrafts();
    // The agent pane's next load reads the feed again.
    if (auto* session = agent_->Session()) session->Feed().ForgetFeedRevision();
    if (isActive()) RequestRefreshAsync(true);
}

void GitTabViewModel::EnsureLoadedAsync(Done done) {
    Done then = [self = QPointer<GitTabViewModel>(this), done = std::move(done)] {
        if (self) self->LoadAgentFeedAsync(done);
    };
    // What was read stays usable while a refresh is under way: a selection made meanwhile
    // happens now, not once a slow (or stopped) host answers.
    if (loaded_) {
        then();
    } else if (pending_) {
        pending_->waiters.push_back(std::move(then));
    } else {
        RequestRefreshAsync(false, std::move(then));
    }
}

void GitTabViewModel::ReadAgainAsync() {
    if (loaded_ && !pending_) RequestRefreshAsync(false);
}

void GitTabViewModel::Dispose() {
    notice_timer_->Dispose();
    agent_->Dispose();
}

void GitTabViewModel::UpdateTabTitle() {
    if (disk_->showDisk())
        setTitle(Q(TovText::Get(tov_keys::GitDiskTab)));
    else if (selected_)
        setTitle(QStringLiteral("Git") + Dot() + selected_->branch());
    else
        setTitle(Q(TovText::Get(tov_keys::GitRepository)));
}

// ---- Refresh -------------------------------------------------------------------------------

void GitTabViewModel::RequestRefreshAsync(bool repeat, Done done) {
    if (pending_) {
        if (repeat) repeat_ = true;
        if (done) pending_->waiters.push_back(std::move(done));
        return;
    }
    pending_ = std::make_shared<PendingRefresh>();
    if (done) pending_->waiters.push_back(std::move(done));
    git_status_->SetBusy(true);
    UpdateReadState();
    RunRefreshReads();
}

void GitTabViewModel::RunRefreshReads() {
    repeat_ = false;
    ReadRepositoryAsync([self = QPointer<GitTabViewModel>(this)] {
        if (!self) return;
        if (self->repeat_)
            self->RunRefreshReads();
        else
            self->FinishRefresh();
    });
}

void GitTabViewModel::FinishRefresh() {
    std::vector<Done> waiters = std::move(pending_->waiters);
    pending_.reset();
    git_status_->SetBusy(false);
    UpdateReadState();
    // Waiting callers resume only now that the refresh state is reset.
    if (!waiters.empty())
        QMetaObject::invokeMethod(this, HandOver([waiters = std::move(waiters)] {
                                      for (const auto& waiter : waiters) waiter();
                                  }),
                                  Qt::QueuedConnection);
}

void GitTabViewModel::ReadRepositoryAsync(Done done) {
    // A read clears what an earlier read failed with; the refusal of an action stays until
    // it is dismissed or the next action starts, even though reads follow every change.
    if (fault_from_read_) tabStatus()->setFault({});
    if (!host_.Send) return Call(done);
    // A read under way may change any count an open confirmation shows: it waits for it.
    const std::uint64_t read = ++reads_started_;
    if (ConfirmationOpen()) merge_->NeedCountsFrom(read);
    host_.Send(tov::TovCommand::For(host_.Project, tov::verbs::git_inspect),
               [self = QPointer<GitTabViewModel>(this), read,
                done = std::move(done)](Result<tov::CommandReply> reply) {
                   if (!self) return;
                   if (!reply) {
                       self->SetReadFault(FailureText(reply.error()));
                   } else if (const auto refusal = Refusal(*reply)) {
                       self->SetReadFault(*refusal);
                   } else if (reply->git_repo) {
                       self->ApplySnapshotAsync(std::move(*reply->git_repo), done);
                       self->merge_->CountsReadBy(read);
                       return;
                   }
                   Call(done);
               });
}

void GitTabViewModel::UpdateReadState() {
    git_status_->SetReadState({.reading = pending_ != nullptr,
                               .has_snapshot = loaded_,
                               .has_detail = detail_->Detail().has_value(),
                               .active = isActive()});
}

void GitTabViewModel::ApplySnapshotAsync(tov::GitRepoSnapshot snapshot, Done done) {
    const std::optional<std::string> noted =
        selected_             ? std::optional<std::string>(selected_->Worktree().path)
        : !preferred_.empty() ? std::optional<std::string>(preferred_)
                              : std::nullopt;
    loaded_ = true;
    commit_box_->Apply(snapshot, noted);
    create_->Apply(snapshot);
    disk_->Apply(snapshot);
    for (auto* card : buckets_->Apply(snapshot, selected_)) RecountOnMergeForm(card);
    git_status_->Apply(snapshot);
    emit mainStatusesChanged(snapshot.main_statuses, snapshot.main_statuses_error);
    UpdateReadState();

    if (!snapshot.is_git_repo || buckets_->Worktrees().size() == 0) {
        if (selected_) SetSelectedWorktree(nullptr);
        ClearDetail();
        return Call(done);
    }
    const bool disk_was_shown = disk_->showDisk();
    SelectWorktreeAsync(CardToSelect(noted), [self = QPointer<GitTabViewModel>(this),
                                              disk_was_shown, done = std::move(done)] {
        if (!self) return;
        if (disk_was_shown) self->disk_->setShowDisk(true);
        Call(done);
    });
}

void GitTabViewModel::RecountOnMergeForm(GitWorktreeCardItem* card) {
    const auto recount = [self = QPointer<GitTabViewModel>(this), card] {
        if (!self || card != self->selected_ || !self->ConfirmationOpen()) return;
        self->merge_->NeedCountsFrom(self->reads_started_ + 1);
        self->RequestRefreshAsync(true);
    };
    connect(card, &GitWorktreeCardItem::removeAfterMergeChanged, this, recount);
    connect(card, &GitWorktreeCardItem::showMergeFormChanged, this, recount);
}

GitWorktreeCardItem* GitTabViewModel::CardToSelect(const std::optional<std::string>& noted) const {
    const auto& cards = buckets_->Worktrees().items();
    if (noted) {
        const auto same = std::ranges::find_if(
            cards, [&](auto* c) { return SamePath(c->Worktree().path, *noted); });
        if (same != cards.end()) return *same;
    }
    if (buckets_->AttentionWorktrees().size() > 0) return buckets_->AttentionWorktrees().at(0);
    if (buckets_->ReadyWorktrees().size() > 0) return buckets_->ReadyWorktrees().at(0);
    return cards.front();
}

// ---- Selection and detail ------------------------------------------------------------------

void GitTabViewModel::PickWorktreeAsync(GitWorktreeCardItem* card, Done done) {
    // What an action on one worktree was refused with does not stay over another one.
    if (card != nullptr && selected_ != nullptr &&
        !SamePath(selected_->Worktree().path, card->Worktree().path)) {
        tabStatus()->setFault({});
        commit_box_->ClearRefusal();
    }
    SelectWorktreeAsync(card, std::move(done));
}

void GitTabViewModel::SelectWorktreeAsync(GitWorktreeCardItem* card, Done done) {
    if (card == nullptr) return Call(done);
    disk_->setShowDisk(false);
    for (auto* each : buckets_->Worktrees().items()) each->setIsSelected(each == card);
    SetSelectedWorktree(card);
    ApplyPendingCommitDraft();
    emit showWorktreeDetailChanged();
    if (card->isDirtyOnly()) detail_->setDetailSubtab(QStringLiteral("dirty"));

    // A worktree whose folder is gone has nothing to read; its header says so.
    if (card->isMissing()) {
        ApplyDetail(tov::GitWorktreeDetail{});
        return Call(done);
    }
    if (!host_.Send) return Call(done);
    auto command = tov::TovCommand::For(host_.Project, tov::verbs::git_detail);
    command.working_directory = card->Worktree().path;
    host_.Send(command, [self = QPointer<GitTabViewModel>(this), path = card->Worktree().path,
                         done = std::move(done)](Result<tov::CommandReply> reply) {
        if (!self) return;
        // Several detail reads may overlap when the selection moves quickly: only the reply
        // for the worktree selected now counts.
        if (self->selected_ && SamePath(self->selected_->Worktree().path, path)) {
            // A detail read's fault is a read's: the next read that answers ends it.
            if (!reply)
                self->SetReadFault(FailureText(reply.error()));
            else if (const auto refusal = Refusal(*reply))
                self->SetReadFault(*refusal);
            else if (reply->git_detail)
                self->ApplyDetail(std::move(*reply->git_detail));
        }
        Call(done);
    });
}

void GitTabViewModel::SetSelectedWorktree(GitWorktreeCardItem* card) {
    if (selected_ == card) return;
    // A confirmation belongs to the worktree it was opened for, and ends when the selection
    // leaves it: it never comes back with it.
    if (selected_) {
        const bool switching =
            card == nullptr || !SamePath(selected_->Worktree().path, card->Worktree().path);
        if (switching) {
            selected_->setConfirmDelete(false);
            selected_->setConfirmSleep(false);
            merge_->SetRefusal({});
        }
    }
    selected_ = card;
    detail_->ShowSelected(card);
    commit_box_->ShowSelected(card);
    emit selectedWorktreeChanged();
    UpdateTabTitle();
}

void GitTabViewModel::ApplyDetail(tov::GitWorktreeDetail detail) {
    detail_->Apply(std::move(detail), selected_);
    UpdateReadState();
}

void GitTabViewModel::ClearDetail() {
    detail_->Clear();
    emit showWorktreeDetailChanged();
    UpdateReadState();
}

void GitTabViewModel::loadCommitDiff(QObject* entry) {
    LoadCommitDiffAsync(qobject_cast<GitCommitEntryItem*>(entry));
}

void GitTabViewModel::LoadCommitDiffAsync(GitCommitEntryItem* entry, Done done) {
    if (entry == nullptr || entry->isLoading() || entry->Diff() || !selected_ || !host_.Send)
        return Call(done);
    entry->setIsLoading(true);
    auto command = tov::TovCommand::For(host_.Project, tov::verbs::git_commit_diff);
    command.git_action = tov::GitActionRequest{.worktree_path = selected_->Worktree().path,
                                               .sha = entry->Commit().sha};
    host_.Send(command, [self = QPointer<GitTabViewModel>(this),
                         entry = QPointer<GitCommitEntryItem>(entry),
                         done = std::move(done)](Result<tov::CommandReply> reply) {
        if (self) {
            if (!reply) {
                self->tabStatus()->setFault(FailureText(reply.error()));
            } else {
                if (const auto refusal = Refusal(*reply)) self->tabStatus()->setFault(*refusal);
                if (entry && reply->git_action_result && reply->git_action_result->commit_diff)
                    entry->SetDiff(std::move(*reply->git_action_result->commit_diff));
            }
        }
        if (entry) entry->setIsLoading(false);
        Call(done);
    });
}

void GitTabViewModel::ChangeBaseBranchAsync(const std::string& branch, Done done) {
    git_status_->SetBusy(true);
    tabStatus()->setFault({});
    if (!host_.Send) {
        git_status_->SetBusy(false);
        return Call(done);
    }
    auto command = tov::TovCommand::For(host_.Project, tov::verbs::git_set_base);
    command.base_branch = branch;
    host_.Send(command, [self = QPointer<GitTabViewModel>(this),
                         done = std::move(done)](Result<tov::CommandReply> reply) {
        if (!self) return;
        Done finish = [self, done] {
            if (self) self->git_status_->SetBusy(false);
            Call(done);
        };
        if (!reply) {
            self->tabStatus()->setFault(FailureText(reply.error()));
        } else if (const auto refusal = Refusal(*reply)) {
            self->tabStatus()->setFault(*refusal);
        } else if (reply->git_repo) {
            return self->ApplySnapshotAsync(std::move(*reply->git_repo), finish);
        }
        finish();
    });
}

void GitTabViewModel::ApplyPendingCommitDraft() {
    if (selected_) commit_box_->TakeDraftOf(selected_->Worktree().path);
}

// ---- State ---------------------------------------------------------------------------------

bool GitTabViewModel::ConfirmationOpen() const noexcept {
    if (!selected_) return false;
    return selected_->confirmDelete() || selected_->confirmSleep() ||
           (selected_->showMergeForm() && selected_->removeAfterMerge());
}

void GitTabViewModel::SetReadFault(const QString& fault) {
    tabStatus()->setFault(fault);
    fault_from_read_ = true;
}

void GitTabViewModel::CountDownNotice() {
    if (!tabStatus()->hasNotice()) {
        notice_timer_->Cancel();
        return;
    }
    notice_timer_->Schedule([self = QPointer<GitTabViewModel>(this)] {
        if (self) self->tabStatus()->setNotice({});
    });
}

void GitTabViewModel::BindAgentSession(const std::string& sessionId) {
    // Every prompt typed in the embedded composer carries the selected worktree's context.
    auto decorate = [self = QPointer<GitTabViewModel>(this)](
                        const std::string& text) -> std::optional<std::string> {
        if (!self) return std::nullopt;
        return self->DecorateGitAgentPrompt(text);
    };
    agent_->Bind(
        host_.CreateSession(sessionId, agent_->connectionStatus(), std::move(decorate), agent_));
}

void GitTabViewModel::ReadAhead(const std::string& session, std::int32_t count,
                                std::int64_t revision) {
    if (isActive() && agent_->isAgentPaneOpen() && agent_->Session())
        agent_->Session()->ReadAhead(session, count, revision);
}

void GitTabViewModel::LoadAgentFeedAsync(Done done) {
    auto* session = agent_->Session();
    if (!agent_->isAgentPaneOpen() || !session) return Call(done);
    session->Feed().LoadAsync(false, [done = std::move(done)] { Call(done); });
}

}  // namespace brelk::desktop
