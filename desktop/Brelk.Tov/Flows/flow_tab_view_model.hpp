#pragma once

// One flow tab: a .brelkflow file of the project, edited on the canvas or as text (its own
// form, YAML or JSON), the two kept in step; the dirty state and the conflict with a file
// changed on disk under unsaved edits; saving; runs, validation and debugging through the
// host with the run's log and a node's output; the flow's own agent session in the side
// pane; and the flow's triggers (Automation).
//
//     FlowTabViewModel tab(path, SessionTabBuilder{.Project = root, .Send = send, .Indicators =
//     &indicators}); tab.Refresh(catalog, done);                   // on activation and every
//     catalog signal tab.ActivateAsync(done);                      // the agent session, log and
//     output tab.ApplyRun(run); tab.ApplyAgentSession(session, providers);   // every snapshot
//     tab.saveCommand()->execute();
//
// The file is read through the project's FlowCatalog and written by the tab (atomically, only
// inside the project); the host is not involved in loading or saving. Interface thread only;
// file reads and writes run on the blocking pool and come back here.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async_command.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "flow_automation_view_model.hpp"
#include "flow_canvas_controller.hpp"
#include "flow_catalog.hpp"
#include "flow_command.hpp"
#include "flow_metadata_registry.hpp"
#include "flow_node_inspector_view_model.hpp"
#include "flow_quick_add_view_model.hpp"
#include "flow_run_inputs.hpp"
#include "observable_list.hpp"
#include "session_tab_builder.hpp"
#include "session_tab_view_model.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class FlowTabViewModel final : public brelk::desktop::TabViewModel,
                               public FlowTabRole,
                               public FeedFollowerRole {
    Q_OBJECT
    Q_PROPERTY(
        QString sourceText READ sourceText WRITE setSourceText NOTIFY sourceTextChanged FINAL)
    Q_PROPERTY(bool isCodeMode READ isCodeMode WRITE SetIsCodeMode NOTIFY isCodeModeChanged FINAL)
    Q_PROPERTY(bool isDirty READ isDirty WRITE SetIsDirty NOTIFY isDirtyChanged FINAL)
    Q_PROPERTY(bool hasDiskConflict READ hasDiskConflict WRITE SetHasDiskConflict NOTIFY
                   hasDiskConflictChanged FINAL)
    Q_PROPERTY(QString textError READ textError NOTIFY textErrorChanged FINAL)
    Q_PROPERTY(bool hasTextError READ hasTextError NOTIFY textErrorChanged FINAL)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY
                   statusMessageChanged FINAL)
    Q_PROPERTY(bool hasStatusMessage READ hasStatusMessage NOTIFY hasStatusMessageChanged FINAL)
    Q_PROPERTY(QString rightPane READ rightPane WRITE setRightPane NOTIFY rightPaneChanged FINAL)
    Q_PROPERTY(bool isAgentPane READ isAgentPane NOTIFY isAgentPaneChanged FINAL)
    Q_PROPERTY(bool isInspectorPane READ isInspectorPane NOTIFY isInspectorPaneChanged FINAL)
    Q_PROPERTY(bool isLogPane READ isLogPane NOTIFY isLogPaneChanged FINAL)
    Q_PROPERTY(
        QString inspectorTabLabel READ inspectorTabLabel NOTIFY inspectorTabLabelChanged FINAL)
    Q_PROPERTY(QString logTabLabel READ logTabLabel NOTIFY logTabLabelChanged FINAL)
    Q_PROPERTY(QObject* canvas READ canvas CONSTANT FINAL)
    Q_PROPERTY(QObject* quickAdd READ quickAdd CONSTANT FINAL)
    Q_PROPERTY(QObject* inspector READ inspector CONSTANT FINAL)
    Q_PROPERTY(QObject* automation READ automation CONSTANT FINAL)
    Q_PROPERTY(QObject* agentSession READ agentSession WRITE setAgentSession NOTIFY
                   agentSessionChanged FINAL)
    Q_PROPERTY(bool canClearSession READ canClearSession NOTIFY canClearSessionChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* logs READ logs CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* validationItems READ validationItems CONSTANT FINAL)
    Q_PROPERTY(bool hasValidation READ hasValidation NOTIFY hasValidationChanged FINAL)
    Q_PROPERTY(QVariant run READ runValue NOTIFY runChanged FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged FINAL)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged FINAL)
    Q_PROPERTY(bool canRun READ canRun NOTIFY canRunChanged FINAL)
    Q_PROPERTY(bool isAskingInputs READ isAskingInputs NOTIFY runInputsChanged FINAL)
    Q_PROPERTY(QStringList runInputs READ runInputs NOTIFY runInputsChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* runWithInputsCommand READ runWithInputsCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cancelRunInputsCommand READ cancelRunInputsCommand
                   CONSTANT FINAL)
    Q_PROPERTY(QString runError READ runError NOTIFY runChanged FINAL)
    Q_PROPERTY(bool hasRunError READ hasRunError NOTIFY runChanged FINAL)
    Q_PROPERTY(QString runSummary READ runSummary NOTIFY runSummaryChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* showCanvasCommand READ showCanvasCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* showYamlCommand READ showYamlCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* showAgentPaneCommand READ showAgentPaneCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* showInspectorPaneCommand READ showInspectorPaneCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* showLogPaneCommand READ showLogPaneCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* openQuickAddCommand READ openQuickAddCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* organizeCommand READ organizeCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* saveCommand READ saveCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* reloadFromDiskCommand READ reloadFromDiskCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* keepLocalEditsCommand READ keepLocalEditsCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* selectNodeByIdCommand READ selectNodeByIdCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* runCommand READ runCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cancelCommand READ cancelCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* continueCommand READ continueCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* stepCommand READ stepCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* abortCommand READ abortCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* runSelectedNodeCommand READ runSelectedNodeCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* replaySelectedNodeCommand READ replaySelectedNodeCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleSelectedBreakpointCommand READ
                   toggleSelectedBreakpointCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* validateCommand READ validateCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* clearAgentSessionCommand READ clearAgentSessionCommand
                   CONSTANT FINAL)

  public:
    using Done = std::function<void()>;

    // How Refresh reads the file: FlowCatalogReader::ReadAsync unless another is set.
    using ReadFile =
        std::function<void(std::shared_ptr<const FlowCatalog> catalog, std::string path,
                           QObject* context, std::function<void(Result<std::string>)> done)>;

    static constexpr std::int32_t kLogPageSize = 500;

    // A tab of the flow file at `flowPath` (a full path), empty until the first Refresh.
    FlowTabViewModel(std::string flowPath, SessionTabBuilder host, QObject* parent = nullptr);
    ~FlowTabViewModel() override;

    // ---- The file -----------------------------------------------------------------------
    const std::string& Path() const noexcept { return flow_path_; }
    // The flow path relative to the project ('/' separated), or the full path outside it.
    const std::string& RelativePath() const noexcept { return relative_path_; }
    const SessionTabBuilder& Host() const noexcept { return host_; }
    const std::string& SourceText() const noexcept { return source_text_; }
    QString sourceText() const { return QString::fromStdString(source_text_); }
    // The text editor's every edit: marks the tab dirty.
    void setSourceText(const QString& text);
    void SetSourceText(std::string text);
    bool isCodeMode() const noexcept { return is_code_mode_; }
    bool isDirty() const noexcept { return is_dirty_; }
    bool hasDiskConflict() const noexcept { return has_disk_conflict_; }
    // Why the text shown in code mode does not read as a flow, with the line and column where
    // it goes wrong when known ("Line 3, column 5: …"); shown beside the text until it is
    // edited or read well.
    const QString& textError() const noexcept { return text_error_; }
    bool hasTextError() const noexcept { return !text_error_.isEmpty(); }
    const QString& statusMessage() const noexcept { return status_message_; }
    void setStatusMessage(const QString& message);
    bool hasStatusMessage() const noexcept { return !status_message_.isEmpty(); }
    const QString& rightPane() const noexcept { return right_pane_; }
    void setRightPane(const QString& pane);
    bool isAgentPane() const { return right_pane_ == QLatin1String("agent"); }
    bool isInspectorPane() const { return right_pane_ == QLatin1String("inspector"); }
    bool isLogPane() const { return right_pane_ == QLatin1String("log"); }
    QString inspectorTabLabel() const;
    QString logTabLabel() const;

    FlowCanvasController& Canvas() const noexcept { return *canvas_; }
    // The name the canvas shows for a node of the flow; the id for a node it does not hold.
    Q_INVOKABLE QString nodeName(const QString& nodeId) const;
    FlowQuickAddViewModel& QuickAdd() const noexcept { return *quick_add_; }
    FlowNodeInspectorViewModel& Inspector() const noexcept { return *inspector_; }
    FlowAutomationViewModel& Automation() const noexcept { return *automation_; }
    QObject* canvas() const { return canvas_; }
    QObject* quickAdd() const { return quick_add_; }
    QObject* inspector() const { return inspector_; }
    QObject* automation() const { return automation_; }

    // The text a save, run or validation uses: the editor's text, or the canvas document
    // written out after edits on the canvas. Fails when the canvas document cannot be
    // written (too large, a number that is not finite).
    Result<std::string> CurrentYamlText();

    // Re-reads the file through the catalog; only the latest of overlapping refreshes applies.
    void Refresh(std::shared_ptr<const FlowCatalog> catalog, Done done = {});
    void Refresh(const std::shared_ptr<FlowCatalog>& catalog, Done done) override {
        Refresh(std::shared_ptr<const FlowCatalog>(catalog), std::move(done));
    }
    void SetReadFile(ReadFile read) { read_file_ = std::move(read); }
    void SetCodeMode(bool codeMode);
    void InsertQuickNode(const core::NodeDescriptor& kind, QPointF location);
    void Organize();
    void SaveAsync(Done done = {});
    void ReloadFromDisk();
    void KeepLocalEdits();
    void SelectNodeById(const QString& nodeId);

    // ---- Runs ---------------------------------------------------------------------------
    const std::optional<tov::FlowRunView>& Run() const noexcept { return run_; }
    // The run shown, or null.
    QVariant runValue() const { return run_ ? QVariant::fromValue(*run_) : QVariant(); }
    const std::set<std::string>& Breakpoints() const noexcept { return breakpoints_; }
    const ObservableList<tov::FlowLogRow>& Logs() const noexcept { return *logs_; }
    const ObservableList<tov::FlowValidationItem>& ValidationItems() const noexcept {
        return *validation_items_;
    }
    ListModelBase* logs() const { return logs_; }
    ListModelBase* validationItems() const { return validation_items_; }
    bool hasValidation() const { return validation_items_->size() > 0; }
    bool isRunning() const;
    bool isPaused() const;
    bool canRun() const { return !isRunning(); }
    QString runSummary() const;
    // Why the run shown failed, as the host gave it, also when it failed before any node
    // started and so left no log; empty for a run without an error and without a run.
    QString runError() const;
    bool hasRunError() const { return !runError().isEmpty(); }

    // Run: a flow whose Flow Input declares a required variable without a value asks for
    // the values first (isAskingInputs) and sends nothing; otherwise the run is sent with the
    // values given so far.
    void RunFlowAsync(Done done = {});
    // The run with the values asked for, given or not (the host says what is missing).
    void RunWithInputsAsync(Done done = {});
    bool isAskingInputs() const noexcept { return asking_inputs_; }
    // The asked variables' names in the Flow Input's order, each with its value so far and
    // whether it is required.
    QStringList runInputs() const;
    Q_INVOKABLE QString runInputValue(const QString& name) const;
    Q_INVOKABLE bool isRunInputRequired(const QString& name) const;
    Q_INVOKABLE void setRunInput(const QString& name, const QString& value);
    const std::map<std::string, std::string>& RunInputValues() const noexcept {
        return run_input_values_;
    }
    void RunNodeAsync(bool replay, Done done = {});
    void CancelRunAsync(Done done = {});
    void DebugCommandAsync(std::string_view verb, Done done = {});
    void ToggleBreakpoint(FlowNodeViewModel* node);
    void ValidateAsync(Done done = {});
    void LoadLogsAsync(Done done = {});
    void LoadNodeOutputAsync(Done done = {});
    // On activation, after Refresh: the agent session, then what LoadActiveAsync loads.
    void ActivateAsync(Done done = {}) override;
    // An attention of this flow opened from the rail or history: its session row, node or log.
    void RevealAttentionAsync(const tov::Attention& attention, Done done = {}) override;

    // ---- Agent session ------------------------------------------------------------------
    SessionTabViewModel* AgentSession() const noexcept { return agent_session_; }
    QObject* agentSession() const { return agent_session_; }
    // Shows this session tab in the agent pane (anything else shows none) and announces it.
    void setAgentSession(QObject* session);
    bool canClearSession() const;
    const QString& ConnectionStatus() const noexcept { return connection_status_; }
    void EnsureAgentSessionAsync(Done done = {});
    void BindAgentSession(const std::string& sessionId);
    void ClearAgentSessionAsync(Done done = {});
    // What the pane sends for a message typed there: the flow (and selected node) in front,
    // or after a slash command.
    std::string DecorateAgentPrompt(const std::string& text) const;

    // ---- The shell's calls --------------------------------------------------------------
    std::string FlowPath() const override { return flow_path_; }
    void SetConnectionMessage(const QString& message) override;
    void ForgetFeedRevision() override;
    void ReadAhead(const std::string& session, std::int32_t count, std::int64_t revision) override;
    void ApplyRun(const tov::FlowRunView* run) override;
    void ApplyAgentSession(const tov::SessionView* session,
                           const std::optional<tov::ProviderState>& providers) override;
    void ApplyTriggers(const std::vector<tov::FlowTriggerView>& triggers) override {
        automation_->Apply(triggers);
    }
    void LoadActiveAsync(Done done) override;
    std::optional<std::string> AgentId() const override;
    void Dispose() override;

    std::optional<SessionIndicator> indicator() const override;
    QString tip() const override { return QString::fromStdString(relative_path_); }

    // ---- Commands -----------------------------------------------------------------------
    FlowCommand* showCanvasCommand() const { return show_canvas_; }
    FlowCommand* showYamlCommand() const { return show_yaml_; }
    FlowCommand* showAgentPaneCommand() const { return show_agent_pane_; }
    FlowCommand* showInspectorPaneCommand() const { return show_inspector_pane_; }
    FlowCommand* showLogPaneCommand() const { return show_log_pane_; }
    FlowCommand* openQuickAddCommand() const { return open_quick_add_; }
    FlowCommand* organizeCommand() const { return organize_; }
    AsyncCommand* saveCommand() const { return save_; }
    FlowCommand* reloadFromDiskCommand() const { return reload_from_disk_; }
    FlowCommand* keepLocalEditsCommand() const { return keep_local_edits_; }
    FlowCommand* selectNodeByIdCommand() const { return select_node_by_id_; }
    AsyncCommand* runCommand() const { return run_command_; }
    AsyncCommand* cancelCommand() const { return cancel_; }
    AsyncCommand* continueCommand() const { return continue_; }
    AsyncCommand* stepCommand() const { return step_; }
    AsyncCommand* abortCommand() const { return abort_; }
    AsyncCommand* runSelectedNodeCommand() const { return run_selected_node_; }
    AsyncCommand* replaySelectedNodeCommand() const { return replay_selected_node_; }
    FlowCommand* toggleSelectedBreakpointCommand() const { return toggle_selected_breakpoint_; }
    AsyncCommand* validateCommand() const { return validate_; }
    AsyncCommand* runWithInputsCommand() const { return run_with_inputs_; }
    FlowCommand* cancelRunInputsCommand() const { return cancel_run_inputs_; }
    AsyncCommand* clearAgentSessionCommand() const { return clear_agent_session_; }

  signals:
    void sourceTextChanged();
    void isCodeModeChanged();
    void isDirtyChanged();
    void hasDiskConflictChanged();
    void textErrorChanged();
    void statusMessageChanged();
    void hasStatusMessageChanged();
    void rightPaneChanged();
    void isAgentPaneChanged();
    void isInspectorPaneChanged();
    void isLogPaneChanged();
    void inspectorTabLabelChanged();
    void logTabLabelChanged();
    void agentSessionChanged();
    void canClearSessionChanged();
    void hasValidationChanged();
    void runChanged();
    void isRunningChanged();
    void isPausedChanged();
    void canRunChanged();
    void runSummaryChanged();
    void runInputsChanged();

  private:
    using ReplyDone = std::function<void(const tov::CommandReply& reply)>;

    // Sends through the host; a send that failed outright comes back as a reply carrying
    // the failure's text. Nothing comes back once the tab is gone.
    void Send(const tov::TovCommand& command, ReplyDone done);
    tov::TovCommand FlowCommandFor(std::string_view action) const;
    // Sends a run verb and shows its refusal, or applies the run it returns.
    void SendRun(const tov::TovCommand& command, Done done);
    void RunFlow(bool ask, Done done);
    void SetAskingInputs(bool asking);
    const tov::FlowRunView* RunPointer() const { return run_ ? &*run_ : nullptr; }
    std::string FlowName() const;

    void SetSourceSilent(std::string text);
    void SetIsCodeMode(bool value);
    void SetIsDirty(bool value);
    void SetHasDiskConflict(bool value);
    void MarkEdited();
    void SetTextError(const QString& text);
    // The canvas's parse error, shown beside the text.
    void ShowParseErrorBesideText();
    // In text mode, when the text does not read as a flow: its reason goes beside the text
    // and true comes back.
    bool ShowTextFaultBesideText();
    // Sets the tab's fault; in text mode, a fault of the text itself goes beside the text
    // instead.
    void ShowFault(const QString& fault);
    void ApplyDiskContent(const std::string& text);
    void LoadCleanText(const std::string& text);
    void OnGraphEdited();
    void OnSelectionChanged();
    void RefreshInspector();
    void NotifyIndicator();
    void OpenBoundSession(Done done);
    void ListenToAgent();

    AsyncCommand* MakeAsync(std::function<void(const QVariant&, Done)> run);
    FlowCommand* MakeCommand(std::function<void(const QVariant&)> action);

    std::string flow_path_;
    std::string relative_path_;
    SessionTabBuilder host_;
    const FlowMetadataRegistry& registry_;
    std::shared_ptr<const FlowCatalog> catalog_;
    ReadFile read_file_;

    std::string source_text_;
    std::optional<std::string> disk_baseline_;
    std::optional<std::string> latest_disk_text_;
    std::int32_t refresh_generation_ = 0;
    // Counts edits, so a save knows whether the text moved on while it was written.
    std::uint64_t edit_serial_ = 0;
    bool silent_ = false;
    bool is_code_mode_ = false;
    bool is_dirty_ = false;
    bool has_disk_conflict_ = false;
    QString text_error_;
    QString status_message_;
    QString right_pane_;

    FlowCanvasController* canvas_;
    FlowQuickAddViewModel* quick_add_;
    FlowNodeInspectorViewModel* inspector_;
    FlowAutomationViewModel* automation_;
    std::vector<QMetaObject::Connection> canvas_connections_;

    std::set<std::string> breakpoints_;
    std::vector<FlowRunInput> asked_inputs_;
    std::map<std::string, std::string> run_input_values_;
    bool asking_inputs_ = false;
    std::optional<tov::FlowRunView> run_;
    ObservableList<tov::FlowLogRow>* logs_;
    std::optional<std::string> logged_run_id_;
    std::int32_t loaded_log_count_ = 0;
    bool log_fetch_running_ = false;
    ObservableList<tov::FlowValidationItem>* validation_items_;
    std::optional<std::string> output_run_id_;
    std::optional<std::string> output_node_id_;
    std::int64_t output_revision_ = -1;

    QPointer<SessionTabViewModel> agent_session_;
    std::vector<QMetaObject::Connection> agent_connections_;
    std::optional<tov::SessionView> session_snapshot_;
    std::optional<tov::ProviderState> providers_;
    QString connection_status_;
    bool ensuring_ = false;

    FlowCommand* show_canvas_;
    FlowCommand* show_yaml_;
    FlowCommand* show_agent_pane_;
    FlowCommand* show_inspector_pane_;
    FlowCommand* show_log_pane_;
    FlowCommand* open_quick_add_;
    FlowCommand* organize_;
    AsyncCommand* save_;
    FlowCommand* reload_from_disk_;
    FlowCommand* keep_local_edits_;
    FlowCommand* select_node_by_id_;
    AsyncCommand* run_command_;
    AsyncCommand* cancel_;
    AsyncCommand* continue_;
    AsyncCommand* step_;
    AsyncCommand* abort_;
    AsyncCommand* run_selected_node_;
    AsyncCommand* replay_selected_node_;
    FlowCommand* toggle_selected_breakpoint_;
    AsyncCommand* validate_;
    AsyncCommand* run_with_inputs_;
    FlowCommand* cancel_run_inputs_;
    AsyncCommand* clear_agent_session_;
};

}  // namespace brelk::desktop
