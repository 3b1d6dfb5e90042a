#pragma once

// The subagent types as the Brelk.SubagentViews views name them. The shell makes them; the
// views only bind.

#include <QtQml/qqml.h>

#include "subagent_browser.hpp"
#include "subagent_tab_view_model.hpp"

namespace brelk::desktop::qml {

struct SubagentBrowserType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SubagentBrowser)
    QML_NAMED_ELEMENT(SubagentBrowser)
    QML_UNCREATABLE("The subagent catalog makes the browsers.")
};

struct SubagentTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SubagentTabViewModel)
    QML_NAMED_ELEMENT(SubagentTabViewModel)
    QML_UNCREATABLE("The shell makes the subagent tabs.")
};

// The tab base, so that the markup tools know its members.
struct SubagentTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

}  // namespace brelk::desktop::qml
