#pragma once

// The run views' C++ types as the Brelk.FlowRunViews markup names them, and the widths at
// which the active flows view reflows. The shell makes the tabs; the views only bind.
//
//     RunLayout.compact(panel.width)   // trigger cards put their buttons under the text
//     RunLayout.narrow(panel.width)    // so do the header and the run cards

#include <QtQml/qqml.h>

#include <QObject>

#include "active_flow_items.hpp"
#include "active_flows_tab_view_model.hpp"
#include "active_run_item.hpp"
#include "async_command.hpp"
#include "flow_run_details_view_model.hpp"
#include "flow_run_history_view_model.hpp"
#include "flow_run_log_line.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "routine_history_tab_view_model.hpp"
#include "tab_status.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class RunLayout final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // Laid out (wider than 0) and narrower than 680.
    static bool Compact(double width) { return width > 0 && width < 680; }
    // Laid out and narrower than 500.
    static bool Narrow(double width) { return width > 0 && width < 500; }

    Q_INVOKABLE bool compact(double width) const { return Compact(width); }
    Q_INVOKABLE bool narrow(double width) const { return Narrow(width); }
};

}  // namespace brelk::desktop

namespace brelk::desktop::qml {

struct FlowRunHistoryViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowRunHistoryViewModel)
    QML_NAMED_ELEMENT(FlowRunHistoryViewModel)
    QML_UNCREATABLE("Its tab makes the run history.")
};

struct FlowRunDetailsViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowRunDetailsViewModel)
    QML_NAMED_ELEMENT(FlowRunDetailsViewModel)
    QML_UNCREATABLE("The run history opens runs.")
};

struct RoutineHistoryTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineHistoryTabViewModel)
    QML_NAMED_ELEMENT(RoutineHistoryTabViewModel)
    QML_UNCREATABLE("The shell makes routine history tabs.")
};

struct ActiveFlowsTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ActiveFlowsTabViewModel)
    QML_NAMED_ELEMENT(ActiveFlowsTabViewModel)
    QML_UNCREATABLE("The shell makes the active flows tab.")
};

struct ActiveRunItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ActiveRunItem)
    QML_VALUE_TYPE(activeRunItem)
    QML_UNCREATABLE("Runs come from the host.")
};

struct ActiveFlowGroupBadgeType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ActiveFlowGroupBadge)
    QML_VALUE_TYPE(activeFlowGroupBadge)
    QML_UNCREATABLE("The active flows tab makes its badges.")
};

struct TriggerListItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TriggerListItem)
    QML_VALUE_TYPE(triggerListItem)
    QML_UNCREATABLE("Triggers come from the host.")
};

struct FlowRunLogLineType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowRunLogLine)
    QML_VALUE_TYPE(flowRunLogLine)
    QML_UNCREATABLE("Log rows come from the host.")
};

struct FlowRunViewItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FlowRunViewItem)
    QML_VALUE_TYPE(flowRunViewItem)
    QML_UNCREATABLE("Runs come from the host.")
};

struct RunListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(RunList)
    QML_UNCREATABLE("View models make their lists.")
};

struct RunUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(RunUiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// The bases, so that the markup tools know their members.
struct RunTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

struct RunTabStatusType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabStatus)
    QML_ANONYMOUS
};

struct RunAsyncCommandBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AsyncCommand)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
