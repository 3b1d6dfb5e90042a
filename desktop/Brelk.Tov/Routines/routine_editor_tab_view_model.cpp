#include "routine_editor_tab_view_model.hpp"

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "flow_options.hpp"
#include "routine_presentation.hpp"

namespace brelk::desktop {

namespace {

bool IsNamedOption(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<NamedOption>();
}

QString Stored(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

void Call(const std::function<void()>& done) {
    if (done) done();
}

}  // namespace

RoutineEditorTabViewModel::RoutineEditorTabViewModel(std::string root,
                                                     std::optional<tov::FlowTriggerView> routine,
                                                     const std::vector<std::string>& flowPaths,
                                                     SendCommand send, EditFlow editFlow,
                                                     RoutineEditorSchedule::Clock now,
                                                     QObject* parent)
    : TabViewModel({"routine-edit", routine ? routine->id : std::string("new")},
                   TovText::Text(routine ? tov_keys::RoutineSettings : tov_keys::RoutineNew),
                   parent),
      root_(std::move(root)),
      send_(std::move(send)),
      edit_flow_function_(std::move(editFlow)),
      routine_(std::move(routine)),
      trigger_kinds_{
          NamedOption{QStringLiteral("timer"), TovText::Text(tov_keys::RoutineTriggerSchedule)},
          NamedOption{QStringLiteral("round_completed"),
                      TovText::Text(tov_keys::RoutineTriggerAfterRound)}},
      trigger_kind_(trigger_kinds_[0]),
      targets_{NamedOption{QStringLiteral("agent"), TovText::Text(tov_keys::FlowAgentTab)},
               NamedOption{QStringLiteral("flow"), TovText::Text(tov_keys::RoutineFlow)}},
      target_(targets_[0]) {
    const bool timer = !routine_ || routine_->kind == tov::trigger_kind::timer;
    if (routine_) {
        routine_name_ = RoutinePresentation::Title(*routine_);
        prompt_ = ToQString(routine_->prompt);
        model_filter_ = ToQString(routine_->model_filter);
        if (routine_->kind == tov::trigger_kind::round_completed) trigger_kind_ = trigger_kinds_[1];
        if (routine_->target_kind == tov::target_kind::flow) target_ = targets_[1];
    }
    flows_ = BuildFlows(flowPaths);
    if (routine_ && routine_->target_kind == tov::target_kind::flow)
        if (const NamedOption* own =
                FlowOptions::Find(flows_, FlowOptions::Absolute(root_, routine_->flow_path)))
            flow_ = *own;
    schedule_ = new RoutineEditorSchedule(
        timer && routine_ ? ToQString(routine_->spec) : QStringLiteral("15m"), std::move(now),
        this);
    save_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) { SaveAsync(std::move(done)); }, this);
    edit_flow_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) { EditFlowAsync(std::move(done)); }, this);
}

std::vector<NamedOption> RoutineEditorTabViewModel::BuildFlows(
    const std::vector<std::string>& paths) const {
    std::vector<std::string> all = paths;
    // The routine's own flow stays offered even when the project no longer lists it.
    if (routine_ && routine_->target_kind == tov::target_kind::flow)
        all.push_back(routine_->flow_path);
    return FlowOptions::Build(root_, all);
}

void RoutineEditorTabViewModel::SetText(QString& field, const QString& value,
                                        void (RoutineEditorTabViewModel::*changed)(),
                                        RoutineEditorTabViewModel& self) {
    const QString stored = Stored(value);
    if (stored == field) return;
    field = stored;
    emit(self.*changed)();
}

void RoutineEditorTabViewModel::setRoutineName(const QString& name) {
    SetText(routine_name_, name, &RoutineEditorTabViewModel::routineNameChanged, *this);
}

void RoutineEditorTabViewModel::setPrompt(const QString& prompt) {
    SetText(prompt_, prompt, &RoutineEditorTabViewModel::promptChanged, *this);
}

void RoutineEditorTabViewModel::setModelFilter(const QString& filter) {
    SetText(model_filter_, filter, &RoutineEditorTabViewModel::modelFilterChanged, *this);
}

QVariantList RoutineEditorTabViewModel::triggerKinds() const {
    return NamedOption::List(trigger_kinds_);
}
QVariantList RoutineEditorTabViewModel::targets() const { return NamedOption::List(targets_); }
QVariantList RoutineEditorTabViewModel::flows() const { return NamedOption::List(flows_); }

void RoutineEditorTabViewModel::SetTriggerKind(const NamedOption& kind) {
    if (routine_ || kind == trigger_kind_) return;
    trigger_kind_ = kind;
    emit triggerKindChanged();
    emit isTimerChanged();
    emit isRoundCompletedChanged();
}

void RoutineEditorTabViewModel::setTriggerKindValue(const QVariant& value) {
    if (IsNamedOption(value)) SetTriggerKind(value.value<NamedOption>());
}

void RoutineEditorTabViewModel::SetTarget(const NamedOption& target) {
    if (routine_ || target == target_) return;
    target_ = target;
    emit targetChanged();
    emit isAgentChanged();
    emit isFlowChanged();
    emit canEditFlowChanged();
}

void RoutineEditorTabViewModel::setTargetValue(const QVariant& value) {
    if (IsNamedOption(value)) SetTarget(value.value<NamedOption>());
}

void RoutineEditorTabViewModel::SetFlow(const std::optional<NamedOption>& flow) {
    if (routine_) return;
    if (flow != flow_) {
        flow_ = flow;
        emit flowChanged();
    }
    emit canEditFlowChanged();
}

QVariant RoutineEditorTabViewModel::flowValue() const {
    return flow_ ? QVariant::fromValue(*flow_) : QVariant();
}

void RoutineEditorTabViewModel::setFlowValue(const QVariant& value) {
    SetFlow(IsNamedOption(value) ? std::optional<NamedOption>(value.value<NamedOption>())
                                 : std::nullopt);
}

void RoutineEditorTabViewModel::setError(const QString& error) {
    const QString stored = Stored(error);
    if (stored != error_) {
        error_ = stored;
        emit errorChanged();
    }
    emit hasErrorChanged();
}

void RoutineEditorTabViewModel::setIsSaving(bool saving) {
    if (saving == is_saving_) return;
    is_saving_ = saving;
    emit isSavingChanged();
}

void RoutineEditorTabViewModel::UpdateFlowPaths(const std::vector<std::string>& paths) {
    std::vector<NamedOption> next = BuildFlows(paths);
    if (next == flows_) return;
    std::optional<NamedOption> kept;
    if (flow_)
        if (const NamedOption* found = FlowOptions::Find(next, flow_->Key.toStdString()))
            kept = *found;
    flows_ = std::move(next);
    emit flowsChanged();
    // Set directly: a held routine's flow follows the list too.
    flow_ = std::move(kept);
    emit flowChanged();
    emit canEditFlowChanged();
}

std::optional<QString> RoutineEditorTabViewModel::ValidationError() const {
    if (routine_name_.trimmed().isEmpty()) return TovText::Text(tov_keys::RoutineNeedName);
    if (isAgent() && prompt_.trimmed().isEmpty()) return TovText::Text(tov_keys::RoutineNeedPrompt);
    if (isFlow() && !flow_) return TovText::Text(tov_keys::RoutineNeedFlow);
    if (isTimer() && !schedule_->TryGetNext())
        return TovText::Text(tov_keys::RoutineInvalidSchedule);
    return std::nullopt;
}

void RoutineEditorTabViewModel::SaveAsync(std::function<void()> done) {
    if (is_saving_) return Call(done);
    setError(ValidationError().value_or(QStringLiteral("")));
    if (!error_.isEmpty()) return Call(done);
    setIsSaving(true);

    tov::FlowTriggerView record;
    if (routine_) {
        record = *routine_;
    } else {
        record.project = root_;
        record.flow_path = isFlow() && flow_ ? flow_->Key.toStdString() : std::string();
        record.kind = trigger_kind_.Key.toStdString();
    }
    record.name = routine_name_.trimmed().toStdString();
    record.target_kind = target_.Key.toStdString();
    record.prompt = isAgent() ? prompt_.toStdString() : std::string();
    record.spec = isTimer() ? schedule_->spec().toStdString() : std::string();
    record.model_filter =
        isRoundCompleted() ? model_filter_.trimmed().toStdString() : std::string();

    auto command = tov::TovCommand::For(root_, tov::verbs::flow_trigger_save);
    command.trigger = std::move(record);
    const QPointer<RoutineEditorTabViewModel> self(this);
    auto finish = [self, done](const Result<tov::CommandReply>& reply) {
        if (self) {
            self->ApplyReply(reply);
            self->setIsSaving(false);
        }
        Call(done);
    };
    try {
        send_(command, std::move(finish));
    } catch (const std::exception& e) {
        setError(QString::fromUtf8(e.what()));
        setIsSaving(false);
        Call(done);
    }
}

void RoutineEditorTabViewModel::ApplyReply(const Result<tov::CommandReply>& reply) {
    if (!reply) {
        setError(ToQString(reply.error().message));
        return;
    }
    if (reply->error) {
        setError(ToQString(*reply->error));
        return;
    }
    if (!reply->trigger) {
        setError(TovText::Text(tov_keys::RoutineSaveFailed));
        return;
    }
    routine_ = *reply->trigger;
    emit canChooseTargetChanged();
    emit Saved(*routine_);
}

void RoutineEditorTabViewModel::EditFlowAsync(std::function<void()> done) {
    if (!canEditFlow() || !edit_flow_function_) return Call(done);
    const QPointer<RoutineEditorTabViewModel> self(this);
    try {
        edit_flow_function_(flow_->Key.toStdString(), [self, done](Status status) {
            if (self && !status && status.error().kind != ErrorKind::Cancelled)
                self->setError(ToQString(status.error().message));
            Call(done);
        });
    } catch (const std::exception& e) {
        setError(QString::fromUtf8(e.what()));
        Call(done);
    }
}

void RoutineEditorTabViewModel::setFlows(const QVariantList& flows) {
    std::vector<NamedOption> next;
    for (const QVariant& value : flows)
        if (value.metaType() == QMetaType::fromType<NamedOption>())
            next.push_back(value.value<NamedOption>());
    if (next == flows_) return;
    flows_ = std::move(next);
    emit flowsChanged();
}

}  // namespace brelk::desktop
