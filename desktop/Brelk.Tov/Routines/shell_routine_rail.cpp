#include "shell_routine_rail.hpp"

#include "routine_rail.hpp"
#include "shell_functions.hpp"

namespace brelk::desktop {

namespace {
constexpr const char* kName = "RoutineRail";
}

RoutineRail& ShellRoutineRail::Of(ShellViewModel& shell) {
    if (auto* rail =
            shell.findChild<RoutineRail*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        return *rail;
    auto* rail = new RoutineRail(ShellFunctions::OpenOf(shell, &ShellViewModel::OpenRoutineTab),
                                 ShellFunctions::SendOf(shell), ShellFunctions::ShowFaultOf(shell),
                                 &shell.Indicators(), &shell);
    rail->setObjectName(QLatin1String(kName));
    ShellFunctions::Follow(shell, rail);
    QObject::connect(&shell.Indicators(), &SessionIndicators::changed, rail,
                     &RoutineRail::UpdateIndicator);
    return *rail;
}

}  // namespace brelk::desktop
