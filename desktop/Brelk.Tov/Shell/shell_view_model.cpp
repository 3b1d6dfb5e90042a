#include "shell_view_model.hpp"

#include "session_names.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "brelk/desktop/off_thread.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "file_tab_view_model.hpp"
#include "image_preview.hpp"
#include "rail_subagents.hpp"
#include "reply_file_path.hpp"
#include "shell_continuation.hpp"
#include "text_file_reader.hpp"

namespace brelk::desktop {

namespace {

const std::string kNoProject;

// How long a command may go without its answer before the window says that it waits.
constexpr std::chrono::milliseconds kWaitShownAfter{1000};

// Kinds that a project switch does not bring back.
constexpr std::string_view kTransientKinds[] = {"subagent",  "coordinator", "routine-history", "routine-edit",
                                                "hook-edit", "terminal",    "archived"};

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

// Paused runs first, then running ones, then the newest.
const tov::FlowRunView* RunToShow(const std::vector<tov::FlowRunView>& runs,
                                  const std::string& flowPath) {
    const auto rank = [](const tov::FlowRunView& run) {
        return run.state == "paused" ? 0 : run.state == "running" ? 1 : 2;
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

ShellViewModel::ShellViewModel(TovPaths paths, IShellLink& link, IWorkspaceStore& store,
                               std::shared_ptr<spdlog::logger> logger, ShellServices services,
                               QObject* parent)
    : QObject(parent),
      paths_(std::move(paths)),
      link_(link),
      store_(store),
      logger_(std::move(logger)),
      create_(std::move(services.Create)),
      prune_drafts_(std::move(services.PruneDrafts)),
      is_text_(services.IsText ? std::move(services.IsText) : [](const std::string& path) { return TextFileReader::IsText(QString::fromStdString(path)); }),
      reply_candidates_(services.ReplyCandidates ? std::move(services.ReplyCandidates)
                                                 : &ReplyFilePath::Candidates),
      tabs_(this),
      connection_message_(TovText::Text(tov_keys::ConnectingToHost)) {
    PruneExpiredDrafts();
    workspace_ = store_.Restore();
    auto logNavigationError = [logger = logger_](const Error& error) {
        if (logger)
            logger->warn("TOV navigation command failed (kind {})", static_cast<int>(error.kind));
    };
    rail_ = new RailViewModel(
        [this](RailItem item, NavigationDone done) { OpenItem(item, std::move(done)); },
        indicators_, logNavigationError, nullptr, {}, this);
    connect(rail_->files(), &ProjectFilesViewModel::selectedFilePathChanged, this,
            &ShellViewModel::canInsertSelectedFilePathChanged);
    connect(rail_->files(), &ProjectFilesViewModel::hasSelectedFileChanged, this,
            &ShellViewModel::canInsertSelectedFilePathChanged);
    connect(rail_, &RailViewModel::paneModeChanged, this, [this] {
        auto* git = dynamic_cast<GitTabRole*>(git_.data());
        if (git != nullptr && rail_->PaneMode() == RailPaneMode::Git) {
            git->ReadAgainAsync();
            git->EnsureLoadedAsync({});
        }
    });
    // Back in the window after editing elsewhere: the Git view on screen reads again.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) return;
            auto* git = dynamic_cast<GitTabRole*>(git_.data());
            if (git != nullptr && (rail_->PaneMode() == RailPaneMode::Git || active_tab_ == git_)) git->ReadAgainAsync();
        });
    }
    connect(&indicators_, &SessionIndicators::changed, rail_, &RailViewModel::UpdateIndicator);
    connect(rail_->files(), &ProjectFilesViewModel::FileSelected, this,
            [this](ProjectFileNodeViewModel* node) {
                if (node != nullptr) PreviewProjectFileAsync(node->relativePath().toStdString(), {});
            });
    connect(rail_, &RailViewModel::FilesChanged, this,
            [this](const std::shared_ptr<FlowCatalog>& catalog) {
                for (TabViewModel* tab : TabsWith<FlowTabRole>())
                    dynamic_cast<FlowTabRole*>(tab)->Refresh(catalog, {});
                const std::vector<std::string> paths = ProjectFlowPaths();
                for (TabViewModel* tab : TabsWith<FlowPathsTabRole>())
                    dynamic_cast<FlowPathsTabRole*>(tab)->UpdateFlowPaths(paths);
            });
    subagents_ = new SubagentCatalog(
        [this](const tov::TovCommand& command, const common::CancellationToken& token,
               SubagentCatalog::Reply done) { SendAsync(command, token, std::move(done)); },
        [this](const TabKey& key, Done done) { Open(key, std::move(done)); },
        [this](const TabKey& key, SubagentBrowser& browser) { UpdateSubagents(key, browser); },
        SubagentClock::System(), this);
    link_.SetHandlers({
        .Connected = Guarded(this, [this] { OnConnected(); }),
        .Lost = Guarded(this, [this](const std::string& message) { OnLost(message); }),
        .Snapshot = Guarded(this, [this](const tov::ProjectView& view) { Apply(view); }),
        .PairedDesktopRequired = Guarded(this,
                                         [this](const std::string& desktop) {
                                             emit pairedDesktopRequired(
                                                 QString::fromStdString(desktop));
                                         }),
    });
    history_tab_ = new HistoryViewModel(
        [this](const std::string& query, bool allProjects, const common::CancellationToken& token,
               HistoryViewModel::Reply done) {
            auto command = tov::TovCommand::For(RoutingRoot(), "history");
            command.text = query;
            command.all_projects = allProjects;
            SendAsync(command, token, std::move(done));
        },
        [this](const tov::SavedSession& session, std::function<void(Status)> done) {
            OpenSaved(session, std::move(done));
        },
        this);
}

ShellViewModel::~ShellViewModel() { Dispose(); }

// ---- Computed properties ----

const std::string& ShellViewModel::Root() const {
    return workspace_.Project ? *workspace_.Project : kNoProject;
}

std::string ShellViewModel::RoutingRoot() const {
    return Root().empty() ? QDir::homePath().toStdString() : Root();
}

QString ShellViewModel::projectName() const {
    if (Root().empty()) return TovText::Text(tov_keys::OpenFolder);
    return QString::fromStdString(std::filesystem::path(Root()).filename().string());
}

QString ShellViewModel::emptyMessage() const {
    if (Root().empty()) return TovText::Text(tov_keys::OpenAProjectFolder);
    // Until the host answers, the project's sessions are unknown, not absent.
    if (!connected_ && !connection_message_.isEmpty()) return connection_message_;
    return TovText::Text(tov_keys::OpenASessionOrCreateA);
}

QObject* ShellViewModel::activeSession() const {
    return dynamic_cast<SessionTabRole*>(active_tab_.data()) != nullptr ? active_tab_.data()
                                                                        : nullptr;
}

QString ShellViewModel::hostVersion() const {
    if (!snapshot_ || !snapshot_->host_version) return TovText::Text(tov_keys::VersionUnavailable);
    return QString::fromStdString(*snapshot_->host_version);
}

QString ShellViewModel::agentVersion() const {
    if (!snapshot_ || !snapshot_->agent_version) return TovText::Text(tov_keys::VersionUnavailable);
    return QString::fromStdString(*snapshot_->agent_version);
}

bool ShellViewModel::showConnectionBanner() const {
    return !connection_message_.isEmpty() && activeSession() == nullptr;
}

bool ShellViewModel::showWorkspaceTrustBanner() const {
    return !Root().empty() && connected_ && snapshot_ && !snapshot_->project_trusted;
}

bool ShellViewModel::canInsertSelectedFilePath() const {
    return activeSession() != nullptr && !rail_->files()->selectedFilePath().isEmpty();
}

QString ShellViewModel::updateVersion() const {
    return update_state_.Version ? QString::fromStdString(*update_state_.Version) : QString();
}

QString ShellViewModel::updateToastMessage() const {
    if (!update_state_.Version) return {};
    return TovText::Format(tov_keys::UpdateReadyToast, *update_state_.Version);
}

void ShellViewModel::Report(const Error& error, std::string_view operation) {
    if (ReportError) ReportError(error, operation);
}

// ---- Host link ----

void ShellViewModel::Watch() {
    ++generation_;
    stopping_ = false;
    connected_ = false;
    SetStatus(TovText::Text(tov_keys::ConnectingToHost), false);
    link_.Watch(RoutingRoot());
}

void ShellViewModel::OnConnected() {
    const std::int32_t generation = ++generation_;
    connected_ = true;
    stopping_ = false;
    SetSnapshot(std::nullopt);
    for (TabViewModel* tab : TabsWith<SettingsTabRole>())
        dynamic_cast<SettingsTabRole*>(tab)->ResetAfterReconnect();
    std::vector<QPointer<TabViewModel>> before;
    for (TabViewModel* tab : TabsWith<SessionTabRole>()) before.emplace_back(tab);
    SetStatus({}, false);
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        dynamic_cast<SessionTabRole*>(tab)->ForgetFeedRevision();
    for (TabViewModel* tab : TabsWith<FlowTabRole>())
        dynamic_cast<FlowTabRole*>(tab)->ForgetFeedRevision();
    for (TabViewModel* tab : TabsWith<BoardTabRole>())
        dynamic_cast<BoardTabRole*>(tab)->ForgetSeenRevisions();
    if (auto* git = dynamic_cast<GitTabRole*>(git_.data())) git->Reconnected();

    if (Root().empty()) {
        Activate({});
        return;
    }
    Send(tov::TovCommand::For(Root(), "list"), [this, generation, before](tov::CommandReply reply) {
        if (generation != generation_) return;
        if (reply.error) ReportFault(*reply.error);
        if (reply.view) {
            Apply(*reply.view);
            RemoveMissingTabs(before, snapshot_ ? *snapshot_ : *reply.view);
        }
        if (!tabs_.empty())
            Activate({});
        else
            New({});
    });
}

void ShellViewModel::OnLost(const std::string& message) {
    if (stopping_ || disposed_) return;
    ++generation_;
    connected_ = false;
    SetStatus(QString::fromStdString(message), true);
}

void ShellViewModel::SetStatus(const QString& message, bool canConnect) {
    can_connect_host_ = canConnect;
    if (message != connection_message_) {
        connection_message_ = message;
        emit connectionMessageChanged();
    }
    emit canStopHostChanged();
    emit canConnectHostChanged();
    if (!connected_) {
        active_rounds_.clear();
        for (TabViewModel* tab : TabsWith<SettingsTabRole>())
            dynamic_cast<SettingsTabRole*>(tab)->UpdateRounds({});
    }
    emit showConnectionBannerChanged();
    emit waitingForHostChanged();
    emit showWorkspaceTrustBannerChanged();
    emit emptyMessageChanged();
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        dynamic_cast<SessionTabRole*>(tab)->SetConnectionStatus(message);
    for (TabViewModel* tab : TabsWith<FlowTabRole>())
        dynamic_cast<FlowTabRole*>(tab)->SetConnectionMessage(message);
    if (auto* git = dynamic_cast<GitTabRole*>(git_.data())) git->SetConnectionMessage(message);
}

void ShellViewModel::Stop(Done done) {
    stopping_ = true;
    connected_ = false;
    ++generation_;
    CancelActivation();
    SetStatus(TovText::Text(tov_keys::StoppingHost), false);
    link_.Stop(RoutingRoot(), Guarded(this, [this, done = std::move(done)](Status stopped) {
                   // A watch started meanwhile owns the status now.
                   if (stopping_ && !disposed_) {
                       if (stopped)
                           SetStatus(TovText::Text(tov_keys::HostStopped), true);
                       else
                           SetStatus(TovText::Text(tov_keys::HostDisconnectedPrefix) +
                                         QString::fromStdString(stopped.error().message),
                                     true);
                   }
                   if (done) done();
               }));
}

void ShellViewModel::Show(bool visible) {
    window_visible_ = visible;
    if (connected_) Focus(common::CancellationToken(), {});
}

void ShellViewModel::Focus(const common::CancellationToken& token, Done done) {
    auto command = tov::TovCommand::For(RoutingRoot(), "focus");
    command.key = link_.ClientId();
    if (window_visible_ && active_tab_) {
        if (active_tab_->key().Kind == "session")
            command.session = active_tab_->key().Id;
        else if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
            command.flow_path = flow->FlowPath();
    }
    SendAsync(command, token, [done = std::move(done)](const Result<tov::CommandReply>&) {
        if (done) done();
    });
}

void ShellViewModel::SendAsync(const tov::TovCommand& command,
                               const common::CancellationToken& token,
                               std::function<void(Result<tov::CommandReply>)> done) {
    // A message's "send" is the one verb the host takes only once by its key: its caller is told
    // that no reply came (and whether the host may have taken it) instead of getting a reply.
    const bool repeatable = command.action == "send" && command.key;
    if (!connected_) {
        if (repeatable) {
            done(std::unexpected(Error::io(connection_message_.toStdString())));
            return;
        }
        done(tov::CommandReply::failure(connection_message_.toStdString()));
        return;
    }
    const std::int32_t generation = generation_;
    // Any action that needs the host says that it waits once its command takes longer than a
    // moment; the connection banner takes over when the host is found silent.
    const std::int64_t number = ++last_command_;
    commands_.insert(number);
    QTimer::singleShot(kWaitShownAfter, this, [this, number] {
        if (!commands_.contains(number)) return;
        const bool before = waitingForHost();
        slow_commands_.insert(number);
        if (waitingForHost() != before) emit waitingForHostChanged();
    });
    link_.Send(command, token,
               Guarded(this, [this, generation, token, repeatable, number,
                              done = std::move(done)](Result<tov::CommandReply> reply) {
                   const bool before = waitingForHost();
                   commands_.erase(number);
                   slow_commands_.erase(number);
                   if (waitingForHost() != before) emit waitingForHostChanged();
                   if (reply) {
                       done(std::move(*reply));
                       return;
                   }
                   if (token.is_cancelled() || reply.error().kind == ErrorKind::Cancelled) {
                       done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
                       return;
                   }
                   if (generation == generation_ && !stopping_)
                       OnLost(std::string(TovText::Get(tov_keys::HostDisconnectedPrefix)) +
                              reply.error().message);
                   if (repeatable) {
                       done(std::unexpected(std::move(reply.error())));
                       return;
                   }
                   done(tov::CommandReply::failure(connection_message_.toStdString()));
               }));
}

void ShellViewModel::Send(const tov::TovCommand& command,
                          std::function<void(tov::CommandReply)> done) {
    SendAsync(command, common::CancellationToken(),
              [done = std::move(done)](Result<tov::CommandReply> reply) {
                  // Without a token of ours no cancellation reaches here.
                  if (reply) done(std::move(*reply));
              });
}

void ShellViewModel::ProviderCommand(const tov::TovCommand& command,
                                     const common::CancellationToken& token,
                                     std::function<void(Result<tov::CommandReply>)> done) {
    tov::TovCommand copy = command;
    copy.project = RoutingRoot();
    SendAsync(copy, token, std::move(done));
}

// ---- Snapshots ----

void ShellViewModel::SetSnapshot(std::optional<tov::ProjectView> view) {
    snapshot_ = std::move(view);
    emit snapshotChanged();
    emit hostVersionChanged();
    emit agentVersionChanged();
    emit isProjectTrustedChanged();
    emit showWorkspaceTrustBannerChanged();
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
    for (TabViewModel* tab : TabsWith<SessionTabRole>()) tab->SetTitleMark(names.Mark(tab->key().Id));
    std::vector<std::pair<std::string, std::string>> project_sessions;
    project_sessions.reserve(held.sessions.size());
    for (const auto& session : held.sessions) project_sessions.emplace_back(session.id, session.title);
    history_tab_->SetProjectSessions(std::move(project_sessions));

    // A tab's update may close tabs; walk a guarded copy.
    std::vector<QPointer<TabViewModel>> open(tabs_.Items().begin(), tabs_.Items().end());
    for (const auto& tab : open)
        if (tab && tab != git_ && snapshot_) Update(*tab);
    if (!snapshot_) return;

    if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data()))
        session->LoadAsync({});
    else if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
        flow->LoadActiveAsync({});

    const bool pane = rail_->PaneMode() == RailPaneMode::Git;
    auto* git = dynamic_cast<GitTabRole*>(git_.data());
    if (git) git->Apply(*snapshot_, pane);

    bool files_read = false;
    const bool repository = snapshot_->git && snapshot_->git->is_git_repo;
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
        if (session.state != "idle") running.push_back(session.id);
    }
    const bool round_ended = std::ranges::any_of(running_sessions_, [&](const std::string& id) {
        return std::ranges::find(running, id) == running.end();
    });
    running_sessions_ = std::move(running);
    if (round_ended && !files_read) rail_->files()->RefreshAsync();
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
        auto command = tov::TovCommand::For(RoutingRoot(), "provider-refresh");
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
    Send(tov::TovCommand::For(root, "git-inspect"),
         [this, generation, root](const tov::CommandReply& reply) {
             if (generation != generation_ || disposed_ || !TovPaths::PathComparer(root, Root()))
                 return;
             if (reply.git_repo && reply.git_repo->is_git_repo) {
                 rail_->files()->ApplyGitStatuses(reply.git_repo->main_statuses);
                 rail_->UpdateLocalBranches(reply.git_repo->local_branches);
             }
         });
}

// ---- Project switch ----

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

// ---- Tabs ----

Result<TabViewModel*> ShellViewModel::Create(const TabKey& key) {
    if (key.Kind == "git" && git_) return git_.data();
    if (key.Kind == "history") return static_cast<TabViewModel*>(history_tab_);
    if (!create_)
        return std::unexpected(Error::parse(std::string(TovText::Get(tov_keys::UnknownTabType))));
    auto made = create_(key);
    if (!made) return std::unexpected(made.error());
    TabViewModel* tab = made->release();
    tab->setParent(this);
    if (auto* session = dynamic_cast<SessionTabRole*>(tab))
        session->SetConnectionStatus(connection_message_);
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab))
        flow->SetConnectionMessage(connection_message_);
    if (auto* git = dynamic_cast<GitTabRole*>(tab)) git->SetConnectionMessage(connection_message_);
    Update(*tab);
    return tab;
}

Result<TabViewModel*> ShellViewModel::KnownTab(const TabKey& key) {
    if (TabViewModel* open = tabs_.Find(key)) return open;
    auto tab = Create(key);
    if (!tab) return tab;
    tabs_.Append(*tab);
    return tab;
}

void ShellViewModel::OpenProjectTab(const char* kind) {
    if (!Root().empty()) Open({kind, Root()}, {});
}

void ShellViewModel::Open(const TabKey& key, Done done) {
    if (subagents_->IsInactive(key)) {
        if (done) done();
        return;
    }
    auto tab = KnownTab(key);
    if (!tab) {
        if (logger_) logger_->warn("TOV tab not opened: {}", key.Kind);
        ReportFault(tab.error().message);
        if (done) done();
        return;
    }
    workspace_.Open(key);
    Select(*tab);
    SaveOrReport();
    Activate(std::move(done));
}

void ShellViewModel::New(Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    // The new session needs the host: until it answers, the rail says that it waits.
    const QString waiting = TovText::Text(tov_keys::WaitingForHost);
    if (connected_) rail_->setNotice(waiting);
    Send(tov::TovCommand::For(root, "new"),
         [this, root, waiting, done = std::move(done)](const tov::CommandReply& reply) {
             if (rail_->faultIsNotice() && rail_->fault() == waiting) rail_->setFault({});
             if (reply.error && !(root == Root() && reply.id)) ReportFault(*reply.error);
             OpenReplied(root, reply, done);
         });
}

void ShellViewModel::OpenReplied(const std::string& root, const tov::CommandReply& reply, Done done) {
    if (root == Root() && reply.id) {
        Open({"session", *reply.id}, std::move(done));
        return;
    }
    if (done) done();
}

void ShellViewModel::NewSessionInWorktreeAsync(const std::string& workingDirectory, const std::string& title,
                                               Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    auto command = tov::TovCommand::For(root, "new");
    command.working_directory = workingDirectory;
    command.title = title;
    Send(command, [this, root, done = std::move(done)](const tov::CommandReply& reply) {
        if (reply.error && !reply.error->empty()) {
            ReportFault(*reply.error);
            if (done) done();
            return;
        }
        OpenReplied(root, reply, done);
    });
}

void ShellViewModel::openTerminal() {
    if (!Root().empty()) OpenTerminalInAsync(Root(), projectName().toStdString(), {});
}

void ShellViewModel::OpenTerminalInAsync(const std::string& workingDirectory, const std::string& title, Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    auto command = tov::TovCommand::For(root, "terminal-create");
    command.terminal_create = tov::TerminalCreateRequest{
        .working_directory = workingDirectory, .title = title, .shell = std::nullopt, .cols = 120, .rows = 32};
    Send(command, [this, root, done = std::move(done)](const tov::CommandReply& reply) {
        auto finish = [done] {
            if (done) done();
        };
        if (reply.error && !reply.error->empty()) {
            ReportFault(*reply.error);
            return finish();
        }
        if (root != Root() || !reply.terminal) return finish();
        const TabKey key{"terminal", reply.terminal->id};
        if (tabs_.Find(key) != nullptr) return Open(key, finish);
        created_terminals_.push_back(*reply.terminal);
        auto tab = KnownTab(key);
        if (!tab) {
            ReportFault(tab.error().message);
            return finish();
        }
        workspace_.Open(key);
        Select(*tab);
        SaveOrReport();
        Activate(finish);
    });
}

std::optional<tov::TerminalSessionInfo> ShellViewModel::TerminalInfo(const std::string& id) const {
    if (snapshot_) {
        const auto found = std::ranges::find(snapshot_->terminals, id, &tov::TerminalSessionInfo::id);
        if (found != snapshot_->terminals.end()) return *found;
    }
    const auto created = std::ranges::find(created_terminals_, id, &tov::TerminalSessionInfo::id);
    if (created != created_terminals_.end()) return *created;
    return std::nullopt;
}

void ShellViewModel::CreateFlowAsync(Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    Send(tov::TovCommand::For(root, "flow-create"), [this, root, done = std::move(done)](const tov::CommandReply& reply) {
        if (reply.error && !reply.error->empty()) {
            ReportFault(*reply.error);
        } else if (root == Root() && reply.flow_path && !reply.flow_path->empty()) {
            OpenFlow(*reply.flow_path, done);
            return;
        }
        if (done) done();
    });
}

void ShellViewModel::OpenRoutineTab(const TabKey& key, Done done) {
    if (key.Kind == "routine-history")
        if (auto* history = dynamic_cast<RunHistoryTabRole*>(tabs_.Find(key))) history->CloseDetails();
    Open(key, std::move(done));
}

void ShellViewModel::OpenProvidersAsync(const std::optional<std::string>& connection, Done done) {
    Open({"settings", "settings"}, std::move(done));
    // Open has selected the tab by now; its activation waits for the catalog first.
    if (auto* settings = dynamic_cast<SettingsTabRole*>(active_tab_.data())) settings->ShowProviders(connection);
}

void ShellViewModel::SelectWorktreeFromRailAsync(const std::string& worktree, Done done) {
    if (Root().empty() || !git_) {
        if (done) done();
        return;
    }
    const QPointer<TabViewModel> git = git_;
    Open({"git", Root()}, Guarded(this, [git, worktree, done = std::move(done)] {
             auto* role = dynamic_cast<GitTabRole*>(git.data());
             if (role == nullptr) {
                 if (done) done();
                 return;
             }
             role->SelectWorktreeAsync(worktree, done);
         }));
}

void ShellViewModel::OpenGitDiskFromRailAsync(Done done) {
    auto* role = dynamic_cast<GitTabRole*>(git_.data());
    if (Root().empty() || role == nullptr) {
        if (done) done();
        return;
    }
    if (!role->ShowsDisk()) role->ShowDisk();
    const QPointer<TabViewModel> git = git_;
    Open({"git", Root()}, Guarded(this, [git, done = std::move(done)] {
             if (auto* loaded = dynamic_cast<GitTabRole*>(git.data()))
                 loaded->EnsureLoadedAsync(done);
             else if (done)
                 done();
         }));
}

void ShellViewModel::moveTab(QObject* moved, QObject* target) {
    MoveTab(qobject_cast<TabViewModel*>(moved), qobject_cast<TabViewModel*>(target));
}

void ShellViewModel::MoveTab(TabViewModel* moved, TabViewModel* target) {
    const int from = moved ? tabs_.IndexOf(moved) : -1;
    const int to = target ? tabs_.IndexOf(target) : -1;
    if (from < 0 || to < 0 || from == to) return;
    std::vector<TabKey>& saved = workspace_.Tabs();
    // The saved list follows the strip; a key missing there is put back in place.
    if (const auto it = std::ranges::find(saved, moved->key()); it != saved.end()) saved.erase(it);
    saved.insert(saved.begin() + std::min<std::size_t>(static_cast<std::size_t>(to), saved.size()), moved->key());
    tabs_.Move(from, to);
    SaveOrReport();
}

void ShellViewModel::selectTab(QObject* tab) {
    if (auto* shown = qobject_cast<TabViewModel*>(tab)) Open(shown->key(), {});
}

void ShellViewModel::closeTab(QObject* tab) {
    if (auto* shown = qobject_cast<TabViewModel*>(tab)) Close(shown, {});
}

void ShellViewModel::Select(TabViewModel* tab) {
    if (tab != nullptr) history_.Record(tab->key());
    ShowTab(tab);
}

void ShellViewModel::RaiseHistoryState() {
    emit canGoBackChanged();
    emit canGoForwardChanged();
}

void ShellViewModel::ReturnTo(const std::optional<TabKey>& key, Done done) {
    TabViewModel* tab = key ? tabs_.Find(*key) : nullptr;
    if (tab == nullptr) {
        RaiseHistoryState();
        if (done) done();
        return;
    }
    workspace_.Open(*key);
    ShowTab(tab);
    SaveOrReport();
    Activate(std::move(done));
}

void ShellViewModel::OpenItem(const RailItem& item, std::function<void(Status)> done) {
    const auto& attention = item.Attention();
    if (attention && !TovPaths::PathComparer(attention->project, Root()))
        SelectProject(attention->project);
    const TabKey key = item.Tab();
    Open(key, Guarded(this, [this, key, attention, done = std::move(done)] {
        auto finish = [done] {
            if (done) done(Status());
        };
        if (!attention || !active_tab_ || active_tab_->key() != key) return finish();
        if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data()))
            return session->JumpAsync(attention->row, finish);
        if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
            return flow->RevealAttentionAsync(*attention, finish);
        finish();
    }));
}

void ShellViewModel::OpenSaved(const tov::SavedSession& session, std::function<void(Status)> done) {
    if (session.read_only_reason) {
        read_only_sessions_[session.id] = session;
        if (!TovPaths::PathComparer(session.project, Root())) SelectProject(session.project);
        if (!TovPaths::PathComparer(session.project, Root())) {
            if (done) done(Status());
            return;
        }
        Open({"archived", session.id}, [done] {
            if (done) done(Status());
        });
        return;
    }
    const std::int32_t generation = generation_;
    auto command = tov::TovCommand::For(session.project, "restore");
    command.session = session.id;
    Send(command,
         [this, generation, session, done = std::move(done)](const tov::CommandReply& reply) {
             auto finish = [done] {
                 if (done) done(Status());
             };
             if (generation != generation_) return finish();
             if (reply.error) {
                 ReportFault(*reply.error);
                 return finish();
             }
             if (TovPaths::PathComparer(session.project, Root())) {
                 if (reply.view) Apply(*reply.view);
             } else {
                 SelectProject(session.project);
             }
             if (!TovPaths::PathComparer(session.project, Root())) return finish();
             Open({"session", session.id}, finish);
         });
}

const tov::SavedSession* ShellViewModel::FindReadOnlySession(const std::string& id) const {
    const auto found = read_only_sessions_.find(id);
    return found == read_only_sessions_.end() ? nullptr : &found->second;
}

bool ShellViewModel::RailLists(const TabKey& key) const {
    const auto lists = [&](const RailItemList* list) {
        return std::ranges::any_of(list->items(),
                                   [&](const RailItem& item) { return item.Tab() == key; });
    };
    return lists(rail_->sessions()) || lists(rail_->waiting());
}

void ShellViewModel::ShowTab(TabViewModel* tab) {
    if (active_tab_) active_tab_->setIsActive(false);
    active_tab_ = tab;
    emit activeTabChanged();
    emit activeSessionChanged();
    emit canInsertSelectedFilePathChanged();
    rail_->Highlight(tab ? std::optional<TabKey>(tab->key()) : std::nullopt);
    emit showConnectionBannerChanged();
    emit showEmptyMessageChanged();
    RaiseHistoryState();
    if (tab) tab->setIsActive(true);
}

common::CancellationToken ShellViewModel::ResetActivation() {
    CancelActivation();
    activation_ = common::CancellationToken();
    return *activation_;
}

void ShellViewModel::CancelActivation() {
    if (activation_) activation_->cancel();
    activation_.reset();
}

bool ShellViewModel::StillCurrent(const QPointer<TabViewModel>& tab, const common::CancellationToken& token) const {
    return !token.is_cancelled() && tab && active_tab_ == tab;
}

void ShellViewModel::Activate(Done done) {
    const QPointer<TabViewModel> tab = active_tab_;
    const common::CancellationToken token = ResetActivation();
    auto finish = [done] {
        if (done) done();
    };
    if (!tab) return finish();
    // What some tabs prepare whatever the connection; the loads below need it.
    Done load = Guarded(this, [this, tab, token, finish] { ActivateLoad(tab, token, finish); });
    if (connected_ && tab == history_tab_) {
        history_tab_->Search(false, load);
        return;
    }
    if (auto* settings = dynamic_cast<SettingsTabRole*>(tab.data()); settings && connected_) {
        settings->ActivateAsync(token, load);
        return;
    }
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab.data())) {
        Done activate = Guarded(this, [this, tab, token, load, finish] {
            if (!StillCurrent(tab, token)) return finish();
            auto* current = dynamic_cast<FlowTabRole*>(tab.data());
            if (connected_)
                current->ActivateAsync(load);
            else
                load();
        });
        if (const auto& catalog = rail_->Catalog())
            flow->Refresh(catalog, activate);
        else
            activate();
        return;
    }
    load();
}

void ShellViewModel::ActivateLoad(QPointer<TabViewModel> tab, common::CancellationToken token, Done done) {
    auto finish = [done] {
        if (done) done();
    };
    if (!connected_ || !StillCurrent(tab, token)) return finish();
    Done focus = Guarded(this, [this, tab, token, finish] {
        if (StillCurrent(tab, token))
            Focus(token, finish);
        else
            finish();
    });
    if (auto* subagent = dynamic_cast<SubagentTabRole*>(tab.data())) {
        subagent->LoadAsync(Guarded(this, [this, tab, token, focus] {
            if (StillCurrent(tab, token))
                if (SubagentBrowser* browser = dynamic_cast<SubagentTabRole*>(tab.data())->Browser())
                    browser->Watch();
            focus();
        }));
        return;
    }
    if (auto* archived = dynamic_cast<ArchivedSessionTabRole*>(tab.data())) {
        archived->LoadAsync(focus);
        return;
    }
    if (auto* history = dynamic_cast<RunHistoryTabRole*>(tab.data())) {
        history->LoadFirstPageAsync(focus);
        return;
    }
    if (auto* board = dynamic_cast<BoardTabRole*>(tab.data())) {
        board->RefreshActiveAsync(focus);
        return;
    }
    if (auto* git = dynamic_cast<GitTabRole*>(tab.data())) {
        git->ReadAgainAsync();
        git->EnsureLoadedAsync(focus);
        return;
    }
    if (dynamic_cast<SessionTabRole*>(tab.data()) != nullptr && tab->key().Kind == "session") {
        auto open = tov::TovCommand::For(Root(), "open");
        open.session = tab->key().Id;
        SendAsync(open, token,
                  Guarded(this, [this, tab, token, focus, finish](const Result<tov::CommandReply>& reply) {
                      if (!reply || !StillCurrent(tab, token)) return finish();
                      dynamic_cast<SessionTabRole*>(tab.data())->LoadAsync(focus);
                  }));
        return;
    }
    focus();
}

std::shared_ptr<TabViewModel> ShellViewModel::RemoveTab(TabViewModel* tab) {
    const int index = tabs_.IndexOf(tab);
    if (index < 0) return nullptr;
    if (dynamic_cast<SettingsTabRole*>(tab) != nullptr ||
        dynamic_cast<FlowTabRole*>(tab) != nullptr)
        DisposeTab(tab);
    workspace_.Close(tab->key());
    tabs_.RemoveAt(index);
    history_.Forget(tab->key());
    if (tab == active_tab_) {
        const auto& selected = workspace_.Current().Selected;
        Select(selected ? tabs_.Find(*selected) : nullptr);
    } else {
        RaiseHistoryState();
    }
    if (tab == git_ || tab == history_tab_) return nullptr;
    tab->setParent(nullptr);
    return std::shared_ptr<TabViewModel>(tab, [](TabViewModel* t) { t->deleteLater(); });
}

void ShellViewModel::DisposeTab(TabViewModel* tab) {
    if (auto* settings = dynamic_cast<SettingsTabRole*>(tab)) settings->Dispose();
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab)) flow->Dispose();
    if (auto* git = dynamic_cast<GitTabRole*>(tab)) git->Dispose();
}

bool ShellViewModel::RemoveMissingTabs(const std::vector<QPointer<TabViewModel>>& candidates,
                                       const tov::ProjectView& view) {
    std::unordered_set<std::string> ids;
    for (const auto& session : view.sessions) ids.insert(session.id);
    std::vector<TabViewModel*> missing;
    for (const auto& tab : candidates)
        if (tab && tabs_.IndexOf(tab) >= 0 && !ids.contains(tab->key().Id)) missing.push_back(tab);
    for (TabViewModel* tab : tabs_.Items()) {
        const TabKey& key = tab->key();
        if (key.Kind == "subagent" && !ids.contains(RailSubagents::RootId(key))) missing.push_back(tab);
    }
    for (TabViewModel* tab : tabs_.Items()) {
        const TabKey& key = tab->key();
        const bool routine = key.Kind == "routine-history" || key.Kind == "routine-edit";
        if (!routine || key.Id == "new") continue;
        const bool listed = std::ranges::any_of(view.triggers, [&](const auto& t) { return t.id == key.Id; });
        if (!listed) missing.push_back(tab);
    }
    return RemoveTabs(missing);
}

bool ShellViewModel::RemoveTabs(const std::vector<TabViewModel*>& tabs) {
    if (tabs.empty()) return false;
    const QPointer<TabViewModel> before = active_tab_;
    for (TabViewModel* tab : tabs) RemoveTab(tab);
    SaveOrReport();
    return active_tab_ != before;
}

void ShellViewModel::UpdateSubagents(const TabKey& key, SubagentBrowser& browser) {
    rail_->subagents()->Update(key, browser.Children());
    std::vector<TabViewModel*> gone;
    for (TabViewModel* tab : tabs_.Items())
        if (tab->key().Kind == "subagent" && subagents_->IsInactive(tab->key())) gone.push_back(tab);
    if (RemoveTabs(gone)) Activate({});
}

void ShellViewModel::Close(TabViewModel* tab, Done done) {
    if (tab == nullptr || tabs_.IndexOf(tab) < 0) {
        if (done) done();
        return;
    }
    auto proceed = [this, tab = QPointer<TabViewModel>(tab), done](bool go) {
        if (!go || !tab || tabs_.IndexOf(tab) < 0) {
            if (done) done();
            return;
        }
        const bool wasActive = tab == active_tab_;
        const std::string root = Root();
        const TabKey key = tab->key();
        auto* session = dynamic_cast<SessionTabRole*>(tab.data());
        const bool discard =
            key.Kind == "session" && !(session != nullptr && session->IsRoutineSession());
        std::shared_ptr<TabViewModel> removed = RemoveTab(tab);
        SaveOrReport();
        auto kill = [removed, done] {
            auto* terminal = dynamic_cast<TerminalTabRole*>(removed.get());
            if (terminal == nullptr) {
                if (done) done();
                return;
            }
            terminal->KillAsync([removed, done](const Status&) {
                if (done) done();
            });
        };
        auto discardEmpty = [this, discard, root, key, kill] {
            if (!discard) {
                kill();
                return;
            }
            auto command = tov::TovCommand::For(root, "discard-empty");
            command.session = key.Id;
            Send(command, [kill](const tov::CommandReply&) { kill(); });
        };
        if (wasActive)
            Activate(Guarded(this, discardEmpty));
        else
            discardEmpty();
    };
    if (dynamic_cast<TextFileTabRole*>(tab) != nullptr)
        ResolveUnsavedAsync({tab}, Guarded(this, proceed));
    else
        proceed(true);
}

void ShellViewModel::ResolveUnsavedAsync(std::vector<TabViewModel*> tabs,
                                         std::function<void(bool)> done) {
    std::vector<QPointer<TabViewModel>> modified;
    QStringList titles;
    for (TabViewModel* tab : tabs) {
        auto* text = dynamic_cast<TextFileTabRole*>(tab);
        if (text != nullptr && text->IsModified()) {
            modified.emplace_back(tab);
            titles << tab->title();
        }
    }
    if (modified.empty()) {
        done(true);
        return;
    }
    auto decide = [this, modified, done](UnsavedChangesDecision decision) {
        if (decision == UnsavedChangesDecision::Cancel) {
            done(false);
            return;
        }
        if (decision == UnsavedChangesDecision::Discard) {
            for (const auto& tab : modified)
                if (tab) dynamic_cast<TextFileTabRole*>(tab.data())->DiscardChanges();
            done(true);
            return;
        }
        // Saved one after the other; the first that is not saved stops the rest. The step
        // knows itself only weakly: the save in flight holds it, so it is freed once the
        // last save has answered.
        using Step = std::function<void(std::size_t)>;
        auto next = std::make_shared<Step>();
        *next = [this, modified, done, self = std::weak_ptr<Step>(next)](std::size_t index) {
            if (index == modified.size()) {
                done(true);
                return;
            }
            TrySaveAsync(modified[index], [done, step = self.lock(), index](bool saved) {
                if (!saved) {
                    done(false);
                    return;
                }
                (*step)(index + 1);
            });
        };
        (*next)(0);
    };
    if (!ConfirmUnsaved) {
        decide(UnsavedChangesDecision::Discard);
        return;
    }
    ConfirmUnsaved(titles, Guarded(this, decide));
}

void ShellViewModel::TrySaveAsync(TabViewModel* tab, std::function<void(bool)> done) {
    auto* text = dynamic_cast<TextFileTabRole*>(tab);
    if (text == nullptr) {
        done(false);
        return;
    }
    text->SaveAsync(
        Guarded(this, [this, tab = QPointer<TabViewModel>(tab), done](Result<bool> written) {
            if (written) {
                if (!*written) rail_->setFault(TovText::Text(tov_keys::FileChangedOnDisk));
                done(*written);
                return;
            }
            const Error& error = written.error();
            if (tab) dynamic_cast<TextFileTabRole*>(tab.data())->ReportSaveFailure(error);
            if (error.kind == ErrorKind::Io || error.kind == ErrorKind::Unsupported) {
                rail_->setFault(TovText::Format(tov_keys::FileActionFailed,
                                                tab ? tab->title() : QString(), error.message));
            } else {
                Report(error, "save-file");
            }
            done(false);
        }));
}

std::optional<QString> ShellViewModel::TrySaveWorkspace() {
    if (auto saved = store_.Save(workspace_); !saved) {
        if (logger_) logger_->warn("Could not save TOV workspace preferences");
        return TovText::Format(tov_keys::FileActionFailed, "window.json", saved.error().message);
    }
    return std::nullopt;
}

void ShellViewModel::SaveOrReport() {
    if (auto fault = TrySaveWorkspace()) rail_->setFault(*fault);
}


// ---- Kinds' lookups ----

std::vector<std::string> ShellViewModel::ProjectFlowPaths() const {
    std::vector<std::string> paths;
    for (const RailItem& item : rail_->flows()->items()) paths.push_back(item.Tab().Id);
    return paths;
}

const tov::FlowTriggerView* ShellViewModel::FindRoutine(const std::string& id) const {
    if (!snapshot_) return nullptr;
    const auto found = std::ranges::find(snapshot_->triggers, id, &tov::FlowTriggerView::id);
    return found == snapshot_->triggers.end() ? nullptr : &*found;
}

// ---- Files ----

void ShellViewModel::OpenPreviewAsync(const std::string& path, Done done) {
    for (TabViewModel* tab : tabs_.Items()) {
        if (qobject_cast<FileTabViewModel*>(tab) != nullptr && TovPaths::PathComparer(tab->key().Id, path)) {
            Open(tab->key(), std::move(done));
            return;
        }
    }
    Open({"file", path}, std::move(done));
}

void ShellViewModel::OpenGitFileAsync(const std::string& path, Done done) {
    OffThread(
        this,
        [path] {
            std::error_code error;
            return std::filesystem::is_regular_file(path, error);
        },
        [this, path, done = std::move(done)](bool exists) {
            if (exists) return OpenPreviewAsync(path, done);
            if (done) done();
        });
}

void ShellViewModel::PreviewProjectFileAsync(const std::string& path, Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::int32_t serial = ++preview_serial_;
    const std::string root = Root();
    const std::string full = (std::filesystem::path(root) / path).lexically_normal().string();
    // Pictures open in an image tab; the text test is for everything else.
    const bool image = ImagePreview::SupportsPath(full);
    OffThread(
        this,
        [full, image, isText = is_text_] {
            if (!image) return isText(full);
            std::error_code error;
            return std::filesystem::is_regular_file(full, error);
        },
        [this, serial, root, full, done = std::move(done)](bool open) {
            if (open && serial == preview_serial_ && !disposed_ && TovPaths::PathComparer(root, Root()))
                return OpenPreviewAsync(full, done);
            if (!open && logger_)
                logger_->debug("TOV project file preview skipped: {}",
                               std::filesystem::path(full).filename().string());
            if (done) done();
        });
}

bool ShellViewModel::InsertSelectedFilePath() {
    auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data());
    const QString path = rail_->files()->selectedFilePath();
    if (session == nullptr || path.isEmpty()) return false;
    return session->InsertFilePath(path);
}

std::optional<std::string> ShellViewModel::ActiveAgentId() const {
    if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data())) return session->AgentId();
    if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data())) return flow->AgentId();
    return std::nullopt;
}

void ShellViewModel::ResolveReplyFileAsync(const std::string& name, Chooser chooser,
                                           std::function<void(std::optional<std::string>)> done) {
    const std::string root = RoutingRoot();
    const QPointer<TabViewModel> tab = active_tab_;
    const std::optional<std::string> agent = ActiveAgentId();
    const std::optional<std::string> log = agent ? paths_.ExecutionLog(*agent) : std::nullopt;
    // The same tab and project as when the name was asked for.
    auto unchanged = [this, root, tab] { return !disposed_ && active_tab_ == tab && RoutingRoot() == root; };
    OffThread(
        this,
        [name, root, log, candidates = reply_candidates_] {
            std::error_code error;
            if (name == "execution.log" && log && std::filesystem::is_regular_file(*log, error) &&
                !std::filesystem::exists(std::filesystem::path(root) / name, error))
                return std::vector<std::string>{*log};
            return candidates(name, root);
        },
        [this, name, root, unchanged, chooser = std::move(chooser),
         done = std::move(done)](std::vector<std::string> candidates) {
            if (!unchanged()) return done(std::nullopt);
            if (candidates.empty()) {
                rail_->setFault(TovText::Format(tov_keys::FileNotInProject, name));
                if (logger_) logger_->info("TOV file link not found: {} in {}", name, root);
                return done(std::nullopt);
            }
            if (candidates.size() == 1) return done(candidates.front());
            if (!chooser) return done(std::nullopt);
            chooser(candidates, Guarded(this, [unchanged, done](std::optional<std::string> chosen) {
                        done(unchanged() ? std::move(chosen) : std::nullopt);
                    }));
        });
}

void ShellViewModel::WithReplyFileAsync(const std::string& name, Chooser chooser, FileAction action, Done done) {
    const std::optional<std::string> agent = ActiveAgentId();
    const std::optional<std::string> log = agent ? paths_.ExecutionLog(*agent) : std::nullopt;
    auto failed = [this, name](const Error& error) {
        if (logger_) logger_->warn("TOV file action failed: {} ({})", name, error.message);
        rail_->setFault(TovText::Format(tov_keys::FileActionFailed, name, error.message));
    };
    ResolveReplyFileAsync(name, std::move(chooser), Guarded(this, [this, name, log, failed, action = std::move(action),
                                                                    done](std::optional<std::string> path) {
        if (!path) {
            if (done) done();
            return;
        }
        // A reply names files of its project: nothing outside it, through links
        // or otherwise, except the agent's own log.
        const std::string root = RoutingRoot();
        OffThread(
            this,
            [file = *path, root, log] {
                std::error_code error;
                if (log && file == *log) return std::filesystem::is_regular_file(file, error);
                return ReplyFilePath::IsProjectFile(file, root);
            },
            [this, name, file = *path, failed, action, done](bool allowed) {
                if (!allowed) {
                    rail_->setFault(TovText::Format(tov_keys::FileNotInProject, name));
                    if (done) done();
                    return;
                }
                if (!action) {
                    if (done) done();
                    return;
                }
                action(file, Guarded(this, [this, failed, done](Status status) {
                           if (!status) {
                               const ErrorKind kind = status.error().kind;
                               if (kind == ErrorKind::Io || kind == ErrorKind::Input || kind == ErrorKind::NotFound ||
                                   kind == ErrorKind::Unsupported)
                                   failed(status.error());
                               else if (kind != ErrorKind::Cancelled)
                                   Report(status.error(), "reply-file-action");
                           }
                           if (done) done();
                       }));
            });
    }));
}

void ShellViewModel::OpenFileAsync(const std::string& name, Chooser chooser, Done done) {
    WithReplyFileAsync(
        name, std::move(chooser),
        [this](const std::string& path, std::function<void(Status)> opened) {
            OpenPreviewAsync(path, [opened] { opened(Status()); });
        },
        std::move(done));
}

void ShellViewModel::setActiveTab(QObject* tab) {
    auto* next = qobject_cast<TabViewModel*>(tab);
    if (next == active_tab_) return;
    ShowTab(next);
}

void ShellViewModel::setGit(QObject* git) {
    auto* next = qobject_cast<TabViewModel*>(git);
    if (next == git_) return;
    git_ = next;
    emit gitChanged();
}

void ShellViewModel::setConnectionMessage(const QString& message) {
    if (message == connection_message_) return;
    connection_message_ = message;
    emit connectionMessageChanged();
}

}  // namespace brelk::desktop
