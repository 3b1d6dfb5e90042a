// The shell's project switch: the workspace's tabs of the old project kept, the new one's
// brought back.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "brelk/desktop/tov_text_format.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {

// Kinds that a project switch does not bring back.
constexpr std::string_view kTransientKinds[] = {"subagent",     "coordinator", "routine-history",
                                                "routine-edit", "hook-edit",   "terminal",
                                                "archived"};

bool IsTransient(const TabKey& key) {
    return std::ranges::find(kTransientKinds, key.Kind) != std::end(kTransientKinds);
}

// A full path without a trailing separator; "" stays "".
std::string NormaliseFolder(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(folder, error);
    if (error) full = folder;
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

void ShellViewModel::SelectProject(const std::string& folder) {
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        rail_->setFault(TovText::Text(tov_keys::ProjectFolderUnavailable));
        return;
    }
    CancelActivation();
    workspace_.Select(NormaliseFolder(folder));
    SetSnapshot(std::nullopt);

    std::vector<QPointer<TabViewModel>> terminals;
    for (TabViewModel* tab : tabs_.Items()) {
        if (dynamic_cast<SettingsTabRole*>(tab) != nullptr ||
            dynamic_cast<FlowTabRole*>(tab) != nullptr)
            DisposeTab(tab);
        if (dynamic_cast<TerminalTabRole*>(tab) != nullptr) terminals.emplace_back(tab);
    }
    // The terminals end on the host after their tabs are gone; nobody waits.
    std::vector<std::shared_ptr<TabViewModel>> closing;
    if (TabViewModel* git = git_) {
        DisposeTab(git);
        git_ = nullptr;
        git->setParent(nullptr);
        closing.emplace_back(git, [](TabViewModel* t) { t->deleteLater(); });
    }
    for (TabViewModel* tab : std::vector<TabViewModel*>(tabs_.Items())) {
        if (tab == history_tab_ || tab->parent() != this) continue;
        tab->setParent(nullptr);
        closing.emplace_back(tab, [](TabViewModel* t) { t->deleteLater(); });
    }
    tabs_.Clear();
    subagents_->Reset();
    created_terminals_.clear();
    if (connected_ && !terminals.empty()) KillTerminals(std::move(terminals), 0, [closing] {});
    emit gitChanged();
    history_.Reset();
    rail_->Select(Root());

    if (!Root().empty()) {
        if (auto git = Create({"git", Root()}); git && *git) {
            git_ = *git;
            // The Git tab shows the worktree it showed before, and each one it shows is kept
            // for the next start.
            if (auto* role = dynamic_cast<GitTabRole*>(git_.data())) {
                role->RestoreWorktree(
                    workspace_.Current().GitWorktree.value_or(std::string()),
                    Guarded(this, [this, project = Root()](const std::string& worktree) {
                        if (Root() != project) return;
                        std::optional<std::string>& kept = workspace_.Current().GitWorktree;
                        if (kept == worktree) return;
                        kept = worktree;
                        SaveOrReport();
                    }));
            }
        } else if (!git && logger_) {
            logger_->warn("TOV git tab unavailable for the project");
        }
        emit gitChanged();
    }

    ProjectTabs& saved = workspace_.Current();
    std::vector<TabKey> transient;
    for (const TabKey& key : saved.Items)
        if (IsTransient(key)) transient.push_back(key);
    for (const TabKey& key : transient) workspace_.Close(key);
    last_git_revision_ = -1;
    last_files_revision_ = -1;
    running_sessions_.clear();

    // A key that this shell cannot make (a workspace file written by another
    // program) is left out, so the saved list keeps the strip's order.
    for (const TabKey& key : std::vector<TabKey>(saved.Items)) {
        auto tab = Create(key);
        if (!tab) {
            if (logger_)
                logger_->warn("TOV saved tab skipped: {} ({})", key.Kind, tab.error().message);
            workspace_.Close(key);
            continue;
        }
        if (tabs_.IndexOf(*tab) < 0) tabs_.Append(*tab);
    }
    TabViewModel* selected = saved.Selected ? tabs_.Find(*saved.Selected) : nullptr;
    Select(selected);

    emit rootChanged();
    emit projectNameChanged();
    emit emptyMessageChanged();
    SaveOrReport();
    Watch();
}

}  // namespace brelk::desktop
