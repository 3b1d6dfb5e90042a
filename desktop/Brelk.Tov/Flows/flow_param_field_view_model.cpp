/*
 * Backs the editor of one parameter. Edits enter through SetValue, which stores the text, signals
 * the view and then reports to the change callback. The editor kind is resolved once at
 * construction, and label, description and masking derive from the field's own copy of the
 * declaration, which no method here changes.
 */
#include "flow_param_field_view_model.hpp"

#include "brelk/common/text.hpp"

namespace brelk::desktop {

namespace {

QString flow_param_field_view_model_qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// ResolveEditor reads the member because the argument has been moved from, which relies on
// descriptor_ being declared before editor_. The starting value is stored without a report.
FlowParamFieldViewModel::FlowParamFieldViewModel(core::ParameterDescriptor descriptor,
                                                 QString value, ChangeCallback onChange,
                                                 QObject* parent)
    : QObject(parent),
      descriptor_(std::move(descriptor)),
      editor_(ResolveEditor(descriptor_)),
      value_(std::move(value)),
      on_change_(std::move(onChange)) {
    if (descriptor_.Choices)
        for (const auto& choice : *descriptor_.Choices)
            choices_.append(flow_param_field_view_model_qs(choice));
}

core::ParameterEditor FlowParamFieldViewModel::ResolveEditor(
    const core::ParameterDescriptor& declaration) {
    if (declaration.Editor != core::ParameterEditor::Auto) return declaration.Editor;
    // Tested before the kind, so a Path parameter with choices gets the Choice editor.
    if (declaration.Choices && !declaration.Choices->empty()) return core::ParameterEditor::Choice;
    if (declaration.Kind == core::PortKind::Path) return core::ParameterEditor::Path;
    return core::ParameterEditor::Text;
}

void FlowParamFieldViewModel::SetValue(const QString& value) {
    // A null text from a view counts as the empty text.
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    // Ends the loop when a view writes the same text back in answer to valueChanged.
    if (next == value_) return;
    value_ = next;
    emit valueChanged();
    // Sent on each text change, even when the boolean reading stays the same, as from "a" to "b".
    emit boolValueChanged();
    if (!on_change_) return;
    if (value_.isEmpty() && !descriptor_.Required)
        on_change_(descriptor_.Name, std::nullopt);
    else
        on_change_(descriptor_.Name, value_.toStdString());
}

void FlowParamFieldViewModel::SetIsVisible(bool value) {
    if (is_visible_ == value) return;
    is_visible_ = value;
    emit isVisibleChanged();
}

QString FlowParamFieldViewModel::Label() const {
    // A label of blanks counts as none and falls back to the name.
    if (descriptor_.Label && !common::text::is_blank(*descriptor_.Label))
        return flow_param_field_view_model_qs(*descriptor_.Label);
    return flow_param_field_view_model_qs(descriptor_.Name);
}

QString FlowParamFieldViewModel::Description() const {
    return flow_param_field_view_model_qs(descriptor_.Description.value_or(std::string()));
}

bool FlowParamFieldViewModel::HasDescription() const {
    return !common::text::is_blank(descriptor_.Description.value_or(std::string()));
}

QString FlowParamFieldViewModel::PasswordChar() const {
    return editor_ == core::ParameterEditor::Secret ? QString(QChar(0x2022)) : QString();
}

QString FlowParamFieldViewModel::editorName() const {
    const auto name = core::ToString(editor_);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace brelk::desktop
