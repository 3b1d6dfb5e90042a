#pragma once

// The centre of the main window: follows the host link (connect, lose, stop,
// reconnect), sends every command of the window, applies each snapshot of the
// project to the rail and the open tabs, switches projects, and leaves in
// order (unsaved files, terminals, the host). One per window, on the
// interface thread.
//
//     ShellViewModel shell(paths, link, store, log, std::move(services));
//     shell.ConfirmUnsaved = ...;            // the view's questions and actions
//     shell.SelectProject("/home/me/app");   // opens the project and watches it
//
// Every continuation runs on the interface thread and first checks that the
// shell still lives; those that change state also compare the generation (a
// counter bumped by every connect, loss, stop, watch and dispose), the project
// root and the active tab with what they were before the wait.

#include <spdlog/logger.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/workspace_store.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "history_view_model.hpp"
#include "project_folder_watch.hpp"
#include "rail_item.hpp"
#include "rail_view_model.hpp"
#include "session_indicators.hpp"
#include "shell_reply_files.hpp"
#include "shell_roles.hpp"
#include "shell_tab_list.hpp"
#include "subagent_catalog.hpp"
#include "tab_navigation_history.hpp"
#include "workspace_sections.hpp"

namespace brelk::desktop {

class ShellViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString root READ root NOTIFY rootChanged FINAL)
    Q_PROPERTY(QString routingRoot READ routingRoot NOTIFY rootChanged FINAL)
    Q_PROPERTY(QString projectName READ projectName NOTIFY projectNameChanged FINAL)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY emptyMessageChanged FINAL)
    Q_PROPERTY(bool showEmptyMessage READ showEmptyMessage NOTIFY showEmptyMessageChanged FINAL)
    Q_PROPERTY(QObject* tabs READ tabs CONSTANT FINAL)
    Q_PROPERTY(QObject* activeTab READ activeTab WRITE setActiveTab NOTIFY activeTabChanged FINAL)
    Q_PROPERTY(QObject* activeSession READ activeSession NOTIFY activeSessionChanged FINAL)
    Q_PROPERTY(QObject* rail READ rail CONSTANT FINAL)
    // The open states of the rail's sections in the workspace file.
    Q_PROPERTY(brelk::desktop::WorkspaceSections* workspace READ workspace CONSTANT FINAL)
    Q_PROPERTY(QObject* git READ git WRITE setGit NOTIFY gitChanged FINAL)
    Q_PROPERTY(QObject* historyTab READ historyTab CONSTANT FINAL)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY canGoBackChanged FINAL)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY canGoForwardChanged FINAL)
    Q_PROPERTY(QString hostVersion READ hostVersion NOTIFY hostVersionChanged FINAL)
    Q_PROPERTY(QString agentVersion READ agentVersion NOTIFY agentVersionChanged FINAL)
    Q_PROPERTY(QString connectionMessage READ connectionMessage WRITE setConnectionMessage NOTIFY
                   connectionMessageChanged FINAL)
    Q_PROPERTY(bool showConnectionBanner READ showConnectionBanner NOTIFY
                   showConnectionBannerChanged FINAL)
    // That the open project's folder was renamed or deleted; empty while it is there.
    Q_PROPERTY(QString projectFolderMessage READ projectFolderMessage NOTIFY
                   projectFolderMessageChanged FINAL)
    // A command has waited for the host's answer longer than a moment, on a live connection.
    Q_PROPERTY(bool waitingForHost READ waitingForHost NOTIFY waitingForHostChanged FINAL)
    Q_PROPERTY(bool showWorkspaceTrustBanner READ showWorkspaceTrustBanner NOTIFY
                   showWorkspaceTrustBannerChanged FINAL)
    Q_PROPERTY(bool isProjectTrusted READ isProjectTrusted NOTIFY isProjectTrustedChanged FINAL)
    // What the replies of the window's tabs open their files through.
    Q_PROPERTY(brelk::desktop::ReplyFileOpener* replyFiles READ replyFiles CONSTANT FINAL)
    Q_PROPERTY(bool canStopHost READ canStopHost NOTIFY canStopHostChanged FINAL)
    Q_PROPERTY(bool canConnectHost READ canConnectHost NOTIFY canConnectHostChanged FINAL)
    Q_PROPERTY(bool canInsertSelectedFilePath READ canInsertSelectedFilePath NOTIFY
                   canInsertSelectedFilePathChanged FINAL)
    Q_PROPERTY(bool updateReady READ updateReady NOTIFY updateReadyChanged FINAL)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged FINAL)
    Q_PROPERTY(bool showUpdateToast READ showUpdateToast NOTIFY showUpdateToastChanged FINAL)
    Q_PROPERTY(
        QString updateToastMessage READ updateToastMessage NOTIFY updateToastMessageChanged FINAL)

  public:
    ShellViewModel(TovPaths paths, IShellLink& link, IWorkspaceStore& store,
                   std::shared_ptr<spdlog::logger> logger, ShellServices services,
                   QObject* parent = nullptr);
    ~ShellViewModel() override;
    ShellViewModel(const ShellViewModel&) = delete;
    ShellViewModel& operator=(const ShellViewModel&) = delete;

    // Callbacks set from outside; each may be empty.
    // The application: reports a failure nobody else handles.
    std::function<void(const Error& error, std::string_view operation)> ReportError;
    // The shell view: asks about unsaved files (their titles).
    std::function<void(const QStringList& titles,
                       std::function<void(UnsavedChangesDecision)> answer)>
        ConfirmUnsaved;
    // The shell view: opens a folder in the file manager.
    std::function<void(const QString& folder, Done done)> OpenDirectory;
    // The shell view: puts text on the clipboard.
    std::function<void(const QString& text, Done done)> CopyText;

    // Properties.
    QString root() const { return QString::fromStdString(Root()); }
    QString routingRoot() const { return QString::fromStdString(RoutingRoot()); }
    QString projectName() const;
    QString emptyMessage() const;
    bool showEmptyMessage() const { return active_tab_ == nullptr; }
    QObject* tabs() { return &tabs_; }
    QObject* activeTab() const { return active_tab_; }
    // Shows this tab (anything else shows none); the tab already shown changes nothing.
    void setActiveTab(QObject* tab);
    QObject* activeSession() const;
    QObject* rail() const { return rail_; }
    ReplyFileOpener* replyFiles() { return &reply_files_; }
    WorkspaceSections* workspace() const { return workspace_sections_; }
    QObject* git() const { return git_; }
    // Stores and announces another Git tab (anything else is none).
    void setGit(QObject* git);
    QObject* historyTab() const { return history_tab_; }
    bool canGoBack() const { return history_.CanGoBack(); }
    bool canGoForward() const { return history_.CanGoForward(); }
    QString hostVersion() const;
    QString agentVersion() const;
    QString connectionMessage() const { return connection_message_; }
    // Stores and announces a changed message.
    void setConnectionMessage(const QString& message);
    bool showConnectionBanner() const;
    QString projectFolderMessage() const;
    bool waitingForHost() const { return connected_ && !slow_commands_.empty(); }
    bool showWorkspaceTrustBanner() const;
    bool isProjectTrusted() const { return !snapshot_ || snapshot_->project_trusted; }
    bool canStopHost() const { return connected_; }
    bool canConnectHost() const { return can_connect_host_; }
    bool canInsertSelectedFilePath() const;
    bool updateReady() const { return update_state_.Status == ShellUpdateState::kReady; }
    QString updateVersion() const;
    bool showUpdateToast() const { return updateReady() && !toast_dismissed_; }
    QString updateToastMessage() const;

    // Commands of the view.
    Q_INVOKABLE void newSession() { New({}); }
    Q_INVOKABLE void newFlow() { CreateFlowAsync({}); }
    Q_INVOKABLE void openTerminal();
    // The dragged tab dropped on another.
    Q_INVOKABLE void moveTab(QObject* moved, QObject* target);
    Q_INVOKABLE bool insertSelectedFilePath() { return InsertSelectedFilePath(); }
    // The rail's Git actions: a worktree's card (its folder), and the disk view.
    Q_INVOKABLE void selectWorktreeFromRail(const QString& worktree) {
        SelectWorktreeFromRailAsync(worktree.toStdString(), {});
    }
    Q_INVOKABLE void openGitDiskFromRail() { OpenGitDiskFromRailAsync({}); }
    Q_INVOKABLE void openActiveFlows() { OpenProjectTab("active-flows"); }
    Q_INVOKABLE void openBoard() { OpenProjectTab("board"); }
    Q_INVOKABLE void openGit() { OpenProjectTab("git"); }
    Q_INVOKABLE void openHistory() { Open({"history", "history"}, {}); }
    Q_INVOKABLE void openSettings() { Open({"settings", "settings"}, {}); }
    Q_INVOKABLE void selectTab(QObject* tab);
    Q_INVOKABLE void closeTab(QObject* tab);
    Q_INVOKABLE void goBack() { GoBackAsync({}); }
    Q_INVOKABLE void goForward() { GoForwardAsync({}); }
    Q_INVOKABLE void stopHost() { Stop({}); }
    Q_INVOKABLE void startHost() { Watch(); }
    Q_INVOKABLE void exit() { ExitAsync({}); }
    Q_INVOKABLE void restartToUpdate() { RestartToUpdateAsync({}); }
    Q_INVOKABLE void dismissUpdateToast();
    Q_INVOKABLE void trustProject() { SetProjectTrustAsync(true, {}); }
    Q_INVOKABLE void restrictProject() { SetProjectTrustAsync(false, {}); }

    // State read by the tabs and the program.
    const std::string& Root() const;
    // Root, or the user's home folder without a project: the project of every command.
    std::string RoutingRoot() const;
    WorkspaceTabs& Workspace() { return workspace_; }
    const std::optional<tov::ProjectView>& Snapshot() const { return snapshot_; }
    const std::vector<std::string>& ActiveRounds() const { return active_rounds_; }
    ShellTabList& Tabs() { return tabs_; }
    TabViewModel* ActiveTab() const { return active_tab_; }
    TabViewModel* Git() const { return git_; }
    RailViewModel& Rail() { return *rail_; }
    HistoryViewModel& HistoryTab() { return *history_tab_; }
    SessionIndicators& Indicators() { return indicators_; }
    const TabNavigationHistory& History() const { return history_; }
    bool Connected() const { return connected_; }
    std::int32_t Generation() const { return generation_; }
    const TovPaths& Paths() const { return paths_; }
    SubagentCatalog& Subagents() { return *subagents_; }
    // The flow file paths the rail lists.
    std::vector<std::string> ProjectFlowPaths() const;
    // The routine (a flow trigger) of the id in the held snapshot, or null.
    const tov::FlowTriggerView* FindRoutine(const std::string& id) const;
    // The terminal of the id in the held snapshot, or as the host created it for this window.
    std::optional<tov::TerminalSessionInfo> TerminalInfo(const std::string& id) const;

    // The host link.
    void Watch();
    void Stop(Done done);
    // Records the window's visibility; while connected tells the host the focus.
    void Show(bool visible);
    void Focus(const common::CancellationToken& token, Done done);
    // Never fails because the link is down: the reply's Error is then the
    // connection message. Only a cancellation through `token` is an error.
    void SendAsync(const tov::TovCommand& command, const common::CancellationToken& token,
                   std::function<void(Result<tov::CommandReply>)> done);
    void Send(const tov::TovCommand& command, std::function<void(tov::CommandReply)> done);
    // A copy of the command for the routing root, sent.
    void ProviderCommand(const tov::TovCommand& command, const common::CancellationToken& token,
                         std::function<void(Result<tov::CommandReply>)> done);

    // Snapshots.
    void Apply(const tov::ProjectView& view);
    // The feeds a snapshot moved, before it is applied: the shown session's new rows are read.
    void ReadAhead(const std::vector<FeedMark>& moved);
    void Update(TabViewModel& tab);
    // The outcome that waits for the user in the session tab in front is seen: the host is told.
    void MarkShownSessionSeen();
    void RefreshProviderCatalogsAsync(tov::ProviderState providers, std::int32_t generation);

    // Projects.
    void SelectProject(const std::string& folder);

    // Tabs. Opening records the key in the workspace file; activation loads
    // what the active tab needs, one activation at a time.
    void Open(const TabKey& key, Done done);
    void Select(TabViewModel* tab);
    void Activate(Done done);
    void GoBackAsync(Done done) { ReturnTo(history_.Back(), std::move(done)); }
    void GoForwardAsync(Done done) { ReturnTo(history_.Forward(), std::move(done)); }
    // Shows an open tab again without recording it (back and forward).
    void ReturnTo(const std::optional<TabKey>& key, Done done);
    void Close(TabViewModel* tab, Done done);
    void MoveTab(TabViewModel* moved, TabViewModel* target);

    // Openers: each creates something on the host, then opens it.
    void New(Done done);
    void NewSessionInWorktreeAsync(const std::string& workingDirectory, const std::string& title,
                                   Done done);
    void OpenTerminalInAsync(const std::string& workingDirectory, const std::string& title,
                             Done done);
    void CreateFlowAsync(Done done);
    void OpenFlow(const std::string& path, Done done) { Open({"flow", path}, std::move(done)); }
    // A routine-history tab closes its run details first.
    void OpenRoutineTab(const TabKey& key, Done done);
    // The settings tab on its providers section, at the connection when one is given.
    void OpenProvidersAsync(const std::optional<std::string>& connection, Done done);
    // The rail's item action: another project's attention switches to it first.
    void OpenItem(const RailItem& item, std::function<void(Status)> done);
    // The history tab's open action: "restore", then the session's tab; a session that
    // cannot run again (its worktree was removed) opens read-only instead, without "restore".
    void OpenSaved(const tov::SavedSession& session, std::function<void(Status)> done);
    // The history entry of a session opened read-only, by its id; null when none was.
    const tov::SavedSession* FindReadOnlySession(const std::string& id) const;
    void SelectWorktreeFromRailAsync(const std::string& worktree, Done done);
    void OpenGitDiskFromRailAsync(Done done);

    // Files.
    using Chooser = std::function<void(const std::vector<std::string>& candidates,
                                       std::function<void(std::optional<std::string>)> chosen)>;
    using FileAction =
        std::function<void(const std::string& path, std::function<void(Status)> done)>;
    void OpenPreviewAsync(const std::string& path, Done done);
    // Opens the file when it exists.
    void OpenGitFileAsync(const std::string& path, Done done);
    // A path relative to the root or absolute; only text and image files open,
    // and only the newest selection.
    void PreviewProjectFileAsync(const std::string& path, Done done);
    bool InsertSelectedFilePath();
    // The one file a name in a reply means, or none.
    void ResolveReplyFileAsync(const std::string& name, Chooser chooser,
                               std::function<void(std::optional<std::string>)> done);
    // Runs the action on the resolved file: a regular file inside the project,
    // or the active agent's execution log.
    void WithReplyFileAsync(const std::string& name, Chooser chooser, FileAction action, Done done);
    void OpenFileAsync(const std::string& name, Chooser chooser, Done done);

    // Whether the active tab changed.
    bool RemoveMissingTabs(const std::vector<QPointer<TabViewModel>>& candidates,
                           const tov::ProjectView& view);
    // A browser's children changed: the rail follows, tabs of gone subagents close.
    void UpdateSubagents(const TabKey& key, SubagentBrowser& browser);
    void ResolveUnsavedAsync(std::vector<TabViewModel*> tabs, std::function<void(bool)> done);
    // An error text, or none when saved.
    std::optional<QString> TrySaveWorkspace();
    void SaveOrReport();

    // Services.
    void SetProjectTrustAsync(bool trusted, Done done);
    void AttachUpdates(ShellUpdates* updates);
    // The update service attached, or none.
    ShellUpdates* Updates() const { return updates_; }
    void RestartToUpdateAsync(Done done);
    void ExitAsync(Done done);
    // The exit without asking about unsaved files (their drafts are kept): for a termination
    // signal or the end of the desktop session. Ends the window's terminals as Exit does.
    void LeaveAsync(Done done);
    void CloseTerminalsBestEffortAsync(Done done);
    std::string FormatDiagnosticsSummary() const;
    void CopyDiagnosticsAsync(Done done);
    void OpenLogsFolderAsync(Done done);
    // The rail's remove action; `confirm` answers 0 cancel, 1 archive, 2 archive
    // and do not ask again.
    void DeleteSessionAsync(const std::string& project, const RailItem& item,
                            std::function<void(std::function<void(int)>)> confirm, Done done);
    void PruneExpiredDrafts();
    void Dispose();

  signals:
    void rootChanged();
    void projectNameChanged();
    void emptyMessageChanged();
    void showEmptyMessageChanged();
    void activeTabChanged();
    void activeSessionChanged();
    void gitChanged();
    void canGoBackChanged();
    void canGoForwardChanged();
    void snapshotChanged();
    void hostVersionChanged();
    void agentVersionChanged();
    void connectionMessageChanged();
    void showConnectionBannerChanged();
    void projectFolderMessageChanged();
    void waitingForHostChanged();
    void showWorkspaceTrustBannerChanged();
    void isProjectTrustedChanged();
    void canStopHostChanged();
    void canConnectHostChanged();
    void canInsertSelectedFilePathChanged();
    void updateReadyChanged();
    void updateVersionChanged();
    void showUpdateToastChanged();
    void updateToastMessageChanged();
    // The other build's desktop program must take over (its path).
    void pairedDesktopRequired(const QString& desktop);
    void exitRequested();

  private:
    void OnConnected();
    void OnLost(const std::string& message);
    void SetStatus(const QString& message, bool canConnect);
    void SetSnapshot(std::optional<tov::ProjectView> view);
    void StopThen(Done done);
    void RefreshProviders(std::shared_ptr<const tov::ProviderState> providers,
                          std::int32_t generation, std::size_t index);
    void RefreshFilesGitStatusesAsync(std::int32_t generation);
    void OpenProjectTab(const char* kind);
    void OpenReplied(const std::string& root, const tov::CommandReply& reply, Done done);
    void ActivateLoad(QPointer<TabViewModel> tab, common::CancellationToken token, Done done);
    bool StillCurrent(const QPointer<TabViewModel>& tab,
                      const common::CancellationToken& token) const;
    std::optional<std::string> ActiveAgentId() const;
    Result<TabViewModel*> Create(const TabKey& key);
    Result<TabViewModel*> KnownTab(const TabKey& key);
    void ShowTab(TabViewModel* tab);
    // The removed tab, deleted once the last holder lets it go; null for the
    // git and history tabs, which outlive their place in the strip.
    std::shared_ptr<TabViewModel> RemoveTab(TabViewModel* tab);
    // Removes the tabs and saves once; whether the active tab changed.
    bool RemoveTabs(const std::vector<TabViewModel*>& tabs);
    void DisposeTab(TabViewModel* tab);
    common::CancellationToken ResetActivation();
    void CancelActivation();
    void TrySaveAsync(TabViewModel* tab, std::function<void(bool)> done);
    void PersistDrafts();
    void ApplyUpdateState(const ShellUpdateState& state);
    void KillTerminals(std::vector<QPointer<TabViewModel>> terminals, std::size_t index, Done done);
    // Every running terminal of the project has a tab; on the first snapshot of a connection
    // one that this window let go is ended again.
    void FollowHostTerminals(const tov::ProjectView& view, bool connecting);
    void Report(const Error& error, std::string_view operation);
    void ReportFault(const std::string& fault) { rail_->setFault(QString::fromStdString(fault)); }
    // A reply's refusal, with the kind of the link's error when the shell made it.
    void ReportFault(const tov::CommandReply& reply) {
        rail_->ShowFault(QString::fromStdString(reply.error.value_or(std::string())),
                         reply.failure_kind);
    }
    void RaiseHistoryState();
    // Whether the rail lists an entry for the key.
    bool RailLists(const TabKey& key) const;

    // The open tabs that take on the role, in strip order.
    template <class Role>
    std::vector<TabViewModel*> TabsWith() const {
        std::vector<TabViewModel*> found;
        for (TabViewModel* tab : tabs_.Items())
            if (dynamic_cast<Role*>(tab) != nullptr) found.push_back(tab);
        return found;
    }

    TovPaths paths_;
    IShellLink& link_;
    IWorkspaceStore& store_;
    std::shared_ptr<spdlog::logger> logger_;
    CreateTab create_;
    SessionIndicators indicators_;
    TabNavigationHistory history_;
    RailViewModel* rail_ = nullptr;
    ShellReplyFiles reply_files_{*this};
    ProjectFolderWatch* folder_watch_ = nullptr;
    std::function<void(int, const std::vector<std::string>&)> prune_drafts_;
    std::function<bool(const std::string&)> is_text_;
    std::function<std::vector<std::string>(const std::string&, const std::string&)>
        reply_candidates_;
    SubagentCatalog* subagents_ = nullptr;
    std::int32_t preview_serial_ = 0;
    std::vector<tov::TerminalSessionInfo> created_terminals_;
    // Terminals whose tabs this window closed: never given a tab again.
    std::set<std::string> released_terminals_;
    bool follow_terminals_ = false;  // set on connecting, until its first snapshot

    WorkspaceTabs workspace_;
    WorkspaceSections* workspace_sections_ = new WorkspaceSections(workspace_, this);
    ShellTabList tabs_;
    QPointer<TabViewModel> active_tab_;
    QPointer<TabViewModel> git_;
    HistoryViewModel* history_tab_ = nullptr;
    std::optional<tov::ProjectView> snapshot_;
    std::vector<std::string> active_rounds_;
    QString connection_message_;
    bool connected_ = false;
    // The commands under way, by their number, and those of them that have waited long.
    std::int64_t last_command_ = 0;
    std::set<std::int64_t> commands_;
    std::set<std::int64_t> slow_commands_;
    bool can_connect_host_ = false;
    bool stopping_ = false;
    bool disposed_ = false;
    std::int32_t generation_ = 0;
    bool window_visible_ = false;
    std::optional<common::CancellationToken> activation_;
    std::set<std::string> refreshed_connections_;
    std::int32_t provider_refresh_generation_ = -1;
    std::int64_t last_git_revision_ = -1;
    std::int64_t last_files_revision_ = -1;  // outside a repository: the files pane's
    // Sessions of the last snapshot that were not idle.
    std::vector<std::string> running_sessions_;
    // The session and row of the last outcome reported seen, so that it is reported once.
    std::optional<std::pair<std::string, std::int32_t>> seen_sent_;
    // The history entries of the sessions opened read-only, by id.
    std::map<std::string, tov::SavedSession> read_only_sessions_;
    ShellUpdates* updates_ = nullptr;
    int update_subscription_ = 0;
    ShellUpdateState update_state_;
    bool toast_dismissed_ = false;
};

}  // namespace brelk::desktop
