#pragma once

// The project's overview of automation: the flows running now (a badge per flow and a card
// per run, each with Stop), every flow trigger with its actions, the switch that pauses or
// resumes all automation of the project, and the recent finished runs. The shell keeps one
// per project, applies every snapshot and loads the first page of runs on activation.
//
//     ActiveFlowsTabViewModel tab(root, send, openFlow);
//     tab.Apply(snapshot);          // title "Active flows (3)" with three active runs
//     tab.TogglePauseAsync(done);   // "automation-pause" with Enabled = !AutomationPaused
//
// Each action clears `fault` when it starts and shows its own reply's error; nothing else of
// the reply is read (a later snapshot shows the effect). Interface thread only.

#include <QString>
#include <string>
#include <vector>

#include "active_flow_items.hpp"
#include "active_run_item.hpp"
#include "async_command.hpp"
#include "flow_run_history_view_model.hpp"
#include "observable_list.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class ActiveFlowsTabViewModel final : public brelk::desktop::TabViewModel,
                                      public SnapshotTabRole,
                                      public RunHistoryTabRole {
    Q_OBJECT
    Q_PROPERTY(bool automationPaused READ automationPaused WRITE SetAutomationPaused NOTIFY
                   automationPausedChanged FINAL)
    Q_PROPERTY(QString pauseButtonLabel READ pauseButtonLabel NOTIFY automationPausedChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* activeGroups READ activeGroups CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* activeRuns READ activeRuns CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* triggers READ triggers CONSTANT FINAL)
    Q_PROPERTY(bool hasActiveGroups READ hasActiveGroups NOTIFY listsChanged FINAL)
    Q_PROPERTY(bool hasActiveRuns READ hasActiveRuns NOTIFY listsChanged FINAL)
    Q_PROPERTY(bool hasTriggers READ hasTriggers NOTIFY listsChanged FINAL)
    Q_PROPERTY(brelk::desktop::FlowRunHistoryViewModel* history READ history CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleAutomationPauseCommand READ
                   toggleAutomationPauseCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* refreshRecentCommand READ refreshRecentCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openFlowCommand READ openFlowCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* cancelRunCommand READ cancelRunCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* toggleTriggerCommand READ toggleTriggerCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* runTriggerNowCommand READ runTriggerNowCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* deleteTriggerCommand READ deleteTriggerCommand CONSTANT FINAL)

  public:
    ActiveFlowsTabViewModel(std::string projectRoot, SendCommand send,
                            FlowRunHistoryViewModel::EditFlow openFlow, QObject* parent = nullptr);

    bool automationPaused() const noexcept { return automation_paused_; }
    void SetAutomationPaused(bool paused);
    // "Resume automation" while paused, else "Pause automation".
    QString pauseButtonLabel() const;

    const ObservableList<ActiveFlowGroupBadge>& ActiveGroups() const noexcept { return *groups_; }
    const ObservableList<ActiveRunItem>& ActiveRuns() const noexcept { return *active_runs_; }
    const ObservableList<TriggerListItem>& Triggers() const noexcept { return *triggers_; }
    ListModelBase* activeGroups() const { return groups_; }
    ListModelBase* activeRuns() const { return active_runs_; }
    ListModelBase* triggers() const { return triggers_; }
    bool hasActiveGroups() const { return groups_->size() > 0; }
    bool hasActiveRuns() const { return active_runs_->size() > 0; }
    bool hasTriggers() const { return triggers_->size() > 0; }
    FlowRunHistoryViewModel* history() const { return history_; }
    FlowRunHistoryViewModel& History() const { return *history_; }

    UiCommand* toggleAutomationPauseCommand() const { return toggle_pause_; }
    UiCommand* refreshRecentCommand() const { return refresh_recent_; }
    UiCommand* openFlowCommand() const { return open_flow_command_; }
    UiCommand* cancelRunCommand() const { return cancel_run_; }
    UiCommand* toggleTriggerCommand() const { return toggle_trigger_; }
    UiCommand* runTriggerNowCommand() const { return run_trigger_now_; }
    UiCommand* deleteTriggerCommand() const { return delete_trigger_; }

    void Apply(const tov::ProjectView& view) override;
    void LoadFirstPageAsync(Done done) override { LoadRecentAsync(std::move(done)); }
    void CloseDetails() override { history_->ShowList(); }

    void LoadRecentAsync(Done done = {});
    void TogglePauseAsync(Done done = {});
    void CancelRunAsync(const ActiveRunItem& run, Done done = {});
    void ToggleTriggerAsync(const TriggerListItem& trigger, Done done = {});
    void RunTriggerNowAsync(const TriggerListItem& trigger, Done done = {});
    void DeleteTriggerAsync(const TriggerListItem& trigger, Done done = {});

  signals:
    void automationPausedChanged();
    void listsChanged();

  private:
    // Clears the fault, sends, and shows the reply's error.
    void SendAction(const tov::TovCommand& command, Done done);
    AsyncCommand* TriggerCommand(void (ActiveFlowsTabViewModel::*action)(const TriggerListItem&,
                                                                         Done));

    std::string root_;
    SendCommand send_;
    FlowRunHistoryViewModel::EditFlow open_flow_;
    bool automation_paused_ = false;
    ObservableList<ActiveFlowGroupBadge>* groups_;
    ObservableList<ActiveRunItem>* active_runs_;
    ObservableList<TriggerListItem>* triggers_;
    FlowRunHistoryViewModel* history_;
    AsyncCommand* toggle_pause_;
    AsyncCommand* refresh_recent_;
    AsyncCommand* open_flow_command_;
    AsyncCommand* cancel_run_;
    AsyncCommand* toggle_trigger_;
    AsyncCommand* run_trigger_now_;
    AsyncCommand* delete_trigger_;
};

}  // namespace brelk::desktop
