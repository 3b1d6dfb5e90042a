// The shell's snapshots: applying the host's project view to the rail and every tab, the
// providers' catalogues and the Files pane's Git statuses.

#include <algorithm>
#include <utility>

#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "session_names.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {

// Paused runs first, then running ones, then the newest.
const tov::FlowRunView* RunToShow(const std::vector<tov::FlowRunView>& runs,
                                  const std::string& flowPath) {
    const auto rank = [](const tov::FlowRunView& run) {
        return run.state == tov::run_state::paused    ? 0
               : run.state == tov::run_state::running ? 1
                                                      : 2;
    };
    const tov::FlowRunView* best = nullptr;
    for (const auto& run : runs) {
        if (!TovPaths::PathComparer(run.flow_path, flowPath)) continue;
        if (best == nullptr || rank(run) < rank(*best) ||
            (rank(run) == rank(*best) && run.started_at > best->started_at))
            best = &run;
    }
    return best;
}

}  // namespace

void ShellViewModel::SetSnapshot(std::optional<tov::ProjectView> view) {
    snapshot_ = std::move(view);
    emit snapshotChanged();
    emit hostVersionChanged();
    emit agentVersionChanged();
    emit isProjectTrustedChanged();
    emit showWorkspaceTrustBannerChanged();
}

void ShellViewModel::ReadAhead(const std::vector<FeedMark>& moved) {
    if (!connected_ || disposed_) return;
    // The tabs whose feeds the snapshot's delivery loads: the one in front, and the Git tab,
    // which is given every snapshot (it loads its agent pane's feed while it is shown).
    std::vector<FeedFollowerRole*> followers;
    if (auto* front = dynamic_cast<FeedFollowerRole*>(active_tab_.data()))
        followers.push_back(front);
    if (auto* git = dynamic_cast<FeedFollowerRole*>(git_.data()); git && git_ != active_tab_)
        followers.push_back(git);
    for (FeedFollowerRole* follower : followers)
        for (const FeedMark& mark : moved)
            follower->ReadAhead(mark.Session, mark.Count, mark.Revision);
}

void ShellViewModel::Apply(const tov::ProjectView& view) {
    if (!connected_ || disposed_) return;
    if (!TovPaths::PathComparer(view.project, RoutingRoot())) return;
    if (snapshot_ && view.revision < snapshot_->revision) return;
    SetSnapshot(view);
    const tov::ProjectView& held = *snapshot_;

    if (held.providers && provider_refresh_generation_ != generation_) {
        provider_refresh_generation_ = generation_;
        RefreshProviderCatalogsAsync(*held.providers, generation_);
    }
    active_rounds_ = held.active_rounds;
    rail_->Apply(held);
    subagents_->Apply(held);

    std::vector<QPointer<TabViewModel>> candidates;
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        if (dynamic_cast<SessionTabRole*>(tab)->HasSession()) candidates.emplace_back(tab);
    if (RemoveMissingTabs(candidates, held)) Activate({});

    // Sessions of equal titles carry their marks on their tabs as in the rail.
    const SessionNames names(held.sessions);
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        tab->SetTitleMark(names.Mark(tab->key().Id));
    std::vector<std::pair<std::string, std::string>> project_sessions;
    project_sessions.reserve(held.sessions.size());
    for (const auto& session : held.sessions)
        project_sessions.emplace_back(session.id, session.title);
    history_tab_->SetProjectSessions(std::move(project_sessions));

    // A tab's update may close tabs; walk a guarded copy.
    std::vector<QPointer<TabViewModel>> open(tabs_.Items().begin(), tabs_.Items().end());
    for (const auto& tab : open)
        if (tab && tab != git_ && snapshot_) Update(*tab);
    if (!snapshot_) return;
    FollowHostTerminals(*snapshot_, std::exchange(follow_terminals_, false));

    if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data())) {
        session->LoadAsync({});
        MarkShownSessionSeen();
    } else if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
        flow->LoadActiveAsync({});

    const bool pane = rail_->PaneMode() == RailPaneMode::Git;
    auto* git = dynamic_cast<GitTabRole*>(git_.data());
    if (git) git->Apply(*snapshot_, pane);

    bool files_read = false;
    const bool repository = snapshot_->git && snapshot_->git->is_git_repo;
    // The host moves the revision when the project's files change: an open file that went from
    // disk under unsaved edits says so now, as it would at the next start.
    if (snapshot_->git_revision != (repository ? last_git_revision_ : last_files_revision_)) {
        for (TabViewModel* tab : TabsWith<TextFileTabRole>())
            dynamic_cast<TextFileTabRole*>(tab)->CheckOnDiskAsync();
    }
    if (repository && snapshot_->git_revision != last_git_revision_) {
        last_git_revision_ = snapshot_->git_revision;
        if (!pane && (git == nullptr || !git->TracksRepository())) {
            RefreshFilesGitStatusesAsync(generation_);
            files_read = true;
        }
    } else if (!repository && snapshot_->git_revision != last_files_revision_) {
        // The host moves the revision when the project's files change: outside a
        // repository nothing else reads the Files pane again.
        if (last_files_revision_ >= 0) {
            rail_->files()->RefreshAsync();
            files_read = true;
        }
        last_files_revision_ = snapshot_->git_revision;
    }
    // A round that ended may have made or removed files: the Files pane reads its folders again.
    std::vector<std::string> running;
    for (const auto& session : snapshot_->sessions) {
        if (session.state != tov::session_state::idle) running.push_back(session.id);
    }
    const bool round_ended = std::ranges::any_of(running_sessions_, [&](const std::string& id) {
        return std::ranges::find(running, id) == running.end();
    });
    running_sessions_ = std::move(running);
    if (round_ended && !files_read) rail_->files()->RefreshAsync();
}

void ShellViewModel::FollowHostTerminals(const tov::ProjectView& view, bool connecting) {
    // A terminal ends with the window that shows it; one that outlived its window (the
    // window crashed, or the host could not be reached when it closed) is shown again, and
    // one whose tab this window closed is ended again once the host is back.
    bool added = false;
    for (const auto& info : view.terminals) {
        if (!info.running) continue;
        if (released_terminals_.contains(info.id)) {
            if (!connecting) continue;
            auto command = tov::TovCommand::For(Root(), tov::verbs::terminal_close);
            command.key = info.id;
            Send(command, [](const tov::CommandReply&) {});
            continue;
        }
        const auto shown = TabsWith<TerminalTabRole>();
        if (std::ranges::any_of(shown, [&](TabViewModel* tab) {
                return dynamic_cast<TerminalTabRole*>(tab)->HoldsTerminal(info.id);
            }))
            continue;
        const TabKey key{"terminal", info.id};
        auto tab = KnownTab(key);
        if (!tab) {
            ReportFault(tab.error().message);
            continue;
        }
        auto& items = workspace_.Current().Items;
        if (std::ranges::find(items, key) == items.end()) items.push_back(key);
        added = true;
    }
    if (added) SaveOrReport();
}

void ShellViewModel::MarkShownSessionSeen() {
    if (!snapshot_ || !active_tab_ || active_tab_->key().Kind != "session" ||
        dynamic_cast<SessionTabRole*>(active_tab_.data()) == nullptr)
        return;
    const std::string& id = active_tab_->key().Id;
    const auto found = std::ranges::find_if(snapshot_->sessions,
                                            [&](const tov::SessionView& s) { return s.id == id; });
    if (found == snapshot_->sessions.end() || !found->finished) return;
    std::pair<std::string, std::int32_t> shown{id, found->finished->row};
    if (seen_sent_ == shown) return;
    seen_sent_ = shown;
    auto seen = tov::TovCommand::For(Root(), tov::verbs::seen);
    seen.session = id;
    seen.offset = shown.second;
    Send(seen, [](const tov::CommandReply&) {});
}

void ShellViewModel::Update(TabViewModel& tab) {
    const tov::ProjectView* view = snapshot_ ? &*snapshot_ : nullptr;
    if (auto* session = dynamic_cast<SessionTabRole*>(&tab)) {
        if (!view) return;
        const auto found = std::ranges::find_if(
            view->sessions, [&](const tov::SessionView& s) { return s.id == tab.key().Id; });
        if (found != view->sessions.end()) session->Apply(*found);
        if (view->providers) session->UpdateProviders(*view->providers);
        session->UpdateHooks(view->hooks);
        return;
    }
    if (auto* editor = dynamic_cast<HookEditorTabRole*>(&tab)) {
        if (view && view->providers) editor->UpdateProviders(*view->providers);
        return;
    }
    if (auto* flow = dynamic_cast<FlowTabRole*>(&tab)) {
        if (!view) {
            flow->ApplyRun(nullptr);
            flow->ApplyAgentSession(nullptr, std::nullopt);
            return;
        }
        const std::string path = flow->FlowPath();
        flow->ApplyRun(RunToShow(view->flows, path));
        const auto agent = std::ranges::find_if(view->sessions, [&](const tov::SessionView& s) {
            return s.flow_path && TovPaths::PathComparer(*s.flow_path, path);
        });
        flow->ApplyAgentSession(agent == view->sessions.end() ? nullptr : &*agent, view->providers);
        flow->ApplyTriggers(view->triggers);
        return;
    }
    if (auto* git = dynamic_cast<GitTabRole*>(&tab)) {
        if (view) git->Apply(*view, false);
        return;
    }
    if (auto* settings = dynamic_cast<SettingsTabRole*>(&tab)) {
        settings->UpdateRounds(active_rounds_);
        settings->RefreshVersions();
        settings->ApplyTrust(view == nullptr || view->project_trusted);
        if (view && view->providers) settings->ApplyProviders(*view->providers);
        if (view)
            settings->OnUsageRevision(view->usage_revision,
                                      settings->ShowsUsage() && active_tab_ == &tab);
        return;
    }
    if (auto* whole = dynamic_cast<SnapshotTabRole*>(&tab)) {
        if (view) whole->Apply(*view);
    }
}

void ShellViewModel::RefreshProviderCatalogsAsync(tov::ProviderState providers,
                                                  std::int32_t generation) {
    RefreshProviders(std::make_shared<const tov::ProviderState>(std::move(providers)), generation,
                     0);
}

void ShellViewModel::RefreshProviders(std::shared_ptr<const tov::ProviderState> providers,
                                      std::int32_t generation, std::size_t index) {
    for (; index < providers->connections.size() && generation == generation_; ++index) {
        const tov::ProviderConnection& connection = providers->connections[index];
        if (refreshed_connections_.contains(connection.id)) continue;
        auto command = tov::TovCommand::For(RoutingRoot(), tov::verbs::provider_refresh);
        command.connection = connection.id;
        command.access_version = connection.access_version;
        Send(command, [this, providers, generation, index,
                       id = connection.id](const tov::CommandReply& reply) {
            if (generation != generation_) return;
            refreshed_connections_.insert(id);
            if (reply.error && logger_)
                logger_->warn("Startup catalog refresh failed for provider connection {}", id);
            RefreshProviders(providers, generation, index + 1);
        });
        return;
    }
}

void ShellViewModel::RefreshFilesGitStatusesAsync(std::int32_t generation) {
    if (Root().empty()) return;
    const std::string root = Root();
    Send(tov::TovCommand::For(root, tov::verbs::git_inspect),
         [this, generation, root](const tov::CommandReply& reply) {
             if (generation != generation_ || disposed_ || !TovPaths::PathComparer(root, Root()))
                 return;
             if (reply.git_repo && reply.git_repo->is_git_repo) {
                 rail_->files()->ApplyGitStatuses(reply.git_repo->main_statuses,
                                                  reply.git_repo->main_statuses_error);
                 rail_->UpdateLocalBranches(reply.git_repo->local_branches);
             }
         });
}

}  // namespace brelk::desktop
