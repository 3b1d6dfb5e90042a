#pragma once

// The subagent types as the Brelk.SubagentViews views name them. The shell makes them; the
// views only bind. The browser (SubagentBrowser) is named by Brelk.Sessions, whose session tab
// holds one and which these views import.

#include <QtQml/qqml.h>

#include "archived_session_tab_view_model.hpp"
#include "subagent_tab_view_model.hpp"

namespace brelk::desktop::qml {

struct SubagentTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SubagentTabViewModel)
    QML_NAMED_ELEMENT(SubagentTabViewModel)
    QML_UNCREATABLE("The shell makes the subagent tabs.")
};

struct ArchivedSessionTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ArchivedSessionTabViewModel)
    QML_NAMED_ELEMENT(ArchivedSessionTabViewModel)
    QML_UNCREATABLE("The shell makes the archived session tabs.")
};

// The tab base, so that the markup tools know its members.
struct SubagentTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
