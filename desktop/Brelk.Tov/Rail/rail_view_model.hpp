#pragma once

// The left rail of the shell window. Each snapshot of the current project
// becomes three lists: what waits for the user, the project's sessions (newest
// message first, with their running subagents) and its flows (kept in step with
// the flow files on disk); the entries of the active tab are marked. The rail
// also holds the Files pane's tree and the local branches the Git pane offers.
//
//     RailViewModel rail(openItem, indicators, logNavigationError, nullptr);
//     connect(&indicators, &SessionIndicators::changed, &rail, &RailViewModel::UpdateIndicator);
//     rail.Select("/home/me/project");   // new project: lists cleared, flows and files read
//     rail.Apply(snapshot);              // every snapshot of that project
//     rail.Highlight(activeTab->Key());  // marks its entries
//
// Interface thread only; flow files and folders are read on workers and their
// results dropped once another project is selected.

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "flow_catalog.hpp"
#include "navigation_command.hpp"
#include "project_files_view_model.hpp"
#include "rail_item.hpp"
#include "rail_item_list.hpp"
#include "rail_subagents.hpp"
#include "session_indicators.hpp"
#include "session_names.hpp"
#include "ui_inbox.hpp"

namespace brelk::desktop {

class RailViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int paneMode READ paneModeValue WRITE setPaneModeValue NOTIFY paneModeChanged FINAL)
    Q_PROPERTY(bool isAgentsPane READ isAgentsPane NOTIFY isAgentsPaneChanged FINAL)
    Q_PROPERTY(bool isFilesPane READ isFilesPane NOTIFY isFilesPaneChanged FINAL)
    Q_PROPERTY(bool isGitPane READ isGitPane NOTIFY isGitPaneChanged FINAL)
    Q_PROPERTY(brelk::desktop::RailItemList* waiting READ waiting CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::RailItemList* sessions READ sessions CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::RailItemList* flows READ flows CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ProjectFilesViewModel* files READ files CONSTANT FINAL)
    Q_PROPERTY(bool showSelectedFile READ showSelectedFile NOTIFY showSelectedFileChanged FINAL)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged FINAL)
    Q_PROPERTY(bool hasWaitingAgents READ hasWaitingAgents NOTIFY hasWaitingAgentsChanged FINAL)
    Q_PROPERTY(QString waitingTitle READ waitingTitle NOTIFY waitingTitleChanged FINAL)
    Q_PROPERTY(QString waitingBadgeText READ waitingBadgeText NOTIFY waitingBadgeTextChanged FINAL)
    Q_PROPERTY(QString waitingBadgeTip READ waitingBadgeTip NOTIFY waitingBadgeTipChanged FINAL)
    Q_PROPERTY(int activeFlowsCount READ activeFlowsCount NOTIFY activeFlowsCountChanged FINAL)
    Q_PROPERTY(QString activeFlowsLabel READ activeFlowsLabel NOTIFY activeFlowsLabelChanged FINAL)
    Q_PROPERTY(bool hasActiveFlows READ hasActiveFlows NOTIFY hasActiveFlowsChanged FINAL)
    Q_PROPERTY(bool activeFlowsSelected READ activeFlowsSelected WRITE setActiveFlowsSelected NOTIFY
                   activeFlowsSelectedChanged FINAL)
    Q_PROPERTY(bool boardSelected READ boardSelected WRITE setBoardSelected NOTIFY
                   boardSelectedChanged FINAL)
    Q_PROPERTY(bool gitSelected READ gitSelected NOTIFY gitSelectedChanged FINAL)
    Q_PROPERTY(bool automationPaused READ automationPaused NOTIFY automationPausedChanged FINAL)
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    // The line holds a notice (something under way), not a fault: it is said calmly.
    Q_PROPERTY(bool faultIsNotice READ faultIsNotice NOTIFY faultChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openItem READ openItemCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::RailSubagents* subagents READ subagents CONSTANT FINAL)
    Q_PROPERTY(QStringList localBranches READ localBranches NOTIFY localBranchesChanged FINAL)

  public:
    enum class RailPaneMode { Agents = 0, Files = 1, Git = 2 };
    Q_ENUM(RailPaneMode)

    // Opens an entry (the shell's OpenItem); `done` gets its outcome.
    using OpenItemAction = NavigationCommand<RailItem>::Run;

    // How the rail reaches a project's flow files; each part empty: FlowCatalog's own.
    struct FlowCatalogAccess {
        // The project's catalogue, or why it could not be made (said as the rail's fault).
        std::function<Result<std::shared_ptr<FlowCatalog>>(const std::string& root)> Open;
        // Called on a worker.
        std::function<Result<std::vector<std::string>>(FlowCatalog& catalog)> List;
    };

    // `logNavigationError` is told when opening an entry failed (not when it was cancelled).
    // `lister`: the Files pane's folder reader (none: the file system's).
    RailViewModel(OpenItemAction openItem, const SessionIndicators& indicators,
                  NavigationErrorCallback logNavigationError,
                  std::shared_ptr<const IProjectDirectoryLister> lister,
                  FlowCatalogAccess flowCatalogs = {}, QObject* parent = nullptr);
    ~RailViewModel() override;

    // Switches to another project: every list cleared, the tree and the flows read anew.
    void Select(const std::string& projectRoot);
    // Applies a snapshot of the current project.
    void Apply(const tov::ProjectView& view);
    // Marks the entries of the now active tab (none: nothing is active).
    void Highlight(const std::optional<TabKey>& key);
    // Refreshes the indicator of one session (connected to SessionIndicators::changed).
    void UpdateIndicator(const tov::SessionView& session);
    void UpdateLocalBranches(const std::vector<std::string>& branches);
    // Runs the open action; failures go to the navigation error callback.
    void OpenItem(const RailItem& item);
    // Closes the flow catalog; the rail is not used afterwards.
    void Dispose();

    // The attention the tray opens: the first asking for permission or paused on a breakpoint.
    static std::optional<tov::Attention> TrayTarget(const std::vector<tov::Attention>& waiting);

    // The project's flow catalog; none before a project is selected or when its folder is missing.
    const std::shared_ptr<FlowCatalog>& Catalog() const noexcept { return catalog_; }
    const std::string& ProjectRoot() const noexcept { return root_; }
    const std::optional<TabKey>& HighlightedKey() const noexcept { return highlighted_; }

    RailPaneMode PaneMode() const noexcept { return paneMode_; }
    void SetPaneMode(RailPaneMode mode);
    Q_INVOKABLE void selectAgentsPane() { SetPaneMode(RailPaneMode::Agents); }
    Q_INVOKABLE void selectFilesPane() { SetPaneMode(RailPaneMode::Files); }
    Q_INVOKABLE void selectGitPane() { SetPaneMode(RailPaneMode::Git); }
    // The pane buttons' commands.
    Q_INVOKABLE void showAgentsPane() { selectAgentsPane(); }
    Q_INVOKABLE void showFilesPane() { selectFilesPane(); }
    Q_INVOKABLE void showGitPane() { selectGitPane(); }

    int paneModeValue() const { return static_cast<int>(paneMode_); }
    void setPaneModeValue(int mode);
    bool isAgentsPane() const { return paneMode_ == RailPaneMode::Agents; }
    bool isFilesPane() const { return paneMode_ == RailPaneMode::Files; }
    bool isGitPane() const { return paneMode_ == RailPaneMode::Git; }
    RailItemList* waiting() const { return waiting_; }
    RailItemList* sessions() const { return sessions_; }
    RailItemList* flows() const { return flows_; }
    ProjectFilesViewModel* files() const { return files_; }
    bool showSelectedFile() const { return isFilesPane() && files_->hasSelectedFile(); }
    int waitingCount() const { return waiting_->count(); }
    bool hasWaitingAgents() const { return !waiting_->empty(); }
    QString waitingTitle() const;
    QString waitingBadgeText() const;
    QString waitingBadgeTip() const;
    int activeFlowsCount() const { return activeFlowsCount_; }
    void SetActiveFlowsCount(int count);
    QString activeFlowsLabel() const;
    bool hasActiveFlows() const { return activeFlowsCount_ > 0; }
    bool activeFlowsSelected() const { return activeFlowsSelected_; }
    void setActiveFlowsSelected(bool value);
    bool boardSelected() const { return boardSelected_; }
    void setBoardSelected(bool value);
    bool gitSelected() const { return gitSelected_; }
    bool automationPaused() const { return automationPaused_; }
    QString fault() const { return fault_; }
    void setFault(const QString& value);
    // The same, from a refusal the shell made for want of the host: `kind` is its link error's
    // kind (none for the host's own refusals).
    void ShowFault(const QString& value, std::optional<ErrorKind> kind);
    // The kind of the link's error behind the fault shown, none when the host said it.
    std::optional<ErrorKind> faultKind() const { return fault_kind_; }
    bool faultIsNotice() const { return notice_; }
    // Shows `value` on the fault's line as a notice, until the next fault or notice.
    void setNotice(const QString& value);
    // The views' open command (execute with a RailItem; anything else is ignored).
    UiCommand* openItemCommand() const { return openItem_; }
    RailSubagents* subagents() const { return subagents_; }
    QStringList localBranches() const { return localBranches_; }

  signals:
    void paneModeChanged();
    void isAgentsPaneChanged();
    void isFilesPaneChanged();
    void isGitPaneChanged();
    void showSelectedFileChanged();
    void waitingCountChanged();
    void hasWaitingAgentsChanged();
    void waitingTitleChanged();
    void waitingBadgeTextChanged();
    void waitingBadgeTipChanged();
    void activeFlowsCountChanged();
    void activeFlowsLabelChanged();
    void hasActiveFlowsChanged();
    void activeFlowsSelectedChanged();
    void boardSelectedChanged();
    void gitSelectedChanged();
    void automationPausedChanged();
    void faultChanged();
    void localBranchesChanged();
    // The flow list was read again from this catalog.
    void FilesChanged(std::shared_ptr<brelk::desktop::FlowCatalog> catalog);

  private:
    struct PathLess {
        bool operator()(const std::string& a, const std::string& b) const noexcept;
    };

    RailItem SessionEntry(const tov::SessionView& session, const SessionNames& names);
    RailItem WithFlowState(const RailItem& item);
    void AnnounceWaiting();
    void SetAutomationPaused(bool value);
    void OpenCatalog(const std::string& root);
    void CloseCatalog();
    void Refresh(std::shared_ptr<FlowCatalog> catalog);
    void PublishFlows();
    bool IsCurrentProject(const std::string& project) const;

    NavigationCommand<RailItem>* openItem_;
    const SessionIndicators& indicators_;
    FlowCatalogAccess flowCatalogs_;

    RailPaneMode paneMode_ = RailPaneMode::Agents;
    RailItemList* waiting_;
    RailItemList* sessions_;
    RailItemList* flows_;
    ProjectFilesViewModel* files_;
    RailSubagents* subagents_;
    std::shared_ptr<UiInbox> inbox_;
    QStringList localBranches_;
    int activeFlowsCount_ = 0;
    bool activeFlowsSelected_ = false;
    bool boardSelected_ = false;
    bool gitSelected_ = false;
    bool automationPaused_ = false;
    QString fault_;
    std::optional<ErrorKind> fault_kind_;
    bool notice_ = false;

    std::string root_;
    std::optional<TabKey> highlighted_;
    std::shared_ptr<FlowCatalog> catalog_;
    QTimer throttle_;
    std::uint64_t refreshGeneration_ = 0;
    std::uint64_t selectGeneration_ = 0;
    std::map<std::string, RailItem, PathLess> flowCache_;
    std::unordered_map<std::string, tov::FlowRunView> flowRuns_;
    std::unordered_map<std::string, tov::SessionView> flowSessions_;
    bool disposed_ = false;
};

using RailPaneMode = RailViewModel::RailPaneMode;

}  // namespace brelk::desktop
