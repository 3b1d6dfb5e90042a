#pragma once

// The Git tab as one of the shell's tabs: the shell's tab list holds this, and it hands the
// shell's snapshots, reconnections, connection text, activation and first load on to the
// view model, whose key and title it shares.
//
//     create = [&](const TabKey& key) -> Result<std::unique_ptr<ShellTab>> {
//         if (key.Kind == "git")
//             return std::make_unique<GitShellTab>(new GitTabViewModel(host, callbacks));
//         ...
//     };
//
// Interface thread only.

#include "git_tab_view_model.hpp"
#include "shell_tab.hpp"
#include "tab_roles.hpp"

namespace brelk::desktop {

class GitShellTab final : public ShellTab, public GitTabRole, public FeedFollowerRole {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::GitTabViewModel* git READ git CONSTANT FINAL)

  public:
    // Takes the view model over.
    explicit GitShellTab(GitTabViewModel* git, QObject* parent = nullptr);

    GitTabViewModel* git() const noexcept { return git_; }

    void Apply(const tov::ProjectView& view, bool paneShown) override {
        git_->Apply(view, paneShown);
    }
    void Reconnected() override { git_->Reconnected(); }
    void ReadAhead(const std::string& session, std::int32_t count, std::int64_t revision) override {
        git_->ReadAhead(session, count, revision);
    }
    void SetConnectionMessage(const QString& message) override {
        git_->agent()->setConnectionStatus(message);
    }
    bool TracksRepository() const override { return git_->gitStatus()->tracksRepository(); }
    void EnsureLoadedAsync(Done done) override { git_->EnsureLoadedAsync(std::move(done)); }
    void ReadAgainAsync() override { git_->ReadAgainAsync(); }
    void Dispose() override { git_->Dispose(); }
    // The card of the worktree at this folder, when the tab lists one.
    void SelectWorktreeAsync(const std::string& worktree, Done done) override;
    bool ShowsDisk() const override { return git_->disk()->showDisk(); }
    // Setting the flag retitles the tab.
    void ShowDisk() override { git_->disk()->setShowDisk(true); }
    void RestoreWorktree(const std::string& worktree,
                         std::function<void(const std::string&)> shown) override;

  private:
    GitTabViewModel* git_;
};

}  // namespace brelk::desktop
