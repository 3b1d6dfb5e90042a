#pragma once

// The settings tab's C++ types as the Brelk.SettingsViews markup names them. The shell makes
// the tab; the page only binds.

#include <QtQml/qqml.h>

#include "general_settings_items.hpp"
#include "observable_list.hpp"
#include "settings_view_model.hpp"

namespace brelk::desktop::qml {

struct SettingsViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::SettingsViewModel)
    QML_NAMED_ELEMENT(SettingsViewModel)
    QML_UNCREATABLE("The shell makes the settings tab.")
};

struct ListModelBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(ListModelBase)
    QML_UNCREATABLE("View models make their lists.")
};

struct HostRoundType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HostRound)
    QML_VALUE_TYPE(hostRound)
    QML_UNCREATABLE("Rounds come from the host.")
};

}  // namespace brelk::desktop::qml
