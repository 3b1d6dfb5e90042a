#pragma once

// The shell's C++ types as the Brelk.ShellViews markup names them. The program makes every one
// of them; the views only bind.

#include <QtQml/qqml.h>

#include "hook_rail.hpp"
#include "routine_rail.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop::qml {

struct ShellViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ShellViewModel)
    QML_NAMED_ELEMENT(ShellViewModel)
    QML_UNCREATABLE("The program makes the shell.")
};

struct RoutineRailType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineRail)
    QML_NAMED_ELEMENT(RoutineRail)
    QML_UNCREATABLE("The shell's routine rail is made beside the shell.")
};

struct HookRailType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HookRail)
    QML_NAMED_ELEMENT(HookRail)
    QML_UNCREATABLE("The shell's hook rail is made beside the shell.")
};

}  // namespace brelk::desktop::qml
