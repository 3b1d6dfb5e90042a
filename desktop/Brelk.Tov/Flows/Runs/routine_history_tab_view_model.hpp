#pragma once

// The history tab of one routine that runs a flow: the routine's title and flow path, Edit
// flow and Refresh, and the finished runs of that routine alone (its flow file and its id).
// The shell passes it every snapshot (the title follows the routine's name; finished runs
// join the list) and reloads the first page on every activation.
//
//     RoutineHistoryTabViewModel tab(routine, send, openFlow);
//     tab.Apply(snapshot);
//     tab.LoadFirstPageAsync(done);     // on activation; Refresh does the same
//
// The routine is the one the tab was made for: a newer snapshot renames the tab but never
// changes its scope. Interface thread only.

#include <QString>
#include <string>

#include "async_command.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "flow_run_history_view_model.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class RoutineHistoryTabViewModel final : public brelk::desktop::TabViewModel,
                                         public SnapshotTabRole,
                                         public RunHistoryTabRole {
    Q_OBJECT
    // The tab's title (the routine's), for the header.
    Q_PROPERTY(QString routineTitle READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(QString relativePath READ relativePath CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::FlowRunHistoryViewModel* history READ history CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* refreshCommand READ refreshCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* editFlowCommand READ editFlowCommand CONSTANT FINAL)

  public:
    RoutineHistoryTabViewModel(tov::FlowTriggerView routine, SendCommand send,
                               FlowRunHistoryViewModel::EditFlow openFlow,
                               QObject* parent = nullptr);

    const tov::FlowTriggerView& Routine() const noexcept { return routine_; }
    // The flow path relative to the project folder; the full path when they share no root.
    const QString& relativePath() const noexcept { return relative_path_; }
    FlowRunHistoryViewModel* history() const { return history_; }
    FlowRunHistoryViewModel& History() const { return *history_; }
    UiCommand* refreshCommand() const { return refresh_; }
    UiCommand* editFlowCommand() const { return edit_flow_; }

    void LoadRecentAsync(Done done = {});

    // The title from the routine's current name; the snapshot's runs to the history.
    void Apply(const tov::ProjectView& view) override;
    void LoadFirstPageAsync(Done done) override { LoadRecentAsync(std::move(done)); }
    void CloseDetails() override { history_->ShowList(); }

    // `path` relative to `folder`, segment by segment under TovPaths::PathComparer ("." for
    // the folder itself, ".." up from it); `path` unchanged when either is not absolute or
    // they share no root.
    static std::string RelativePath(const std::string& path, const std::string& folder);

  private:
    tov::FlowTriggerView routine_;
    QString relative_path_;
    FlowRunHistoryViewModel::EditFlow open_flow_;
    FlowRunHistoryViewModel* history_;
    AsyncCommand* refresh_;
    AsyncCommand* edit_flow_;
};

}  // namespace brelk::desktop
