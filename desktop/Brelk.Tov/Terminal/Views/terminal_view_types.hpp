#pragma once

// The terminal tab's view model as the Brelk.TerminalViews markup (and the program's view map)
// names it.

#include <QtQml/qqml.h>

#include "navigation_command.hpp"
#include "tab_status.hpp"
#include "terminal_tab_view_model.hpp"

namespace brelk::desktop::qml {

struct TerminalTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TerminalTabViewModel)
    QML_NAMED_ELEMENT(TerminalTabViewModel)
    QML_UNCREATABLE("The shell makes its terminal tabs.")
};

struct TerminalUiCommandType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(TerminalUiCommand)
    QML_UNCREATABLE("The terminal tab makes its commands.")
};

// The tab base, so that the markup tools know its members.
struct TerminalTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

// The fault the tab shows, with its dismissal.
struct TerminalTabStatusType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabStatus)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
