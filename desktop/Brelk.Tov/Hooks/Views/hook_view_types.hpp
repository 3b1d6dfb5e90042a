#pragma once

// The hook editor's types as its view names them (`import Brelk.HookViews`). The shell makes the
// editor; the view only binds and runs its commands.

#include <QtQml/qqml.h>

#include "hook_editor_tab_view_model.hpp"
#include "named_option_list.hpp"
#include "navigation_command.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct HookEditorTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HookEditorTabViewModel)
    QML_NAMED_ELEMENT(HookEditorTabViewModel)
    QML_UNCREATABLE("The shell makes its hook editors.")
};

struct HookUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(HookUiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

// The tab base, so that the markup tools know its members.
struct HookTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

// The rows of chosen options, for the drop-down lists.
struct HookNamedOptionListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::NamedOptionList)
    QML_NAMED_ELEMENT(NamedOptionList)
};

}  // namespace brelk::desktop::qml
