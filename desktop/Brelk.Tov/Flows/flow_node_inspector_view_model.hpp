#pragma once

// The inspector of the selected node: its header, one field per parameter (primary fields
// always shown, the rest in an advanced section, each shown by its visibility rule), the
// inputs the node received where a debugged run is paused at it, and its output in the
// last run.
//
//     inspector.Inspect(node, model, definition, [&](auto name, auto value) {
//         canvas.UpdateParameter(nodeId, name, value);
//     });
//     inspector.ApplyRun(&run);         // paused inputs of the inspected node
//     inspector.ApplyOutput(&output);   // stdout, stderr, error and port values

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "brelk/core/graph_model.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "flow_key_value.hpp"
#include "flow_node_view_model.hpp"
#include "flow_param_field_view_model.hpp"
#include "object_list.hpp"
#include "observable_list.hpp"

namespace brelk::desktop {

// Not final: the views name it, and the markup type registration derives from a type that has
// a default constructor.
class FlowNodeInspectorViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* selectedNode READ selectedNodeObject WRITE setSelectedNode NOTIFY
                   selectedNodeChanged FINAL)
    Q_PROPERTY(QString nodeDescription READ NodeDescription WRITE setNodeDescription NOTIFY
                   nodeDescriptionChanged FINAL)
    Q_PROPERTY(QString stdout READ Stdout WRITE setStdout NOTIFY stdoutChanged FINAL)
    Q_PROPERTY(QString stderr READ Stderr WRITE setStderr NOTIFY stderrChanged FINAL)
    Q_PROPERTY(QString nodeError READ NodeError WRITE setNodeError NOTIFY nodeErrorChanged FINAL)
    Q_PROPERTY(QObject* primaryFields READ primaryFieldsList CONSTANT FINAL)
    Q_PROPERTY(QObject* advancedFields READ advancedFieldsList CONSTANT FINAL)
    Q_PROPERTY(QObject* pausedInputs READ pausedInputsList CONSTANT FINAL)
    Q_PROPERTY(QObject* ports READ portsList CONSTANT FINAL)
    Q_PROPERTY(bool hasSelection READ HasSelection NOTIFY hasSelectionChanged FINAL)
    Q_PROPERTY(QString nodeTitle READ NodeTitle NOTIFY nodeTitleChanged FINAL)
    Q_PROPERTY(QString nodeTypeId READ NodeTypeId NOTIFY nodeTypeIdChanged FINAL)
    Q_PROPERTY(QString nodeId READ NodeId NOTIFY nodeIdChanged FINAL)
    Q_PROPERTY(bool hasAdvancedFields READ HasAdvancedFields NOTIFY hasAdvancedFieldsChanged FINAL)
    Q_PROPERTY(bool hasPausedInputs READ HasPausedInputs NOTIFY hasPausedInputsChanged FINAL)
    Q_PROPERTY(bool hasStdout READ HasStdout NOTIFY hasStdoutChanged FINAL)
    Q_PROPERTY(bool hasStderr READ HasStderr NOTIFY hasStderrChanged FINAL)
    Q_PROPERTY(bool hasNodeError READ HasNodeError NOTIFY hasNodeErrorChanged FINAL)
    Q_PROPERTY(bool hasPorts READ HasPorts NOTIFY hasPortsChanged FINAL)
    Q_PROPERTY(bool hasOutput READ HasOutput NOTIFY hasOutputChanged FINAL)

  public:
    using ParameterCallback =
        std::function<void(const std::string& name, const std::optional<std::string>& value)>;

    explicit FlowNodeInspectorViewModel(QObject* parent = nullptr);

    FlowNodeViewModel* SelectedNode() const { return selected_node_; }
    const QString& NodeDescription() const { return node_description_; }
    const QString& Stdout() const { return stdout_; }
    const QString& Stderr() const { return stderr_; }
    const QString& NodeError() const { return node_error_; }
    ObjectList<FlowParamFieldViewModel>& PrimaryFields() { return primary_fields_; }
    ObjectList<FlowParamFieldViewModel>& AdvancedFields() { return advanced_fields_; }
    ObservableList<FlowKeyValue>& PausedInputs() { return paused_inputs_; }
    ObservableList<FlowPortValue>& Ports() { return ports_; }

    bool HasSelection() const { return selected_node_ != nullptr; }
    QString NodeTitle() const { return selected_node_ ? selected_node_->Title() : QString(); }
    QString NodeTypeId() const { return selected_node_ ? selected_node_->TypeId() : QString(); }
    QString NodeId() const { return selected_node_ ? selected_node_->Id() : QString(); }
    bool HasAdvancedFields() const;
    bool HasPausedInputs() const { return paused_inputs_.size() > 0; }
    bool HasStdout() const { return !stdout_.isEmpty(); }
    bool HasStderr() const { return !stderr_.isEmpty(); }
    bool HasNodeError() const { return !node_error_.isEmpty(); }
    bool HasPorts() const { return ports_.size() > 0; }
    bool HasOutput() const { return HasStdout() || HasStderr() || HasNodeError() || HasPorts(); }

    // Shows a node (fields only with all three of node, model and definition), or nothing.
    void Inspect(FlowNodeViewModel* node, const core::NodeModel* model,
                 const std::optional<core::NodeDefinition>& definition,
                 ParameterCallback onParameter);
    void ApplyRun(const tov::FlowRunView* run);
    void ApplyOutput(const tov::FlowNodeOutputReply* output);

    bool IsParamVisible(const core::ParameterDescriptor& declaration) const;

    // Each stores a changed value and announces it with what is read from it; an equal one
    // changes nothing. A selected node set this way shows its header, not its fields.
    void setSelectedNode(QObject* node);
    void setNodeDescription(const QString& text);
    void setStdout(const QString& text);
    void setStderr(const QString& text);
    void setNodeError(const QString& text);

  signals:
    void selectedNodeChanged();
    void nodeDescriptionChanged();
    void stdoutChanged();
    void stderrChanged();
    void nodeErrorChanged();
    void hasSelectionChanged();
    void nodeTitleChanged();
    void nodeTypeIdChanged();
    void nodeIdChanged();
    void hasAdvancedFieldsChanged();
    void hasPausedInputsChanged();
    void hasStdoutChanged();
    void hasStderrChanged();
    void hasNodeErrorChanged();
    void hasPortsChanged();
    void hasOutputChanged();

  private:
    QObject* selectedNodeObject() const { return selected_node_; }
    QObject* primaryFieldsList() { return &primary_fields_; }
    QObject* advancedFieldsList() { return &advanced_fields_; }
    QObject* pausedInputsList() { return &paused_inputs_; }
    QObject* portsList() { return &ports_; }

    void RefreshVisibility();
    void NotifyHeader();
    void OnField(const std::string& name, const std::optional<std::string>& value);
    void ClearFields();
    static void SetText(QString& field, const QString& value,
                        void (FlowNodeInspectorViewModel::*signal)(),
                        FlowNodeInspectorViewModel* self);

    core::ParameterMap values_;
    QPointer<FlowNodeViewModel> selected_node_;
    QString node_description_;
    QString stdout_;
    QString stderr_;
    QString node_error_;
    ObjectList<FlowParamFieldViewModel> primary_fields_;
    ObjectList<FlowParamFieldViewModel> advanced_fields_;
    ObservableList<FlowKeyValue> paused_inputs_;
    ObservableList<FlowPortValue> ports_;
    ParameterCallback on_parameter_;
    // Where each node's fields were placed when it was first shown (by node id, kind and
    // parameter names; true for the primary section): a node shown again keeps them, so no
    // field moves once it has a value.
    std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> placements_;
};

}  // namespace brelk::desktop
