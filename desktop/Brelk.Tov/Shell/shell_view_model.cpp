// The shell at the centre of the window: its construction, the properties the views read and
// the lookups of the tab kinds. The other parts of ShellViewModel, one file each: the host link
// (shell_host_link.cpp), snapshots (shell_snapshots.cpp), the project switch
// (shell_project_switch.cpp), opening and moving tabs (shell_tab_opening.cpp), showing and
// activating them (shell_tab_activation.cpp), closing them (shell_tab_closing.cpp), files
// (shell_files.cpp) and the smaller services (shell_services.cpp).

#include "shell_view_model.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <algorithm>
#include <filesystem>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "reply_file_path.hpp"
#include "shell_continuation.hpp"
#include "text_file_reader.hpp"

namespace brelk::desktop {

namespace {

// Root() returns a reference, so the answer for "no project" must be an object that outlives the
// call; a temporary empty string would dangle.
const std::string kNoProject;

}  // namespace

// The order of the body matters: the workspace is restored before anything reads the root, and the
// rail exists before its signals are connected. Objects created with `this` as their parent are
// deleted by Qt along with the shell.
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
      is_text_(services.IsText
                   ? std::move(services.IsText)
                   : [](const std::string& path) {
                         const QString file = QString::fromStdString(path);
                         // Either answer counts as text, so a file that is text but too large for
                         // the reader is not turned down here as a non-text file.
                         return TextFileReader::IsText(file) ||
                                TextFileReader::IsTooLargeText(file);
                     }),
      reply_candidates_(services.ReplyCandidates ? std::move(services.ReplyCandidates)
                                                 : &ReplyFilePath::Candidates),
      tabs_(this),
      connection_message_(TovText::Text(tov_keys::ConnectingToHost)) {
    PruneExpiredDrafts();
    // Assigned into the existing member, because workspace_sections_ was already given workspace_
    // by its member initializer. No rootChanged is emitted for the restored project.
    workspace_ = store_.Restore();
    // Captures a copy of the logger's shared pointer instead of `this`, so the callback does not
    // depend on the shell. The logger may be null, and just the error's kind is written.
    auto logNavigationError = [logger = logger_](const Error& error) {
        if (logger)
            logger->warn("TOV navigation command failed (kind {})", static_cast<int>(error.kind));
    };
    rail_ = new RailViewModel(
        [this](RailItem item, NavigationDone done) { OpenItem(item, std::move(done)); },
        indicators_, logNavigationError, nullptr, {}, this);
    // canInsertSelectedFilePath is computed from the rail's selection, so both selection signals
    // are passed on as its change signal.
    connect(rail_->files(), &ProjectFilesViewModel::selectedFilePathChanged, this,
            &ShellViewModel::canInsertSelectedFilePathChanged);
    connect(rail_->files(), &ProjectFilesViewModel::hasSelectedFileChanged, this,
            &ShellViewModel::canInsertSelectedFilePathChanged);
    // Turning the rail to its Git pane refreshes the Git view. git_ is looked up when the signal
    // arrives, so a tab set later through setGit needs no new connection; a missing tab or one
    // without GitTabRole gives null and is skipped.
    connect(rail_, &RailViewModel::paneModeChanged, this, [this] {
        auto* git = dynamic_cast<GitTabRole*>(git_.data());
        if (git != nullptr && rail_->PaneMode() == RailPaneMode::Git) {
            git->ReadAgainAsync();
            git->EnsureLoadedAsync({});
        }
    });
    // Back in the window after editing elsewhere: the Git view on screen reads again.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Under a plain QCoreApplication the cast above gives null and this connection is not
        // made.
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive) return;
                    auto* git = dynamic_cast<GitTabRole*>(git_.data());
                    // The null check must come first: without a Git tab and with no active tab,
                    // active_tab_ == git_ would hold as null equals null.
                    if (git != nullptr &&
                        (rail_->PaneMode() == RailPaneMode::Git || active_tab_ == git_))
                        git->ReadAgainAsync();
                });
    }
    connect(&indicators_, &SessionIndicators::changed, rail_, &RailViewModel::UpdateIndicator);
    connect(rail_->files(), &ProjectFilesViewModel::FileSelected, this,
            [this](ProjectFileNodeViewModel* node) {
                // A null node means there is no file to preview, so a preview that is already open
                // stays as it is.
                if (node != nullptr)
                    PreviewProjectFileAsync(node->relativePath().toStdString(), {});
            });
    connect(rail_, &RailViewModel::FilesChanged, this,
            [this](const std::shared_ptr<FlowCatalog>& catalog) {
                // TabsWith chose these tabs by the same cast, so the result needs no null check
                // here.
                for (TabViewModel* tab : TabsWith<FlowTabRole>())
                    dynamic_cast<FlowTabRole*>(tab)->Refresh(catalog, {});
                // Gathered once from the rail's flow list, so that all tabs with FlowPathsTabRole
                // get the same list.
                const std::vector<std::string> paths = ProjectFlowPaths();
                for (TabViewModel* tab : TabsWith<FlowPathsTabRole>())
                    dynamic_cast<FlowPathsTabRole*>(tab)->UpdateFlowPaths(paths);
            });
    // The catalog reaches the host and the tabs through these callbacks alone. Its commands go
    // through SendAsync, so a lost link comes back as an error inside the reply, not as a failed
    // result.
    subagents_ = new SubagentCatalog(
        [this](const tov::TovCommand& command, const common::CancellationToken& token,
               SubagentCatalog::Reply done) { SendAsync(command, token, std::move(done)); },
        [this](const TabKey& key, Done done) { Open(key, std::move(done)); },
        [this](const TabKey& key, SubagentBrowser& browser) { UpdateSubagents(key, browser); },
        SubagentClock::System(), this);
    // The link is held by reference and can outlive the shell, which is why its handlers are
    // wrapped in Guarded with `this` instead of being passed as bare lambdas.
    link_.SetHandlers({
        .Connected = Guarded(this, [this] { OnConnected(); }),
        .Lost = Guarded(this, [this](const std::string& message) { OnLost(message); }),
        .Snapshot = Guarded(this, [this](const tov::ProjectView& view) { Apply(view); }),
        .PairedDesktopRequired = Guarded(this,
                                         [this](const std::string& desktop) {
                                             emit pairedDesktopRequired(
                                                 QString::fromStdString(desktop));
                                         }),
        .FeedsMoved =
            Guarded(this, [this](const std::vector<FeedMark>& moved) { ReadAhead(moved); }),
    });
    // The open project's folder can go while the window shows it: the window says so.
    folder_watch_ = new ProjectFolderWatch(this);
    connect(folder_watch_, &ProjectFolderWatch::goneChanged, this,
            &ShellViewModel::projectFolderMessageChanged);
    connect(this, &ShellViewModel::rootChanged, folder_watch_,
            [this] { folder_watch_->Watch(root()); });
    // The connection above reacts to later root changes; the root restored from the workspace was
    // set without a signal, so its watch is started by hand.
    folder_watch_->Watch(root());
    history_tab_ = new HistoryViewModel(
        [this](const std::string& query, bool allProjects, const common::CancellationToken& token,
               HistoryViewModel::Reply done) {
            // The routing root is read at each query, so history follows a project switch and also
            // works with no project open.
            auto command = tov::TovCommand::For(RoutingRoot(), tov::verbs::history);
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
    // The reference points into workspace_, so copy the text before any wait or step that may
    // switch the project.
    return workspace_.Project ? *workspace_.Project : kNoProject;
}

// With no project open and a home folder of /home/me this gives /home/me; with /home/me/app open
// it gives /home/me/app.
std::string ShellViewModel::RoutingRoot() const {
    return Root().empty() ? QDir::homePath().toStdString() : Root();
}

// The last part of the path: /home/me/app shows as "app".
QString ShellViewModel::projectName() const {
    if (Root().empty()) return TovText::Text(tov_keys::OpenFolder);
    return QString::fromStdString(std::filesystem::path(Root()).filename().string());
}

QString ShellViewModel::emptyMessage() const {
    if (Root().empty()) return TovText::Text(tov_keys::OpenAProjectFolder);
    // Until the host answers, the project's sessions are unknown, not absent.
    if (!connected_ && !connection_message_.isEmpty()) return connection_message_;
    // Reached with a project open, and either connected or with no connection message to show.
    return TovText::Text(tov_keys::OpenASessionOrCreateA);
}

QString ShellViewModel::projectFolderMessage() const {
    // The message names the folder the watch holds, and is announced by the watch's goneChanged as
    // well as by a change of root.
    if (!folder_watch_->Gone()) return {};
    return TovText::Format(tov_keys::ProjectFolderGone, folder_watch_->Folder());
}

// The role is used as a test and the tab itself is returned, since the views need the QObject. No
// active tab gives null as well.
QObject* ShellViewModel::activeSession() const {
    return dynamic_cast<SessionTabRole*>(active_tab_.data()) != nullptr ? active_tab_.data()
                                                                        : nullptr;
}

QString ShellViewModel::hostVersion() const {
    // Two cases share this text: no snapshot yet, and a snapshot in which the host gave no
    // version.
    if (!snapshot_ || !snapshot_->host_version) return TovText::Text(tov_keys::VersionUnavailable);
    return QString::fromStdString(*snapshot_->host_version);
}

QString ShellViewModel::agentVersion() const {
    if (!snapshot_ || !snapshot_->agent_version) return TovText::Text(tov_keys::VersionUnavailable);
    return QString::fromStdString(*snapshot_->agent_version);
}

bool ShellViewModel::showConnectionBanner() const {
    // With a session in front the banner is hidden, but the message itself is kept and shows again
    // once another kind of tab is active.
    return !connection_message_.isEmpty() && activeSession() == nullptr;
}

bool ShellViewModel::showWorkspaceTrustBanner() const {
    // Trust is judged from a snapshot on a live connection. Until one arrives the banner stays
    // hidden, in line with isProjectTrusted, which answers true without a snapshot.
    return !Root().empty() && connected_ && snapshot_ && !snapshot_->project_trusted;
}

bool ShellViewModel::canInsertSelectedFilePath() const {
    return activeSession() != nullptr && !rail_->files()->selectedFilePath().isEmpty();
}

QString ShellViewModel::updateVersion() const {
    return update_state_.Version ? QString::fromStdString(*update_state_.Version) : QString();
}

QString ShellViewModel::updateToastMessage() const {
    // Depends on the version alone; whether the toast is visible is decided by showUpdateToast.
    if (!update_state_.Version) return {};
    return TovText::Format(tov_keys::UpdateReadyToast, *update_state_.Version);
}

void ShellViewModel::Report(const Error& error, std::string_view operation) {
    // The callback is set from outside and may be empty; calling an empty std::function would
    // throw.
    if (ReportError) ReportError(error, operation);
}

// ---- Kinds' lookups ----

std::vector<std::string> ShellViewModel::ProjectFlowPaths() const {
    std::vector<std::string> paths;
    // A flow's tab id is its file path, the same value OpenFlow puts in the key.
    for (const RailItem& item : rail_->flows()->items()) paths.push_back(item.Tab().Id);
    return paths;
}

// The pointer leads into the held snapshot and is invalid once that is replaced or cleared, so do
// not keep it across a wait.
const tov::FlowTriggerView* ShellViewModel::FindRoutine(const std::string& id) const {
    if (!snapshot_) return nullptr;
    const auto found = std::ranges::find(snapshot_->triggers, id, &tov::FlowTriggerView::id);
    return found == snapshot_->triggers.end() ? nullptr : &*found;
}

// ---- Properties set from the views ----

void ShellViewModel::setActiveTab(QObject* tab) {
    // Anything that is not a TabViewModel, null included, becomes null and shows no tab.
    auto* next = qobject_cast<TabViewModel*>(tab);
    if (next == active_tab_) return;
    ShowTab(next);
}

void ShellViewModel::setGit(QObject* git) {
    auto* next = qobject_cast<TabViewModel*>(git);
    // Setting the same tab again emits nothing, so a view that writes the value back does not
    // start a loop.
    if (next == git_) return;
    git_ = next;
    emit gitChanged();
}

void ShellViewModel::setConnectionMessage(const QString& message) {
    // Repeated status texts stop here, so the views are notified just for a real change. The
    // constructor sets the first message directly, without a signal.
    if (message == connection_message_) return;
    connection_message_ = message;
    emit connectionMessageChanged();
}

}  // namespace brelk::desktop
