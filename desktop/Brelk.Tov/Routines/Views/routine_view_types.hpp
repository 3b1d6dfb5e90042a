#pragma once

// The routine editor's types as its view names them (`import Brelk.RoutineViews`). The shell
// makes the editor; the view only binds and runs its commands.

#include <QtQml/qqml.h>

#include "named_option_list.hpp"
#include "navigation_command.hpp"
#include "routine_editor_schedule.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct RoutineEditorTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineEditorTabViewModel)
    QML_NAMED_ELEMENT(RoutineEditorTabViewModel)
    QML_UNCREATABLE("The shell makes its routine editors.")
};

struct RoutineEditorScheduleType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineEditorSchedule)
    QML_NAMED_ELEMENT(RoutineEditorSchedule)
    QML_UNCREATABLE("The routine editor makes its schedule.")
};

struct RoutineUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(RoutineUiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// The tab base, so that the markup tools know its members.
struct RoutineTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

// The rows of chosen options, for the drop-down lists.
struct RoutineNamedOptionListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::NamedOptionList)
    QML_NAMED_ELEMENT(NamedOptionList)
};

}  // namespace brelk::desktop::qml
