#pragma once

// The automation popup of a flow tab: the triggers that start this flow (from every project
// snapshot), the count of enabled ones on the editor's button, a new timer or file-change
// trigger with its spec and concurrency policy, and enabling, pausing, running now or deleting
// an existing one. The host stores and fires triggers; this only sends commands and shows what
// the snapshots report, and a refused command's text as `error`.
//
//     FlowAutomationViewModel automation(project, flowPath, send);
//     automation.Apply(view.triggers);             // after every snapshot
//     automation.setNewSpec("1h");
//     automation.AddTriggerAsync(done);             // "flow-trigger-save"
//
// Interface thread only; replies come back there.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "async_command.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "flow_command.hpp"
#include "named_option.hpp"
#include "observable_list.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class FlowAutomationViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged FINAL)
    Q_PROPERTY(QVariantList kindOptions READ kindOptions CONSTANT FINAL)
    Q_PROPERTY(QVariant selectedKind READ selectedKindValue WRITE setSelectedKindValue NOTIFY
                   selectedKindChanged FINAL)
    Q_PROPERTY(QVariantList concurrencyOptions READ concurrencyOptions CONSTANT FINAL)
    Q_PROPERTY(QVariant selectedConcurrency READ selectedConcurrencyValue WRITE
                   setSelectedConcurrencyValue NOTIFY selectedConcurrencyChanged FINAL)
    Q_PROPERTY(QString newSpec READ newSpec WRITE setNewSpec NOTIFY newSpecChanged FINAL)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* triggers READ triggersList CONSTANT FINAL)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY activeCountChanged FINAL)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY buttonLabelChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleOpenCommand READ toggleOpenCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* closeCommand READ closeCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* addTriggerCommand READ addTriggerCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* toggleTriggerCommand READ toggleTriggerCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* runTriggerNowCommand READ runTriggerNowCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* deleteTriggerCommand READ deleteTriggerCommand CONSTANT FINAL)

  public:
    using Done = std::function<void()>;

    FlowAutomationViewModel(std::string project, std::string flowPath, SendCommand send,
                            QObject* parent = nullptr);

    bool isOpen() const noexcept { return is_open_; }
    void setIsOpen(bool open);
    const std::array<NamedOption, 2>& KindOptions() const noexcept { return kind_options_; }
    const std::array<NamedOption, 4>& ConcurrencyOptions() const noexcept {
        return concurrency_options_;
    }
    QVariantList kindOptions() const;
    QVariantList concurrencyOptions() const;
    // A stored trigger's kind and policy in the words of the lists ("Skip if running" for
    // "skip"); a word the lists do not hold, as stored.
    Q_INVOKABLE QString kindLabel(const QString& kind) const;
    Q_INVOKABLE QString concurrencyLabel(const QString& policy) const;
    const NamedOption& SelectedKind() const noexcept { return selected_kind_; }
    void SetSelectedKind(const NamedOption& kind);
    const NamedOption& SelectedConcurrency() const noexcept { return selected_concurrency_; }
    void SetSelectedConcurrency(const NamedOption& policy);
    QVariant selectedKindValue() const { return QVariant::fromValue(selected_kind_); }
    void setSelectedKindValue(const QVariant& value);
    QVariant selectedConcurrencyValue() const { return QVariant::fromValue(selected_concurrency_); }
    void setSelectedConcurrencyValue(const QVariant& value);
    const QString& newSpec() const noexcept { return new_spec_; }
    // A null text is stored as the empty text.
    void setNewSpec(const QString& spec);
    const QString& error() const noexcept { return error_; }
    void setError(const QString& error);
    bool hasError() const noexcept { return !error_.isEmpty(); }
    const ObservableList<tov::FlowTriggerView>& Triggers() const noexcept { return *triggers_; }
    ListModelBase* triggersList() const { return triggers_; }
    // Triggers of this flow that are enabled.
    int activeCount() const;
    // "Automation", or "Automation (2)" with two enabled triggers.
    QString buttonLabel() const;

    FlowCommand* toggleOpenCommand() const { return toggle_open_; }
    FlowCommand* closeCommand() const { return close_; }
    AsyncCommand* addTriggerCommand() const { return add_trigger_; }
    AsyncCommand* toggleTriggerCommand() const { return toggle_trigger_; }
    AsyncCommand* runTriggerNowCommand() const { return run_trigger_now_; }
    AsyncCommand* deleteTriggerCommand() const { return delete_trigger_; }

    // The snapshot's triggers: those of this flow (by the path comparer) are listed, in order.
    void Apply(const std::vector<tov::FlowTriggerView>& triggers);
    void NotifyBadge();

    void AddTriggerAsync(Done done = {});
    void ToggleTriggerAsync(const tov::FlowTriggerView& trigger, Done done = {});
    void RunTriggerNowAsync(const tov::FlowTriggerView& trigger, Done done = {});
    void DeleteTriggerAsync(const tov::FlowTriggerView& trigger, Done done = {});

  signals:
    void isOpenChanged();
    void selectedKindChanged();
    void selectedConcurrencyChanged();
    void newSpecChanged();
    void errorChanged();
    void hasErrorChanged();
    void activeCountChanged();
    void buttonLabelChanged();

  private:
    // Sends the command; the reply's error (or the send's failure) becomes `error`.
    void SendAction(const tov::TovCommand& command, Done done);
    AsyncCommand* TriggerCommand(
        void (FlowAutomationViewModel::*action)(const tov::FlowTriggerView&, Done));

    std::string project_;
    std::string flow_path_;
    SendCommand send_;
    std::array<NamedOption, 2> kind_options_;
    std::array<NamedOption, 4> concurrency_options_;
    bool is_open_ = false;
    NamedOption selected_kind_;
    NamedOption selected_concurrency_;
    QString new_spec_;
    QString error_;
    ObservableList<tov::FlowTriggerView>* triggers_;
    FlowCommand* toggle_open_;
    FlowCommand* close_;
    AsyncCommand* add_trigger_;
    AsyncCommand* toggle_trigger_;
    AsyncCommand* run_trigger_now_;
    AsyncCommand* delete_trigger_;
};

}  // namespace brelk::desktop
