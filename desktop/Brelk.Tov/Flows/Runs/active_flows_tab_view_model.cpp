#include "active_flows_tab_view_model.hpp"

#include <QPointer>
#include <algorithm>
#include <span>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"
#include "trigger_actions.hpp"

namespace brelk::desktop {

namespace {

void Call(const std::function<void()>& done) {
    if (done) done();
}

bool IsActive(const tov::FlowRunView& run) {
    return run.state == tov::run_state::running || run.state == tov::run_state::paused;
}

// One badge per flow path (the path comparer's notion of "same"), most runs first, then by
// name (ordinal, as the path comparer orders); ties keep the order of first appearance, which is
// the latest start.
std::vector<ActiveFlowGroupBadge> Groups(const std::vector<ActiveRunItem>& runs) {
    std::vector<ActiveFlowGroupBadge> groups;
    for (const ActiveRunItem& run : runs) {
        const auto found = std::ranges::find_if(groups, [&](const ActiveFlowGroupBadge& group) {
            return TovPaths::PathComparer(group.FlowPath.toStdString(), run.Run.flow_path);
        });
        if (found != groups.end()) {
            ++found->Count;
            continue;
        }
        QString name = ToQString(run.Run.flow_name);
        if (name.trimmed().isEmpty()) name = ActiveRunItem::FileStem(run.Run.flow_path);
        groups.push_back({ToQString(run.Run.flow_path), name, 1});
    }
    std::ranges::stable_sort(groups,
                             [](const ActiveFlowGroupBadge& a, const ActiveFlowGroupBadge& b) {
                                 if (a.Count != b.Count) return a.Count > b.Count;
                                 return a.FlowName.toStdString() < b.FlowName.toStdString();
                             });
    return groups;
}

}  // namespace

ActiveFlowsTabViewModel::ActiveFlowsTabViewModel(std::string projectRoot, SendCommand send,
                                                 FlowRunHistoryViewModel::EditFlow openFlow,
                                                 QObject* parent)
    : TabViewModel({"active-flows", projectRoot}, TovText::Text(tov_keys::ActiveFlows), parent),
      root_(std::move(projectRoot)),
      send_(std::move(send)),
      open_flow_(std::move(openFlow)),
      groups_(new ObservableList<ActiveFlowGroupBadge>(this)),
      active_runs_(new ObservableList<ActiveRunItem>(this)),
      triggers_(new ObservableList<TriggerListItem>(this)),
      history_(new FlowRunHistoryViewModel(tov::TovCommand::For(root_, tov::verbs::flow_recent),
                                           send_, open_flow_, this)) {
    toggle_pause_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) { TogglePauseAsync(std::move(done)); },
        this);
    refresh_recent_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) { LoadRecentAsync(std::move(done)); },
        this);
    open_flow_command_ = new AsyncCommand(
        [this](const QVariant& parameter, AsyncCommand::Done done) {
            const std::string path = parameter.toString().toStdString();
            if (!open_flow_ || path.empty()) return done();
            open_flow_(path, std::move(done));
        },
        this);
    cancel_run_ = new AsyncCommand(
        [this](const QVariant& parameter, AsyncCommand::Done done) {
            if (!parameter.canConvert<ActiveRunItem>()) return done();
            CancelRunAsync(parameter.value<ActiveRunItem>(), std::move(done));
        },
        this);
    toggle_trigger_ = TriggerCommand(&ActiveFlowsTabViewModel::ToggleTriggerAsync);
    run_trigger_now_ = TriggerCommand(&ActiveFlowsTabViewModel::RunTriggerNowAsync);
    delete_trigger_ = TriggerCommand(&ActiveFlowsTabViewModel::DeleteTriggerAsync);
}

AsyncCommand* ActiveFlowsTabViewModel::TriggerCommand(
    void (ActiveFlowsTabViewModel::*action)(const TriggerListItem&, Done)) {
    return new AsyncCommand(
        [this, action](const QVariant& parameter, AsyncCommand::Done done) {
            if (!parameter.canConvert<TriggerListItem>()) return done();
            (this->*action)(parameter.value<TriggerListItem>(), std::move(done));
        },
        this);
}

void ActiveFlowsTabViewModel::SetAutomationPaused(bool paused) {
    if (automation_paused_ == paused) return;
    automation_paused_ = paused;
    emit automationPausedChanged();
}

QString ActiveFlowsTabViewModel::pauseButtonLabel() const {
    return automation_paused_ ? TovText::Text(tov_keys::ResumeAutomation)
                              : TovText::Text(tov_keys::PauseAutomation);
}

void ActiveFlowsTabViewModel::Apply(const tov::ProjectView& view) {
    SetAutomationPaused(view.automation_paused);

    std::vector<ActiveRunItem> active;
    for (const tov::FlowRunView& run : view.flows)
        if (IsActive(run)) active.push_back(ActiveRunItem{run});
    std::ranges::stable_sort(active, [](const ActiveRunItem& a, const ActiveRunItem& b) {
        return a.Run.started_at > b.Run.started_at;
    });
    CollectionItems::Update(*active_runs_, std::span<const ActiveRunItem>(active));

    const std::vector<ActiveFlowGroupBadge> groups = Groups(active);
    CollectionItems::Update(*groups_, std::span<const ActiveFlowGroupBadge>(groups));

    std::vector<TriggerListItem> triggers;
    for (const tov::FlowTriggerView& trigger : view.triggers)
        if (trigger.target_kind == tov::target_kind::flow)
            triggers.push_back(TriggerListItem{trigger});
    CollectionItems::Update(*triggers_, std::span<const TriggerListItem>(triggers));

    for (const tov::FlowRunView& run : view.flows) history_->ObserveCompleted(run);

    setTitle(active.empty() ? TovText::Text(tov_keys::ActiveFlows)
                            : TovText::Format(tov_keys::ActiveFlowsCount, int(active.size())));
    emit listsChanged();
}

void ActiveFlowsTabViewModel::LoadRecentAsync(Done done) {
    history_->LoadPageAsync(0, std::move(done));
}

void ActiveFlowsTabViewModel::TogglePauseAsync(Done done) {
    auto command = tov::TovCommand::For(root_, tov::verbs::automation_pause);
    command.enabled = !automation_paused_;
    SendAction(command, std::move(done));
}

void ActiveFlowsTabViewModel::CancelRunAsync(const ActiveRunItem& run, Done done) {
    auto command = tov::TovCommand::For(root_, tov::verbs::flow_cancel);
    command.flow_path = run.Run.flow_path;
    command.run_id = run.Run.run_id;
    SendAction(command, std::move(done));
}

void ActiveFlowsTabViewModel::ToggleTriggerAsync(const TriggerListItem& trigger, Done done) {
    SendAction(TriggerActions::Toggle(trigger.Trigger), std::move(done));
}

void ActiveFlowsTabViewModel::RunTriggerNowAsync(const TriggerListItem& trigger, Done done) {
    SendAction(TriggerActions::Command(trigger.Trigger, tov::verbs::flow_trigger_run_now),
               std::move(done));
}

void ActiveFlowsTabViewModel::DeleteTriggerAsync(const TriggerListItem& trigger, Done done) {
    SendAction(TriggerActions::Command(trigger.Trigger, tov::verbs::flow_trigger_delete),
               std::move(done));
}

void ActiveFlowsTabViewModel::SendAction(const tov::TovCommand& command, Done done) {
    tabStatus()->setFault({});
    if (!send_) return Call(done);
    send_(command,
          [self = QPointer(this), done = std::move(done)](Result<tov::CommandReply> reply) {
              if (!self) return Call(done);
              if (!reply) {
                  if (reply.error().kind != ErrorKind::Cancelled)
                      self->tabStatus()->setFault(ToQString(reply.error().message));
              } else if (reply->error) {
                  self->tabStatus()->setFault(reply->error->empty() ? TovText::Text(tov_keys::Error)
                                                                    : ToQString(*reply->error));
              }
              Call(done);
          });
}

}  // namespace brelk::desktop
