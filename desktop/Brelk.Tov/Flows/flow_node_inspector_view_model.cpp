/*
 * Turns a selected node, its model and its kind's definition into lists of editable fields, and
 * shows run data beside them. Inspect rebuilds the fields from a private copy of the parameter
 * values and empties the run data, so ApplyRun and ApplyOutput have to come after it. An edit
 * travels from the field to OnField, which updates the copy, re-evaluates which fields are visible
 * and then tells the caller's callback; the model itself is not changed here.
 */
#include "flow_node_inspector_view_model.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "collection_items.hpp"
#include "flow_metadata_registry.hpp"

namespace brelk::desktop {

namespace {

QString flow_node_inspector_view_model_qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Counted over the listed parameters only, so hidden ones do not use up a place.
constexpr std::size_t kLeadingPrimary = 3;

}  // namespace

FlowNodeInspectorViewModel::FlowNodeInspectorViewModel(QObject* parent)
    : QObject(parent),
      primary_fields_(this),
      advanced_fields_(this),
      paused_inputs_(this),
      ports_(this) {}

// Depends on visibility, not on list size: a section whose fields are all hidden reports false.
// That is why RefreshVisibility announces this property too.
bool FlowNodeInspectorViewModel::HasAdvancedFields() const {
    for (std::size_t i = 0; i < advanced_fields_.size(); ++i)
        if (advanced_fields_.at(i)->IsVisible()) return true;
    return false;
}

// The value is stored before the signal goes out, so a handler that reads the property back gets
// the new text.
void FlowNodeInspectorViewModel::SetText(QString& field, const QString& value,
                                         void (FlowNodeInspectorViewModel::*signal)(),
                                         FlowNodeInspectorViewModel* self) {
    if (field == value) return;
    field = value;
    emit(self->*signal)();
}

void FlowNodeInspectorViewModel::setSelectedNode(QObject* node) {
    // An object of another type casts to null and so clears the selection.
    auto* flow_node = qobject_cast<FlowNodeViewModel*>(node);
    if (flow_node == selected_node_) return;
    selected_node_ = flow_node;
    emit selectedNodeChanged();
    NotifyHeader();
}

void FlowNodeInspectorViewModel::setNodeDescription(const QString& text) {
    SetText(node_description_, text, &FlowNodeInspectorViewModel::nodeDescriptionChanged, this);
}

void FlowNodeInspectorViewModel::setStdout(const QString& text) {
    // Tested here as well as in SetText, because the derived signals below would otherwise fire
    // without a change.
    if (stdout_ == text) return;
    SetText(stdout_, text, &FlowNodeInspectorViewModel::stdoutChanged, this);
    emit hasStdoutChanged();
    emit hasOutputChanged();
}

void FlowNodeInspectorViewModel::setStderr(const QString& text) {
    if (stderr_ == text) return;
    SetText(stderr_, text, &FlowNodeInspectorViewModel::stderrChanged, this);
    emit hasStderrChanged();
    emit hasOutputChanged();
}

void FlowNodeInspectorViewModel::setNodeError(const QString& text) {
    if (node_error_ == text) return;
    SetText(node_error_, text, &FlowNodeInspectorViewModel::nodeErrorChanged, this);
    emit hasNodeErrorChanged();
    emit hasOutputChanged();
}

void FlowNodeInspectorViewModel::ClearFields() {
    for (auto* list : {&primary_fields_, &advanced_fields_}) {
        // The pointers are copied first because emptying the list would lose them.
        const auto old = list->toVector();
        list->assign({});
        for (auto* field : old) {
            field->setParent(nullptr);
            // Deletion waits for the event loop, so a field whose own callback led here is not
            // destroyed while its code is still running.
            field->deleteLater();
        }
    }
    values_.clear();
}

void FlowNodeInspectorViewModel::Inspect(FlowNodeViewModel* node, const core::NodeModel* model,
                                         const std::optional<core::NodeDefinition>& definition,
                                         ParameterCallback onParameter) {
    on_parameter_ = std::move(onParameter);
    if (selected_node_ != node) {
        selected_node_ = node;
        emit selectedNodeChanged();
    }
    SetText(node_description_,
            definition ? flow_node_inspector_view_model_qs(definition->Descriptor.Description)
                       : QString(),
            &FlowNodeInspectorViewModel::nodeDescriptionChanged, this);
    // Runs even when the same node is inspected again, so the fields are always built anew from
    // the current model. If node, model or definition is missing, the lists and values stay empty.
    ClearFields();

    if (node && model && definition && definition->Parameters) {
        // A working copy: edits change it at once, so visibility rules can be evaluated without
        // waiting for the model.
        values_ = model->Parameters();
        std::vector<const core::ParameterDescriptor*> listed;
        for (const auto& parameter : *definition->Parameters)
            if (!parameter.Hidden) listed.push_back(&parameter);
        // A parameter that is absent and one stored without a value both come back as no value.
        const auto value_of = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = values_.find(name);
            return it == values_.end() ? std::nullopt : it->second;
        };
        // A kind's leading parameters are its main ones and always shown, with the required
        // ones and those the node already fills in.
        std::vector<bool> primary(listed.size(), false);
        // Indexes 0, 1 and 2 are primary whatever they hold. At index 3, an optional parameter
        // with a blank value goes to the advanced section, while one with text goes to the primary
        // section.
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const auto value = value_of(listed[i]->Name);
            primary[i] = i < kLeadingPrimary || listed[i]->Required ||
                         (value && !common::text::is_blank(*value));
        }
        // The same node shown again (reselected, or its flow reloaded while the user edits it):
        // every field stays in the section it was first shown in.
        std::string shown = node->Id().toStdString() + '\n' + node->TypeId().toStdString();
        // The names are part of the key, so a changed set of listed parameters gets a fresh
        // placement.
        for (const auto* parameter : listed) shown += '\n' + parameter->Name;
        // try_emplace stores the new choice only if the name has none yet. A fourth, optional
        // field first shown blank is stored as false; once filled in it would compute as true, but
        // the stored false wins and it stays in the advanced section.
        auto& placement = placements_[shown];
        for (std::size_t i = 0; i < listed.size(); ++i)
            primary[i] = placement.try_emplace(listed[i]->Name, primary[i]).first->second;

        std::vector<FlowParamFieldViewModel*> primary_fields, advanced_fields;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            auto* field = new FlowParamFieldViewModel(
                *listed[i],
                flow_node_inspector_view_model_qs(
                    value_of(listed[i]->Name).value_or(std::string())),
                [this](const std::string& name, const std::optional<std::string>& value) {
                    OnField(name, value);
                },
                this);
            (primary[i] ? primary_fields : advanced_fields).push_back(field);
        }
        primary_fields_.assign(primary_fields);
        advanced_fields_.assign(advanced_fields);
        // Has to follow both assignments, since it walks the two lists to set each field's
        // visibility.
        RefreshVisibility();
    }

    // Clears the previous node's output. It falls back to the selected node's own error, so the
    // selection must already be set.
    ApplyOutput(nullptr);
    CollectionItems::Update(paused_inputs_, std::span<const FlowKeyValue>());
    NotifyHeader();
}

void FlowNodeInspectorViewModel::OnField(const std::string& name,
                                         const std::optional<std::string>& value) {
    // Stored before the refresh because the rules read this map; the callback comes last, when
    // visibility already matches the edit.
    values_[name] = value;
    RefreshVisibility();
    if (on_parameter_) on_parameter_(name, value);
}

bool FlowNodeInspectorViewModel::IsParamVisible(
    const core::ParameterDescriptor& declaration) const {
    // A parameter without a rule is always shown. Otherwise the value it depends on, read as empty
    // when absent or unset, must equal one of the allowed values, ignoring case: "post" satisfies
    // a rule that lists "POST".
    if (!declaration.VisibleWhen) return true;
    const auto it = values_.find(declaration.VisibleWhen->DependsOn);
    const std::string current =
        it == values_.end() ? std::string() : it->second.value_or(std::string());
    const auto& allowed = declaration.VisibleWhen->WhenValueIn;
    // A rule without a list of values can match nothing, so the field is hidden.
    if (!allowed) return false;
    return std::ranges::any_of(
        *allowed, [&](const std::string& v) { return CompareIgnoringCase(v, current) == 0; });
}

void FlowNodeInspectorViewModel::RefreshVisibility() {
    for (auto* list : {&primary_fields_, &advanced_fields_})
        for (std::size_t i = 0; i < list->size(); ++i)
            list->at(i)->SetIsVisible(IsParamVisible(list->at(i)->Descriptor()));
    emit hasAdvancedFieldsChanged();
}

// Signals are sent without comparing old and new values, since these properties are computed on
// reading and no earlier value is kept.
void FlowNodeInspectorViewModel::NotifyHeader() {
    emit hasSelectionChanged();
    emit nodeTitleChanged();
    emit nodeTypeIdChanged();
    emit nodeIdChanged();
    emit hasAdvancedFieldsChanged();
    emit hasPausedInputsChanged();
}

void FlowNodeInspectorViewModel::ApplyRun(const tov::FlowRunView* run) {
    if (!selected_node_) return;
    // Stays empty unless the run is paused at the selected node, so a null run, a resumed one or
    // one paused elsewhere removes the rows shown before.
    std::vector<FlowKeyValue> rows;
    if (run && run->state == tov::run_state::paused && run->paused_node_id &&
        flow_node_inspector_view_model_qs(*run->paused_node_id) == selected_node_->Id() &&
        run->paused_inputs && !run->paused_inputs->empty()) {
        for (const auto& [key, value] : *run->paused_inputs)
            rows.push_back(
                {flow_node_inspector_view_model_qs(key), flow_node_inspector_view_model_qs(value)});
    }
    CollectionItems::Update(paused_inputs_, std::span<const FlowKeyValue>(rows));
    emit hasPausedInputsChanged();
}

void FlowNodeInspectorViewModel::ApplyOutput(const tov::FlowNodeOutputReply* output) {
    SetText(stdout_, output ? flow_node_inspector_view_model_qs(output->stdout_text) : QString(),
            &FlowNodeInspectorViewModel::stdoutChanged, this);
    SetText(stderr_, output ? flow_node_inspector_view_model_qs(output->stderr_text) : QString(),
            &FlowNodeInspectorViewModel::stderrChanged, this);
    // The reply's error comes first, even if its text is empty; then the node's own error; with
    // neither, the text is cleared.
    QString error;
    if (output && output->error)
        error = flow_node_inspector_view_model_qs(*output->error);
    else if (selected_node_ && selected_node_->Error())
        error = *selected_node_->Error();
    SetText(node_error_, error, &FlowNodeInspectorViewModel::nodeErrorChanged, this);
    std::vector<FlowPortValue> ports;
    if (output)
        for (const auto& port : output->ports)
            ports.push_back({flow_node_inspector_view_model_qs(port.node_id),
                             flow_node_inspector_view_model_qs(port.port),
                             flow_node_inspector_view_model_qs(port.value)});
    CollectionItems::Update(ports_, std::span<const FlowPortValue>(ports));
    // Sent after the texts and the port list are all updated, so whoever reads hasOutput now sees
    // the complete new state.
    emit hasStdoutChanged();
    emit hasStderrChanged();
    emit hasNodeErrorChanged();
    emit hasPortsChanged();
    emit hasOutputChanged();
}

}  // namespace brelk::desktop
