#pragma once

// The routine editor tab: a new routine (fired on a schedule or after a model round, messaging
// an agent or running a project flow) or an existing one's name, message, schedule and model
// filter, saved to the host with "flow-trigger-save". Once a routine is held (an existing one,
// or a new one after its first save) its trigger kind, target and flow stay as they are.
//
//     RoutineEditorTabViewModel editor(root, std::nullopt, shell.ProjectFlowPaths(), send,
//     editFlow); editor.setRoutineName("Nightly"); editor.setPrompt("Summarise the day");
//     editor.SaveAsync();                 // "Saved" with the host's record; the shell closes the
//     tab
//
// The send and edit-flow functions are the shell's; their answers come back on the interface
// thread. Nothing here follows later snapshots.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async_command.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "named_option.hpp"
#include "routine_editor_schedule.hpp"
#include "send_command.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class RoutineEditorTabViewModel final : public brelk::desktop::TabViewModel,
                                        public FlowPathsTabRole {
    Q_OBJECT
    Q_PROPERTY(
        QString routineName READ routineName WRITE setRoutineName NOTIFY routineNameChanged FINAL)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged FINAL)
    Q_PROPERTY(
        QString modelFilter READ modelFilter WRITE setModelFilter NOTIFY modelFilterChanged FINAL)
    Q_PROPERTY(QVariantList triggerKinds READ triggerKinds CONSTANT FINAL)
    Q_PROPERTY(QVariant triggerKind READ triggerKindValue WRITE setTriggerKindValue NOTIFY
                   triggerKindChanged FINAL)
    Q_PROPERTY(QVariantList targets READ targets CONSTANT FINAL)
    Q_PROPERTY(QVariant target READ targetValue WRITE setTargetValue NOTIFY targetChanged FINAL)
    Q_PROPERTY(QVariantList flows READ flows WRITE setFlows NOTIFY flowsChanged FINAL)
    Q_PROPERTY(QVariant flow READ flowValue WRITE setFlowValue NOTIFY flowChanged FINAL)
    Q_PROPERTY(brelk::desktop::RoutineEditorSchedule* schedule READ schedule CONSTANT FINAL)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged FINAL)
    Q_PROPERTY(bool isSaving READ isSaving WRITE setIsSaving NOTIFY isSavingChanged FINAL)
    Q_PROPERTY(bool isTimer READ isTimer NOTIFY isTimerChanged FINAL)
    Q_PROPERTY(bool isRoundCompleted READ isRoundCompleted NOTIFY isRoundCompletedChanged FINAL)
    Q_PROPERTY(bool isAgent READ isAgent NOTIFY isAgentChanged FINAL)
    Q_PROPERTY(bool isFlow READ isFlow NOTIFY isFlowChanged FINAL)
    Q_PROPERTY(bool canEditFlow READ canEditFlow NOTIFY canEditFlowChanged FINAL)
    Q_PROPERTY(bool canChooseTarget READ canChooseTarget NOTIFY canChooseTargetChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* saveCommand READ saveCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* editFlowCommand READ editFlowCommand CONSTANT FINAL)
    // The tab's title for the markup, which cannot see the base's members.
    Q_PROPERTY(QString heading READ title NOTIFY titleChanged FINAL)

  public:
    // Opens the flow tab of a flow file's full path.
    using EditFlow = std::function<void(const std::string& path, std::function<void(Status)> done)>;

    RoutineEditorTabViewModel(std::string root, std::optional<tov::FlowTriggerView> routine,
                              const std::vector<std::string>& flowPaths, SendCommand send,
                              EditFlow editFlow, RoutineEditorSchedule::Clock now = {},
                              QObject* parent = nullptr);

    const QString& routineName() const noexcept { return routine_name_; }
    void setRoutineName(const QString& name);
    const QString& prompt() const noexcept { return prompt_; }
    void setPrompt(const QString& prompt);
    const QString& modelFilter() const noexcept { return model_filter_; }
    void setModelFilter(const QString& filter);

    const std::array<NamedOption, 2>& TriggerKinds() const noexcept { return trigger_kinds_; }
    QVariantList triggerKinds() const;
    const NamedOption& TriggerKind() const noexcept { return trigger_kind_; }
    void SetTriggerKind(const NamedOption& kind);
    QVariant triggerKindValue() const { return QVariant::fromValue(trigger_kind_); }
    void setTriggerKindValue(const QVariant& value);

    const std::array<NamedOption, 2>& Targets() const noexcept { return targets_; }
    QVariantList targets() const;
    const NamedOption& Target() const noexcept { return target_; }
    void SetTarget(const NamedOption& target);
    QVariant targetValue() const { return QVariant::fromValue(target_); }
    void setTargetValue(const QVariant& value);

    const std::vector<NamedOption>& Flows() const noexcept { return flows_; }
    QVariantList flows() const;
    // Stores the options of the given list (other values are left out) and announces a change.
    void setFlows(const QVariantList& flows);
    const std::optional<NamedOption>& Flow() const noexcept { return flow_; }
    void SetFlow(const std::optional<NamedOption>& flow);
    // Null when no flow is chosen.
    QVariant flowValue() const;
    // A NamedOption chooses it; anything else (null included) chooses none.
    void setFlowValue(const QVariant& value);

    RoutineEditorSchedule* schedule() const { return schedule_; }
    const QString& error() const noexcept { return error_; }
    void setError(const QString& error);
    bool hasError() const { return !error_.isEmpty(); }
    bool isSaving() const noexcept { return is_saving_; }
    void setIsSaving(bool saving);
    bool isTimer() const { return trigger_kind_.Key == u"timer"; }
    bool isRoundCompleted() const { return trigger_kind_.Key == u"round_completed"; }
    bool isAgent() const { return target_.Key == u"agent"; }
    bool isFlow() const { return target_.Key == u"flow"; }
    bool canEditFlow() const { return isFlow() && flow_.has_value(); }
    bool canChooseTarget() const { return !routine_.has_value(); }
    UiCommand* saveCommand() const { return save_; }
    UiCommand* editFlowCommand() const { return edit_flow_; }

    // The routine held: the one opened, or the host's record after a save; none while new.
    const std::optional<tov::FlowTriggerView>& Routine() const noexcept { return routine_; }
    const std::string& Root() const noexcept { return root_; }

    void UpdateFlowPaths(const std::vector<std::string>& paths) override;
    // The text of the first rule the form breaks, or none.
    std::optional<QString> ValidationError() const;
    // `done` runs once the save is over, whatever its outcome.
    void SaveAsync(std::function<void()> done = {});
    void EditFlowAsync(std::function<void()> done = {});

  signals:
    void routineNameChanged();
    void promptChanged();
    void modelFilterChanged();
    void triggerKindChanged();
    void targetChanged();
    void flowsChanged();
    void flowChanged();
    void errorChanged();
    void hasErrorChanged();
    void isSavingChanged();
    void isTimerChanged();
    void isRoundCompletedChanged();
    void isAgentChanged();
    void isFlowChanged();
    void canEditFlowChanged();
    void canChooseTargetChanged();
    // The host stored the routine; the shell closes the tab.
    void Saved(const brelk::tov::FlowTriggerView& routine);

  private:
    std::vector<NamedOption> BuildFlows(const std::vector<std::string>& paths) const;
    void ApplyReply(const Result<tov::CommandReply>& reply);
    static void SetText(QString& field, const QString& value,
                        void (RoutineEditorTabViewModel::*changed)(),
                        RoutineEditorTabViewModel& self);

    std::string root_;
    SendCommand send_;
    EditFlow edit_flow_function_;
    std::optional<tov::FlowTriggerView> routine_;
    QString routine_name_;
    QString prompt_;
    QString model_filter_;
    std::array<NamedOption, 2> trigger_kinds_;
    NamedOption trigger_kind_;
    std::array<NamedOption, 2> targets_;
    NamedOption target_;
    std::vector<NamedOption> flows_;
    std::optional<NamedOption> flow_;
    RoutineEditorSchedule* schedule_;
    QString error_ = QStringLiteral("");
    bool is_saving_ = false;
    AsyncCommand* save_;
    AsyncCommand* edit_flow_;
};

}  // namespace brelk::desktop
