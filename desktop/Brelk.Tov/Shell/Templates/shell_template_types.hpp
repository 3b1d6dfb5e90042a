#pragma once

// The navigation types the shell templates bind, as their markup names them. The shell makes
// every one of them; the templates only read.

#include <QtQml/qqml.h>

#include "navigation_command.hpp"
#include "session_indicator.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop::qml {

struct TabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_NAMED_ELEMENT(TabViewModel)
    QML_UNCREATABLE("The shell makes its tabs.")
};

struct SessionIndicatorType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SessionIndicator)
    QML_VALUE_TYPE(sessionIndicator)
    QML_UNCREATABLE("Indicators come from the view models.")
};

}  // namespace brelk::desktop::qml
