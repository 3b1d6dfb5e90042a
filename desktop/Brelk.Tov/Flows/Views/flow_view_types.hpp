#pragma once

// The flow editor's types as its views name them (`import Brelk.FlowViews`): the flow tab and
// the view models it holds, their lists and commands. The flow tab makes every one of them;
// the views only read them and run their commands.
//
//     readonly property FlowCanvasController canvas: model.canvas as FlowCanvasController

#include <QtQml/qqml.h>

#include <QAbstractItemModel>

#include "async_command.hpp"
#include "flow_automation_view_model.hpp"
#include "flow_canvas_controller.hpp"
#include "flow_command.hpp"
#include "flow_connection_view_model.hpp"
#include "flow_connector_view_model.hpp"
#include "flow_key_value.hpp"
#include "flow_node_inspector_view_model.hpp"
#include "flow_node_view_model.hpp"
#include "flow_param_field_view_model.hpp"
#include "flow_quick_add_view_model.hpp"
#include "flow_tab_view_model.hpp"
#include "named_option_list.hpp"
#include "navigation_command.hpp"
#include "object_list.hpp"
#include "observable_list.hpp"
#include "record_items.hpp"
#include "tab_status.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct FlowValidationEntryType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowValidationEntry)
    QML_VALUE_TYPE(flowValidationEntry)
    QML_UNCREATABLE("Validation results come from the host.")
};

struct FlowTriggerViewItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowTriggerViewItem)
    QML_VALUE_TYPE(flowTriggerViewItem)
    QML_UNCREATABLE("Triggers come from the host.")
};

struct FlowViewsRunLogLineType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowRunLogLine)
    QML_VALUE_TYPE(flowRunLogLine)
    QML_UNCREATABLE("Log rows come from the host.")
};

struct FlowKeyValueType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowKeyValue)
    QML_VALUE_TYPE(flowKeyValue)
    QML_UNCREATABLE("A paused node's inputs come from the host.")
};

struct FlowPortValueType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowPortValue)
    QML_VALUE_TYPE(flowPortValue)
    QML_UNCREATABLE("Port values come from the host.")
};

struct FlowNodeKindType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowNodeKind)
    QML_VALUE_TYPE(flowNodeKind)
    QML_UNCREATABLE("The quick-add list makes its kinds.")
};

struct FlowTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowTabViewModel)
    QML_NAMED_ELEMENT(FlowTabViewModel)
    QML_UNCREATABLE("The shell makes its flow tabs.")
};

struct FlowCanvasControllerType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowCanvasController)
    QML_NAMED_ELEMENT(FlowCanvasController)
    QML_UNCREATABLE("The flow tab makes its canvas.")
};

struct FlowNodeViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowNodeViewModel)
    QML_NAMED_ELEMENT(FlowNodeViewModel)
    QML_UNCREATABLE("The canvas makes its nodes.")
};

struct FlowConnectorViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowConnectorViewModel)
    QML_NAMED_ELEMENT(FlowConnectorViewModel)
    QML_UNCREATABLE("The canvas makes its connectors.")
};

struct FlowConnectionViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowConnectionViewModel)
    QML_NAMED_ELEMENT(FlowConnectionViewModel)
    QML_UNCREATABLE("The canvas makes its connections.")
};

struct FlowQuickAddViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowQuickAddViewModel)
    QML_NAMED_ELEMENT(FlowQuickAddViewModel)
    QML_UNCREATABLE("The flow tab makes its quick-add list.")
};

struct FlowNodeInspectorViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowNodeInspectorViewModel)
    QML_NAMED_ELEMENT(FlowNodeInspectorViewModel)
    QML_UNCREATABLE("The flow tab makes its inspector.")
};

struct FlowParamFieldViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowParamFieldViewModel)
    QML_NAMED_ELEMENT(FlowParamFieldViewModel)
    QML_UNCREATABLE("The inspector makes its fields.")
};

struct FlowAutomationViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowAutomationViewModel)
    QML_NAMED_ELEMENT(FlowAutomationViewModel)
    QML_UNCREATABLE("The flow tab makes its automation.")
};

struct FlowObjectListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ObjectListModel)
    QML_NAMED_ELEMENT(FlowObjectList)
    QML_UNCREATABLE("View models make their lists.")
};

struct FlowListBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(FlowList)
    QML_UNCREATABLE("View models make their lists.")
};

struct FlowUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(FlowUiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// The bases and neighbours, so that the markup tools know their members.
struct FlowTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

struct FlowTabStatusType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabStatus)
    QML_ANONYMOUS
};

struct FlowCommandBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowCommand)
    QML_ANONYMOUS
};

struct FlowAsyncCommandBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AsyncCommand)
    QML_ANONYMOUS
};

// The item model at the root of the lists, which the markup tools see only through this.
struct FlowItemModelBaseType {
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};

// The rows of chosen options, for the drop-down lists.
struct FlowNamedOptionListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::NamedOptionList)
    QML_NAMED_ELEMENT(NamedOptionList)
};

}  // namespace brelk::desktop::qml
